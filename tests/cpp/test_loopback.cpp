// The native tests' loopback addresses: a forked child's peers get a region of their own, not the
// addresses that its parent hands out next.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "loopback.hpp"
#include "test_support.hpp"

namespace corvane::testing {
namespace {

TEST(Loopback, AForkedChildTakesARegionOfItsOwn) {
    std::set<std::string> parents{next_loopback().to_string()};   // the parent's region is claimed
    const std::string out = stdout_of_child([] {
        std::string text;
        for (int i = 0; i < 3; ++i) text += next_loopback().to_string() + "\n";
        (void)!::write(1, text.data(), text.size());
    });
    for (int i = 0; i < 3; ++i) parents.insert(next_loopback().to_string());
    std::istringstream lines(out);
    int seen = 0;
    for (std::string line; std::getline(lines, line); ++seen)
        EXPECT_EQ(parents.count(line), 0u) << line << " is the parent's too";
    EXPECT_EQ(seen, 3) << out;
}

}  // namespace
}  // namespace corvane::testing
