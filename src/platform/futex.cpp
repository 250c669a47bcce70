// The futex system calls behind futex_wait_until and futex_wake_all.
#include "platform/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>

namespace corvane::platform {

namespace {

uint32_t* address_of(const std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

}  // namespace

bool futex_wait_until(const std::atomic<uint32_t>& word, uint32_t expected, const Deadline& deadline) {
    timespec at{};
    const timespec* timeout = nullptr;
    if (!deadline.is_never()) {
        // MonoClock is CLOCK_MONOTONIC, the clock of FUTEX_WAIT_BITSET's absolute time-out.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time().time_since_epoch()).count();
        at.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        at.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timeout = &at;
    }
    const long r = ::syscall(SYS_futex, address_of(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, timeout,
                             nullptr, FUTEX_BITSET_MATCH_ANY);
    if (r == 0 || errno != ETIMEDOUT) return true;   // woken, the word changed, or a signal
    return false;
}

void futex_wake_all(const std::atomic<uint32_t>& word) {
    (void)::syscall(SYS_futex, address_of(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace corvane::platform
