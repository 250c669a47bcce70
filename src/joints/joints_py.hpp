// The joint classes as Python classes: JointFormat, JointType, JointTemplate (root) and JointAngles (rmi).
#pragma once

#include <string_view>

#include "bindings/enums.hpp"
#include "joints/joints.hpp"

CORVANE_SIMPLE_ENUM(corvane::joints::JointFormat);
CORVANE_SIMPLE_ENUM(corvane::joints::JointType);
CORVANE_PLAIN_CLASS(corvane::joints::JointTemplate);
CORVANE_PLAIN_CLASS(corvane::joints::JointAngles);

namespace corvane::joints {

// Argument extraction in copy mode for code that reads the argument objects itself. Each throws
// py::Error: the instance-check TypeError as "argument '{name}': ...", or the bare RuntimeError of a
// refused borrow. A parameter declared with the native type in a text signature gets the same
// behaviour without these.
JointTemplate extract_joint_template_argument(PyObject* obj, std::string_view name = "template");
JointFormat extract_joint_format_argument(PyObject* obj, std::string_view name = "format");
JointAngles extract_joint_angles_argument(PyObject* obj, std::string_view name = "joint_angles");

}  // namespace corvane::joints
