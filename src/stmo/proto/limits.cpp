// The motion-limit lookup and the text forms of the limit records.
#include "stmo/proto/limits.hpp"

#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "platform/record_text.hpp"

namespace corvane::stmo {

namespace {

// Clamps to 0..1 with comparisons that a NaN fails, so that it passes through unchanged
// (std::max and std::clamp would turn it into a bound).
double clamp_unit(double x) {
    if (x < 0.0) x = 0.0;
    if (x > 1.0) x = 1.0;
    return x;
}

constexpr double kBucket = 0.05;
constexpr std::size_t kEntries = 20;

// Entry k plus t times the step to entry `next`, widened to double precision.
double between(const std::array<float, kEntries>& table, std::size_t k, std::size_t next, double t) {
    const double a = static_cast<double>(table[k]);
    return a + t * (static_cast<double>(table[next]) - a);
}

}  // namespace

double speed_ratio(double tcp_speed, double vmax) { return clamp_unit(tcp_speed / vmax); }

double payload_weight(double payload, double max_payload) { return clamp_unit(payload / max_payload); }

double constraint_limit(const AxisMotionConstraint& c, double r, double w) {
    double n;
    double m;
    std::size_t k = 0;
    double lo = 0.0;
    for (; k + 1 < kEntries; ++k) {
        lo = static_cast<double>(k) * kBucket;
        if (r < lo + kBucket) break;
    }
    if (k + 1 < kEntries) {
        double into = r - lo;
        if (into < 0.0) into = 0.0;
        if (into > kBucket) into = kBucket;
        const double t = into / kBucket;
        n = between(c.no_payload, k, k + 1, t);
        m = between(c.max_payload, k, k + 1, t);
    } else if (r < 1.0) {
        n = static_cast<double>(c.no_payload[kEntries - 1]);
        m = static_cast<double>(c.max_payload[kEntries - 1]);
    } else {
        // r is 1 or NaN: the top entry reached from entry 0 (equal to entry 19 for finite tables).
        n = between(c.no_payload, 0, kEntries - 1, 1.0);
        m = between(c.max_payload, 0, kEntries - 1, 1.0);
    }
    return n + (m - n) * w;
}

double calculate_limit(const AxisMotionConstraint& c, double tcp_speed, double payload, double vmax,
                       double max_payload) {
    return constraint_limit(c, speed_ratio(tcp_speed, vmax), payload_weight(payload, max_payload));
}

std::array<double, 3> calculate_limits(const JointMovementLimit& j, double tcp_speed, double payload, double vmax,
                                       double max_payload) {
    const double r = speed_ratio(tcp_speed, vmax);
    const double w = payload_weight(payload, max_payload);
    return {constraint_limit(j.velocity, r, w), constraint_limit(j.acceleration, r, w), constraint_limit(j.jerk, r, w)};
}

// ---- text forms ----

// The classes' own texts put fields in parentheses; inside JointMovementLimits the slots take braces.
std::string to_string(const AxisMotionConstraint& c) {
    std::string s;
    platform::append_record(s, "AxisMotionConstraint", c, "(", ")");
    return s;
}

std::string to_string(const JointMovementLimit& j) {
    std::string s;
    platform::append_record(s, "JointMovementLimit", j, "(", ")", {},
                            [](std::string& out, std::string_view, const AxisMotionConstraint& c) {
                                out += to_string(c);
                                return true;
                            });
    return s;
}

std::string to_string(const JointMovementLimits& l) {
    std::string s;
    fmt::format_to(std::back_inserter(s), "JointMovementLimits(vmax: {}, joints: [", l.vmax);
    bool first = true;
    for (const auto& slot : l.joints) {
        if (!slot) continue;
        if (!first) s += ", ";
        first = false;
        platform::append_text(s, *slot);
    }
    s += "])";
    return s;
}

}  // namespace corvane::stmo
