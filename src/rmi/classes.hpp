// The Python classes of submodule rmi, in module order; the comments hold the places of classes still to come.
#pragma once

#include "bindings/class_list.hpp"
#include "joints/joints.hpp"
#include "rmi/config.hpp"
#include "rmi/enums.hpp"
#include "rmi/proto/records.hpp"

CORVANE_CLASS_LIST(rmi,
                   // to come: RmiDriver
                   corvane::rmi::RmiDriverConfig,
                   // to come: RmiHandle, RmiHandleQueue, the command packets and their responses from
                   // FrcWriteUToolData to FrcAbortResponse, Command, CommandResponse, the communication packets,
                   // Communication, CommunicationResponse, the instruction packets from FrcWaitTime to
                   // FrcCallResponse, Instruction, InstructionResponse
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
                   // to come: SendPacket, ResponsePacket
                   corvane::rmi::SoftwareOptions);

// No module receives it: the value type of FrcInitialize.palletizing_mode.
CORVANE_MODULELESS_CLASS(corvane::rmi::PalletizingMode);
