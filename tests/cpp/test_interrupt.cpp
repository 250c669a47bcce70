// Sliced waits: done, timed out, or ended between slices by the interrupt check.
#include <gtest/gtest.h>

#include <vector>

#include "platform/interrupt.hpp"

using namespace corvane::platform;

namespace {

// Runs wait_in_slices with a scripted wait function and a scripted interrupt check, then compares
// how the wait ended. A table row says at which call each script fires. The test body counts calls
// in local variables that both scripts share, sleeps for real in unfinished slices, and afterwards
// checks slice lengths, elapsed time and check counts.
struct SliceCase {
    const char* name;
    uint64_t timeout_ms;
    int done_after;        // slice calls until wait_for reports done; -1: never
    int interrupt_after;   // checks until the interrupt asks to stop; -1: never
    SliceWait expected;
};
void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

constexpr SliceCase kCases[] = {
    {"done_at_once", 1000, 1, -1, SliceWait::Done},
    {"done_after_slices", 1000, 4, -1, SliceWait::Done},
    {"times_out", 70, -1, -1, SliceWait::TimedOut},
    {"interrupted", 1000, -1, 3, SliceWait::Interrupted},
    {"done_before_interrupt", 1000, 2, 5, SliceWait::Done},
    {"no_deadline_interrupted", 0, -1, 2, SliceWait::Interrupted},   // 0: beyond the clock's range
};

class SlicedWait : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SlicedWait, EndsAsItShould) {
    const SliceCase& c = GetParam();
    int calls = 0, checks = 0;
    std::vector<Duration> slices;
    // Done is decided before sleeping, so done_after 4 sleeps three slices and returns true on the
    // fourth call. The real sleep is what lets the 70 ms deadline pass.
    auto wait_for = [&](Duration slice) {
        slices.push_back(slice);
        ++calls;
        if (c.done_after >= 0 && calls >= c.done_after) return true;
        sleep_for(slice);
        return false;
    };
    struct Ctx { const SliceCase* c; int* checks; } ctx{&c, &checks};
    const Interrupt interrupt{[](void* p) {
                                  auto* x = static_cast<Ctx*>(p);
                                  // The short circuit leaves checks at zero in rows with
                                  // interrupt_after -1.
                                  return x->c->interrupt_after >= 0 && ++*x->checks >= x->c->interrupt_after;
                              },
                              &ctx};
    // With the largest duration as timeout, the interrupt is what ends that row.
    const Duration timeout = c.timeout_ms == 0 ? Duration{UINT64_MAX, 0} : Duration::from_millis(c.timeout_ms);
    const MonoTime t0 = mono_now();
    EXPECT_EQ(wait_in_slices(timeout, wait_for, interrupt), c.expected);
    for (const Duration& s : slices) EXPECT_LE(s, kInterruptCheckInterval);
    if (c.expected == SliceWait::TimedOut) {
        EXPECT_GE(elapsed_since(t0), Duration::from_millis(c.timeout_ms));
        EXPECT_TRUE(slices.back().is_zero());   // one last look at the deadline
    }
    if (c.expected == SliceWait::Interrupted) {
        // Exact equality: the wait must stop at the first yes and not ask again.
        EXPECT_EQ(checks, c.interrupt_after);
    }
}

INSTANTIATE_TEST_SUITE_P(Interrupt, SlicedWait, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Interrupt, WithoutACheckNeverAsksToStop) {
    EXPECT_FALSE(Interrupt{}.is_set());
    EXPECT_FALSE(Interrupt{}.requested());
}

}  // namespace
