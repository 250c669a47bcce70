// Motion limits: the per-joint velocity, acceleration and jerk tables, their lookup and their text forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/fields.hpp"

namespace corvane::stmo {

// One derivative of one joint. Entry k holds the limit at a TCP speed of (k + 1) * 5 % of vmax; entry 0
// also covers the speeds below 5 %.
struct AxisMotionConstraint {
    std::array<float, 20> no_payload{};
    std::array<float, 20> max_payload{};

    bool operator==(const AxisMotionConstraint&) const = default;
};

struct JointMovementLimit {
    AxisMotionConstraint velocity;
    AxisMotionConstraint acceleration;
    AxisMotionConstraint jerk;

    bool operator==(const JointMovementLimit&) const = default;
};

// J1..J9, each present or absent, and the TCP speed in mm/s that the tables refer to.
struct JointMovementLimits {
    uint32_t vmax = 0;
    std::array<std::optional<JointMovementLimit>, 9> joints{};

    bool operator==(const JointMovementLimits&) const = default;
};

// tcp_speed / vmax clamped to 0..1; a NaN ratio stays NaN.
double speed_ratio(double tcp_speed, double vmax);
// payload / max_payload clamped to 0..1; a NaN weight stays NaN.
double payload_weight(double payload, double max_payload);
// The limit at speed ratio r and payload weight w: linear between the two entries around r (entry 0
// at and below 5 %, entry 19 at 100 %), then between the no-payload and the maximum-payload value.
// A NaN ratio takes entry 19; a NaN weight gives NaN.
double constraint_limit(const AxisMotionConstraint& c, double r, double w);

// AxisMotionConstraint.calculate and JointMovementLimit.calculate (velocity, acceleration, jerk).
double calculate_limit(const AxisMotionConstraint& c, double tcp_speed, double payload, double vmax,
                       double max_payload);
std::array<double, 3> calculate_limits(const JointMovementLimit& j, double tcp_speed, double payload, double vmax,
                                       double max_payload);

// The classes' __str__ forms.
std::string to_string(const AxisMotionConstraint& c);
std::string to_string(const JointMovementLimit& j);
std::string to_string(const JointMovementLimits& l);

}  // namespace corvane::stmo

CORVANE_FIELDS(corvane::stmo::AxisMotionConstraint, field("no_payload", &T::no_payload),
               field("max_payload", &T::max_payload));
CORVANE_FIELDS(corvane::stmo::JointMovementLimit, field("velocity", &T::velocity),
               field("acceleration", &T::acceleration),
               field("jerk", &T::jerk));
// The order is that of the JSON form (and of its array form [vmax, joints]).
CORVANE_FIELDS(corvane::stmo::JointMovementLimits, field("vmax", &T::vmax), field("joints", &T::joints));
