// Native records of the 21 RMI commands and their responses, the Command and CommandResponse sums
// and their packet-name tables. Field order is JSON key order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rmi/proto/records.hpp"
#include "rmi/proto/shapes.hpp"

namespace corvane::rmi {

// A frame or tool to read; the tag names the key its number travels under (`number_key`).
template <class Tag>
struct FrameNumberGroup {
    // Signed, as in the two write requests, so it stops at 127, while FrcSetUFrameUTool keeps its
    // numbers in uint8_t.
    int8_t frame_number = 0;
    // An empty group is a different state from group 0, so test for presence and not for a zero
    // value.
    std::optional<uint8_t> group;
};

// The two tags make two distinct types out of one template. Command needs that: with a shared
// type, std::get and std::holds_alternative by type would be ambiguous, and a frame read could not
// be told from a tool read.
struct FrcReadUFrameDataTag {
    static constexpr const char* number_key = "FrameNumber";
};
// Changing this string changes the JSON key of the tool read alone, since the shared FieldList
// below takes its key from the tag.
struct FrcReadUToolDataTag {
    static constexpr const char* number_key = "ToolNumber";
};

// ---- commands, in Command order ----

struct FrcInitialize {
    // Eight bits, one per group if read as a mask, so the largest value is 255; empty means no
    // mask was given, which differs from a mask of 0.
    std::optional<uint8_t> group_mask;
    std::optional<ApplicationType> application;
    std::optional<uint8_t> equipment;
    // A plain bool between optionals: it has no "not given" state, so a default-built record
    // carries a definite false.
    bool rtsa = false;
    std::optional<PalletizingMode> palletizing_mode;
};

using FrcAbort = NoFields<struct FrcAbortTag>;
using FrcPause = NoFields<struct FrcPauseTag>;

// Leaving count empty is distinct from asking with a count of 0.
struct FrcReadError {
    std::optional<uint8_t> count;
};

using FrcContinue = NoFields<struct FrcContinueTag>;

// The constructor takes the tool number first; fields and keys put the frame first.
struct FrcSetUFrameUTool {
    // Aggregate initialization follows the declaration, so FrcSetUFrameUTool{1, 2} is frame 1 and
    // tool 2, while the constructor called with (1, 2) means tool 1 and frame 2. Both are uint8_t,
    // so the compiler won't notice a swap; name the fields when building one in C++.
    uint8_t u_frame_number = 0;
    uint8_t u_tool_number = 0;
    std::optional<uint8_t> group;
};

// Two fields with the register first. The answer brings the register number back, and the envelope
// reader picks it up from "RegisterNumber" so that an answer can be set against its request.
struct FrcReadPositionRegister {
    uint16_t register_number = 0;
    std::optional<uint8_t> group;
};

// The attribute is spelled `congifuration`; the constructor parameter is `configuration`.
struct FrcWritePositionRegister {
    // Unsigned, 0 to 65535, whereas the read answer keeps its register number in an int16_t that
    // ends at 32767; convert with care when comparing the two.
    uint16_t register_number = 0;
    // The odd spelling is part of the interface: the field list below uses it for both the member
    // and the attribute name, and just the JSON key reads "Configuration". Renaming it here means
    // changing that list too, and breaks callers that use the attribute.
    Configuration congifuration;
    Position position;
    std::optional<uint8_t> group;
};

// The record accepts a whole byte, 0 to 255, and applies no limit of its own, so a caller that
// needs a narrower range has to check before building it.
struct FrcSetOverRide {
    uint8_t value = 0;
};

using FrcGetStatus = NoFields<struct FrcGetStatusTag>;
using FrcGetUFrameUTool = GroupOnly<struct FrcGetUFrameUToolTag>;

// Tool number, frame data, then group, which is also the key order. It has the same member types
// as FrcWriteUFrameData but is a separate struct, so the variant can tell a tool write from a
// frame write.
struct FrcWriteUToolData {
    int8_t tool_number = 0;
    FrameData frame;
    std::optional<uint8_t> group;
};

using FrcReadUFrameData = FrameNumberGroup<FrcReadUFrameDataTag>;

// Mirrors FrcWriteUToolData with `frame_number` in place of `tool_number`. Here the field name and
// the key "FrameNumber" do agree, unlike in the tool read, whose `frame_number` travels as
// "ToolNumber".
struct FrcWriteUFrameData {
    int8_t frame_number = 0;
    FrameData frame;
    std::optional<uint8_t> group;
};

// The field is `frame_number`, but the tool to read travels as "ToolNumber".
using FrcReadUToolData = FrameNumberGroup<FrcReadUToolDataTag>;
using FrcReset = NoFields<struct FrcResetTag>;

// The answer repeats this port number beside the value, which lets a reader match the two when
// several reads are under way.
struct FrcReadDIN {
    uint16_t port_number = 0;
};

// Sets one port to one value; the answer is an error number alone and does not repeat the port.
struct FrcWriteDOUT {
    uint16_t port_number = 0;
    // The default is ON, not OFF: a record built without arguments means "switch port 0 on", so
    // set both fields before sending.
    OnOff port_value = OnOff::ON;
};

using FrcReadCartesianPosition = GroupOnly<struct FrcReadCartesianPositionTag>;
using FrcReadJointAngles = GroupOnly<struct FrcReadJointAnglesTag>;
using FrcReadTCPSpeed = NoFields<struct FrcReadTCPSpeedTag>;

using Command =
    std::variant<FrcInitialize, FrcAbort, FrcPause, FrcReadError, FrcContinue, FrcSetUFrameUTool,
                 FrcReadPositionRegister, FrcWritePositionRegister, FrcSetOverRide, FrcGetStatus, FrcGetUFrameUTool,
                 FrcWriteUToolData, FrcReadUFrameData, FrcWriteUFrameData, FrcReadUToolData, FrcReset, FrcReadDIN,
                 FrcWriteDOUT, FrcReadCartesianPosition, FrcReadJointAngles, FrcReadTCPSpeed>;

// Entry i must name alternative i of Command, for example FrcReadError at index 3 and
// "FRC_ReadError" at index 3. The compiler checks no more than the length: an extra name fails to
// build, but a missing one leaves an empty view at the end, and two swapped names send the wrong
// packet name. Change the variant and this table together.
inline constexpr std::array<std::string_view, 21> COMMAND_PACKET_NAMES = {"FRC_Initialize",
                                                                          "FRC_Abort",
                                                                          "FRC_Pause",
                                                                          "FRC_ReadError",
                                                                          "FRC_Continue",
                                                                          "FRC_SetUFrameUTool",
                                                                          "FRC_ReadPositionRegister",
                                                                          "FRC_WritePositionRegister",
                                                                          "FRC_SetOverRide",
                                                                          "FRC_GetStatus",
                                                                          "FRC_GetUFrameUTool",
                                                                          "FRC_WriteUToolData",
                                                                          "FRC_ReadUFrameData",
                                                                          "FRC_WriteUFrameData",
                                                                          "FRC_ReadUToolData",
                                                                          "FRC_Reset",
                                                                          "FRC_ReadDIN",
                                                                          "FRC_WriteDOUT",
                                                                          "FRC_ReadCartesianPosition",
                                                                          "FRC_ReadJointAngles",
                                                                          "FRC_ReadTCPSpeed"};

// ---- responses, in CommandResponse order ----

struct FrcInitializeResponse {
    // The default of 0 is also what a record holds before anything is read into it, so 0 alone
    // does not prove that the controller sent an error number.
    uint32_t error_id = 0;
    std::optional<uint16_t> group_mask;  // 16 bits here, 8 in the request
};

using FrcAbortResponse = ErrorIdOnly<struct FrcAbortResponseTag>;
using FrcPauseResponse = ErrorIdOnly<struct FrcPauseResponseTag>;
using FrcContinueResponse = ErrorIdOnly<struct FrcContinueResponseTag>;

// The only command payload that owns heap memory. Its number travels as "ErrorID" but is kept in
// `error`, so the response family reads 0 as its error number and the caller always gets the record.
struct FrcReadErrorResponse {
    uint32_t error = 0;
    // Held apart from the texts; nothing in the record ties it to how many of the strings below
    // are filled.
    std::optional<uint8_t> count;
    // The first text is a plain string and the four after it are optional, so a missing first text
    // cannot be told from an empty one in the record, but a missing second text can.
    std::string error_data;
    std::optional<std::string> error_data2;
    std::optional<std::string> error_data3;
    std::optional<std::string> error_data4;
    std::optional<std::string> error_data5;
};

using FrcSetUFrameUToolResponse = ErrorIdGroup<struct FrcSetUFrameUToolResponseTag>;

// "ErrorID" comes third here, first everywhere else.
struct FrcGetUFrameUToolResponse {
    // Because the error number is third, positional initialization that works for the sibling
    // responses would put it into `u_frame_number` here. Keep this order, since it is also the key
    // order.
    uint8_t u_frame_number = 0;
    uint8_t u_tool_number = 0;
    uint32_t error_id = 0;
    std::optional<uint8_t> group;
};

// Apart from the error number, the fields are signed bytes kept as plain numbers, not as bool or
// an enum, so a value other than 0 or 1 survives reading.
struct FrcGetStatusResponse {
    uint32_t error_id = 0;
    int8_t servo_ready = 0;
    int8_t tp_mode = 0;
    int8_t rmi_motion_status = 0;
    int8_t program_status = 0;
    int8_t single_step_mode = 0;
    // This and `number_uframe` come tool first, then frame, the reverse of the order in
    // FrcSetUFrameUTool. As they share a type, a swap would compile.
    int8_t number_utool = 0;
    int8_t number_uframe = 0;
};

// Carries the frame number back with its data, so the answer can be understood without the request
// at hand.
struct FrcReadUFrameDataResponse {
    uint32_t error_id = 0;
    // Signed, matching the request's int8_t; the tool answer below uses uint8_t for the same role.
    int8_t u_frame_number = 0;
    FrameData frame;
    std::optional<uint8_t> group;
};

using FrcWriteUFrameDataResponse = ErrorIdGroup<struct FrcWriteUFrameDataResponseTag>;

struct FrcReadUToolDataResponse {
    uint32_t error_id = 0;
    // Unsigned, while the request's number is int8_t, so the two compare equal from 0 to 127. Note
    // the spelling too: `utool_number` here, `u_tool_number` in the records that hold both
    // numbers.
    uint8_t utool_number = 0;
    FrameData frame;
    std::optional<uint8_t> group;
};

using FrcWriteUToolDataResponse = ErrorIdGroup<struct FrcWriteUToolDataResponseTag>;

// The port value is a plain number here, an OnOff in FrcWriteDOUT.
struct FrcReadDINResponse {
    uint32_t error_id = 0;
    // The envelope reader also takes "PortNumber" from the line, as an integer of full size. A
    // port of 65537 therefore stays 65537 there, where a cast to these 16 bits would make it 1 and
    // match the wrong request.
    uint16_t port_number = 0;
    uint8_t port_value = 0;
};

// Names its parts `config` and `pos`, while the position register answer says `config` and
// `position`; generic code over both has to go through the field lists, where the keys agree.
struct FrcReadCartesianPositionResponse {
    uint32_t error_id = 0;
    uint32_t time_tag = 0;
    Configuration config;
    Position pos;
    std::optional<uint8_t> group;
};

using FrcWriteDOUTResponse = ErrorIdOnly<struct FrcWriteDOUTResponseTag>;

// The joints as the controller reports them, in controller-convention degrees.
struct FrcReadJointAnglesResponse {
    uint32_t error_id = 0;
    uint32_t time_tag = 0;
    JointAngles joint_angles;
    std::optional<uint8_t> group;
};

// Holds an error number alone, like the ErrorIdOnly aliases, but is a struct of its own and so
// needs its own field list below.
struct FrcSetOverRideResponse {
    uint32_t error_id = 0;
};

// The register number is signed here, unsigned in the requests.
struct FrcReadPositionRegisterResponse {
    uint32_t error_id = 0;
    // A register number sent as unsigned comes back here as signed 16 bits; widen both to int
    // before comparing them.
    int16_t register_number = 0;
    Configuration config;
    Position position;
    std::optional<uint8_t> group;
};

using FrcWritePositionRegisterResponse = ErrorIdOnly<struct FrcWritePositionRegisterResponseTag>;
using FrcResetResponse = ErrorIdOnly<struct FrcResetResponseTag>;

// The speed is a float beside an integer time tag, and there is no group field, unlike in the
// position and joint answers.
struct FrcReadTCPSpeedResponse {
    uint32_t error_id = 0;
    uint32_t time_tag = 0;
    float speed = 0.0f;
};

using CommandResponse =
    std::variant<FrcInitializeResponse, FrcAbortResponse, FrcPauseResponse, FrcContinueResponse, FrcReadErrorResponse,
                 FrcSetUFrameUToolResponse, FrcGetUFrameUToolResponse, FrcGetStatusResponse, FrcReadUFrameDataResponse,
                 FrcWriteUFrameDataResponse, FrcReadUToolDataResponse, FrcWriteUToolDataResponse, FrcReadDINResponse,
                 FrcReadCartesianPositionResponse, FrcWriteDOUTResponse, FrcReadJointAnglesResponse,
                 FrcSetOverRideResponse, FrcReadPositionRegisterResponse, FrcWritePositionRegisterResponse,
                 FrcResetResponse, FrcReadTCPSpeedResponse>;

// Follows CommandResponse, whose order is not that of Command. Index 3 is "FRC_ReadError" among
// the requests but "FRC_Continue" here, where "FRC_ReadError" sits at 4. An index from one variant
// must not be used with the other's table. The envelope reader also looks up names here when a
// line gives its command as a number, so reordering changes what such lines mean.
inline constexpr std::array<std::string_view, 21> COMMAND_RESPONSE_PACKET_NAMES = {"FRC_Initialize",
                                                                                   "FRC_Abort",
                                                                                   "FRC_Pause",
                                                                                   "FRC_Continue",
                                                                                   "FRC_ReadError",
                                                                                   "FRC_SetUFrameUTool",
                                                                                   "FRC_GetUFrameUTool",
                                                                                   "FRC_GetStatus",
                                                                                   "FRC_ReadUFrameData",
                                                                                   "FRC_WriteUFrameData",
                                                                                   "FRC_ReadUToolData",
                                                                                   "FRC_WriteUToolData",
                                                                                   "FRC_ReadDIN",
                                                                                   "FRC_ReadCartesianPosition",
                                                                                   "FRC_WriteDOUT",
                                                                                   "FRC_ReadJointAngles",
                                                                                   "FRC_SetOverRide",
                                                                                   "FRC_ReadPositionRegister",
                                                                                   "FRC_WritePositionRegister",
                                                                                   "FRC_Reset",
                                                                                   "FRC_ReadTCPSpeed"};

// The overload picks the table from the variant's type, so a request cannot be looked up among the
// responses. The view points at a string literal and stays valid after the packet is gone.
constexpr std::string_view packet_name(const Command& c) {
    return packet_name_in(c, COMMAND_PACKET_NAMES);
}
// Gives the same spelling as the matching request, since both tables hold the same 21 names; the
// name alone does not tell a request from its answer.
constexpr std::string_view packet_name(const CommandResponse& r) {
    return packet_name_in(r, COMMAND_RESPONSE_PACKET_NAMES);
}

}  // namespace corvane::rmi

// One partial specialization serves both reads, so a change here reaches the frame read and the
// tool read together.
template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::FrameNumberGroup<Tag>> {
    // The attribute is "frame_number" for both, but the key comes from the tag: frame_number 3
    // goes under "FrameNumber" in FrcReadUFrameData and under "ToolNumber" in FrcReadUToolData.
    static constexpr auto fields =
        std::tuple{field("frame_number", &corvane::rmi::FrameNumberGroup<Tag>::frame_number, Tag::number_key),
                   field("group", &corvane::rmi::FrameNumberGroup<Tag>::group, "Group")};
};

// ---- commands ----

CORVANE_FIELDS(corvane::rmi::FrcInitialize, field("group_mask", &T::group_mask, "GroupMask"),
               field("application", &T::application, "Application"), field("equipment", &T::equipment, "Equipment"),
               field("rtsa", &T::rtsa, "RTSA"), field("palletizing_mode", &T::palletizing_mode, "PLTZMODE"));
// A field entry joins the attribute name, the member and the JSON key. A member left out of its
// list would still compile but would have no key.
CORVANE_FIELDS(corvane::rmi::FrcReadError, field("count", &T::count, "Count"));
// Lists the frame before the tool to keep the key order; the constructor's tool-first order has no
// effect on the JSON.
CORVANE_FIELDS(corvane::rmi::FrcSetUFrameUTool, field("u_frame_number", &T::u_frame_number, "UFrameNumber"),
               field("u_tool_number", &T::u_tool_number, "UToolNumber"), field("group", &T::group, "Group"));
CORVANE_FIELDS(corvane::rmi::FrcReadPositionRegister, field("register_number", &T::register_number, "RegisterNumber"),
               field("group", &T::group, "Group"));
// Attribute and member share the unusual spelling while the key is the regular "Configuration".
// Correcting the key to match the member would change what goes over the wire.
CORVANE_FIELDS(corvane::rmi::FrcWritePositionRegister, field("register_number", &T::register_number, "RegisterNumber"),
               field("congifuration", &T::congifuration, "Configuration"), field("position", &T::position, "Position"),
               field("group", &T::group, "Group"));
CORVANE_FIELDS(corvane::rmi::FrcSetOverRide, field("value", &T::value, "Value"));
// Uses "ToolNumber", the key the tool read gets from its tag, so both tool requests name their
// tool in the same way.
CORVANE_FIELDS(corvane::rmi::FrcWriteUToolData, field("tool_number", &T::tool_number, "ToolNumber"),
               field("frame", &T::frame, "Frame"), field("group", &T::group, "Group"));
CORVANE_FIELDS(corvane::rmi::FrcWriteUFrameData, field("frame_number", &T::frame_number, "FrameNumber"),
               field("frame", &T::frame, "Frame"), field("group", &T::group, "Group"));
CORVANE_FIELDS(corvane::rmi::FrcReadDIN, field("port_number", &T::port_number, "PortNumber"));
// "PortValue" holds an OnOff here but a plain number in the input answer, so the two fields cannot
// share a conversion just because the key is the same.
CORVANE_FIELDS(corvane::rmi::FrcWriteDOUT, field("port_number", &T::port_number, "PortNumber"),
               field("port_value", &T::port_value, "PortValue"));

// ---- responses ----

CORVANE_FIELDS(corvane::rmi::FrcInitializeResponse, field("error_id", &T::error_id, "ErrorID"),
               field("group_mask", &T::group_mask, "GroupMask"));
// The key is "ErrorID" although the member is `error`. The envelope reads that same key by itself,
// so its error_id still shows the number that the record keeps under the other name.
CORVANE_FIELDS(corvane::rmi::FrcReadErrorResponse, field("error", &T::error, "ErrorID"),
               field("count", &T::count, "Count"), field("error_data", &T::error_data, "ErrorData"),
               field("error_data2", &T::error_data2, "ErrorData2"), field("error_data3", &T::error_data3, "ErrorData3"),
               field("error_data4", &T::error_data4, "ErrorData4"),
               field("error_data5", &T::error_data5, "ErrorData5"));
// "ErrorID" stands third to follow the struct; moving it to the front for uniformity would change
// the key order.
CORVANE_FIELDS(corvane::rmi::FrcGetUFrameUToolResponse, field("u_frame_number", &T::u_frame_number, "UFrameNumber"),
               field("u_tool_number", &T::u_tool_number, "UToolNumber"), field("error_id", &T::error_id, "ErrorID"),
               field("group", &T::group, "Group"));
CORVANE_FIELDS(corvane::rmi::FrcGetStatusResponse, field("error_id", &T::error_id, "ErrorID"),
               field("servo_ready", &T::servo_ready, "ServoReady"), field("tp_mode", &T::tp_mode, "TPMode"),
               field("rmi_motion_status", &T::rmi_motion_status, "RMIMotionStatus"),
               field("program_status", &T::program_status, "ProgramStatus"),
               field("single_step_mode", &T::single_step_mode, "SingleStepMode"),
               field("number_utool", &T::number_utool, "NumberUTool"),
               field("number_uframe", &T::number_uframe, "NumberUFrame"));
// The last argument is a second key for the same member, as with the joints below, so the number
// can arrive as "FrameNumber" or as "UFrameNumber".
CORVANE_FIELDS(corvane::rmi::FrcReadUFrameDataResponse, field("error_id", &T::error_id, "ErrorID"),
               field("u_frame_number", &T::u_frame_number, "FrameNumber", "UFrameNumber"), field("frame", &T::frame, "Frame"),
               field("group", &T::group, "Group"));
// Takes "ToolNumber" or "UToolNumber" for one member, the tool counterpart of the frame answer
// above.
CORVANE_FIELDS(corvane::rmi::FrcReadUToolDataResponse, field("error_id", &T::error_id, "ErrorID"),
               field("utool_number", &T::utool_number, "ToolNumber", "UToolNumber"), field("frame", &T::frame, "Frame"),
               field("group", &T::group, "Group"));
CORVANE_FIELDS(corvane::rmi::FrcReadDINResponse, field("error_id", &T::error_id, "ErrorID"),
               field("port_number", &T::port_number, "PortNumber"), field("port_value", &T::port_value, "PortValue"));
// The keys are spelled out in full although the members are shortened: `config` is "Configuration"
// and `pos` is "Position".
CORVANE_FIELDS(corvane::rmi::FrcReadCartesianPositionResponse, field("error_id", &T::error_id, "ErrorID"),
               field("time_tag", &T::time_tag, "TimeTag"), field("config", &T::config, "Configuration"),
               field("pos", &T::pos, "Position"), field("group", &T::group, "Group"));
// Older controllers answer the joints under "JointAngles".
CORVANE_FIELDS(corvane::rmi::FrcReadJointAnglesResponse, field("error_id", &T::error_id, "ErrorID"),
               field("time_tag", &T::time_tag, "TimeTag"),
               field("joint_angles", &T::joint_angles, "JointAngle", "JointAngles"), field("group", &T::group, "Group"));
CORVANE_FIELDS(corvane::rmi::FrcSetOverRideResponse, field("error_id", &T::error_id, "ErrorID"));
// "RegisterNumber" must stay in step with number_key in envelope.cpp, which looks for the same key
// to match an answer to its request.
CORVANE_FIELDS(corvane::rmi::FrcReadPositionRegisterResponse, field("error_id", &T::error_id, "ErrorID"),
               field("register_number", &T::register_number, "RegisterNumber"),
               field("config", &T::config, "Configuration"), field("position", &T::position, "Position"),
               field("group", &T::group, "Group"));
CORVANE_FIELDS(corvane::rmi::FrcReadTCPSpeedResponse, field("error_id", &T::error_id, "ErrorID"),
               field("time_tag", &T::time_tag, "TimeTag"), field("speed", &T::speed, "Speed"));
