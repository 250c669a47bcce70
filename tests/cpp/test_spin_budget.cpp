// SpinTicket: no more threads spin at once than the bound allows, and a place comes back once left.
// SpinHistory: a spinner whose spins stop paying stops spinning, probes, and starts again.
#include "platform/spin_budget.hpp"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using corvane::platform::max_spinners;
using corvane::platform::SpinHistory;
using corvane::platform::SpinTicket;

namespace {

TEST(SpinTicket, NoMoreTicketsThanTheBoundAndTheyComeBack) {
    const unsigned bound = max_spinners();
    ASSERT_GE(bound, 1u);
    ASSERT_LT(bound, std::max(2u, std::thread::hardware_concurrency())) << "a core is left for the completer";
    std::vector<std::unique_ptr<SpinTicket>> held;
    for (unsigned i = 0; i < bound + 3; ++i) held.push_back(std::make_unique<SpinTicket>());
    unsigned granted = 0;
    for (const auto& t : held) granted += static_cast<bool>(*t) ? 1u : 0u;
    EXPECT_EQ(granted, bound);
    // Refused tickets hold no place: dropping them frees nothing, dropping a granted one does.
    for (auto it = held.begin(); it != held.end();) it = static_cast<bool>(**it) ? it + 1 : held.erase(it);
    EXPECT_FALSE(static_cast<bool>(SpinTicket()));
    held.pop_back();
    EXPECT_TRUE(static_cast<bool>(SpinTicket()));
    held.clear();
    std::vector<std::unique_ptr<SpinTicket>> again;
    for (unsigned i = 0; i < bound; ++i) again.push_back(std::make_unique<SpinTicket>());
    for (const auto& t : again) EXPECT_TRUE(static_cast<bool>(*t)) << "every place came back";
}

// Feeds `history` the outcome `found(i)` of each spin it allows over `waits` waits; returns how
// many of the waits spun.
template <class Found>
int spins_over(SpinHistory& history, int waits, Found found) {
    int spun = 0;
    for (int i = 0; i < waits; ++i) {
        if (!history.should_spin()) continue;
        ++spun;
        history.note(found(i));
    }
    return spun;
}

TEST(SpinHistory, SpinsUntilSpinsFailThenProbesOneWaitInEight) {
    SpinHistory history(SpinHistory::kFull / 2);
    EXPECT_EQ(spins_over(history, 3, [](int) { return false; }), 3) << "a new spinner spins";
    (void)spins_over(history, 64, [](int) { return false; });
    EXPECT_EQ(spins_over(history, 8 * SpinHistory::kProbeEvery, [](int) { return false; }), 8);
    // A few probes that pay, and it spins at every wait again.
    (void)spins_over(history, 8 * SpinHistory::kProbeEvery, [](int) { return true; });
    EXPECT_EQ(spins_over(history, 16, [](int) { return true; }), 16);
}

struct ShareCase {
    uint32_t share_to_spin;
    int pays_every;   // one spin in this many finds what it waited for
    bool keeps_spinning;
};

class SpinHistoryShare : public ::testing::TestWithParam<ShareCase> {};

// The waiters' bound (an eighth) keeps spinning when half the spins pay; the runners' (three
// quarters) stops when only a third do, and neither stops while all pay.
TEST_P(SpinHistoryShare, SteadyShareOfPayingSpinsDecidesWhetherItSpins) {
    const ShareCase c = GetParam();
    SpinHistory history(c.share_to_spin);
    const auto found = [&](int i) { return i % c.pays_every == 0; };
    (void)spins_over(history, 200, found);
    const int spun = spins_over(history, 400, found);
    if (c.keeps_spinning) EXPECT_EQ(spun, 400);
    else EXPECT_LT(spun, 400 / 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpinHistoryShare,
                         ::testing::Values(ShareCase{SpinHistory::kFull / 8, 2, true},
                                           ShareCase{SpinHistory::kFull / 8, 1, true},
                                           ShareCase{SpinHistory::kFull / 8, 64, false},
                                           ShareCase{SpinHistory::kFull * 3 / 4, 1, true},
                                           ShareCase{SpinHistory::kFull * 3 / 4, 3, false}));

}  // namespace
