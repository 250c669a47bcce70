// The completion protocol of CompletionSlot: storing once, the bounded spin, sleeping on the state word.
#include "runtime/completion_slot.hpp"

#include "platform/futex.hpp"

namespace corvane::runtime::detail {

// No completion is lost: a sleeper sets kSleepers and sleeps only while the word still holds what
// it set, and the completer swaps kComplete in and sees the mark in the same atomic step. Either
// the mark lands first (the completer wakes) or the completion does (the sleeper's mark fails).

bool SlotCore::begin_store() noexcept {
    uint32_t s = state_.load(std::memory_order_relaxed);
    while (true) {
        if ((s & (kStoring | kComplete)) != 0) return false;
        if (state_.compare_exchange_weak(s, s | kStoring, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
}

void SlotCore::end_store(int64_t wall_us) noexcept {
    completed_at_us_ = wall_us;
    const uint32_t before = state_.exchange(kComplete, std::memory_order_acq_rel);
    if ((before & kSleepers) != 0) platform::futex_wake_all(state_);
}

void SlotCore::abandon_store() noexcept { state_.fetch_and(~kStoring, std::memory_order_release); }

platform::SpinHistory& this_thread_spin_history() {
    // A thread whose spins keep running out stops spinning. A waiter that sleeps costs its
    // completer a wake-up, on the one runner thread that serves every waiter of its connection,
    // so waiters give up spinning only when nearly every spin is wasted.
    // Constant-initialized, so that a thread's first look needs no lazy set-up.
    constinit thread_local platform::SpinHistory history(platform::SpinHistory::kFull / 8);
    return history;
}

bool SlotCore::spin_until_set(const platform::Deadline& deadline) const {
    platform::SpinHistory& history = this_thread_spin_history();
    if (!history.should_spin()) return is_set();
    const platform::SpinTicket ticket;
    if (!ticket) return is_set();
    const platform::Deadline spin_end = platform::Deadline::after(kSpinBeforeSleep);
    const bool cut_short = !deadline.is_never() && deadline.time() < spin_end.time();
    const platform::Deadline& end = cut_short ? deadline : spin_end;
    bool found = false;
    do {
        for (int i = 0; i < 64 && !found; ++i) {
            found = is_set();
            if (!found) platform::cpu_relax();
        }
    } while (!found && !end.passed());
    found = found || is_set();
    // A spin that the caller's own deadline ended says nothing about how soon results come.
    if (found || !cut_short) history.note(found);
    return found;
}

bool SlotCore::wait_for(platform::Duration d) const {
    if (is_set()) return true;
    if (d.is_zero()) return false;
    return wait_until(platform::Deadline::after(d));
}

bool SlotCore::wait_until(const platform::Deadline& deadline) const {
    uint32_t s = state_.load(std::memory_order_acquire);
    if ((s & kComplete) != 0) return true;
    // Only a wait that no one has slept through yet spins: a reply is due now, not later.
    if ((s & kSleepers) == 0 && !deadline.passed() && spin_until_set(deadline)) return true;
    while (true) {
        s = state_.load(std::memory_order_acquire);
        if ((s & kComplete) != 0) return true;
        if ((s & kSleepers) == 0) {
            if (!state_.compare_exchange_weak(s, s | kSleepers, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            s |= kSleepers;
        }
        if (deadline.passed()) return is_set();
        (void)platform::futex_wait_until(state_, s, deadline);
    }
}

}  // namespace corvane::runtime::detail
