// Pretty JSON text of a JointAngles record, keys "J1" to "J9".
#pragma once

#include <string>
#include <string_view>

#include "joints/joints.hpp"

namespace corvane::joints {

// Appends the record as an indented object at nesting depth `depth`: "{", one line per joint
// (`indent` repeated depth + 1 times, "\"J1\": ", the shortest f32 text or null), then a line break,
// `indent` repeated `depth` times and "}". No line break follows the "}".
void write_joint_angles_pretty(std::string& out, const JointAngles& angles, std::string_view indent,
                               int depth);

// The text of JointAngles.__str__: the record at depth 0 with a two-space indent.
std::string joint_angles_pretty_json(const JointAngles& angles);

}  // namespace corvane::joints
