// Native records of the sixteen RMI instructions and their responses, the Instruction and
// InstructionResponse sums and the instruction packet-name table. Field order is JSON key order.
//
// Every instruction starts with its hidden `sequence_id`, 0 until the driver numbers its own copy. The
// offset registers, and the optional "WristJoint"/"MROT" values of the classes that expose no such flag,
// are hidden too: absent in every record built from Python.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "rmi/proto/records.hpp"
#include "rmi/proto/shapes.hpp"

namespace corvane::rmi {

// ---- the six simple instructions ----

struct FrcWaitDIN {
    // The first member in declaration and in the field list below; the two orders must stay alike,
    // because the JSON keys follow the list and nothing here compares it with the struct.
    uint32_t sequence_id = 0;
    uint32_t port_number = 0;  // 32 bits here, 16 in the commands
    // Written by its enumerator name as text, not as 0 or 1, since write_field sends an OnOff
    // through write_enum.
    OnOff port_value = OnOff::ON;
};

struct FrcSetUFrame {
    uint32_t sequence_id = 0;
    // Eight bits bound the value to 0 through 255. write_field widens it to 64 bits before
    // writing, so it comes out as a number and not as a character.
    uint8_t frame_number = 0;
};

struct FrcSetUTool {
    uint32_t sequence_id = 0;
    // Has the same width and the same written form as the frame number above; a zero is still
    // written, because write_field skips just absent optionals and false flags.
    uint8_t tool_number = 0;
};

struct FrcWaitTime {
    uint32_t sequence_id = 0;
    // Single precision: write_field has a branch of its own for float and passes the value to the
    // sink's f32. Changing the member to double would match none of its branches and stop at the
    // static_assert.
    float time = 0.0f;
};

struct FrcSetPayLoad {
    uint32_t sequence_id = 0;
    // An unsigned byte, so a caller with a wider number must check the range before storing it:
    // 256 would wrap to 0.
    uint8_t schedule_number = 0;
};

// The only instruction payload that owns heap memory.
struct FrcCall {
    uint32_t sequence_id = 0;
    // Written as text even when empty, since write_field has no rule that drops an empty string.
    std::string program_name;
};

// ---- linear motions ----

struct FrcLinearMotion {
    // This absolute form has `coord`, which FrcLinearRelative lacks. linear_options looks for that
    // member by name, so renaming or removing it drops the "Coord" key without a compile error.
    uint32_t sequence_id = 0;
    // Written as a nested object under its own key, unlike `lcb` and `offset_registers`, whose
    // keys join those of the packet.
    Configuration configuration;
    Position position;
    SpeedType speed_type = SpeedType::MMSec;
    uint32_t speed = 0;
    TermType term_type = TermType::FINE;
    uint8_t term_value = 0;
    // Absent leaves out the "ACC" key, while a stored 0 is written as 0; the two are different
    // requests on the wire.
    std::optional<uint8_t> accel_override;
    std::optional<LocalConditionBlock> lcb;
    OffsetRegisterNumbers offset_registers;
    std::optional<OnOff> coord;
    std::optional<int32_t> alim;
    std::optional<uint16_t> alim_reg;
    // A plain flag: true writes "ON" and false writes no key, so the packet cannot carry an
    // explicit "OFF" for it.
    bool no_blend = false;
    // Being optional, this can say three things: no key, or either OnOff member by name. The bool
    // of the same name in FrcLinearRelative can say just two.
    std::optional<OnOff> wrist_joint;  // hidden
    std::optional<OnOff> mrot;         // hidden
};

struct FrcLinearRelative {
    // Differs from FrcLinearMotion in lacking `coord` and in holding `wrist_joint` and `mrot` as
    // plain flags. Code written for both must not assume one type for these members.
    uint32_t sequence_id = 0;
    Configuration configuration;
    Position position;
    SpeedType speed_type = SpeedType::MMSec;
    uint32_t speed = 0;
    TermType term_type = TermType::FINE;
    uint8_t term_value = 0;
    std::optional<uint8_t> accel_override;
    std::optional<LocalConditionBlock> lcb;
    OffsetRegisterNumbers offset_registers;
    std::optional<int32_t> alim;
    std::optional<uint16_t> alim_reg;
    bool no_blend = false;
    bool wrist_joint = false;
    bool mrot = false;
};

struct FrcLinearMotionJRep {
    uint32_t sequence_id = 0;
    // Stands in place of the configuration and position pair. linear() tests for this member's
    // name to choose joint_target over cartesian_target.
    JointAngles joint_angles;
    SpeedType speed_type = SpeedType::MMSec;
    uint32_t speed = 0;
    TermType term_type = TermType::FINE;
    uint8_t term_value = 0;
    std::optional<uint8_t> accel_override;
    std::optional<LocalConditionBlock> lcb;
    OffsetRegisterNumbers offset_registers;
    std::optional<OnOff> coord;
    std::optional<int32_t> alim;
    std::optional<uint16_t> alim_reg;
    bool no_blend = false;
    std::optional<OnOff> wrist_joint;  // hidden
    std::optional<OnOff> mrot;         // hidden
};

struct FrcLinearRelativeJRep {
    uint32_t sequence_id = 0;
    JointAngles joint_angles;
    SpeedType speed_type = SpeedType::MMSec;
    // The range ends at 65535, so a speed of 70000 fits the other motion records but would be cut
    // to 4464 if it were converted to this one.
    uint16_t speed = 0;  // 16 bits in this instruction only
    TermType term_type = TermType::FINE;
    uint8_t term_value = 0;
    std::optional<uint8_t> accel_override;
    std::optional<LocalConditionBlock> lcb;
    OffsetRegisterNumbers offset_registers;
    std::optional<int32_t> alim;
    std::optional<uint16_t> alim_reg;
    bool no_blend = false;
    bool wrist_joint = false;
    bool mrot = false;
};

// ---- joint motions: the absolute and the relative form share one record ----

template <class Tag>
struct JointMotionRecord {
    // One body serves the absolute and the relative form, so a member added here reaches both
    // packets, and must also be added to the FieldList specialization below to be written.
    uint32_t sequence_id = 0;
    Configuration configuration;
    Position position;
    SpeedType speed_type = SpeedType::MMSec;
    uint32_t speed = 0;
    TermType term_type = TermType::FINE;
    uint8_t term_value = 0;
    std::optional<uint8_t> accel_override;
    std::optional<LocalConditionBlock> lcb;
    OffsetRegisterNumbers offset_registers;
    // The joint forms go straight from the shared run to this flag: they hold neither the
    // acceleration limits nor a wrist flag.
    bool no_blend = false;
    std::optional<OnOff> mrot;  // hidden
};

// Tag is never used in the body. It makes the two aliases distinct types, so that the Instruction
// variant can tell them apart and give each its own packet name. The tag structs need no
// definition.
template <class Tag>
struct JointJRepRecord {
    uint32_t sequence_id = 0;
    JointAngles joint_angles;
    SpeedType speed_type = SpeedType::MMSec;
    uint32_t speed = 0;
    TermType term_type = TermType::FINE;
    uint8_t term_value = 0;
    std::optional<uint8_t> accel_override;
    std::optional<LocalConditionBlock> lcb;
    OffsetRegisterNumbers offset_registers;
    bool no_blend = false;
    std::optional<OnOff> mrot;  // hidden
};

using FrcJointMotion = JointMotionRecord<struct FrcJointMotionTag>;
using FrcJointRelative = JointMotionRecord<struct FrcJointRelativeTag>;
using FrcJointMotionJRep = JointJRepRecord<struct FrcJointMotionJRepTag>;
using FrcJointRelativeJRep = JointJRepRecord<struct FrcJointRelativeJRepTag>;

// ---- circular motions, one record for both forms ----

template <class Tag>
struct CircularRecord {
    uint32_t sequence_id = 0;
    Configuration configuration;
    Position position;
    // The via point has a configuration and a position of its own, with the same types as the
    // target; the field list writes both between the target and the speed.
    Configuration via_configuration;
    Position via_position;
    SpeedType speed_type = SpeedType::MMSec;
    uint32_t speed = 0;
    TermType term_type = TermType::FINE;
    uint8_t term_value = 0;
    std::optional<uint8_t> accel_override;
    std::optional<LocalConditionBlock> lcb;
    OffsetRegisterNumbers offset_registers;
    bool no_blend = false;
    bool wrist_joint = false;
    bool mrot = false;
};

using FrcCircularMotion = CircularRecord<struct FrcCircularMotionTag>;
using FrcCircularRelative = CircularRecord<struct FrcCircularRelativeTag>;

using Instruction =
    std::variant<FrcWaitDIN, FrcSetUFrame, FrcSetUTool, FrcWaitTime, FrcSetPayLoad, FrcCall, FrcLinearMotion,
                 FrcLinearRelative, FrcLinearRelativeJRep, FrcJointMotion, FrcJointRelative, FrcCircularMotion,
                 FrcCircularRelative, FrcJointMotionJRep, FrcJointRelativeJRep, FrcLinearMotionJRep>;

// Indexed by the variant index of Instruction and of InstructionResponse alike.
inline constexpr std::array<std::string_view, 16> INSTRUCTION_PACKET_NAMES = {
    "FRC_WaitDIN",          "FRC_SetUFrame",       "FRC_SetUTool",
    "FRC_WaitTime",         "FRC_SetPayLoad",      "FRC_Call",
    "FRC_LinearMotion",     "FRC_LinearRelative",  "FRC_LinearRelativeJRep",
    "FRC_JointMotion",      "FRC_JointRelative",   "FRC_CircularMotion",
    "FRC_CircularRelative", "FRC_JointMotionJRep", "FRC_JointRelativeJRep",
    "FRC_LinearMotionJRep"};

// ---- responses: the same two numbers for every instruction ----

template <class Tag>
struct InstructionResponseRecord {
    // Starts at 0, which is also the value of a successful answer, so a record that was
    // default-built rather than read looks like a success.
    uint32_t error_id = 0;
    // The number that ties an answer to its instruction. The response type alone cannot do so,
    // because several instructions of one kind may be sent.
    uint32_t sequence_id = 0;
};

using FrcWaitDINResponse = InstructionResponseRecord<struct FrcWaitDINResponseTag>;
using FrcSetUFrameResponse = InstructionResponseRecord<struct FrcSetUFrameResponseTag>;
using FrcSetUToolResponse = InstructionResponseRecord<struct FrcSetUToolResponseTag>;
using FrcWaitTimeResponse = InstructionResponseRecord<struct FrcWaitTimeResponseTag>;
using FrcSetPayLoadResponse = InstructionResponseRecord<struct FrcSetPayLoadResponseTag>;
using FrcCallResponse = InstructionResponseRecord<struct FrcCallResponseTag>;
using FrcLinearMotionResponse = InstructionResponseRecord<struct FrcLinearMotionResponseTag>;
using FrcLinearRelativeResponse = InstructionResponseRecord<struct FrcLinearRelativeResponseTag>;
using FrcLinearRelativeJRepResponse = InstructionResponseRecord<struct FrcLinearRelativeJRepResponseTag>;
using FrcJointMotionResponse = InstructionResponseRecord<struct FrcJointMotionResponseTag>;
using FrcJointRelativeResponse = InstructionResponseRecord<struct FrcJointRelativeResponseTag>;
using FrcCircularMotionResponse = InstructionResponseRecord<struct FrcCircularMotionResponseTag>;
using FrcCircularRelativeResponse = InstructionResponseRecord<struct FrcCircularRelativeResponseTag>;
using FrcJointMotionJRepResponse = InstructionResponseRecord<struct FrcJointMotionJRepResponseTag>;
using FrcJointRelativeJRepResponse = InstructionResponseRecord<struct FrcJointRelativeJRepResponseTag>;
using FrcLinearMotionJRepResponse = InstructionResponseRecord<struct FrcLinearMotionJRepResponseTag>;

using InstructionResponse =
    std::variant<FrcWaitDINResponse, FrcSetUFrameResponse, FrcSetUToolResponse, FrcWaitTimeResponse,
                 FrcSetPayLoadResponse, FrcCallResponse, FrcLinearMotionResponse, FrcLinearRelativeResponse,
                 FrcLinearRelativeJRepResponse, FrcJointMotionResponse, FrcJointRelativeResponse,
                 FrcCircularMotionResponse, FrcCircularRelativeResponse, FrcJointMotionJRepResponse,
                 FrcJointRelativeJRepResponse, FrcLinearMotionJRepResponse>;

// The active alternative's index selects the name: an FrcCall is alternative 5 and gives
// "FRC_Call". FrcLinearMotionJRep sits last, at 15, and not beside FrcLinearMotion, so a new
// instruction must go at the same place in both variants and in the table.
constexpr std::string_view packet_name(const Instruction& i) {
    return packet_name_in(i, INSTRUCTION_PACKET_NAMES);
}
// Gives the same text as the overload for the matching instruction, because responses share the
// table; the name alone does not tell a request from its answer.
constexpr std::string_view packet_name(const InstructionResponse& r) {
    return packet_name_in(r, INSTRUCTION_PACKET_NAMES);
}

// The visitor must compile for each alternative and return one type, so an instruction added
// without a `sequence_id`, or with one of another width, fails to build here.
constexpr uint32_t sequence_id(const Instruction& i) {
    return std::visit([](const auto& r) { return r.sequence_id; }, i);
}
// Reads the number the controller sent back, whereas the overload above reads the number the
// instruction was given.
constexpr uint32_t sequence_id(const InstructionResponse& r) {
    return std::visit([](const auto& v) { return v.sequence_id; }, r);
}

}  // namespace corvane::rmi

// ---- field lists ----
// Every motion instruction is its target, then one run of keys from "SpeedType" to the offset
// registers, then its own options; the runs are written once here. `lcb` and `offset_registers`
// stand flattened in the packet object: their keys are those of their records.

namespace corvane::rmi::instruction_fields {
using platform::field;

// Gives the three leading entries of a Cartesian motion. R is a parameter because a member pointer
// belongs to one record type, so the list cannot be shared as a single constant.
template <class R>
constexpr auto cartesian_target() {
    return std::tuple{field("sequence_id", &R::sequence_id, "SequenceID"),
                      field("configuration", &R::configuration, "Configuration"),
                      field("position", &R::position, "Position")};
}

// The joint counterpart, with two entries: the angles take the place of both configuration and
// position.
template <class R>
constexpr auto joint_target() {
    return std::tuple{field("sequence_id", &R::sequence_id, "SequenceID"),
                      field("joint_angles", &R::joint_angles, "JointAngle")};
}

// Needs the seven named members in R but not fixed types: the member pointer carries the type, so
// the 16-bit `speed` of FrcLinearRelativeJRep passes through the same list as the 32-bit ones. The
// last two entries name no key, because those records are written without an object of their own.
template <class R>
constexpr auto motion() {
    return std::tuple{field("speed_type", &R::speed_type, "SpeedType"), field("speed", &R::speed, "Speed"),
                      field("term_type", &R::term_type, "TermType"), field("term_value", &R::term_value, "TermValue"),
                      field("accel_override", &R::accel_override, "ACC"), field("lcb", &R::lcb),
                      field("offset_registers", &R::offset_registers)};
}

// The options after the run: linear motions add "Coord" (absolute forms only), the limits and the flags.
template <class R>
constexpr auto linear_options() {
    // Because R is a template parameter, a missing `coord` makes this false instead of stopping
    // the build. It is true for FrcLinearMotion and FrcLinearMotionJRep, false for the two
    // relative forms.
    constexpr bool has_coord = requires { &R::coord; };
    auto tail = std::tuple{field("alim", &R::alim, "ALIM"), field("alim_reg", &R::alim_reg, "ALIMREG"),
                           field("no_blend", &R::no_blend, "NoBlend"),
                           field("wrist_joint", &R::wrist_joint, "WristJoint"), field("mrot", &R::mrot, "MROT")};
    // The branches return tuples of different types, so the choice has to be made at compile time;
    // the discarded branch is not instantiated, and `&R::coord` is never formed for a record
    // without it.
    if constexpr (has_coord) {
        // "Coord" has to come before the limits, hence the concatenation in front of the tail: six
        // entries here, five without it.
        return std::tuple_cat(std::tuple{field("coord", &R::coord, "Coord")}, tail);
    } else {
        return tail;
    }
}

// Joins the three parts in wire order. For FrcLinearMotion that is 3 + 7 + 6 = 16 entries, for
// FrcLinearRelativeJRep 2 + 7 + 5 = 14, which match the member counts of the structs.
template <class R>
constexpr auto linear() {
    if constexpr (requires { &R::joint_angles; }) {
        return std::tuple_cat(joint_target<R>(), motion<R>(), linear_options<R>());
    } else {
        return std::tuple_cat(cartesian_target<R>(), motion<R>(), linear_options<R>());
    }
}

}  // namespace corvane::rmi::instruction_fields

// A partial specialization covers the absolute and relative records at once, which
// CORVANE_LINEAR_FIELDS cannot do, as it names one complete type. `field` needs no qualifier
// because FieldList belongs to corvane::platform.
template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::JointMotionRecord<Tag>> {
    using R = corvane::rmi::JointMotionRecord<Tag>;
    static constexpr auto fields =
        std::tuple_cat(corvane::rmi::instruction_fields::cartesian_target<R>(),
                       corvane::rmi::instruction_fields::motion<R>(),
                       std::tuple{field("no_blend", &R::no_blend, "NoBlend"), field("mrot", &R::mrot, "MROT")});
};

// Eleven entries, 2 + 7 + 2: one fewer than the Cartesian joint record, as the angles replace two
// members.
template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::JointJRepRecord<Tag>> {
    using R = corvane::rmi::JointJRepRecord<Tag>;
    static constexpr auto fields =
        std::tuple_cat(corvane::rmi::instruction_fields::joint_target<R>(),
                       corvane::rmi::instruction_fields::motion<R>(),
                       std::tuple{field("no_blend", &R::no_blend, "NoBlend"), field("mrot", &R::mrot, "MROT")});
};

template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::CircularRecord<Tag>> {
    using R = corvane::rmi::CircularRecord<Tag>;
    // Built by hand rather than from linear(), because the via pair has to stand between the
    // target and the shared run: 3 + 2 + 7 + 3 = 15 entries.
    static constexpr auto fields = std::tuple_cat(
        corvane::rmi::instruction_fields::cartesian_target<R>(),
        std::tuple{field("via_configuration", &R::via_configuration, "ViaConfiguration"),
                   field("via_position", &R::via_position, "ViaPosition")},
        corvane::rmi::instruction_fields::motion<R>(),
        std::tuple{field("no_blend", &R::no_blend, "NoBlend"), field("wrist_joint", &R::wrist_joint, "WristJoint"),
                   field("mrot", &R::mrot, "MROT")});
};

// One list serves the sixteen responses. Here "ErrorID" comes first, while in the instructions
// "SequenceID" leads.
template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::InstructionResponseRecord<Tag>> {
    using R = corvane::rmi::InstructionResponseRecord<Tag>;
    static constexpr auto fields =
        std::tuple{field("error_id", &R::error_id, "ErrorID"), field("sequence_id", &R::sequence_id, "SequenceID")};
};


// `T` in these lists is the record named as the first argument; the member pointers are taken from
// it.
CORVANE_FIELDS(corvane::rmi::FrcWaitDIN, field("sequence_id", &T::sequence_id, "SequenceID"),
               field("port_number", &T::port_number, "PortNumber"), field("port_value", &T::port_value, "PortValue"));
CORVANE_FIELDS(corvane::rmi::FrcSetUFrame, field("sequence_id", &T::sequence_id, "SequenceID"),
               field("frame_number", &T::frame_number, "FrameNumber"));
CORVANE_FIELDS(corvane::rmi::FrcSetUTool, field("sequence_id", &T::sequence_id, "SequenceID"),
               field("tool_number", &T::tool_number, "ToolNumber"));
CORVANE_FIELDS(corvane::rmi::FrcWaitTime, field("sequence_id", &T::sequence_id, "SequenceID"),
               field("time", &T::time, "Time"));
CORVANE_FIELDS(corvane::rmi::FrcSetPayLoad, field("sequence_id", &T::sequence_id, "SequenceID"),
               field("schedule_number", &T::schedule_number, "ScheduleNumber"));
CORVANE_FIELDS(corvane::rmi::FrcCall, field("sequence_id", &T::sequence_id, "SequenceID"),
               field("program_name", &T::program_name, "ProgramName"));

// Writes a full specialization per linear record and leaves out the final semicolon, which each
// use supplies. `#R` keeps the type name exactly as the use spells it, so the uses give it with
// its namespaces.
#define CORVANE_LINEAR_FIELDS(R)                                                   \
    template <>                                                                    \
    struct corvane::platform::FieldList<R> {                                       \
        using T = R;                                                               \
        static constexpr std::string_view qualified_name = #R;                     \
        static constexpr auto fields = corvane::rmi::instruction_fields::linear<T>(); \
    }
CORVANE_LINEAR_FIELDS(corvane::rmi::FrcLinearMotion);
// Fifteen entries, since this record has no `coord`.
CORVANE_LINEAR_FIELDS(corvane::rmi::FrcLinearRelative);
CORVANE_LINEAR_FIELDS(corvane::rmi::FrcLinearMotionJRep);
CORVANE_LINEAR_FIELDS(corvane::rmi::FrcLinearRelativeJRep);
#undef CORVANE_LINEAR_FIELDS
