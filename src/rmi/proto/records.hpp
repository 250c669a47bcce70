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
CORVANE_FIELDS(corvane::rmi::Position, field("x", &T::x, "X"), field("y", &T::y, "Y"), field("z", &T::z, "Z"),
               field("w", &T::w, "W"), field("p", &T::p, "P"), field("r", &T::r, "R"), field("ext1", &T::ext1, "Ext1"),
               field("ext2", &T::ext2, "Ext2"), field("ext3", &T::ext3, "Ext3"));

CORVANE_FIELDS(corvane::rmi::Configuration, field("u_tool_number", &T::u_tool_number, "UToolNumber"),
               field("u_frame_number", &T::u_frame_number, "UFrameNumber"), field("front", &T::front, "Front"),
               field("up", &T::up, "Up"), field("left", &T::left, "Left"), field("flip", &T::flip, "Flip"),
               field("turn4", &T::turn4, "Turn4"), field("turn5", &T::turn5, "Turn5"),
               field("turn6", &T::turn6, "Turn6"));

// Written upper-case like Position; the lower-case keys that older answers use are read as well.
CORVANE_FIELDS(corvane::rmi::FrameData, field("x", &T::x, "X", "x"), field("y", &T::y, "Y", "y"),
               field("z", &T::z, "Z", "z"), field("w", &T::w, "W", "w"), field("p", &T::p, "P", "p"),
               field("r", &T::r, "R", "r"));

// "portNumber" and "portValue" begin with a lower-case letter on the wire.
CORVANE_FIELDS(corvane::rmi::LocalConditionBlock, field("lcb_type", &T::lcb_type, "LCBType"),
               field("lcb_value", &T::lcb_value, "LCBValue"), field("port_type", &T::port_type, "PortType"),
               field("port_number", &T::port_number, "portNumber"), field("port_value", &T::port_value, "portValue"));

CORVANE_FIELDS(corvane::rmi::OffsetRegisterNumbers, field("offset", &T::offset, "OffsetPRNumber"),
               field("vision_offset", &T::vision_offset, "VisionPRNumber"),
               field("tool_offset", &T::tool_offset, "ToolOffsetPRNumber"));
