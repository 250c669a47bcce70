// Construction of the Stream Motion commands, the status-byte decoding and the records' text forms.
#include "stmo/proto/packets.hpp"

#include <iterator>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "platform/enum_table.hpp"
#include "platform/json_number.hpp"

namespace corvane::stmo {

StatusBitfield status_bits(uint8_t status) {
    return StatusBitfield{
        .ready_for_commands = (status & 0x01) != 0,
        .command_received = (status & 0x02) != 0,
        .sysrdy = (status & 0x04) != 0,
        .in_motion = (status & 0x08) != 0,
        .packet_rate = static_cast<uint8_t>(status >> 4),
    };
}

Result<MotionCommandPacketDouble, StreamMotionError> joint_motion_command(joints::JointFormat format,
                                                                          std::span<const joints::JointType> tmpl,
                                                                          std::vector<double> values) {
    auto converted = joints::motion_command_joints(format, tmpl, std::move(values));
    if (!converted) return Err{std::move(converted.error())};
    MotionCommandPacketDouble cmd;
    cmd.joint_format = true;
    cmd.joints = converted->values;   // the values past the template's count are 0.0 already
    return cmd;
}

std::array<float, 9> pose_to_array(const PoseData& pose) {
    std::array<float, 9> out{};
    std::size_t i = 0;
    platform::for_each_field(pose, [&](const auto&, float v) { out[i++] = v; });
    return out;
}

PoseData pose_from_array(const std::array<float, 9>& values) {
    PoseData pose;
    std::size_t i = 0;
    platform::for_each_field(pose, [&](const auto&, float& v) { v = values[i++]; });
    return pose;
}

MotionCommandPacketDouble pose_motion_command(const PoseData& pose) {
    MotionCommandPacketDouble cmd;
    cmd.joint_format = false;
    const std::array<float, 9> values = pose_to_array(pose);
    for (std::size_t i = 0; i < values.size(); ++i) cmd.joints[i] = static_cast<double>(values[i]);
    return cmd;
}

MotionCommandPacketDouble hold_command(const RobotStatusPacket& status) {
    MotionCommandPacketDouble cmd;
    cmd.seq = status.seq;
    cmd.joint_format = true;
    for (std::size_t i = 0; i < status.joints.size(); ++i) cmd.joints[i] = static_cast<double>(status.joints[i]);
    return cmd;
}

namespace {

void append_value(std::string& out, bool v) { out += v ? "true" : "false"; }
void append_value(std::string& out, float v) { platform::append_display_f32(out, v); }
template <class F, std::size_t N>
void append_value(std::string& out, const std::array<F, N>& v) {
    platform::append_debug_list(out, v);
}
template <class I>
    requires std::is_integral_v<I>
void append_value(std::string& out, I v) {
    fmt::format_to(std::back_inserter(out), "{}", v);
}
// A member name; a number outside the table (only native code can make one) shows as the number.
void append_value(std::string& out, IoType v) {
    const std::string_view name = platform::enum_name(v);
    if (name.empty()) append_value(out, platform::enum_number(v));
    else out += name;
}
void append_value(std::string& out, const PoseData& v) { out += to_string(v); }

// "key: value, key: value" over the record's fields, leaving out the one named `skip`; `special`
// may write a field itself and then returns true.
template <class T, class Special>
void append_field_list(std::string& out, const T& obj, std::string_view skip, Special&& special) {
    bool first = true;
    platform::for_each_field(obj, [&](const auto& d, const auto& v) {
        if (d.name == skip) return;
        if (!first) out += ", ";
        first = false;
        out += d.key;
        out += ": ";
        if (!special(d.name, v)) append_value(out, v);
    });
}

template <class T>
void append_field_list(std::string& out, const T& obj, std::string_view skip = {}) {
    append_field_list(out, obj, skip, [](std::string_view, const auto&) { return false; });
}

}  // namespace

std::string to_string(const PoseData& pose) {
    std::string s = "PoseData { ";
    append_field_list(s, pose);
    s += " }";
    return s;
}

std::string to_string(const MotionCommandPacketDouble& cmd) {
    std::string s = "MotionCommandPacketDouble { ";
    append_field_list(s, cmd, "reserved");
    s += " }";
    return s;
}

std::string to_string(const StatusBitfield& bits) {
    std::string s = "StatusBitfield(";
    append_field_list(s, bits);
    s += ")";
    return s;
}

std::string to_string(const RobotStatusPacket& status) {
    std::string s = "RobotStatePacket ( ";
    append_field_list(s, status, {}, [&](std::string_view name, const auto& v) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, uint8_t>) {
            if (name == "status") {
                s += to_string(status_bits(v));
                return true;
            }
        }
        return false;
    });
    s += " )";
    return s;
}

}  // namespace corvane::stmo
