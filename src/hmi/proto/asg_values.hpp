// The ASG value records (positions, alarms, program states), their enums, the AsgValue sum and their text forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/float_text.hpp"

namespace corvane::hmi {

// ---- enums: the numbers are the controller's, stored as they come in the register records ----

enum class FlipState : uint16_t { Unflipped = 0, Flipped = 1 };
enum class LeftRight : uint16_t { Right = 0, Left = 1 };
enum class UpDown : uint16_t { Down = 0, Up = 1 };
enum class FrontBack : uint16_t { Back = 0, Front = 1 };

// The controller's alarm severity codes; declaration order is the Python class order.
enum class AlarmSeverity : uint16_t {
    None = 128,
    Warning = 0,
    PauseLocal = 2,
    PauseGlobal = 34,
    StopLocal = 6,
    StopGlobal = 38,
    ServoAlarm = 54,
    AbortLocal = 11,
    AbortGlobal = 43,
    ServoAlarm2 = 58,
    SystemAlarm = 123,
};

// The alarm log that an alarm variable reads.
enum class AlarmSource : uint8_t { Active = 0, History = 1, PasswordLog = 2, Motion = 3, Application = 4, System = 5 };

enum class ProgramState : uint16_t { Aborted = 0, Paused = 1, Running = 2 };

// The kind of program task whose status a program-status variable reports.
enum class ProgramStatusKind : uint8_t { Default = 0, MacroCaller = 1, ScriptCaller = 2, MacroOrScript = 3 };

// Signal families; the number indexes the variable-name prefix tables, so the order is fixed.
enum class BoolIoSignal : uint8_t {
    DigitalInput = 0,
    DigitalOutput = 1,
    RobotInput = 2,
    RobotOutput = 3,
    UopInput = 4,
    UopOutput = 5,
    SopInput = 6,
    SopOutput = 7,
    WeldInput = 8,
    WeldOutput = 9,
    WireStickInput = 10,
    WireStickOutput = 11,
};
enum class IntIoSignal : uint8_t { GroupInput = 0, GroupOutput = 1, AnalogInput = 2, AnalogOutput = 3 };

// Member names ("Flipped", "StopGlobal", ...); the empty view for a number that is no member.
std::string_view member_name(FlipState v);
std::string_view member_name(LeftRight v);
std::string_view member_name(UpDown v);
std::string_view member_name(FrontBack v);
std::string_view member_name(AlarmSeverity v);
std::string_view member_name(AlarmSource v);
std::string_view member_name(ProgramState v);
std::string_view member_name(ProgramStatusKind v);
std::string_view member_name(BoolIoSignal v);
std::string_view member_name(IntIoSignal v);

// Checked conversions from a number read off the registers: empty unless it names a member.
std::optional<FlipState> flip_state_from_number(uint16_t n);
std::optional<LeftRight> left_right_from_number(uint16_t n);
std::optional<UpDown> up_down_from_number(uint16_t n);
std::optional<FrontBack> front_back_from_number(uint16_t n);
std::optional<AlarmSeverity> alarm_severity_from_code(uint16_t code);
std::optional<ProgramState> program_state_from_number(uint16_t n);

// ---- records: plain values, copied whole ----

struct CartesianData {
    float x = 0, y = 0, z = 0;
    float w = 0, p = 0, r = 0;
    float e1 = 0, e2 = 0, e3 = 0;
    FlipState flip = FlipState::Unflipped;
    LeftRight lr = LeftRight::Right;
    UpDown ud = UpDown::Down;
    FrontBack fb = FrontBack::Back;
    int16_t turn4 = 0, turn5 = 0, turn6 = 0;
    bool is_valid = false;

    bool operator==(const CartesianData&) const = default;
};

struct JointData {
    float j1 = 0, j2 = 0, j3 = 0, j4 = 0, j5 = 0, j6 = 0, j7 = 0, j8 = 0, j9 = 0;
    bool is_valid = false;

    bool operator==(const JointData&) const = default;
};

// The frame part of a position (not the RMI frame record).
struct FrameData {
    int16_t uf = 0;   // user frame number
    int16_t ut = 0;   // user tool number
    std::array<uint16_t, 3> reserved{};

    bool operator==(const FrameData&) const = default;
};

struct PositionData {
    CartesianData cartesian;
    JointData joint;
    FrameData frame;

    bool operator==(const PositionData&) const = default;
};

struct TimeData {
    int16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    bool operator==(const TimeData&) const = default;
};

struct AlarmData {
    int16_t id = 0;
    int16_t number = 0;
    int16_t cause_id = 0;
    int16_t cause_cnt = 0;
    AlarmSeverity severity = AlarmSeverity::Warning;
    TimeData time;
    std::string msg;
    std::string cause_msg;
    std::string severity_msg;

    bool operator==(const AlarmData&) const = default;
};

struct ProgramStatus {
    std::string name;
    int16_t line_number = 0;
    ProgramState state = ProgramState::Aborted;
    std::string parent_name;

    bool operator==(const ProgramStatus&) const = default;
};

// The value of one ASG item. The alternative's index is its kind's one-byte tag (Integer 0 .. Program 8),
// shared with the ASG descriptors; build values with std::in_place_index<AsgValue::kShort> and so on.
struct AsgValue : std::variant<int32_t, int16_t, int8_t, float, bool, std::string, PositionData, AlarmData,
                               ProgramStatus> {
    using variant::variant;

    static constexpr std::size_t kInteger = 0;
    static constexpr std::size_t kShort = 1;
    static constexpr std::size_t kByte = 2;
    static constexpr std::size_t kReal = 3;
    static constexpr std::size_t kBool = 4;
    static constexpr std::size_t kString = 5;
    static constexpr std::size_t kPosition = 6;
    static constexpr std::size_t kAlarm = 7;
    static constexpr std::size_t kProgram = 8;

    uint8_t tag() const { return static_cast<uint8_t>(index()); }
};

// ---- text forms (the records' __str__) ----

// The records' single floats: platform::append_display_f32.
using platform::append_display_f32;
using platform::display_f32;

std::string to_string(const CartesianData& c);
std::string to_string(const JointData& j);
std::string to_string(const FrameData& f);
std::string to_string(const PositionData& p);
std::string to_string(const TimeData& t);
std::string to_string(const AlarmData& a);
std::string to_string(const ProgramStatus& s);

}  // namespace corvane::hmi
