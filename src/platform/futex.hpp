// Sleeping on a 32-bit atomic word until another thread changes it and wakes the sleepers, and
// the pause of a bounded spin.
//
//   while (word.load() == seen) futex_wait_until(word, seen, deadline);   // false: deadline passed
//   word.store(next); futex_wake_all(word);
//
// A wait returns early on a wake, on a change of the word and on a signal; callers re-check the
// word in a loop. Nothing is allocated: the word itself is the wait queue's key.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.hpp"

namespace corvane::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `word` holds `expected`, until woken or the deadline passes (never: no bound).
// False only when the deadline has passed.
bool futex_wait_until(const std::atomic<uint32_t>& word, uint32_t expected, const Deadline& deadline);

// Wakes every thread asleep on `word`.
void futex_wake_all(const std::atomic<uint32_t>& word);

// One step of a busy wait: tells the core that this thread spins.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace corvane::platform
