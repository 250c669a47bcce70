// The records that many RMI packets share: Position, Configuration, FrameData, LocalConditionBlock,
// OffsetRegisterNumbers; plain values, no Python.
#pragma once

#include <cstdint>
#include <optional>

#include "joints/joints.hpp"
#include "platform/fields.hpp"
#include "rmi/enums.hpp"

namespace corvane::rmi {

// Cartesian coordinates and the extended axes; not the ASG position value.
struct Position {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
    float p = 0.0f;
    float r = 0.0f;
    float ext1 = 0.0f;
    float ext2 = 0.0f;
    float ext3 = 0.0f;
};

struct Configuration {
    uint8_t u_tool_number = 0;
    uint8_t u_frame_number = 0;
    int8_t front = 0;
    int8_t up = 0;
    int8_t left = 0;
    int8_t flip = 0;
    int8_t turn4 = 0;
    int8_t turn5 = 0;
    int8_t turn6 = 0;
};

// A user frame or tool frame; not the SNPX frame part of a position.
struct FrameData {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
    float p = 0.0f;
    float r = 0.0f;
};

// Written flattened into the packet that holds it, never as a nested object.
struct LocalConditionBlock {
    LcbType lcb_type = LcbType::TB;
    uint16_t lcb_value = 0;
    PortType port_type = PortType::DOUT;
    uint16_t port_number = 0;
    OnOff port_value = OnOff::ON;
};

// Flattened like LocalConditionBlock; each number is written only when present.
struct OffsetRegisterNumbers {
    std::optional<uint16_t> offset;
    std::optional<uint16_t> vision_offset;
    std::optional<uint16_t> tool_offset;
};

using JointAngles = joints::JointAngles;

}  // namespace corvane::rmi

// Field lists in declaration order, which is also the JSON key order; the key is the JSON key.
namespace corvane {

CORVANE_FIELDS(rmi::Position, field("x", &rmi::Position::x, "X"),
               field("y", &rmi::Position::y, "Y"), field("z", &rmi::Position::z, "Z"),
               field("w", &rmi::Position::w, "W"), field("p", &rmi::Position::p, "P"),
               field("r", &rmi::Position::r, "R"), field("ext1", &rmi::Position::ext1, "Ext1"),
               field("ext2", &rmi::Position::ext2, "Ext2"),
               field("ext3", &rmi::Position::ext3, "Ext3"));

CORVANE_FIELDS(rmi::Configuration,
               field("u_tool_number", &rmi::Configuration::u_tool_number, "UToolNumber"),
               field("u_frame_number", &rmi::Configuration::u_frame_number, "UFrameNumber"),
               field("front", &rmi::Configuration::front, "Front"),
               field("up", &rmi::Configuration::up, "Up"),
               field("left", &rmi::Configuration::left, "Left"),
               field("flip", &rmi::Configuration::flip, "Flip"),
               field("turn4", &rmi::Configuration::turn4, "Turn4"),
               field("turn5", &rmi::Configuration::turn5, "Turn5"),
               field("turn6", &rmi::Configuration::turn6, "Turn6"));

// The frame keys are lower-case, unlike those of Position.
CORVANE_FIELDS(rmi::FrameData, field("x", &rmi::FrameData::x),
               field("y", &rmi::FrameData::y), field("z", &rmi::FrameData::z),
               field("w", &rmi::FrameData::w), field("p", &rmi::FrameData::p),
               field("r", &rmi::FrameData::r));

// "portNumber" and "portValue" begin with a lower-case letter on the wire.
CORVANE_FIELDS(rmi::LocalConditionBlock,
               field("lcb_type", &rmi::LocalConditionBlock::lcb_type, "LCBType"),
               field("lcb_value", &rmi::LocalConditionBlock::lcb_value, "LCBValue"),
               field("port_type", &rmi::LocalConditionBlock::port_type, "PortType"),
               field("port_number", &rmi::LocalConditionBlock::port_number, "portNumber"),
               field("port_value", &rmi::LocalConditionBlock::port_value, "portValue"));

CORVANE_FIELDS(rmi::OffsetRegisterNumbers,
               field("offset", &rmi::OffsetRegisterNumbers::offset, "OffsetPRNumber"),
               field("vision_offset", &rmi::OffsetRegisterNumbers::vision_offset, "VisionPRNumber"),
               field("tool_offset", &rmi::OffsetRegisterNumbers::tool_offset, "ToolOffsetPRNumber"));

// The joint record's field list, with the RMI keys, stands with the record in joints/joints.hpp.

}  // namespace corvane
