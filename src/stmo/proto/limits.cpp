// The motion-limit lookup and the text forms of the limit records.
#include "stmo/proto/limits.hpp"

#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "platform/json_number.hpp"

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

namespace {

// The classes' own texts put fields in parentheses, the nested slots of JointMovementLimits in braces.
enum class Style { Paren, Brace };

template <class T>
void append_record(std::string& out, std::string_view name, const T& rec, Style style);

void append_value(std::string& out, const std::array<float, kEntries>& table, Style) {
    platform::append_debug_list(out, table);
}
void append_value(std::string& out, const AxisMotionConstraint& c, Style style) {
    append_record(out, "AxisMotionConstraint", c, style);
}

template <class T>
void append_record(std::string& out, std::string_view name, const T& rec, Style style) {
    out += name;
    out += style == Style::Paren ? "(" : " { ";
    bool first = true;
    platform::for_each_field(rec, [&](const auto& d, const auto& v) {
        if (!first) out += ", ";
        first = false;
        out += d.key;
        out += ": ";
        append_value(out, v, style);
    });
    out += style == Style::Paren ? ")" : " }";
}

}  // namespace

std::string to_string(const AxisMotionConstraint& c) {
    std::string s;
    append_record(s, "AxisMotionConstraint", c, Style::Paren);
    return s;
}

std::string to_string(const JointMovementLimit& j) {
    std::string s;
    append_record(s, "JointMovementLimit", j, Style::Paren);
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
        append_record(s, "JointMovementLimit", *slot, Style::Brace);
    }
    s += "])";
    return s;
}

}  // namespace corvane::stmo
