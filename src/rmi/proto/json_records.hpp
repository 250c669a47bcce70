// The JSON of the records shared by RMI packets: nested objects, flattened blocks, their readers.
#pragma once

#include <string>

#include "joints/joints.hpp"
#include "rmi/proto/json_fields.hpp"

namespace corvane::rmi::proto {

template <>
struct JsonRecordTitle<joints::JointAngles> {
    static constexpr std::string_view name = "JointAngles";
};

// JointAngles.__str__: the record as a display object at depth 0.
std::string joint_angles_pretty(const joints::JointAngles& angles);

Result<joints::JointAngles, JsonError> deserialize_joint_angles(const JsonTree& tree, uint32_t node);

}  // namespace corvane::rmi::proto
