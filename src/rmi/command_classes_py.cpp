// Declarations of the 21 RMI command classes, their responses, and the Command and CommandResponse enums:
// one row per class of the packet-class table.
#include "joints/classes.hpp"
#include "rmi/packet_classes_py.hpp"

using namespace corvane;
using namespace corvane::rmi;
using namespace corvane::rmi::packet_table;

namespace {

// The joints as read, converted to the format asked for under the robot's template.
joints::JointAngles response_joints(py::Self<FrcReadJointAnglesResponse> self, joints::JointFormat format,
                                    joints::JointTemplate tmpl) {
    // Converts afresh from the angles held in the response on each call and returns the result by
    // value, so nothing is cached and Python gets a JointAngles of its own rather than a view into
    // the response.
    return joints::joint_angles_in_format(self->joint_angles, format, tmpl);
}

}  // namespace

// ---- send classes ----

CORVANE_CLASS(FrcInitialize,
              send_class<FrcInitialize,
                         "FrcInitialize(group_mask=None, application=None, equipment=None, rtsa=False, "
                         "palletizing_mode=None)",
                         "", "rtsa:on">());
CORVANE_CLASS(FrcAbort, send_class<FrcAbort, "FrcAbort()">());
CORVANE_CLASS(FrcPause, send_class<FrcPause, "FrcPause()">());
CORVANE_CLASS(FrcReadError, send_class<FrcReadError, "FrcReadError(count=None)">());
CORVANE_CLASS(FrcContinue, send_class<FrcContinue, "FrcContinue()">());
// The tool number comes first although the class name puts the frame first: FrcSetUFrameUTool(2,
// 5) means tool 2 and frame 5. Both are plain numbers, so swapped positional arguments are easy to
// miss.
CORVANE_CLASS(FrcSetUFrameUTool,
              send_class<FrcSetUFrameUTool, "FrcSetUFrameUTool(u_tool_number, u_frame_number, group=None)">());
// The register number also serves to match the answer: answer_number_of takes it from the request,
// and find_answered turns down an error-free answer that names another register.
CORVANE_CLASS(FrcReadPositionRegister,
              send_class<FrcReadPositionRegister, "FrcReadPositionRegister(register_number, group=None)">());
// The last text pairs the signature's parameter `configuration` with the differently spelled name
// `congifuration`. Python callers use the left spelling; the right one has to stay exactly as it
// is written here for the pair to hold.
CORVANE_CLASS(FrcWritePositionRegister,
              send_class<FrcWritePositionRegister,
                         "FrcWritePositionRegister(register_number, configuration, position, group=None)",
                         "configuration:congifuration">());
CORVANE_CLASS(FrcSetOverRide, send_class<FrcSetOverRide, "FrcSetOverRide(value)">());
CORVANE_CLASS(FrcGetStatus, send_class<FrcGetStatus, "FrcGetStatus()">());
CORVANE_CLASS(FrcGetUFrameUTool, send_class<FrcGetUFrameUTool, "FrcGetUFrameUTool(group=None)">());
CORVANE_CLASS(FrcWriteUToolData,
              send_class<FrcWriteUToolData, "FrcWriteUToolData(tool_number, frame, group=None)">());
// Unlike the register and port reads, this one is matched by name alone: answer_number_of returns
// nothing for it, so an answer may carry a frame number other than the one asked for.
CORVANE_CLASS(FrcReadUFrameData, send_class<FrcReadUFrameData, "FrcReadUFrameData(frame_number, group=None)">());
CORVANE_CLASS(FrcWriteUFrameData,
              send_class<FrcWriteUFrameData, "FrcWriteUFrameData(frame_number, frame, group=None)">());
// The parameter is called `frame_number` here, while FrcWriteUToolData takes `tool_number`.
// Renaming either one breaks Python code that passes it by keyword.
CORVANE_CLASS(FrcReadUToolData, send_class<FrcReadUToolData, "FrcReadUToolData(frame_number, group=None)">());
CORVANE_CLASS(FrcReset, send_class<FrcReset, "FrcReset()">());
// As with the register read, the port number is checked against the answer: after a read of port
// 5, an error-free answer naming port 6 is not taken as its answer, while an error answer naming 0
// is.
CORVANE_CLASS(FrcReadDIN, send_class<FrcReadDIN, "FrcReadDIN(port_number)">());
// Two pairs, separated by a space, tie the short parameter names to the longer `port_number` and
// `port_value`, so Python writes FrcWriteDOUT(port_num=3, port_val=...).
CORVANE_CLASS(FrcWriteDOUT,
              send_class<FrcWriteDOUT, "FrcWriteDOUT(port_num, port_val)", "port_num:port_number port_val:port_value">());
CORVANE_CLASS(FrcReadCartesianPosition, send_class<FrcReadCartesianPosition, "FrcReadCartesianPosition(group=None)">());
CORVANE_CLASS(FrcReadJointAngles, send_class<FrcReadJointAngles, "FrcReadJointAngles(group=None)">());
CORVANE_CLASS(FrcReadTCPSpeed, send_class<FrcReadTCPSpeed, "FrcReadTCPSpeed()">());

// ---- response classes ----

CORVANE_CLASS(FrcInitializeResponse, response_class<FrcInitializeResponse>());
CORVANE_CLASS(FrcAbortResponse, response_class<FrcAbortResponse>());
CORVANE_CLASS(FrcPauseResponse, response_class<FrcPauseResponse>());
CORVANE_CLASS(FrcContinueResponse, response_class<FrcContinueResponse>());
CORVANE_CLASS(FrcReadErrorResponse, response_class<FrcReadErrorResponse>());
CORVANE_CLASS(FrcSetUFrameUToolResponse, response_class<FrcSetUFrameUToolResponse>());
CORVANE_CLASS(FrcGetUFrameUToolResponse, response_class<FrcGetUFrameUToolResponse>());
CORVANE_CLASS(FrcGetStatusResponse, response_class<FrcGetStatusResponse>());
CORVANE_CLASS(FrcReadUFrameDataResponse, response_class<FrcReadUFrameDataResponse>());
CORVANE_CLASS(FrcWriteUFrameDataResponse, response_class<FrcWriteUFrameDataResponse>());
CORVANE_CLASS(FrcReadUToolDataResponse, response_class<FrcReadUToolDataResponse>());
CORVANE_CLASS(FrcWriteUToolDataResponse, response_class<FrcWriteUToolDataResponse>());
// The type of this class's `port_number` field takes part in matching: number_of casts the
// requested port to it, so changing the field's type can change which answers are accepted.
CORVANE_CLASS(FrcReadDINResponse, response_class<FrcReadDINResponse>());
CORVANE_CLASS(FrcReadCartesianPositionResponse, response_class<FrcReadCartesianPositionResponse>());
CORVANE_CLASS(FrcWriteDOUTResponse, response_class<FrcWriteDOUTResponse>());
// The one response here with a method added to its row. `joints` has no default values, so Python
// must pass both the format and the template.
CORVANE_CLASS(FrcReadJointAnglesResponse, response_class<FrcReadJointAnglesResponse>()
                                              .method<"joints($self, format, template)", &response_joints>());
CORVANE_CLASS(FrcSetOverRideResponse, response_class<FrcSetOverRideResponse>());
// The type of `register_number` here matters to answer matching too: the requested register is
// compared both as it was sent and as this field's type would hold it.
CORVANE_CLASS(FrcReadPositionRegisterResponse, response_class<FrcReadPositionRegisterResponse>());
CORVANE_CLASS(FrcWritePositionRegisterResponse, response_class<FrcWritePositionRegisterResponse>());
CORVANE_CLASS(FrcResetResponse, response_class<FrcResetResponse>());
CORVANE_CLASS(FrcReadTCPSpeedResponse, response_class<FrcReadTCPSpeedResponse>());

// ---- the two enums, each in its own variant order ----

CORVANE_CLASS(rmi::Command, family_enum<rmi::Command>("Command"));
// The text is the Python name. The alternatives are not spelled out in this row or in Command's,
// so a class row added above does not by itself make that class a member of either enum.
CORVANE_CLASS(CommandResponse, family_enum<CommandResponse>("CommandResponse"));
