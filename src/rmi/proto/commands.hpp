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

template <class Tag>
struct FrameNumberGroup {
    int8_t frame_number = 0;
    std::optional<uint8_t> group;
};

// ---- commands, in Command order ----

struct FrcInitialize {
    std::optional<uint8_t> group_mask;
    std::optional<ApplicationType> application;
    std::optional<uint8_t> equipment;
    bool rtsa = false;
    std::optional<PalletizingMode> palletizing_mode;
};

using FrcAbort = NoFields<struct FrcAbortTag>;
using FrcPause = NoFields<struct FrcPauseTag>;

struct FrcReadError {
    std::optional<uint8_t> count;
};

using FrcContinue = NoFields<struct FrcContinueTag>;

// The constructor takes the tool number first; fields and keys put the frame first.
struct FrcSetUFrameUTool {
    uint8_t u_frame_number = 0;
    uint8_t u_tool_number = 0;
    std::optional<uint8_t> group;
};

struct FrcReadPositionRegister {
    uint16_t register_number = 0;
    std::optional<uint8_t> group;
};

// The attribute is spelled `congifuration`; the constructor parameter is `configuration`.
struct FrcWritePositionRegister {
    uint16_t register_number = 0;
    Configuration congifuration;
    Position position;
    std::optional<uint8_t> group;
};

struct FrcSetOverRide {
    uint8_t value = 0;
};

using FrcGetStatus = NoFields<struct FrcGetStatusTag>;
using FrcGetUFrameUTool = GroupOnly<struct FrcGetUFrameUToolTag>;

struct FrcWriteUToolData {
    int8_t tool_number = 0;
    FrameData frame;
    std::optional<uint8_t> group;
};

using FrcReadUFrameData = FrameNumberGroup<struct FrcReadUFrameDataTag>;

struct FrcWriteUFrameData {
    int8_t frame_number = 0;
    FrameData frame;
    std::optional<uint8_t> group;
};

// The tool to read travels as "FrameNumber".
using FrcReadUToolData = FrameNumberGroup<struct FrcReadUToolDataTag>;
using FrcReset = NoFields<struct FrcResetTag>;

struct FrcReadDIN {
    uint16_t port_number = 0;
};

struct FrcWriteDOUT {
    uint16_t port_number = 0;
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

inline constexpr std::array<std::string_view, 21> COMMAND_PACKET_NAMES = {
    "FRC_Initialize",         "FRC_Abort",           "FRC_Pause",
    "FRC_ReadError",          "FRC_Continue",        "FRC_SetUFrameUTool",
    "FRC_ReadPositionRegister", "FRC_WritePositionRegister", "FRC_SetOverRide",
    "FRC_GetStatus",          "FRC_GetUFrameUTool",  "FRC_WriteUToolData",
    "FRC_ReadUFrameData",     "FRC_WriteUFrameData", "FRC_ReadUToolData",
    "FRC_Reset",              "FRC_ReadDIN",         "FRC_WriteDOUT",
    "FRC_ReadCartesianPosition", "FRC_ReadJointAngles", "FRC_ReadTCPSpeed"};

// ---- responses, in CommandResponse order ----

struct FrcInitializeResponse {
    uint32_t error_id = 0;
    std::optional<uint16_t> group_mask;   // 16 bits here, 8 in the request
};

using FrcAbortResponse = ErrorIdOnly<struct FrcAbortResponseTag>;
using FrcPauseResponse = ErrorIdOnly<struct FrcPauseResponseTag>;
using FrcContinueResponse = ErrorIdOnly<struct FrcContinueResponseTag>;

// The only command payload that owns heap memory. Its number travels as "ErrorID" but is kept in
// `error`, so the response family reads 0 as its error number and the caller always gets the record.
struct FrcReadErrorResponse {
    uint16_t error = 0;
    std::optional<uint8_t> count;
    std::string error_data;
    std::optional<std::string> error_data2;
    std::optional<std::string> error_data3;
    std::optional<std::string> error_data4;
    std::optional<std::string> error_data5;
};

using FrcSetUFrameUToolResponse = ErrorIdGroup<struct FrcSetUFrameUToolResponseTag>;

// "ErrorID" comes third here, first everywhere else.
struct FrcGetUFrameUToolResponse {
    uint8_t u_frame_number = 0;
    uint8_t u_tool_number = 0;
    uint32_t error_id = 0;
    std::optional<uint8_t> group;
};

struct FrcGetStatusResponse {
    uint32_t error_id = 0;
    int8_t servo_ready = 0;
    int8_t tp_mode = 0;
    int8_t rmi_motion_status = 0;
    int8_t program_status = 0;
    int8_t single_step_mode = 0;
    int8_t number_utool = 0;
    int8_t number_uframe = 0;
};

struct FrcReadUFrameDataResponse {
    uint32_t error_id = 0;
    int8_t u_frame_number = 0;
    FrameData frame;
    std::optional<uint8_t> group;
};

using FrcWriteUFrameDataResponse = ErrorIdGroup<struct FrcWriteUFrameDataResponseTag>;

struct FrcReadUToolDataResponse {
    uint32_t error_id = 0;
    uint8_t utool_number = 0;
    FrameData frame;
    std::optional<uint8_t> group;
};

using FrcWriteUToolDataResponse = ErrorIdGroup<struct FrcWriteUToolDataResponseTag>;

// The port value is a plain number here, an OnOff in FrcWriteDOUT.
struct FrcReadDINResponse {
    uint32_t error_id = 0;
    uint16_t port_number = 0;
    uint8_t port_value = 0;
};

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

struct FrcSetOverRideResponse {
    uint16_t error_id = 0;   // 16 bits wide in this response only
};

// The register number is signed here, unsigned in the requests.
struct FrcReadPositionRegisterResponse {
    uint32_t error_id = 0;
    int16_t register_number = 0;
    Configuration config;
    Position position;
    std::optional<uint8_t> group;
};

using FrcWritePositionRegisterResponse = ErrorIdOnly<struct FrcWritePositionRegisterResponseTag>;
using FrcResetResponse = ErrorIdOnly<struct FrcResetResponseTag>;

struct FrcReadTCPSpeedResponse {
    uint32_t error_id = 0;
    uint32_t time_tag = 0;
    float speed = 0.0f;
};

using CommandResponse =
    std::variant<FrcInitializeResponse, FrcAbortResponse, FrcPauseResponse, FrcContinueResponse, FrcReadErrorResponse,
                 FrcSetUFrameUToolResponse, FrcGetUFrameUToolResponse, FrcGetStatusResponse,
                 FrcReadUFrameDataResponse, FrcWriteUFrameDataResponse, FrcReadUToolDataResponse,
                 FrcWriteUToolDataResponse, FrcReadDINResponse, FrcReadCartesianPositionResponse, FrcWriteDOUTResponse,
                 FrcReadJointAnglesResponse, FrcSetOverRideResponse, FrcReadPositionRegisterResponse,
                 FrcWritePositionRegisterResponse, FrcResetResponse, FrcReadTCPSpeedResponse>;

inline constexpr std::array<std::string_view, 21> COMMAND_RESPONSE_PACKET_NAMES = {
    "FRC_Initialize",     "FRC_Abort",         "FRC_Pause",
    "FRC_Continue",       "FRC_ReadError",     "FRC_SetUFrameUTool",
    "FRC_GetUFrameUTool", "FRC_GetStatus",     "FRC_ReadUFrameData",
    "FRC_WriteUFrameData", "FRC_ReadUToolData", "FRC_WriteUToolData",
    "FRC_ReadDIN",        "FRC_ReadCartesianPosition", "FRC_WriteDOUT",
    "FRC_ReadJointAngles", "FRC_SetOverRide",   "FRC_ReadPositionRegister",
    "FRC_WritePositionRegister", "FRC_Reset",   "FRC_ReadTCPSpeed"};

constexpr std::string_view packet_name(const Command& c) {
    return packet_name_in(c, COMMAND_PACKET_NAMES);
}
constexpr std::string_view packet_name(const CommandResponse& r) {
    return packet_name_in(r, COMMAND_RESPONSE_PACKET_NAMES);
}

}  // namespace corvane::rmi

template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::FrameNumberGroup<Tag>> {
    static constexpr auto fields =
        std::tuple{field("frame_number", &corvane::rmi::FrameNumberGroup<Tag>::frame_number, "FrameNumber"),
                   field("group", &corvane::rmi::FrameNumberGroup<Tag>::group, "Group")};
};

namespace corvane {

// ---- commands ----

CORVANE_FIELDS(rmi::FrcInitialize, field("group_mask", &rmi::FrcInitialize::group_mask, "GroupMask"),
               field("application", &rmi::FrcInitialize::application, "Application"),
               field("equipment", &rmi::FrcInitialize::equipment, "Equipment"),
               field("rtsa", &rmi::FrcInitialize::rtsa, "RTSA"),
               field("palletizing_mode", &rmi::FrcInitialize::palletizing_mode, "PLTZMODE"));
CORVANE_FIELDS(rmi::FrcReadError, field("count", &rmi::FrcReadError::count, "Count"));
CORVANE_FIELDS(rmi::FrcSetUFrameUTool,
               field("u_frame_number", &rmi::FrcSetUFrameUTool::u_frame_number, "UFrameNumber"),
               field("u_tool_number", &rmi::FrcSetUFrameUTool::u_tool_number, "UToolNumber"),
               field("group", &rmi::FrcSetUFrameUTool::group, "Group"));
CORVANE_FIELDS(rmi::FrcReadPositionRegister,
               field("register_number", &rmi::FrcReadPositionRegister::register_number, "RegisterNumber"),
               field("group", &rmi::FrcReadPositionRegister::group, "Group"));
CORVANE_FIELDS(rmi::FrcWritePositionRegister,
               field("register_number", &rmi::FrcWritePositionRegister::register_number, "RegisterNumber"),
               field("congifuration", &rmi::FrcWritePositionRegister::congifuration, "Configuration"),
               field("position", &rmi::FrcWritePositionRegister::position, "Position"),
               field("group", &rmi::FrcWritePositionRegister::group, "Group"));
CORVANE_FIELDS(rmi::FrcSetOverRide, field("value", &rmi::FrcSetOverRide::value, "Value"));
CORVANE_FIELDS(rmi::FrcWriteUToolData, field("tool_number", &rmi::FrcWriteUToolData::tool_number, "ToolNumber"),
               field("frame", &rmi::FrcWriteUToolData::frame, "Frame"),
               field("group", &rmi::FrcWriteUToolData::group, "Group"));
CORVANE_FIELDS(rmi::FrcWriteUFrameData,
               field("frame_number", &rmi::FrcWriteUFrameData::frame_number, "FrameNumber"),
               field("frame", &rmi::FrcWriteUFrameData::frame, "Frame"),
               field("group", &rmi::FrcWriteUFrameData::group, "Group"));
CORVANE_FIELDS(rmi::FrcReadDIN, field("port_number", &rmi::FrcReadDIN::port_number, "PortNumber"));
CORVANE_FIELDS(rmi::FrcWriteDOUT, field("port_number", &rmi::FrcWriteDOUT::port_number, "PortNumber"),
               field("port_value", &rmi::FrcWriteDOUT::port_value, "PortValue"));

// ---- responses ----

CORVANE_FIELDS(rmi::FrcInitializeResponse, field("error_id", &rmi::FrcInitializeResponse::error_id, "ErrorID"),
               field("group_mask", &rmi::FrcInitializeResponse::group_mask, "GroupMask"));
CORVANE_FIELDS(rmi::FrcReadErrorResponse, field("error", &rmi::FrcReadErrorResponse::error, "ErrorID"),
               field("count", &rmi::FrcReadErrorResponse::count, "Count"),
               field("error_data", &rmi::FrcReadErrorResponse::error_data, "ErrorData"),
               field("error_data2", &rmi::FrcReadErrorResponse::error_data2, "ErrorData2"),
               field("error_data3", &rmi::FrcReadErrorResponse::error_data3, "ErrorData3"),
               field("error_data4", &rmi::FrcReadErrorResponse::error_data4, "ErrorData4"),
               field("error_data5", &rmi::FrcReadErrorResponse::error_data5, "ErrorData5"));
CORVANE_FIELDS(rmi::FrcGetUFrameUToolResponse,
               field("u_frame_number", &rmi::FrcGetUFrameUToolResponse::u_frame_number, "UFrameNumber"),
               field("u_tool_number", &rmi::FrcGetUFrameUToolResponse::u_tool_number, "UToolNumber"),
               field("error_id", &rmi::FrcGetUFrameUToolResponse::error_id, "ErrorID"),
               field("group", &rmi::FrcGetUFrameUToolResponse::group, "Group"));
CORVANE_FIELDS(rmi::FrcGetStatusResponse, field("error_id", &rmi::FrcGetStatusResponse::error_id, "ErrorID"),
               field("servo_ready", &rmi::FrcGetStatusResponse::servo_ready, "ServoReady"),
               field("tp_mode", &rmi::FrcGetStatusResponse::tp_mode, "TPMode"),
               field("rmi_motion_status", &rmi::FrcGetStatusResponse::rmi_motion_status, "RMIMotionStatus"),
               field("program_status", &rmi::FrcGetStatusResponse::program_status, "ProgramStatus"),
               field("single_step_mode", &rmi::FrcGetStatusResponse::single_step_mode, "SingleStepMode"),
               field("number_utool", &rmi::FrcGetStatusResponse::number_utool, "NumberUTool"),
               field("number_uframe", &rmi::FrcGetStatusResponse::number_uframe, "NumberUFrame"));
CORVANE_FIELDS(rmi::FrcReadUFrameDataResponse,
               field("error_id", &rmi::FrcReadUFrameDataResponse::error_id, "ErrorID"),
               field("u_frame_number", &rmi::FrcReadUFrameDataResponse::u_frame_number, "UFrameNumber"),
               field("frame", &rmi::FrcReadUFrameDataResponse::frame, "Frame"),
               field("group", &rmi::FrcReadUFrameDataResponse::group, "Group"));
CORVANE_FIELDS(rmi::FrcReadUToolDataResponse, field("error_id", &rmi::FrcReadUToolDataResponse::error_id, "ErrorID"),
               field("utool_number", &rmi::FrcReadUToolDataResponse::utool_number, "UToolNumber"),
               field("frame", &rmi::FrcReadUToolDataResponse::frame, "Frame"),
               field("group", &rmi::FrcReadUToolDataResponse::group, "Group"));
CORVANE_FIELDS(rmi::FrcReadDINResponse, field("error_id", &rmi::FrcReadDINResponse::error_id, "ErrorID"),
               field("port_number", &rmi::FrcReadDINResponse::port_number, "PortNumber"),
               field("port_value", &rmi::FrcReadDINResponse::port_value, "PortValue"));
CORVANE_FIELDS(rmi::FrcReadCartesianPositionResponse,
               field("error_id", &rmi::FrcReadCartesianPositionResponse::error_id, "ErrorID"),
               field("time_tag", &rmi::FrcReadCartesianPositionResponse::time_tag, "TimeTag"),
               field("config", &rmi::FrcReadCartesianPositionResponse::config, "Configuration"),
               field("pos", &rmi::FrcReadCartesianPositionResponse::pos, "Position"),
               field("group", &rmi::FrcReadCartesianPositionResponse::group, "Group"));
CORVANE_FIELDS(rmi::FrcReadJointAnglesResponse,
               field("error_id", &rmi::FrcReadJointAnglesResponse::error_id, "ErrorID"),
               field("time_tag", &rmi::FrcReadJointAnglesResponse::time_tag, "TimeTag"),
               field("joint_angles", &rmi::FrcReadJointAnglesResponse::joint_angles, "JointAngle"),
               field("group", &rmi::FrcReadJointAnglesResponse::group, "Group"));
CORVANE_FIELDS(rmi::FrcSetOverRideResponse, field("error_id", &rmi::FrcSetOverRideResponse::error_id, "ErrorID"));
CORVANE_FIELDS(rmi::FrcReadPositionRegisterResponse,
               field("error_id", &rmi::FrcReadPositionRegisterResponse::error_id, "ErrorID"),
               field("register_number", &rmi::FrcReadPositionRegisterResponse::register_number, "RegisterNumber"),
               field("config", &rmi::FrcReadPositionRegisterResponse::config, "Configuration"),
               field("position", &rmi::FrcReadPositionRegisterResponse::position, "Position"),
               field("group", &rmi::FrcReadPositionRegisterResponse::group, "Group"));
CORVANE_FIELDS(rmi::FrcReadTCPSpeedResponse, field("error_id", &rmi::FrcReadTCPSpeedResponse::error_id, "ErrorID"),
               field("time_tag", &rmi::FrcReadTCPSpeedResponse::time_tag, "TimeTag"),
               field("speed", &rmi::FrcReadTCPSpeedResponse::speed, "Speed"));

}  // namespace corvane
