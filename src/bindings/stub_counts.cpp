// The three readings of a count argument, for the stubs' overloads.
#include "bindings/stub_counts.hpp"

#include "bindings/stub_types.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::py {

std::uint64_t last_listed_count(std::uint64_t most) { return std::min(most, kMostListedCounts); }

std::vector<CountReading> count_readings(StubNamer& n, const std::string& value, std::uint64_t most) {
    const std::string list = fmt::format("list[{}]", value);
    std::vector<CountReading> out{{"Literal[1]", value, true}};
    // With `most` at 1 no range is added. With 5000 the literals stop at 1024, and a literal 2000
    // falls to the int reading below.
    if (const std::uint64_t last = last_listed_count(most); last >= 2)
        out.push_back({n.int_literals(2, last), list, false});
    // This goes last because a plain int matches the literals too.
    out.push_back({stub_type_text<std::uint64_t>(n, StubUse::Param), fmt::format("{} | {}", value, list), false});
    return out;
}

}  // namespace corvane::py
