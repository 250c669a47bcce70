// Tests of CompletionSlot (set once, no lost completion, many waiters, deadlines, when a wait
// spins) and the duration arithmetic.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/completion_slot.hpp"
#include "platform/clock.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::runtime;
using namespace corvane::platform;
using corvane::testing::kWaitBound;
using corvane::testing::wait_until;
using namespace std::chrono_literals;

// Exercises a slot that takes one value and hands it to the threads waiting for it, then the
// duration and deadline arithmetic those waits rest on. A wait gives a pointer to the stored
// value, or null once its deadline has passed, so the tests tell a lost or early result by null.
// The threaded tests line both sides up with atomics or short sleeps and join before reading the
// plain variables a thread wrote. The duration conversions run from two tables, one of accepted
// inputs and one of refused ones.
TEST(CompletionSlot, EmptyUntilCompletedThenEveryReadSeesTheValue) {
    auto slot = make_completion_slot<std::string>();
    EXPECT_FALSE(slot->is_set());
    EXPECT_EQ(slot->get(), nullptr);
    // Zero stands for "not completed yet" here, so the stamp can be read without asking is_set()
    // first.
    EXPECT_EQ(slot->completed_at_micros(), 0);
    EXPECT_EQ(slot->wait_for(Duration::zero()), nullptr);
    EXPECT_FALSE(slot->has_sleepers()) << "a zero wait must not sleep";

    // Clock readings on both sides of complete() bracket the stamp, so the checks below need no
    // tolerance.
    const int64_t before = wall_clock_micros();
    EXPECT_TRUE(slot->complete("reply"));
    const int64_t after = wall_clock_micros();
    EXPECT_TRUE(slot->is_set());
    ASSERT_NE(slot->get(), nullptr);
    EXPECT_EQ(*slot->get(), "reply");
    // These compare addresses, not text: waits and get() must hand out the one stored object.
    EXPECT_EQ(slot->wait_for(Duration::zero()), slot->get());
    EXPECT_EQ(slot->wait(), slot->get());
    EXPECT_GE(slot->completed_at_micros(), before);
    EXPECT_LE(slot->completed_at_micros(), after);
}

TEST(CompletionSlot, FirstCompletionWinsAndLaterValuesAreDiscarded) {
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    // The weak pointer watches without owning. Once `second` has been moved away, it expires only
    // if no one, the slot included, still holds the refused value.
    std::weak_ptr<int> second_alive = second;
    auto slot = make_completion_slot<std::shared_ptr<int>>();
    EXPECT_TRUE(slot->complete(std::move(first)));
    EXPECT_FALSE(slot->complete(std::move(second)));
    EXPECT_TRUE(second_alive.expired()) << "the refused value must be released";
    EXPECT_EQ(**slot->get(), 1);
}

TEST(CompletionSlot, StoredValueIsDestroyedWithTheSlot) {
    auto value = std::make_shared<int>(5);
    std::weak_ptr<int> alive = value;
    {
        auto slot = make_completion_slot<std::shared_ptr<int>>();
        // The move leaves the slot as the only owner, so the pointer is still alive inside this
        // scope and expires when the scope drops the slot.
        slot->complete(std::move(value));
        EXPECT_FALSE(alive.expired());
    }
    EXPECT_TRUE(alive.expired());
}

TEST(CompletionSlot, OnlyASleepingWaiterMarksTheSlotAndTheCompletionClearsTheMark) {
    auto a = make_completion_slot<int>();
    (void)a->is_set();
    (void)a->get();
    (void)a->wait_for(Duration::zero());
    EXPECT_FALSE(a->has_sleepers()) << "looking, and a zero wait, never register a sleeper";
    a->complete(1);
    EXPECT_FALSE(a->has_sleepers());

    // A waiter that outlasts its spin goes to sleep on the slot; the completion must wake it.
    auto b = make_completion_slot<int>();
    // A plain pointer is enough: the waiter writes it before it ends, and it is read only after
    // join().
    const int* seen = nullptr;
    std::thread waiter([&] { seen = b->wait_for(Duration::from_secs(5)); });
    // Completing before the mark shows could catch the waiter still spinning, and then the wake-up
    // of a sleeping thread would go untested.
    EXPECT_TRUE(wait_until([&] { return b->has_sleepers(); })) << "the waiter did not go to sleep on the slot";
    b->complete(2);
    waiter.join();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*seen, 2);
    EXPECT_FALSE(b->has_sleepers()) << "the completion takes the mark away with it";

    // A wait that timed out has slept: the mark stays, so the next wait sleeps without spinning.
    auto c = make_completion_slot<int>();
    EXPECT_EQ(c->wait_for(Duration::from_millis(5)), nullptr);
    EXPECT_TRUE(c->has_sleepers());
}

TEST(CompletionSlot, ShortWaitEndsAtItsDeadlineEvenInsideTheSpin) {
    auto slot = make_completion_slot<int>();
    const Deadline deadline = Deadline::after(Duration::from_micros(5));
    EXPECT_EQ(slot->wait_until(deadline), nullptr);
    // Null alone would also come from a wait that gave up early; the passed deadline shows that it
    // ran its full time.
    EXPECT_TRUE(deadline.passed());
    EXPECT_FALSE(slot->is_set());
}

// Two CPUs this process may run on, if it has two.
static std::optional<std::pair<int, int>> two_cpus() {
    cpu_set_t allowed;
    // Process id 0 means the calling thread. A failed call gives no pair, and the caller then
    // skips its test.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
    std::vector<int> cpus;
    // The scan stops at the second CPU found: an allowed set of 2, 5 and 7 gives the pair (2, 5).
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    if (cpus.size() < 2) return std::nullopt;
    return std::pair(cpus[0], cpus[1]);
}

// ASSERT_EQ needs a function returning void. On failure it leaves only this helper: the test is
// marked failed, but the calling thread goes on unpinned.
static void pin_this_thread(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
}

// Each in a thread of its own: the record of spins is the thread's. The waiter and its completer
// are pinned to two CPUs: on one CPU a spin cannot pay (the completer runs only once the waiter
// sleeps), which is what the record is for, but not what this test asks.
TEST(CompletionSlot, WaitsThatOutlastTheirSpinTurnTheThreadsSpinningOffAndQuickAnswersOn) {
    const auto cpus = two_cpus();
    if (!cpus) GTEST_SKIP() << "needs two CPUs";
    std::thread waiter([&] {
        pin_this_thread(cpus->first);
        // Must be fetched on the waiter thread itself, because the record belongs to the thread
        // that asks.
        SpinHistory& history = detail::this_thread_spin_history();
        EXPECT_TRUE(history.spinning());
        // A new slot each time matters: a timed-out wait leaves its mark on the slot, and a second
        // wait there would sleep without spinning and so add no failed spin.
        for (int i = 0; i < 40; ++i) EXPECT_EQ(make_completion_slot<int>()->wait_for(Duration::from_micros(200)), nullptr);
        EXPECT_FALSE(history.spinning()) << "forty spins in a row found nothing";
        // Waits answered a few microseconds in: the probes among them find the answer. A completer
        // preempted past the spin makes a probe fail, so this runs until spinning is on again.
        std::shared_ptr<CompletionSlot<int>> slot;
        std::atomic<int> round{0};   // the round the completer is to answer; -1 ends it
        std::thread completer([&] {
            pin_this_thread(cpus->second);
            // `done` is the last round answered. It starts equal to `round`, so the completer
            // idles until round 1 is published.
            for (int done = 0;;) {
                int r = done;
                // The lambda keeps the number it tested in `r`, so the checks below use that same
                // reading. If no new round comes within the bound, the completer leaves by itself.
                if (!wait_until([&] { return (r = round.load()) != done; }, kWaitBound, 0ms)) return;
                if (r < 0) return;
                // A busy wait, since a sleep could last far longer than 5 microseconds and miss
                // the spin.
                const Deadline soon = Deadline::after(Duration::from_micros(5));
                while (!soon.passed()) {
                }
                // The copy also shares ownership, so the slot cannot be destroyed while complete()
                // is still running on it.
                const auto answering = slot;   // the waiter moves on to a new slot once this one is set
                answering->complete(r);
                done = r;
            }
        });
        // Ends as soon as spinning is back on; 4000 rounds is the most it tries. Comparing with
        // `i` also catches an answer meant for another round.
        for (int i = 1; i <= 4000 && !history.spinning(); ++i) {
            slot = make_completion_slot<int>();
            // Must follow the assignment of `slot`: the completer reads `slot` only after it sees
            // the new number, so this store is what publishes the pointer.
            round.store(i);
            const int* seen = slot->wait_for(Duration::from_secs(5));
            EXPECT_TRUE(seen != nullptr && *seen == i);
            if (seen == nullptr) break;
        }
        // Has to come before join(), or the completer would sit out its whole wait bound first.
        round.store(-1);
        completer.join();
        EXPECT_TRUE(history.spinning());
    });
    waiter.join();
    std::thread fresh([] { EXPECT_TRUE(detail::this_thread_spin_history().spinning()) << "another thread's record"; });
    fresh.join();
}

// The waiter starts as the completer fires; a lost completion would show as a null result after
// the wait's full bound.
TEST(CompletionSlot, CompletionRacingAFirstWaitIsNeverLost) {
    constexpr int kIterations = 3000;
    int lost = 0;
    for (int i = 0; i < kIterations; ++i) {
        auto slot = make_completion_slot<int>();
        // A meeting point: each side adds one and polls until it reads 2, so both go on at nearly
        // the same moment.
        std::atomic<int> ready{0};
        const int* seen = nullptr;
        std::thread waiter([&] {
            ready.fetch_add(1);
            EXPECT_TRUE(wait_until([&] { return ready.load() == 2; }, kWaitBound, 0ms)) << "the completer did not come";
            seen = slot->wait_for(Duration::from_secs(2));
        });
        ready.fetch_add(1);
        EXPECT_TRUE(wait_until([&] { return ready.load() == 2; }, kWaitBound, 0ms)) << "the waiter did not come";
        // One round in three (1, 4, 7 and so on) yields first, which shifts the completion
        // relative to the start of the wait.
        if (i % 3 == 1) std::this_thread::yield();
        slot->complete(i);
        waiter.join();
        if (seen == nullptr || *seen != i) ++lost;
    }
    EXPECT_EQ(lost, 0);
}

TEST(CompletionSlot, ConcurrentCompletersStoreExactlyOnce) {
    for (int iter = 0; iter < 300; ++iter) {
        auto slot = make_completion_slot<int>();
        std::atomic<int> stored{0};
        // Holds the completers until all four are created, so that their calls overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> completers;
        for (int t = 0; t < 4; ++t)
            completers.emplace_back([&, t] {
                EXPECT_TRUE(wait_until([&] { return go.load(); }, kWaitBound, 0ms)) << "the start did not come";
                if (slot->complete(t)) stored.fetch_add(1);
            });
        go.store(true);
        const int* v = slot->wait_for(Duration::from_secs(2));
        // The count is final only after the joins; the wait above can return while other
        // completers are still being refused.
        for (auto& t : completers) t.join();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(stored.load(), 1);
        // The same address as before the joins: no later completer replaced the value.
        EXPECT_EQ(slot->get(), v);
    }
}

TEST(CompletionSlot, OneCompletionReleasesManyWaiters) {
    constexpr int kWaiters = 16;
    auto slot = make_completion_slot<int>();
    std::atomic<int> started{0}, released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            started.fetch_add(1);
            const int* v = slot->wait();   // up to 100,000 s: only the completion ends it
            if (v != nullptr && *v == 77) released.fetch_add(1);
        });
    EXPECT_TRUE(wait_until([&] { return started.load() == kWaiters; })) << "the waiters did not start";
    // `started` is raised before wait() is called, so it proves only that the threads run, not
    // that they are blocked.
    std::this_thread::sleep_for(30ms);   // let them block
    EXPECT_EQ(released.load(), 0);
    const auto start = std::chrono::steady_clock::now();
    slot->complete(77);
    for (auto& t : waiters) t.join();
    // Covers the joins too, so a single waiter left asleep would break the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(released.load(), kWaiters);
}

TEST(CompletionSlot, WaitTimesOutAtItsDeadlineAndALaterWaitStillGetsTheResult) {
    auto slot = make_completion_slot<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(slot->wait_for(Duration::from_millis(80)), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound is exact, as a wait may not end early; the upper one leaves a second for a
    // busy machine.
    EXPECT_GE(took, 80ms);
    EXPECT_LT(took, 80ms + 1s);

    const Deadline deadline = Deadline::after(Duration::from_millis(40));
    EXPECT_EQ(slot->wait_until(deadline), nullptr);
    EXPECT_TRUE(deadline.passed());
    EXPECT_FALSE(slot->is_set()) << "a time-out leaves the slot as it was";

    // The slot has timed out twice by now, so this completion must reach a waiter on a slot
    // already marked by earlier sleeps.
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        slot->complete(9);
    });
    const int* v = slot->wait_for(Duration::from_secs(5));
    late.join();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, 9);
}

TEST(CompletionSlot, DurationBeyondTheClockWaitsForTheCompletion) {
    auto slot = make_completion_slot<int>();
    // The delay makes an early return visible: a deadline wrapped into the past would give null
    // before the value exists.
    std::thread completer([&] {
        std::this_thread::sleep_for(40ms);
        slot->complete(1);
    });
    // An overflowing deadline must mean "no deadline", not a deadline in the past.
    const int* v = slot->wait_for(Duration{std::numeric_limits<uint64_t>::max(), 999'999'999});
    completer.join();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, 1);
}

TEST(CompletionSlot, WaitWithoutTimeOutIsBoundedAtOneHundredThousandSeconds) {
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(kWaitWithoutTimeout, (Duration{100'000, 0}));
}

// ---- duration arithmetic ----

struct SecsCase {
    double secs;
    uint64_t want_secs;
    uint32_t want_nanos;
};

class DurationFromSecs : public ::testing::TestWithParam<SecsCase> {};

// On a tie the even neighbour wins: 976562.5 goes down to 976562, while 2929687.5 goes up to
// 2929688. Rounding halves up would fail the first, and cutting off the fraction the second.
TEST_P(DurationFromSecs, RoundsToTheNearestNanosecondTiesToEven) {
    const auto& c = GetParam();
    auto d = duration_from_secs_f64(c.secs);
    ASSERT_TRUE(d) << c.secs;
    EXPECT_EQ(d->secs, c.want_secs) << c.secs;
    EXPECT_EQ(d->nanos, c.want_nanos) << c.secs;
}

// 0.999999999999 s rounds to a full 1,000,000,000 ns, which must carry into the seconds as {1, 0}.
// 18446744073709549568 is the largest double below 2^64, so it is the last whole-second input that
// fits.
INSTANTIATE_TEST_SUITE_P(
    Table, DurationFromSecs,
    ::testing::Values(SecsCase{0.0, 0, 0}, SecsCase{-0.0, 0, 0}, SecsCase{1e-10, 0, 0},
                      SecsCase{4.9e-10, 0, 0}, SecsCase{6e-10, 0, 1}, SecsCase{1e-9, 0, 1},
                      SecsCase{0.1, 0, 100'000'000}, SecsCase{1.5, 1, 500'000'000},
                      SecsCase{2.0, 2, 0},
                      // 1/1024 s = 976562.5 ns and 3/1024 s = 2929687.5 ns: exact ties
                      SecsCase{1.0 / 1024, 0, 976'562}, SecsCase{3.0 / 1024, 0, 2'929'688},
                      SecsCase{0.999999999999, 1, 0}, SecsCase{100000.0, 100'000, 0},
                      SecsCase{9223372036854775808.0, 9223372036854775808ull, 0},
                      SecsCase{18446744073709549568.0, 18446744073709549568ull, 0},
                      SecsCase{std::numeric_limits<double>::denorm_min(), 0, 0}));

struct BadSecsCase {
    double secs;
    const char* text;
};

class DurationFromSecsRefused : public ::testing::TestWithParam<BadSecsCase> {};

TEST_P(DurationFromSecsRefused, IsAValueErrorWithAClearText) {
    auto d = duration_from_secs_f64(GetParam().secs);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, ArgumentError::Kind::Value);
    EXPECT_EQ(d.error().text, GetParam().text);
}

// Negative input is refused however small: -1e-300 would round to zero, yet only -0.0 passes, in
// the table above. NaN gets the overflow text, and 2^64 is the first double too large for the
// seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, DurationFromSecsRefused,
    ::testing::Values(BadSecsCase{-1.0, kNegativeDurationText}, BadSecsCase{-1e-300, kNegativeDurationText},
                      BadSecsCase{-std::numeric_limits<double>::infinity(), kNegativeDurationText},
                      BadSecsCase{std::numeric_limits<double>::quiet_NaN(), kOverflowDurationText},
                      BadSecsCase{std::numeric_limits<double>::infinity(), kOverflowDurationText},
                      BadSecsCase{18446744073709551616.0, kOverflowDurationText},
                      BadSecsCase{1e30, kOverflowDurationText}));

TEST(Duration, ArithmeticSaturates) {
    EXPECT_EQ(Duration::from_millis(1500), (Duration{1, 500'000'000}));
    // Borrows a second: 1,000,000,100 ns less 200 ns leaves 999,999,900 ns.
    EXPECT_EQ((Duration{1, 100}).saturating_sub(Duration{0, 200}), (Duration{0, 999'999'900}));
    EXPECT_EQ((Duration{1, 0}).saturating_sub(Duration{2, 0}), Duration::zero());
    // Any part of a millisecond counts as a whole one, so a tiny duration does not become a zero
    // time-out.
    EXPECT_EQ((Duration{0, 1}).as_millis_ceil(), 1u);
    EXPECT_EQ((Duration{2, 0}).as_millis_ceil(), 2000u);
    EXPECT_EQ((Duration{2, 1'000'000}).as_millis_ceil(), 2001u);
    // A thousand times this many seconds does not fit in 64 bits, so the result stays at the
    // maximum instead of wrapping.
    EXPECT_EQ((Duration{std::numeric_limits<uint64_t>::max(), 0}).as_millis_ceil(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ((Duration{std::numeric_limits<uint64_t>::max(), 0}).to_chrono(), std::chrono::nanoseconds::max());
    EXPECT_TRUE(Deadline::after(Duration{std::numeric_limits<uint64_t>::max(), 0}).is_never());
    // The bound used for waits without a time-out is still a real deadline, not "never".
    EXPECT_FALSE(Deadline::after(Duration{100'000, 0}).is_never());
}

TEST(Clock, SleepLastsItsWholeDuration) {
    const auto start = std::chrono::steady_clock::now();
    sleep_for(Duration::from_millis(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    const auto wall = wall_clock_micros();
    const auto sys = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Agreement within a second shows the unit and the epoch match the system clock; the absolute
    // value allows either reading to be ahead.
    EXPECT_LT(std::llabs(sys - wall), 1'000'000);
}
