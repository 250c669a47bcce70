// Member names, checked number conversions and the text forms of the ASG value records.
#include "hmi/proto/asg_values.hpp"

#include <charconv>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace corvane::hmi {

namespace {

struct NamedNumber {
    uint16_t number;
    std::string_view name;
};

template <std::size_t N>
std::string_view lookup(const NamedNumber (&table)[N], uint16_t number) {
    for (const NamedNumber& m : table)
        if (m.number == number) return m.name;
    return {};
}

constexpr NamedNumber kFlipState[] = {{0, "Unflipped"}, {1, "Flipped"}};
constexpr NamedNumber kLeftRight[] = {{0, "Right"}, {1, "Left"}};
constexpr NamedNumber kUpDown[] = {{0, "Down"}, {1, "Up"}};
constexpr NamedNumber kFrontBack[] = {{0, "Back"}, {1, "Front"}};
constexpr NamedNumber kAlarmSeverity[] = {
    {128, "None"},       {0, "Warning"},     {2, "PauseLocal"}, {34, "PauseGlobal"},
    {6, "StopLocal"},    {38, "StopGlobal"}, {54, "ServoAlarm"}, {11, "AbortLocal"},
    {43, "AbortGlobal"}, {58, "ServoAlarm2"}, {123, "SystemAlarm"},
};
constexpr NamedNumber kAlarmSource[] = {{0, "Active"}, {1, "History"},     {2, "PasswordLog"},
                                        {3, "Motion"}, {4, "Application"}, {5, "System"}};
constexpr NamedNumber kProgramState[] = {{0, "Aborted"}, {1, "Paused"}, {2, "Running"}};
constexpr NamedNumber kProgramStatusKind[] = {
    {0, "Default"}, {1, "MacroCaller"}, {2, "ScriptCaller"}, {3, "MacroOrScript"}};
constexpr NamedNumber kBoolIoSignal[] = {
    {0, "DigitalInput"}, {1, "DigitalOutput"}, {2, "RobotInput"},      {3, "RobotOutput"},
    {4, "UopInput"},     {5, "UopOutput"},     {6, "SopInput"},        {7, "SopOutput"},
    {8, "WeldInput"},    {9, "WeldOutput"},    {10, "WireStickInput"}, {11, "WireStickOutput"},
};
constexpr NamedNumber kIntIoSignal[] = {{0, "GroupInput"}, {1, "GroupOutput"}, {2, "AnalogInput"}, {3, "AnalogOutput"}};

template <class E, std::size_t N>
std::optional<E> checked(const NamedNumber (&table)[N], uint16_t number) {
    if (lookup(table, number).empty()) return std::nullopt;
    return static_cast<E>(number);
}

// An enum field in a record's text: its member name; a value that is no member (only a native caller
// can make one) shows its number rather than vanishing.
template <class E>
void append_member(std::string& out, E v) {
    std::string_view name = member_name(v);
    if (name.empty()) fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned>(v));
    else out += name;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string_view member_name(FlipState v) { return lookup(kFlipState, static_cast<uint16_t>(v)); }
std::string_view member_name(LeftRight v) { return lookup(kLeftRight, static_cast<uint16_t>(v)); }
std::string_view member_name(UpDown v) { return lookup(kUpDown, static_cast<uint16_t>(v)); }
std::string_view member_name(FrontBack v) { return lookup(kFrontBack, static_cast<uint16_t>(v)); }
std::string_view member_name(AlarmSeverity v) { return lookup(kAlarmSeverity, static_cast<uint16_t>(v)); }
std::string_view member_name(AlarmSource v) { return lookup(kAlarmSource, static_cast<uint16_t>(v)); }
std::string_view member_name(ProgramState v) { return lookup(kProgramState, static_cast<uint16_t>(v)); }
std::string_view member_name(ProgramStatusKind v) { return lookup(kProgramStatusKind, static_cast<uint16_t>(v)); }
std::string_view member_name(BoolIoSignal v) { return lookup(kBoolIoSignal, static_cast<uint16_t>(v)); }
std::string_view member_name(IntIoSignal v) { return lookup(kIntIoSignal, static_cast<uint16_t>(v)); }

std::optional<FlipState> flip_state_from_number(uint16_t n) { return checked<FlipState>(kFlipState, n); }
std::optional<LeftRight> left_right_from_number(uint16_t n) { return checked<LeftRight>(kLeftRight, n); }
std::optional<UpDown> up_down_from_number(uint16_t n) { return checked<UpDown>(kUpDown, n); }
std::optional<FrontBack> front_back_from_number(uint16_t n) { return checked<FrontBack>(kFrontBack, n); }
std::optional<AlarmSeverity> alarm_severity_from_code(uint16_t code) {
    return checked<AlarmSeverity>(kAlarmSeverity, code);
}
std::optional<ProgramState> program_state_from_number(uint16_t n) { return checked<ProgramState>(kProgramState, n); }

namespace {

void append_f32_field(std::string& out, std::string_view label, float v) {
    out += label;
    append_display_f32(out, v);
}

void append_cartesian(std::string& out, const CartesianData& c) {
    out += "CartesianData { ";
    append_f32_field(out, "x: ", c.x);
    append_f32_field(out, ", y: ", c.y);
    append_f32_field(out, ", z: ", c.z);
    append_f32_field(out, ", w: ", c.w);
    append_f32_field(out, ", p: ", c.p);
    append_f32_field(out, ", r: ", c.r);
    append_f32_field(out, ", e1: ", c.e1);
    append_f32_field(out, ", e2: ", c.e2);
    append_f32_field(out, ", e3: ", c.e3);
    out += ", flip: ";
    append_member(out, c.flip);
    out += ", lr: ";
    append_member(out, c.lr);
    out += ", ud: ";
    append_member(out, c.ud);
    out += ", fb: ";
    append_member(out, c.fb);
    fmt::format_to(std::back_inserter(out), ", turn4: {}, turn5: {}, turn6: {}, is_valid: {} }}", c.turn4, c.turn5,
                   c.turn6, bool_text(c.is_valid));
}

void append_joint(std::string& out, const JointData& j) {
    out += "JointData { ";
    append_f32_field(out, "j1: ", j.j1);
    append_f32_field(out, ", j2: ", j.j2);
    append_f32_field(out, ", j3: ", j.j3);
    append_f32_field(out, ", j4: ", j.j4);
    append_f32_field(out, ", j5: ", j.j5);
    append_f32_field(out, ", j6: ", j.j6);
    append_f32_field(out, ", j7: ", j.j7);
    append_f32_field(out, ", j8: ", j.j8);
    append_f32_field(out, ", j9: ", j.j9);
    fmt::format_to(std::back_inserter(out), ", is_valid: {} }}", bool_text(j.is_valid));
}

void append_frame(std::string& out, const FrameData& f) {
    fmt::format_to(std::back_inserter(out), "FrameData {{ uf: {}, ut: {}, reserved: [{}, {}, {}] }}", f.uf, f.ut,
                   f.reserved[0], f.reserved[1], f.reserved[2]);
}

void append_time(std::string& out, const TimeData& t) {
    fmt::format_to(std::back_inserter(out),
                   "TimeData {{ year: {}, month: {}, day: {}, hour: {}, minute: {}, second: {} }}", t.year, t.month,
                   t.day, t.hour, t.minute, t.second);
}

}  // namespace

std::string to_string(const CartesianData& c) {
    std::string s;
    append_cartesian(s, c);
    return s;
}

std::string to_string(const JointData& j) {
    std::string s;
    append_joint(s, j);
    return s;
}

std::string to_string(const FrameData& f) {
    std::string s;
    append_frame(s, f);
    return s;
}

std::string to_string(const PositionData& p) {
    std::string s = "PositionData { cartesian: ";
    append_cartesian(s, p.cartesian);
    s += ", joint: ";
    append_joint(s, p.joint);
    s += ", frame: ";
    append_frame(s, p.frame);
    s += " }";
    return s;
}

std::string to_string(const TimeData& t) {
    std::string s;
    append_time(s, t);
    return s;
}

std::string to_string(const AlarmData& a) {
    std::string s;
    fmt::format_to(std::back_inserter(s), "AlarmData {{ id: {}, number: {}, cause_id: {}, cause_cnt: {}, severity: ",
                   a.id, a.number, a.cause_id, a.cause_cnt);
    append_member(s, a.severity);
    s += ", time: ";
    append_time(s, a.time);
    s += ", msg: ";
    s += a.msg;
    s += ", cause_msg: ";
    s += a.cause_msg;
    s += ", severity_msg: ";
    s += a.severity_msg;
    s += " }";
    return s;
}

std::string to_string(const ProgramStatus& st) {
    std::string s;
    fmt::format_to(std::back_inserter(s), "ProgramStatus {{ name: {}, line_number: {}, state: ", st.name,
                   st.line_number);
    append_member(s, st.state);
    s += ", parent_name: ";
    s += st.parent_name;
    s += " }";
    return s;
}

}  // namespace corvane::hmi
