// The Python classes of submodule rmi, in module order; the comments hold the places of classes still to come.
#pragma once

#include "bindings/class_list.hpp"
#include "joints/joints.hpp"
#include "rmi/config.hpp"
#include "rmi/enums.hpp"
#include "rmi/instruction_payload_py.hpp"
#include "rmi/packets.hpp"
#include "rmi/proto/records.hpp"

// Fixes which classes the rmi submodule lists and in which order; the classes themselves are
// declared elsewhere, for instance the commands in command_classes_py.cpp, so a new class needs
// both its declaration and an entry here. A request is followed directly by its response, while
// FrcTerminateResponse and FrcSystemFaultResponse stand without a request. JointAngles comes from
// the joints namespace but is listed among the rmi types. The comments between entries are gone
// before the macro is expanded, so they do not count as arguments, but each entry except the last
// needs its comma. Two helper types are registered apart, below, because no module receives them.
CORVANE_CLASS_LIST(rmi,
                   // to come: RmiDriver
                   corvane::rmi::RmiDriverConfig,
                   // to come: RmiHandle, RmiHandleQueue
                   corvane::rmi::FrcWriteUToolData,
                   corvane::rmi::FrcWriteUToolDataResponse,
                   corvane::rmi::FrcWriteUFrameData,
                   corvane::rmi::FrcWriteUFrameDataResponse,
                   corvane::rmi::FrcWritePositionRegister,
                   corvane::rmi::FrcWritePositionRegisterResponse,
                   corvane::rmi::FrcWriteDOUT,
                   corvane::rmi::FrcWriteDOUTResponse,
                   corvane::rmi::FrcSetUFrameUTool,
                   corvane::rmi::FrcSetUFrameUToolResponse,
                   corvane::rmi::FrcSetOverRide,
                   corvane::rmi::FrcSetOverRideResponse,
                   corvane::rmi::FrcReset,
                   corvane::rmi::FrcResetResponse,
                   corvane::rmi::FrcReadUToolData,
                   corvane::rmi::FrcReadUToolDataResponse,
                   corvane::rmi::FrcReadUFrameData,
                   corvane::rmi::FrcReadUFrameDataResponse,
                   corvane::rmi::FrcReadTCPSpeed,
                   corvane::rmi::FrcReadTCPSpeedResponse,
                   corvane::rmi::FrcReadPositionRegister,
                   corvane::rmi::FrcReadPositionRegisterResponse,
                   corvane::rmi::FrcReadJointAngles,
                   corvane::rmi::FrcReadJointAnglesResponse,
                   corvane::rmi::FrcReadError,
                   corvane::rmi::FrcReadErrorResponse,
                   corvane::rmi::FrcReadDIN,
                   corvane::rmi::FrcReadDINResponse,
                   corvane::rmi::FrcReadCartesianPosition,
                   corvane::rmi::FrcReadCartesianPositionResponse,
                   corvane::rmi::FrcPause,
                   corvane::rmi::FrcPauseResponse,
                   corvane::rmi::FrcInitialize,
                   corvane::rmi::FrcInitializeResponse,
                   corvane::rmi::FrcGetUFrameUTool,
                   corvane::rmi::FrcGetUFrameUToolResponse,
                   corvane::rmi::FrcGetStatus,
                   corvane::rmi::FrcGetStatusResponse,
                   corvane::rmi::FrcContinue,
                   corvane::rmi::FrcContinueResponse,
                   corvane::rmi::FrcAbort,
                   corvane::rmi::FrcAbortResponse,
                   corvane::rmi::Command,
                   corvane::rmi::CommandResponse,
                   corvane::rmi::FrcConnect,
                   corvane::rmi::FrcConnectResponse,
                   corvane::rmi::FrcDisconnect,
                   corvane::rmi::FrcDisconnectResponse,
                   corvane::rmi::FrcTerminateResponse,
                   corvane::rmi::FrcSystemFaultResponse,
                   corvane::rmi::Communication,
                   corvane::rmi::CommunicationResponse,
                   // to come: the instruction packets from FrcWaitTime to FrcCallResponse, Instruction,
                   // InstructionResponse
                   corvane::rmi::OnOff,
                   corvane::rmi::ApplicationType,
                   corvane::rmi::FrameData,
                   corvane::rmi::Configuration,
                   corvane::rmi::Position,
                   corvane::joints::JointAngles,
                   corvane::rmi::LcbType,
                   corvane::rmi::PortType,
                   corvane::rmi::LocalConditionBlock,
                   corvane::rmi::OffsetRegisterNumbers,
                   corvane::rmi::TermType,
                   corvane::rmi::SpeedType,
                   corvane::rmi::SendPacket,
                   corvane::rmi::ResponsePacket,
                   corvane::rmi::SoftwareOptions);

// No module receives it: the value type of FrcInitialize.palletizing_mode.
CORVANE_MODULELESS_CLASS(corvane::rmi::PalletizingMode);
// The payload of the Never alternatives, which nothing makes.
CORVANE_MODULELESS_CLASS(corvane::rmi::NeverPacket);
