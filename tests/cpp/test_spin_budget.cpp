// SpinTicket: no more threads spin at once than the bound allows, and a place comes back once left.
#include "platform/spin_budget.hpp"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using corvane::platform::max_spinners;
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

}  // namespace
