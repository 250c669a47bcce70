// The stubs' overloads of a call whose count argument decides whether it reads one value or a list.
#pragma once

#include "bindings/class_decl.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::py {

// The most literal counts an overload lists: pyright tries a count that is no literal against each of
// them on every such call, so a longer list slows the checking of every program that reads.
inline constexpr std::uint64_t kMostListedCounts = 1024;

// The largest literal count listed for a call that takes counts up to `most`.
std::uint64_t last_listed_count(std::uint64_t most);

// One overload's count: its parameter type, and what the call reads with it.
struct CountReading {
    std::string count;
    std::string read;
    bool one;   // a count of 1 exactly: the one that a default count of 1 belongs to
};

// A count of 1 reads one `value`, one above it a list: a literal 1 gives the value, a literal from 2 to
// `most` (the largest count the call takes, listed up to kMostListedCounts) the list, and any other int
// either, which the program must narrow. In the order of the overloads: the first that matches wins.
std::vector<CountReading> count_readings(StubNamer& n, const std::string& value, std::uint64_t most);

}  // namespace corvane::py
