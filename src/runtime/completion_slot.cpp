// The wait event of CompletionSlot: made once by compare-and-swap, and the race-free wait on it.
#include "runtime/completion_slot.hpp"

#include <condition_variable>
#include <mutex>

namespace corvane::runtime::detail {

// Waiters test the state under `mu` before sleeping, and the completer takes `mu` after storing
// the state and before notifying: a completion can never fall between a waiter's test and its
// sleep, so none is lost.
struct SlotCore::Event {
    std::mutex mu;
    std::condition_variable cv;
};

SlotCore::~SlotCore() { delete event_.load(std::memory_order_acquire); }

bool SlotCore::begin_store() noexcept {
    uint8_t expected = kEmpty;
    return state_.compare_exchange_strong(expected, kStoring, std::memory_order_acquire, std::memory_order_relaxed);
}

void SlotCore::end_store(int64_t wall_us) noexcept {
    completed_at_us_ = wall_us;
    state_.store(kComplete, std::memory_order_release);
}

void SlotCore::abandon_store() noexcept { state_.store(kEmpty, std::memory_order_release); }

SlotCore::Event& SlotCore::event() const {
    Event* current = event_.load(std::memory_order_acquire);
    if (current != nullptr) return *current;
    auto* fresh = new Event;
    if (event_.compare_exchange_strong(current, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
        return *fresh;
    delete fresh;   // another thread installed one first
    return *current;
}

void SlotCore::notify_all() const {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    Event& ev = event();
    {
        std::lock_guard lock(ev.mu);
    }
    ev.cv.notify_all();
}

bool SlotCore::wait_for(platform::Duration d) const {
    if (is_set()) return true;
    (void)event();   // the first wait makes the event, even a zero one
    if (d.is_zero()) return is_set();
    return wait_until(platform::Deadline::after(d));
}

bool SlotCore::wait_until(const platform::Deadline& deadline) const {
    if (is_set()) return true;
    Event& ev = event();
    std::unique_lock lock(ev.mu);
    const auto done = [this] { return is_set(); };
    if (deadline.is_never()) {
        ev.cv.wait(lock, done);
        return true;
    }
    return ev.cv.wait_until(lock, deadline.time(), done);
}

}  // namespace corvane::runtime::detail
