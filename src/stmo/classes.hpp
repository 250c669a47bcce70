// The Python classes of submodule stmo, in module order; the comments hold the places of classes still to come.
#pragma once

#include "bindings/class_list.hpp"
#include "stmo/enums.hpp"

// To come, first: PoseData, MotionCommandPacket.
// To come, last: StatusBitfield, RobotStatusPacket, CommandPositionResponsePacket, AxisMotionConstraint,
// JointMovementLimit, JointMovementLimits, StreamMotionDriver.
CORVANE_CLASS_LIST(stmo, corvane::stmo::IoType);
