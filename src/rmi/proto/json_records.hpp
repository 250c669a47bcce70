// The JSON of the records shared by RMI packets: their names in reader failures, which ones stand
// flattened in the enclosing object, the joint-angle display text and reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/json/fields.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"
#include "rmi/proto/json_fields.hpp"
#include "rmi/proto/records.hpp"

template <>
struct corvane::platform::json::JsonRecordTitle<corvane::rmi::Position> {
    static constexpr std::string_view name = "Position";
};
template <>
struct corvane::platform::json::JsonRecordTitle<corvane::rmi::Configuration> {
    static constexpr std::string_view name = "Configuration";
};
template <>
struct corvane::platform::json::JsonRecordTitle<corvane::rmi::FrameData> {
    static constexpr std::string_view name = "FrameData";
};
template <>
struct corvane::platform::json::JsonRecordTitle<corvane::rmi::JointAngles> {
    static constexpr std::string_view name = "JointAngles";
};

namespace corvane::rmi::proto {

template <>
struct JsonFlattened<LocalConditionBlock> : std::true_type {};
template <>
struct JsonFlattened<OffsetRegisterNumbers> : std::true_type {};

// JointAngles.__str__: the record as a display object at depth 0.
std::string joint_angles_pretty(const JointAngles& angles);

// The record under its key in a command response, as the reader buffered it.
Result<JointAngles, platform::json::JsonError> deserialize_joint_angles(const platform::json::JsonTree& tree,
                                                                        uint32_t node);

}  // namespace corvane::rmi::proto
