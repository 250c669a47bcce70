// The count of threads spinning at once, against the bound of the machine's cores; a thread's
// running share of spins that paid.
#include "platform/spin_budget.hpp"

#include <atomic>
#include <thread>

namespace corvane::platform {

namespace {
std::atomic<unsigned> g_spinners{0};
}  // namespace

unsigned max_spinners() {
    static const unsigned n = [] {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores > 2 ? cores - 2 : 1u;
    }();
    return n;
}

SpinTicket::SpinTicket() : held_(g_spinners.fetch_add(1, std::memory_order_relaxed) < max_spinners()) {
    if (!held_) g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

SpinTicket::~SpinTicket() {
    if (held_) g_spinners.fetch_sub(1, std::memory_order_relaxed);
}

bool SpinHistory::should_spin() {
    if (spinning() || ++skipped_ >= kProbeEvery) {
        skipped_ = 0;
        return true;
    }
    return false;
}

void SpinHistory::note(bool found) {
    score_ = found ? score_ + (kFull - score_) / 8 : score_ - score_ / 8;
}

}  // namespace corvane::platform
