// CompletionSlot<T>: the set-once result of one pending request, shared by the runner that fills
// it and the callers that wait on it (HMI and RMI handles).
//
//   auto slot = make_completion_slot<HmiResult>();          // SlotRef<HmiResult>, shared_ptr
//   runner:  slot->complete(std::move(result));             // first store wins; wakes every waiter
//   caller:  if (const HmiResult* r = slot->wait_for(d))    // nullptr: timed out
//            slot->get(), slot->is_set()                    // never block
//
// The result never changes once stored, so the pointer from get()/wait_*() stays valid as long as
// the caller holds its reference to the slot. Waits are plain native blocking and never touch
// Python: a binding may detach from the interpreter around them. Any number of threads may wait at
// once; one completion releases all.
//
// The wait event is the slot's own state word: a waiter that goes to sleep marks it and sleeps on
// it (a futex), and the completer makes the wake-up call only when it finds that mark. A slot thus
// allocates nothing for its waits, and a completion that nobody sleeps on costs one atomic
// exchange. The first wait on a slot spins for at most kSpinBeforeSleep before it sleeps, since a
// request's answer is usually that close; later waits (the slices of a long wait) sleep at once,
// and so does a wait while too many threads spin already (platform::SpinTicket) or while nearly
// all of the waiting thread's recent spins ran out (platform::SpinHistory).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "platform/clock.hpp"
#include "platform/spin_budget.hpp"

namespace corvane::runtime {

// wait() without a time-out: at most this long.
inline constexpr platform::Duration kWaitWithoutTimeout{100'000, 0};

// How long the first wait on a slot polls it before going to sleep.
inline constexpr platform::Duration kSpinBeforeSleep = platform::Duration::from_micros(50);

namespace detail {

// The untyped part: the one-time state with its sleepers mark, and the time stamp.
class SlotCore {
public:
    SlotCore() = default;
    SlotCore(const SlotCore&) = delete;
    SlotCore& operator=(const SlotCore&) = delete;

    // Lock-free; true once a result is stored.
    bool is_set() const noexcept { return (state_.load(std::memory_order_acquire) & kComplete) != 0; }
    // Wall-clock microseconds at which the result was stored; 0 before.
    int64_t completed_at_micros() const noexcept {
        return is_set() ? completed_at_us_ : 0;
    }
    // Whether a waiter has gone to sleep on the slot since it was made (the completer then wakes
    // it; the mark is cleared by the completion).
    bool has_sleepers() const noexcept { return (state_.load(std::memory_order_acquire) & kSleepers) != 0; }

protected:
    ~SlotCore() = default;

    // Claims the right to store; false if a result is stored or being stored.
    bool begin_store() noexcept;
    // Publishes the stored result and wakes the sleepers, if any.
    void end_store(int64_t wall_us) noexcept;
    void abandon_store() noexcept;   // storing failed (the value's constructor threw)
    // Waits for completion: true if complete. A zero duration only looks.
    bool wait_for(platform::Duration d) const;
    bool wait_until(const platform::Deadline& deadline) const;

private:
    static constexpr uint32_t kStoring = 1, kComplete = 2, kSleepers = 4;

    // The bounded spin of a first wait; true if the slot completed meanwhile.
    bool spin_until_set(const platform::Deadline& deadline) const;

    mutable std::atomic<uint32_t> state_{0};
    int64_t completed_at_us_ = 0;
};

// The calling thread's record of its first waits' spins (see platform::SpinHistory).
platform::SpinHistory& this_thread_spin_history();

}  // namespace detail

template <class T>
class CompletionSlot : public detail::SlotCore {
public:
    CompletionSlot() = default;
    ~CompletionSlot() {
        if (is_set()) std::launder(reinterpret_cast<T*>(storage_))->~T();
    }

    // Stores the value if the slot is still empty and wakes every waiter. Returns whether this
    // call stored it; a later completion's value is discarded.
    bool complete(T value) {
        const int64_t now = platform::wall_clock_micros();
        bool stored = false;
        if (begin_store()) {
            try {
                ::new (static_cast<void*>(storage_)) T(std::move(value));
            } catch (...) {
                abandon_store();
                throw;
            }
            end_store(now);
            stored = true;
        }
        return stored;
    }

    // The stored result, or nullptr before completion. Never blocks.
    const T* get() const noexcept {
        return is_set() ? std::launder(reinterpret_cast<const T*>(storage_)) : nullptr;
    }

    // Waits up to d (zero: look only, registering nothing). nullptr when the time ran out first.
    // A duration beyond the clock's range waits until completion.
    const T* wait_for(platform::Duration d) const { return SlotCore::wait_for(d) ? get() : nullptr; }
    const T* wait_until(const platform::Deadline& deadline) const {
        return SlotCore::wait_until(deadline) ? get() : nullptr;
    }
    // wait() of the handles: at most kWaitWithoutTimeout.
    const T* wait() const { return wait_for(kWaitWithoutTimeout); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

template <class T>
using SlotRef = std::shared_ptr<CompletionSlot<T>>;

template <class T>
SlotRef<T> make_completion_slot() {
    return std::make_shared<CompletionSlot<T>>();
}

}  // namespace corvane::runtime
