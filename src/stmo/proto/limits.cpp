// The motion-limit lookup and the text forms of the limit records.
#include "stmo/proto/limits.hpp"

#include <cmath>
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

constexpr std::size_t kEntries = 20;

// Entry k plus t times the step to entry k + 1, widened to double precision. At t = 0 the entry
// alone, so that a non-finite neighbour does not reach an entry's own speed.
double between(const std::array<float, kEntries>& table, std::size_t k, double t) {
    const double a = static_cast<double>(table[k]);
    if (t == 0.0) return a;
    return a + t * (static_cast<double>(table[k + 1]) - a);
}

}  // namespace

double speed_ratio(double tcp_speed, double vmax) { return clamp_unit(tcp_speed / vmax); }

double payload_weight(double payload, double max_payload) { return clamp_unit(payload / max_payload); }

double constraint_limit(const AxisMotionConstraint& c, double r, double w) {
    // x counts twentieths of vmax: entry k stands at x = k + 1. r * 20 lands on the whole number at
    // each entry's own speed, where r / 0.05 misses some (0.15 / 0.05 is 2.9999999999999996).
    const double x = r * static_cast<double>(kEntries);
    double n;
    double m;
    if (x <= 1.0) {
        n = static_cast<double>(c.no_payload[0]);
        m = static_cast<double>(c.max_payload[0]);
    } else if (x < static_cast<double>(kEntries)) {
        const double below = std::floor(x);
        const auto k = static_cast<std::size_t>(below) - 1;
        const double t = x - below;
        n = between(c.no_payload, k, t);
        m = between(c.max_payload, k, t);
    } else {
        // At vmax, or a NaN ratio (which fails both tests above): the top entry.
        n = static_cast<double>(c.no_payload[kEntries - 1]);
        m = static_cast<double>(c.max_payload[kEntries - 1]);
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
