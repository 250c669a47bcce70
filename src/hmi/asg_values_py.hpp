// The ASG value records, their enums and the AsgValue sum as Python classes of the submodule hmi.
#pragma once

#include "bindings/enums.hpp"
#include "bindings/sum.hpp"
#include "hmi/proto/asg_values.hpp"

// Declares for each ASG value type which sort of Python class it becomes: complex enum, plain
// class or simple enum. The sort has to agree with the builder that asg_values_py.cpp uses for the
// same type. Names are fully qualified because the macros stand outside any namespace.
CORVANE_COMPLEX_ENUM(corvane::hmi::AsgValue);
CORVANE_PLAIN_CLASS(corvane::hmi::PositionData);
CORVANE_PLAIN_CLASS(corvane::hmi::CartesianData);
CORVANE_PLAIN_CLASS(corvane::hmi::JointData);
CORVANE_PLAIN_CLASS(corvane::hmi::FrameData);
CORVANE_SIMPLE_ENUM(corvane::hmi::FlipState);
CORVANE_SIMPLE_ENUM(corvane::hmi::FrontBack);
CORVANE_SIMPLE_ENUM(corvane::hmi::LeftRight);
CORVANE_SIMPLE_ENUM(corvane::hmi::UpDown);
CORVANE_PLAIN_CLASS(corvane::hmi::AlarmData);
CORVANE_SIMPLE_ENUM(corvane::hmi::AlarmSeverity);
CORVANE_SIMPLE_ENUM(corvane::hmi::AlarmSource);
CORVANE_PLAIN_CLASS(corvane::hmi::TimeData);
CORVANE_PLAIN_CLASS(corvane::hmi::ProgramStatus);
CORVANE_SIMPLE_ENUM(corvane::hmi::ProgramStatusKind);
CORVANE_SIMPLE_ENUM(corvane::hmi::ProgramState);
CORVANE_SIMPLE_ENUM(corvane::hmi::BoolIoSignal);
CORVANE_SIMPLE_ENUM(corvane::hmi::IntIoSignal);
