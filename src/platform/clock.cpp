// Duration arithmetic, the float-seconds conversion, deadlines and sleeps on CLOCK_MONOTONIC.
#include "platform/clock.hpp"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

namespace corvane::platform {

namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// d as nanoseconds if that fits in int64.
std::optional<int64_t> nanos_i64(Duration d) {
    if (d.secs > static_cast<uint64_t>(kI64Max / kNanosPerSec)) return std::nullopt;
    const int64_t base = static_cast<int64_t>(d.secs) * kNanosPerSec;
    if (base > kI64Max - static_cast<int64_t>(d.nanos)) return std::nullopt;
    return base + d.nanos;
}

timespec to_timespec(MonoTime t) {
    const int64_t ns = t.time_since_epoch().count();
    return timespec{static_cast<time_t>(ns / kNanosPerSec), static_cast<long>(ns % kNanosPerSec)};
}

}  // namespace

Duration Duration::from_chrono(std::chrono::nanoseconds ns) {
    if (ns.count() <= 0) return {};
    return from_nanos(static_cast<uint64_t>(ns.count()));
}

std::chrono::nanoseconds Duration::to_chrono() const {
    const auto ns = nanos_i64(*this);
    return std::chrono::nanoseconds(ns ? *ns : kI64Max);
}

uint64_t Duration::as_millis_ceil() const {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const uint64_t extra = (nanos + 999'999u) / 1'000'000u;   // 0..1000
    if (secs > (kMax - extra) / 1000) return kMax;
    return secs * 1000 + extra;
}

Duration Duration::saturating_sub(Duration other) const {
    if (*this <= other) return {};
    if (nanos >= other.nanos) return {secs - other.secs, nanos - other.nanos};
    return {secs - other.secs - 1, nanos + kNanosPerSec - other.nanos};
}

Result<Duration, ArgumentError> duration_from_secs_f64(double secs) {
    if (std::isnan(secs)) return Err{ArgumentError::value(kOverflowDurationText)};
    if (secs < 0.0) return Err{ArgumentError::value(kNegativeDurationText)};
    if (secs >= 18446744073709551616.0) return Err{ArgumentError::value(kOverflowDurationText)};   // 2^64, inf
    if (secs == 0.0) return Duration{};

    // Exact: secs = m * 2^e with a 53-bit integer m, so the nanoseconds are m * 1e9 / 2^-e,
    // which 128-bit integers hold without loss; round that quotient to nearest, ties to even.
    int exp2 = 0;
    const double frac = std::frexp(secs, &exp2);               // secs = frac * 2^exp2, frac in [0.5, 1)
    const auto m = static_cast<uint64_t>(std::ldexp(frac, 53));  // exact
    const int e = exp2 - 53;                                    // secs = m * 2^e
    if (e >= 0) return Duration{m << e, 0};                     // secs < 2^64, so this fits
    const int shift = -e;
    using u128 = unsigned __int128;
    const u128 num = static_cast<u128>(m) * kNanosPerSec;       // < 2^83
    if (shift >= 84) return Duration{};                         // below half a nanosecond
    u128 q = num >> shift;
    const u128 rem = num & ((static_cast<u128>(1) << shift) - 1);
    const u128 half = static_cast<u128>(1) << (shift - 1);
    if (rem > half || (rem == half && (q & 1) != 0)) ++q;
    return Duration{static_cast<uint64_t>(q / kNanosPerSec), static_cast<uint32_t>(q % kNanosPerSec)};
}

MonoTime mono_now() { return MonoClock::now(); }

int64_t mono_nanos(MonoTime t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Duration elapsed_since(MonoTime start) { return Duration::from_chrono(mono_now() - start); }

Deadline Deadline::after(Duration d, MonoTime now) {
    const auto ns = nanos_i64(d);
    const int64_t base = now.time_since_epoch().count();
    if (!ns || *ns > kI64Max - base) return never();
    return at(MonoTime(std::chrono::nanoseconds(base + *ns)));
}

std::optional<Duration> Deadline::remaining() const {
    if (!at_) return std::nullopt;
    return Duration::from_chrono(*at_ - mono_now());
}

int64_t wall_clock_micros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void sleep_until(const Deadline& deadline) {
    if (deadline.is_never()) return;
    const timespec ts = to_timespec(deadline.time());
    // Absolute sleeps resume where they were after a signal, so EINTR needs no recomputation.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void sleep_for(Duration d) {
    if (d.is_zero()) return;
    const Deadline deadline = Deadline::after(d);
    if (deadline.is_never()) {
        // Beyond the clock's range: sleep in bounded steps, for practical purposes for ever.
        for (;;) sleep_until(Deadline::after(Duration::from_secs(86400)));
    }
    sleep_until(deadline);
}

}  // namespace corvane::platform
