// Durations, deadlines on the monotonic clock, the wall clock in microseconds, and sleeps.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

#include "platform/argument_error.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

using MonoClock = std::chrono::steady_clock;   // CLOCK_MONOTONIC; never follows changes of the system time
using MonoTime = MonoClock::time_point;

inline constexpr uint32_t kNanosPerSec = 1'000'000'000;

// A non-negative span of time: whole seconds plus nanoseconds (0..999,999,999). Wide enough for
// any u64 number of seconds, so a caller's time-out never wraps.
struct Duration {
    uint64_t secs = 0;
    uint32_t nanos = 0;

    static constexpr Duration zero() { return {}; }
    static constexpr Duration from_secs(uint64_t s) { return {s, 0}; }
    static constexpr Duration from_millis(uint64_t ms) {
        return {ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000u};
    }
    static constexpr Duration from_micros(uint64_t us) {
        return {us / 1'000'000, static_cast<uint32_t>(us % 1'000'000) * 1000u};
    }
    static constexpr Duration from_nanos(uint64_t ns) {
        return {ns / kNanosPerSec, static_cast<uint32_t>(ns % kNanosPerSec)};
    }
    // Negative spans become zero.
    static Duration from_chrono(std::chrono::nanoseconds ns);

    constexpr bool is_zero() const { return secs == 0 && nanos == 0; }
    // Nanoseconds, saturated at the largest std::chrono::nanoseconds.
    std::chrono::nanoseconds to_chrono() const;
    // Whole milliseconds, rounded up, saturated at UINT64_MAX.
    uint64_t as_millis_ceil() const;
    // Seconds as a float (for display and for reading a duration back into Python).
    double as_secs_f64() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }

    // this - other, or zero when other is longer.
    Duration saturating_sub(Duration other) const;

    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
    friend constexpr bool operator==(const Duration&, const Duration&) = default;
};

// Seconds given as a float, rounded to the nearest nanosecond (ties to even). Refused with a
// ValueError-kind ArgumentError: a negative value ("cannot convert float seconds to Duration: value
// is negative") and NaN, an infinity or 2^64 seconds or more ("cannot convert float seconds to
// Duration: value is either too big or NaN"). -0.0 is zero; 1e-10 rounds to zero.
Result<Duration, ArgumentError> duration_from_secs_f64(double secs);

inline constexpr const char* kNegativeDurationText = "cannot convert float seconds to Duration: value is negative";
inline constexpr const char* kOverflowDurationText =
    "cannot convert float seconds to Duration: value is either too big or NaN";

MonoTime mono_now();
// A monotonic time as nanoseconds since the clock's epoch, for atomics that hold a time.
int64_t mono_nanos(MonoTime t);
inline int64_t mono_now_nanos() { return mono_nanos(mono_now()); }

// Time elapsed since `start` on the monotonic clock (zero if start lies in the future).
Duration elapsed_since(MonoTime start);

// A point on the monotonic clock, or none: a wait without a deadline lasts until it is woken.
class Deadline {
public:
    static Deadline never() { return Deadline(); }
    static Deadline at(MonoTime t) { return Deadline(t); }
    // now + d; a sum beyond the clock's range gives no deadline.
    static Deadline after(Duration d) { return after(d, mono_now()); }
    static Deadline after(Duration d, MonoTime now);

    bool is_never() const { return !at_.has_value(); }
    MonoTime time() const { return *at_; }   // only when !is_never()
    bool passed() const { return passed(mono_now()); }
    bool passed(MonoTime now) const { return at_ && now >= *at_; }
    // Time left (zero once passed); none without a deadline.
    std::optional<Duration> remaining() const;

private:
    Deadline() = default;
    explicit Deadline(MonoTime t) : at_(t) {}
    std::optional<MonoTime> at_;
};

// Microseconds since 1970-01-01 00:00 UTC on the system clock.
int64_t wall_clock_micros();

// Sleeps for the whole duration on the monotonic clock; signals do not cut it short.
void sleep_for(Duration d);
// Sleeps until the deadline has passed; returns at once for a passed deadline. A deadline of
// never is refused (it would sleep for ever): the call returns at once.
void sleep_until(const Deadline& deadline);

}  // namespace corvane::platform
