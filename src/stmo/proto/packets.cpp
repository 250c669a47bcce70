// Construction of the Stream Motion commands, the status-byte decoding and the records' text forms.
#include "stmo/proto/packets.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "platform/record_text.hpp"

namespace corvane::stmo {

// The low four bits are flags and the high four bits are a number from 0 to 15. For example, 0x2B
// sets ready_for_commands, command_received and in_motion, leaves sysrdy false and gives a
// packet_rate of 2.
StatusBitfield status_bits(uint8_t status) {
    return StatusBitfield{
        .ready_for_commands = (status & 0x01) != 0,
        .command_received = (status & 0x02) != 0,
        .sysrdy = (status & 0x04) != 0,
        .in_motion = (status & 0x08) != 0,
        .packet_rate = static_cast<uint8_t>(status >> 4),
    };
}

namespace {

// A set-point goes to the robot as a position: only finite values may (range checks are the controller's).
Result<void, StreamMotionError> require_finite(std::span<const double> values) {
    // The check stops at the first NaN or infinity and puts that value into the error, so the
    // message shows which kind it was. An empty span passes.
    for (double v : values)
        if (!std::isfinite(v)) return Err{StreamMotionError(stmo_error::NonFiniteValue{v})};
    return {};
}

// The cap matters because a plain cast would wrap: a template of 260 joints would be reported as
// 4, which is an accepted count. The attributes keep this rare path out of the callers' normal
// code.
[[gnu::noinline, gnu::cold]] StreamMotionError invalid_joint_count(std::size_t template_len) {
    // The count is 8 bits wide; a longer template is reported as 255 rather than wrapped.
    const auto count = static_cast<uint8_t>(std::min<std::size_t>(template_len, 255));
    return StreamMotionError(stmo_error::InvalidJointCount{count});
}

}  // namespace

Result<MotionJoints, StreamMotionError> motion_command_joints(joints::JointFormat source,
                                                             std::span<const joints::JointType> tmpl,
                                                             std::vector<double> values) {
    std::vector<double> converted =
        joints::convert_joint_list(joints::JointFormat::ControllerDeg, source, tmpl, std::move(values));
    const std::size_t n = tmpl.size();
    // This test must come before the span below, which covers n values of out.values and would
    // reach past the array for a longer template. It also makes the cast to 8 bits lossless.
    if (n < 4 || n > 9) return Err{invalid_joint_count(n)};
    MotionJoints out;
    out.count = static_cast<uint8_t>(n);
    // The first n converted values are copied. A list too short for the template fails here, so
    // six template joints with five values end as JointDataTooSmall and no partly filled result is
    // returned.
    if (auto r = joints::joint_list_prefix(converted, std::span<double>(out.values.data(), n)); !r) {
        return Err{StreamMotionError(stmo_error::JointDataTooSmall{r.error()})};
    }
    return out;
}

Result<MotionCommandPacketDouble, StreamMotionError> joint_motion_command(joints::JointFormat format,
                                                                          std::span<const joints::JointType> tmpl,
                                                                          std::vector<double> values) {
    auto converted = motion_command_joints(format, tmpl, std::move(values));
    if (!converted) return Err{std::move(converted.error())};
    // The check runs on the converted values because those are the ones sent, so it also catches a
    // value that became non-finite during the conversion. Only the template's joints are looked
    // at.
    if (auto r = require_finite(std::span<const double>(converted->values.data(), converted->count)); !r)
        return Err{std::move(r).error()};
    MotionCommandPacketDouble cmd;
    cmd.joint_format = true;
    cmd.joints = converted->values;   // the values past the template's count are 0.0 already
    return cmd;
}

// The index has no bounds check, so this relies on PoseData's field list having exactly nine float
// fields. Their order in that list is the order in the array.
std::array<float, 9> pose_to_array(const PoseData& pose) {
    std::array<float, 9> out{};
    std::size_t i = 0;
    platform::for_each_field(pose, [&](const auto&, float v) { out[i++] = v; });
    return out;
}

// This is the inverse of pose_to_array. Both walk the same field list, so a reordered list changes
// both together and a round trip still returns the same pose.
PoseData pose_from_array(const std::array<float, 9>& values) {
    PoseData pose;
    std::size_t i = 0;
    platform::for_each_field(pose, [&](const auto&, float& v) { v = values[i++]; });
    return pose;
}

Result<MotionCommandPacketDouble, StreamMotionError> pose_motion_command(const PoseData& pose) {
    MotionCommandPacketDouble cmd;
    cmd.joint_format = false;
    const std::array<float, 9> values = pose_to_array(pose);
    for (std::size_t i = 0; i < values.size(); ++i) cmd.joints[i] = static_cast<double>(values[i]);
    // Widening a float to double is exact and keeps NaN and infinity, so checking after the copy
    // finds the same bad values as checking the pose itself.
    if (auto r = require_finite(cmd.joints); !r) return Err{std::move(r).error()};
    return cmd;
}

// The hold command takes its sequence number from the given status packet in both cases. It starts
// as a fresh packet, so I/O requests and the last-command flag of last_sent are not repeated.
MotionCommandPacketDouble hold_command(const RobotStatusPacket& status,
                                       const std::optional<MotionCommandPacketDouble>& last_sent) {
    MotionCommandPacketDouble cmd;
    cmd.seq = status.seq;
    // The last commanded target is preferred to the reported joints, so the robot is told to stay
    // where it was sent, and a pose stays a pose.
    if (last_sent) {
        cmd.joint_format = last_sent->joint_format;
        cmd.joints = last_sent->joints;
        return cmd;
    }
    // With nothing sent yet, the reported joints become the target. They are already in the
    // controller's degrees, as joint commands are, so they only need widening.
    cmd.joint_format = true;
    for (std::size_t i = 0; i < status.joints.size(); ++i) cmd.joints[i] = static_cast<double>(status.joints[i]);
    return cmd;
}

std::string to_string(const PoseData& pose) { return platform::record_text(pose); }

std::string to_string(const MotionCommandPacketDouble& cmd) {
    std::string s;
    platform::append_record(s, "MotionCommandPacketDouble", cmd, " { ", " }", "reserved");
    return s;
}

std::string to_string(const StatusBitfield& bits) {
    std::string s;
    platform::append_record(s, "StatusBitfield", bits, "(", ")");
    return s;
}

// The status byte shows as its bit field.
std::string to_string(const RobotStatusPacket& status) {
    std::string s;
    platform::append_record(s, "RobotStatePacket", status, " ( ", " )", {},
                            [](std::string& out, std::string_view name, const auto& v) {
                                // The lambda is instantiated for each field type, so the type test
                                // has to be if constexpr: status_bits would not compile for a
                                // field that does not convert to a byte. The name test then
                                // singles out status among byte fields, and returning false leaves
                                // a field to the normal formatting.
                                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, uint8_t>) {
                                    if (name == "status") {
                                        out += to_string(status_bits(v));
                                        return true;
                                    }
                                }
                                return false;
                            });
    return s;
}

}  // namespace corvane::stmo
