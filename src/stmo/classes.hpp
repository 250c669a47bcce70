// The Python classes of submodule stmo, in module order; the comments hold the places of classes still to come.
#pragma once

#include "bindings/class_list.hpp"
#include "stmo/enums.hpp"
#include "stmo/proto/limits.hpp"
#include "stmo/proto/packets.hpp"

CORVANE_FROZEN_CLASS(corvane::stmo::AxisMotionConstraint);
CORVANE_FROZEN_CLASS(corvane::stmo::JointMovementLimit);
CORVANE_FROZEN_CLASS(corvane::stmo::JointMovementLimits);

// To come, last: StreamMotionDriver.
CORVANE_CLASS_LIST(stmo,
                   corvane::stmo::PoseData,
                   corvane::stmo::MotionCommandPacketDouble,   // Python's MotionCommandPacket
                   corvane::stmo::IoType,
                   corvane::stmo::StatusBitfield,
                   corvane::stmo::RobotStatusPacket,
                   corvane::stmo::CommandPositionResponsePacket,
                   corvane::stmo::AxisMotionConstraint,
                   corvane::stmo::JointMovementLimit,
                   corvane::stmo::JointMovementLimits);
