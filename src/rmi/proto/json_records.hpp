// The JSON of the records shared by RMI packets: their names in reader failures, which ones stand
// flattened in the enclosing object, the joint-angle display text and the four record readers.
#pragma once

#include <string>

#include "rmi/proto/json_fields.hpp"
#include "rmi/proto/records.hpp"

namespace corvane::rmi::proto {

template <>
struct JsonRecordTitle<Position> {
    static constexpr std::string_view name = "Position";
};
template <>
struct JsonRecordTitle<Configuration> {
    static constexpr std::string_view name = "Configuration";
};
template <>
struct JsonRecordTitle<FrameData> {
    static constexpr std::string_view name = "FrameData";
};
template <>
struct JsonRecordTitle<JointAngles> {
    static constexpr std::string_view name = "JointAngles";
};

template <>
struct JsonFlattened<LocalConditionBlock> : std::true_type {};
template <>
struct JsonFlattened<OffsetRegisterNumbers> : std::true_type {};

// JointAngles.__str__: the record as a display object at depth 0.
std::string joint_angles_pretty(const JointAngles& angles);

// The record under its key in a command response, as the reader buffered it.
Result<Position, JsonError> deserialize_position(const JsonTree& tree, uint32_t node);
Result<FrameData, JsonError> deserialize_frame_data(const JsonTree& tree, uint32_t node);
Result<JointAngles, JsonError> deserialize_joint_angles(const JsonTree& tree, uint32_t node);
Result<Configuration, JsonError> deserialize_configuration(const JsonTree& tree, uint32_t node);

}  // namespace corvane::rmi::proto
