// Argument readers of the joint classes: JointFormat, JointType, JointTemplate (root) and JointAngles (rmi).
#pragma once

#include <string_view>

#include "rmi/classes.hpp"
#include "root_classes.hpp"

namespace corvane::joints {

// Argument extraction in copy mode for code that reads the argument objects itself. Each throws
// py::Error: the instance-check TypeError as "argument '{name}': ...", or the bare RuntimeError of a
// refused borrow. A parameter declared with the native type in a text signature gets the same
// behaviour without these.
JointTemplate extract_joint_template_argument(PyObject* obj, std::string_view name = "template");
JointFormat extract_joint_format_argument(PyObject* obj, std::string_view name = "format");
JointAngles extract_joint_angles_argument(PyObject* obj, std::string_view name = "joint_angles");

}  // namespace corvane::joints
