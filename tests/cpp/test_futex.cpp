// Tests of sleeping on an atomic word: deadlines, wake-ups, and a word that changed before the sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/futex.hpp"
#include "test_support.hpp"

using namespace corvane::platform;
using corvane::testing::kWaitBound;
using corvane::testing::wait_until;
using namespace std::chrono_literals;

TEST(Futex, SleepEndsAtTheDeadlineWhileTheWordIsUnchanged) {
    std::atomic<uint32_t> word{7};
    const Deadline deadline = Deadline::after(Duration::from_millis(30));
    bool woke = true;
    while (!deadline.passed() && woke) woke = futex_wait_until(word, 7, deadline);
    EXPECT_TRUE(deadline.passed());
    EXPECT_EQ(word.load(), 7u);
}

TEST(Futex, AWordThatNoLongerHoldsTheExpectedValueDoesNotSleep) {
    std::atomic<uint32_t> word{1};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(futex_wait_until(word, 0, Deadline::after(Duration::from_secs(5))));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Futex, WakeAllReleasesEverySleeperAfterTheChange) {
    constexpr int kSleepers = 4;
    std::atomic<uint32_t> word{0};
    std::atomic<int> started{0}, released{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i)
        sleepers.emplace_back([&] {
            started.fetch_add(1);
            // Only a change of the word and a wake end this loop: its deadline ends a lost wake-up,
            // and a sleeper that it ended does not count as released.
            const Deadline give_up = Deadline::after(Duration::from_chrono(kWaitBound));
            bool woken = true;
            while (word.load() == 0 && woken) woken = futex_wait_until(word, 0, give_up);
            if (woken) released.fetch_add(1);
        });
    EXPECT_TRUE(wait_until([&] { return started.load() == kSleepers; })) << "the sleepers did not start";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(released.load(), 0);
    word.store(1);
    futex_wake_all(word);
    for (auto& t : sleepers) t.join();
    EXPECT_EQ(released.load(), kSleepers) << "a sleeper slept through the wake-up";
}
