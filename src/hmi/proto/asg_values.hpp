// The ASG value records (positions, alarms, program states), their enums, the AsgValue sum and their text forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/enum_table.hpp"
#include "platform/fields.hpp"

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

}  // namespace corvane::hmi

CORVANE_ENUM_TABLE(corvane::hmi::FlipState, {"Unflipped", E::Unflipped}, {"Flipped", E::Flipped});
CORVANE_ENUM_TABLE(corvane::hmi::LeftRight, {"Right", E::Right}, {"Left", E::Left});
CORVANE_ENUM_TABLE(corvane::hmi::UpDown, {"Down", E::Down}, {"Up", E::Up});
CORVANE_ENUM_TABLE(corvane::hmi::FrontBack, {"Back", E::Back}, {"Front", E::Front});
CORVANE_ENUM_TABLE(corvane::hmi::AlarmSeverity, {"None", E::None}, {"Warning", E::Warning},
                   {"PauseLocal", E::PauseLocal}, {"PauseGlobal", E::PauseGlobal}, {"StopLocal", E::StopLocal},
                   {"StopGlobal", E::StopGlobal}, {"ServoAlarm", E::ServoAlarm}, {"AbortLocal", E::AbortLocal},
                   {"AbortGlobal", E::AbortGlobal}, {"ServoAlarm2", E::ServoAlarm2}, {"SystemAlarm", E::SystemAlarm});
CORVANE_ENUM_TABLE(corvane::hmi::AlarmSource, {"Active", E::Active}, {"History", E::History},
                   {"PasswordLog", E::PasswordLog}, {"Motion", E::Motion}, {"Application", E::Application},
                   {"System", E::System});
CORVANE_ENUM_TABLE(corvane::hmi::ProgramState, {"Aborted", E::Aborted}, {"Paused", E::Paused}, {"Running", E::Running});
CORVANE_ENUM_TABLE(corvane::hmi::ProgramStatusKind, {"Default", E::Default}, {"MacroCaller", E::MacroCaller},
                   {"ScriptCaller", E::ScriptCaller}, {"MacroOrScript", E::MacroOrScript});
CORVANE_ENUM_TABLE(corvane::hmi::BoolIoSignal, {"DigitalInput", E::DigitalInput}, {"DigitalOutput", E::DigitalOutput},
                   {"RobotInput", E::RobotInput}, {"RobotOutput", E::RobotOutput}, {"UopInput", E::UopInput},
                   {"UopOutput", E::UopOutput}, {"SopInput", E::SopInput}, {"SopOutput", E::SopOutput},
                   {"WeldInput", E::WeldInput}, {"WeldOutput", E::WeldOutput}, {"WireStickInput", E::WireStickInput},
                   {"WireStickOutput", E::WireStickOutput});
CORVANE_ENUM_TABLE(corvane::hmi::IntIoSignal, {"GroupInput", E::GroupInput}, {"GroupOutput", E::GroupOutput},
                   {"AnalogInput", E::AnalogInput}, {"AnalogOutput", E::AnalogOutput});

namespace corvane::hmi {


// Member names ("Flipped", "StopGlobal", ...) from the enum's table; the empty view for a number that is no member.
template <platform::HasEnumTable E>
constexpr std::string_view member_name(E v) {
    return platform::enum_name(v);
}

// Checked conversions from a number read off the registers: empty unless it names a member.
inline std::optional<FlipState> flip_state_from_number(uint16_t n) { return platform::enum_from_number<FlipState>(n); }
inline std::optional<LeftRight> left_right_from_number(uint16_t n) { return platform::enum_from_number<LeftRight>(n); }
inline std::optional<UpDown> up_down_from_number(uint16_t n) { return platform::enum_from_number<UpDown>(n); }
inline std::optional<FrontBack> front_back_from_number(uint16_t n) { return platform::enum_from_number<FrontBack>(n); }
inline std::optional<AlarmSeverity> alarm_severity_from_code(uint16_t code) {
    return platform::enum_from_number<AlarmSeverity>(code);
}
inline std::optional<ProgramState> program_state_from_number(uint16_t n) {
    return platform::enum_from_number<ProgramState>(n);
}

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

}  // namespace corvane::hmi

// The records' fields in their Python and text order.
CORVANE_FIELDS(corvane::hmi::CartesianData, field("x", &T::x), field("y", &T::y), field("z", &T::z), field("w", &T::w),
               field("p", &T::p), field("r", &T::r), field("e1", &T::e1), field("e2", &T::e2), field("e3", &T::e3),
               field("flip", &T::flip), field("lr", &T::lr), field("ud", &T::ud), field("fb", &T::fb),
               field("turn4", &T::turn4), field("turn5", &T::turn5), field("turn6", &T::turn6),
               field("is_valid", &T::is_valid));
CORVANE_FIELDS(corvane::hmi::JointData, field("j1", &T::j1), field("j2", &T::j2), field("j3", &T::j3),
               field("j4", &T::j4), field("j5", &T::j5), field("j6", &T::j6), field("j7", &T::j7), field("j8", &T::j8),
               field("j9", &T::j9), field("is_valid", &T::is_valid));
CORVANE_FIELDS(corvane::hmi::FrameData, field("uf", &T::uf), field("ut", &T::ut), field("reserved", &T::reserved));
CORVANE_FIELDS(corvane::hmi::PositionData, field("cartesian", &T::cartesian), field("joint", &T::joint),
               field("frame", &T::frame));
CORVANE_FIELDS(corvane::hmi::TimeData, field("year", &T::year), field("month", &T::month), field("day", &T::day),
               field("hour", &T::hour), field("minute", &T::minute), field("second", &T::second));
CORVANE_FIELDS(corvane::hmi::AlarmData, field("id", &T::id), field("number", &T::number),
               field("cause_id", &T::cause_id), field("cause_cnt", &T::cause_cnt), field("severity", &T::severity),
               field("time", &T::time), field("msg", &T::msg), field("cause_msg", &T::cause_msg),
               field("severity_msg", &T::severity_msg));
CORVANE_FIELDS(corvane::hmi::ProgramStatus, field("name", &T::name), field("line_number", &T::line_number),
               field("state", &T::state), field("parent_name", &T::parent_name));

namespace corvane::hmi {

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

// A 32-bit float in its shortest round-trip digits, written out without an exponent and without a
// fractional part when whole: "0", "1.5", "-90", "0.1", "100000000000000000000"; "NaN", "inf", "-inf".
void append_display_f32(std::string& out, float v);
std::string display_f32(float v);

std::string to_string(const CartesianData& c);
std::string to_string(const JointData& j);
std::string to_string(const FrameData& f);
std::string to_string(const PositionData& p);
std::string to_string(const TimeData& t);
std::string to_string(const AlarmData& a);
std::string to_string(const ProgramStatus& s);

}  // namespace corvane::hmi
