// Declarations of the frozen motion-limit classes AxisMotionConstraint, JointMovementLimit and JointMovementLimits.
#include "stmo/classes.hpp"
#include "stmo/proto/limits_json.hpp"

using namespace corvane;
using namespace corvane::stmo;

namespace {

// Both tables are read before either length is checked, so a wrong argument type wins over a length.
AxisMotionConstraint new_constraint(std::vector<float> no_payload, std::vector<float> max_payload) {
    AxisMotionConstraint c;
    // Both lengths are checked before anything is copied, because std::copy writes as many values
    // as its source holds and a longer list would run past the fixed array. When both lists have
    // the wrong length, the message for no_payload is the one raised.
    if (no_payload.size() != c.no_payload.size()) py::throw_value_error("no_payload must have exactly 20 elements");
    if (max_payload.size() != c.max_payload.size()) py::throw_value_error("max_payload must have exactly 20 elements");
    std::copy(no_payload.begin(), no_payload.end(), c.no_payload.begin());
    std::copy(max_payload.begin(), max_payload.end(), c.max_payload.begin());
    return c;
}

// With tcp_speed 150, vmax 1000, payload 5 and max_payload 10, the speed ratio is 0.15 and the
// weight 0.5, so the result lies halfway between no_payload[2] and max_payload[2]. Zero divisors
// raise nothing here: vmax 0 with a positive or zero speed ends at the top entry, while payload 0
// over max_payload 0 gives NaN.
double constraint_calculate(py::Self<AxisMotionConstraint> self, double tcp_speed, double payload, double vmax,
                            double max_payload) {
    return calculate_limit(*self, tcp_speed, payload, vmax, max_payload);
}

JointMovementLimit new_joint_limit(AxisMotionConstraint velocity, AxisMotionConstraint acceleration,
                                   AxisMotionConstraint jerk) {
    return JointMovementLimit{velocity, acceleration, jerk};
}

// (velocity, acceleration, jerk) as a tuple.
py::Ref joint_limit_calculate(py::Self<JointMovementLimit> self, double tcp_speed, double payload, double vmax,
                              double max_payload) {
    // One call serves all three tables, so velocity, acceleration and jerk share the same speed
    // ratio and payload weight.
    const std::array<double, 3> v = calculate_limits(*self, tcp_speed, payload, vmax, max_payload);
    // The Ref takes over the new tuple's reference. PyTuple_SET_ITEM then hands each float's
    // reference to the tuple without checks, which is allowed only while the tuple is new and
    // nothing else holds it.
    py::Ref t = py::Ref::steal(py::check_alloc(PyTuple_New(3)));
    for (Py_ssize_t i = 0; i < 3; ++i) PyTuple_SET_ITEM(t.get(), i, py::new_float(v[static_cast<std::size_t>(i)]));
    return t;
}

JointMovementLimits new_limits(uint32_t vmax, std::vector<JointMovementLimit> joints) {
    JointMovementLimits l;
    // Six to nine joints are accepted, and the upper bound keeps the loop below inside the nine
    // slots. A list of seven fills slots 0 to 6 and leaves 7 and 8 absent.
    if (joints.size() < 6) py::throw_value_error("joints must have at least 6 elements");
    if (joints.size() > l.joints.size()) py::throw_value_error("joints must have at most 9 elements");
    for (std::size_t i = 0; i < joints.size(); ++i) l.joints[i] = joints[i];
    l.vmax = vmax;
    return l;
}

// The present slots, in slot order.
std::vector<JointMovementLimit> present_joints(py::Self<JointMovementLimits> self) {
    // Positions in this list are not slot numbers when there is a gap: with only slots 0 and 2
    // present, index 1 holds the joint of slot 2. Each call builds a new list, so changing it
    // leaves the limits as they were.
    std::vector<JointMovementLimit> out;
    for (const auto& slot : self->joints)
        if (slot) out.push_back(*slot);
    return out;
}

std::string limits_as_json(py::Self<JointMovementLimits> self) { return limits_to_json(*self); }

JointMovementLimits limits_from_json_text(std::string json_str) {
    // The record comes straight from the reader without passing through new_limits, so the
    // constructor's count checks do not run here and an absent slot can stand between present
    // ones. A failed read becomes a ValueError that carries the reader's message.
    auto limits = limits_from_json(json_str);
    if (!limits) py::throw_value_error("Deserialization error: " + limits.error());
    return std::move(*limits);
}

}  // namespace

CORVANE_CLASS(AxisMotionConstraint,
              py::plain<AxisMotionConstraint>(
                  "AxisMotionConstraint",
                  "\n * Motion constraints for a derivative (velocity, acceleration, jerk) on a single axes.\n * The "
                  "20 entries correspond to a lookup table based on the TCP speed in 20ths of vmax.\n * Index 0 is 5% "
                  "of vmax, index 19 is 100% of vmax.\n * You can interpolate between entries for intermediate speeds "
                  "and interpolate between\n * no_payload and max_payload for intermediate payloads.\n * All units are "
                  "in degrees per second (velocity), degrees per second^2 (acceleration),\n * or degrees per second^3 "
                  "(jerk).\n ")
                  .ctor<"AxisMotionConstraint(no_payload, max_payload)", &new_constraint>()
                  .str_native()
                  .method<"calculate($self, tcp_speed, payload, vmax, max_payload)", &constraint_calculate>()
                  .fields_ro());

// The returns entry spells out the three element types because joint_limit_calculate returns a
// bare py::Ref, which does not show them. It has to change together with the tuple built there.
CORVANE_CLASS(JointMovementLimit,
              py::plain<JointMovementLimit>("JointMovementLimit",
                                            "\n * Movement limits for a single joint axis.\n * Includes velocity, "
                                            "acceleration, and jerk constraints.\n ")
                  .ctor<"JointMovementLimit(velocity, acceleration, jerk)", &new_joint_limit>()
                  .str_native()
                  .method<"calculate($self, tcp_speed, payload, vmax, max_payload)", &joint_limit_calculate>()
                  .returns<std::tuple<double, double, double>>()
                  .fields_ro());

// vmax is bound directly, but joints goes through present_joints, so Python gets the joints
// without the optional wrapper. Code that needs to know which slots are absent has to use as_json,
// where they stay in place as null.
CORVANE_CLASS(JointMovementLimits,
              py::plain<JointMovementLimits>("JointMovementLimits",
                                             "\n * Movement limits for all 6 joint axes.\n * vmax is the maximum TCP "
                                             "speed in mm/s that these limits apply to.\n ")
                  .ctor<"JointMovementLimits(vmax, joints)", &new_limits>()
                  .str_native()
                  .method<"as_json($self)", &limits_as_json>()
                  .method<"from_json(json_str)", &limits_from_json_text>()
                  .field_ro<"vmax", &JointMovementLimits::vmax>()
                  .getter<"joints", &present_joints>());
