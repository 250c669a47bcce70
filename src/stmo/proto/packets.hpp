// The Stream Motion records: motion commands, status and command-position packets, threshold-table replies.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "stmo/error.hpp"
#include "joints/joints.hpp"
#include "platform/fields.hpp"
#include "platform/result.hpp"
#include "stmo/enums.hpp"

namespace corvane::stmo {

// A Cartesian pose in single precision: x, y, z, w, p, r and three extended axes.
struct PoseData {
    float x = 0, y = 0, z = 0;
    float w = 0, p = 0, r = 0;
    float e1 = 0, e2 = 0, e3 = 0;

    bool operator==(const PoseData&) const = default;
};

// The reserved words of a double-precision command; every constructor sets them and nothing changes them.
inline constexpr std::array<uint16_t, 3> kMotionReserved{0xFFFF, 0x3333, 0x3333};

// The one record behind every motion command, whichever precision it is sent in. `joints` holds J1..J9
// in ControllerDeg when joint_format is true, otherwise the pose x, y, z, w, p, r, e1, e2, e3.
struct MotionCommandPacketDouble {
    uint32_t seq = 0;
    bool last_command = false;
    IoType read_io_type = IoType::None;
    uint16_t read_io_index = 0;
    uint16_t read_io_mask = 0;
    bool joint_format = true;
    IoType write_io_type = IoType::None;
    uint16_t write_io_index = 0;
    uint16_t write_io_mask = 0;
    uint16_t write_io_value = 0;
    std::array<uint16_t, 3> reserved = kMotionReserved;
    std::array<double, 9> joints{};

    bool operator==(const MotionCommandPacketDouble&) const = default;
};

// The decoded status byte.
struct StatusBitfield {
    bool ready_for_commands = false;
    bool command_received = false;
    bool sysrdy = false;
    bool in_motion = false;
    uint8_t packet_rate = 0;   // 0..15

    bool operator==(const StatusBitfield&) const = default;
};

StatusBitfield status_bits(uint8_t status);

// A status packet as received; no field is range-checked.
struct RobotStatusPacket {
    uint32_t seq = 0;
    uint8_t status = 0;
    uint8_t read_io_type = 0;   // the raw number, not necessarily an IoType member
    uint16_t read_io_index = 0;
    uint16_t read_io_mask = 0;
    uint16_t read_io_value = 0;
    uint32_t time_stamp = 0;
    PoseData pose;
    joints::Joints9 joints{};   // ControllerDeg
    std::array<float, 9> motor_current{};

    bool operator==(const RobotStatusPacket&) const = default;
};

struct CommandPositionResponsePacket {
    uint32_t timestamp = 0;
    PoseData position;
    joints::Joints9 joints{};   // ControllerDeg

    bool operator==(const CommandPositionResponsePacket&) const = default;
};

// One limit table pair of one joint and one derivative (kind 0 velocity, 1 acceleration, 2 jerk).
struct ThresholdTableReply {
    uint32_t axis = 0;   // 1-based joint number
    uint32_t kind = 0;
    uint32_t vmax = 0;
    uint32_t unused = 0;   // the word at offset 20, carried along and never interpreted
    std::array<float, 20> no_payload{};
    std::array<float, 20> max_payload{};

    bool operator==(const ThresholdTableReply&) const = default;
};

// The controller's protocol version, the header of a version reply.
struct VersionReply {
    uint32_t version = 0;

    bool operator==(const VersionReply&) const = default;
};

// ---- outgoing packets ----

struct StartPacket {};
struct StopPacket {};
struct CommandPositionRequest {};
struct VersionRequest {};
struct ThresholdTableRequest {
    uint32_t axis = 0;   // 1-based joint number
    uint32_t kind = 0;   // 0 velocity, 1 acceleration, 2 jerk
};

using OutgoingPacket = std::variant<MotionCommandPacketDouble, StartPacket, StopPacket, CommandPositionRequest,
                                    ThresholdTableRequest, VersionRequest>;

// Every decoded datagram, in the order of the driver's events: Status, CommandPosition, ThresholdTable, Version.
using IncomingPacket = std::variant<RobotStatusPacket, CommandPositionResponsePacket, ThresholdTableReply, VersionReply>;

// ---- commands built for the caller ----

// The joints of a Stream Motion joint command: the template's first n values in ControllerDeg, then 0.0
// up to nine.
struct MotionJoints {
    std::array<double, 9> values{};
    uint8_t count = 0;
};

// MotionCommandPacket.try_from_joints: convert_joint_list from `source` to ControllerDeg, then a template
// of 4 to 9 joints (else InvalidJointCount, judged on the full length; a count above 255 is carried
// as 255) and a list of at least that many values (else JointDataTooSmall with the list's length).
Result<MotionJoints, StreamMotionError> motion_command_joints(joints::JointFormat source,
                                                             std::span<const joints::JointType> tmpl,
                                                             std::vector<double> values);

// A joint command from values in `format`, converted to ControllerDeg: the template's 4 to 9 values,
// then 0.0 (InvalidJointCount for another template length, JointDataTooSmall for a short list,
// NonFiniteValue for a NaN or infinite value among those sent, the first one after conversion).
Result<MotionCommandPacketDouble, StreamMotionError> joint_motion_command(joints::JointFormat format,
                                                                          std::span<const joints::JointType> tmpl,
                                                                          std::vector<double> values);
// A pose command: the nine pose values widened, no conversion (NonFiniteValue for a NaN or infinite one).
Result<MotionCommandPacketDouble, StreamMotionError> pose_motion_command(const PoseData& pose);
// The answer to `status` when no set-point is queued: the data style and values of `last_sent`, the
// last set-point sent since the stream started, so that the robot stays where it was commanded (the
// reported joints lag the commanded ones); without one, the joints `status` reports. Either way
// under the status's sequence number, not marked last, with no I/O.
MotionCommandPacketDouble hold_command(const RobotStatusPacket& status,
                                       const std::optional<MotionCommandPacketDouble>& last_sent);

std::array<float, 9> pose_to_array(const PoseData& pose);
PoseData pose_from_array(const std::array<float, 9>& values);

// ---- text forms (the classes' __str__) ----

std::string to_string(const PoseData& pose);
std::string to_string(const MotionCommandPacketDouble& cmd);
std::string to_string(const StatusBitfield& bits);
std::string to_string(const RobotStatusPacket& status);

}  // namespace corvane::stmo


CORVANE_FIELDS(corvane::stmo::PoseData, field("x", &T::x), field("y", &T::y), field("z", &T::z),
               field("w", &T::w), field("p", &T::p), field("r", &T::r),
               field("e1", &T::e1), field("e2", &T::e2), field("e3", &T::e3));

CORVANE_FIELDS(corvane::stmo::MotionCommandPacketDouble, field("seq", &T::seq),
               field("last_command", &T::last_command),
               field("read_io_type", &T::read_io_type),
               field("read_io_index", &T::read_io_index),
               field("read_io_mask", &T::read_io_mask),
               field("joint_format", &T::joint_format),
               field("write_io_type", &T::write_io_type),
               field("write_io_index", &T::write_io_index),
               field("write_io_mask", &T::write_io_mask),
               field("write_io_value", &T::write_io_value),
               field("reserved", &T::reserved),
               field("joints", &T::joints));

CORVANE_FIELDS(corvane::stmo::StatusBitfield, field("ready_for_commands", &T::ready_for_commands),
               field("command_received", &T::command_received),
               field("sysrdy", &T::sysrdy), field("in_motion", &T::in_motion),
               field("packet_rate", &T::packet_rate));

CORVANE_FIELDS(corvane::stmo::RobotStatusPacket, field("seq", &T::seq),
               field("status", &T::status), field("read_io_type", &T::read_io_type),
               field("read_io_index", &T::read_io_index),
               field("read_io_mask", &T::read_io_mask),
               field("read_io_value", &T::read_io_value),
               field("time_stamp", &T::time_stamp), field("pose", &T::pose),
               field("joints", &T::joints),
               field("motor_current", &T::motor_current));

CORVANE_FIELDS(corvane::stmo::CommandPositionResponsePacket,
               field("timestamp", &T::timestamp),
               field("position", &T::position),
               field("joints", &T::joints));

CORVANE_FIELDS(corvane::stmo::ThresholdTableReply, field("axis", &T::axis),
               field("kind", &T::kind), field("vmax", &T::vmax),
               field("unused", &T::unused),
               field("no_payload", &T::no_payload),
               field("max_payload", &T::max_payload));
