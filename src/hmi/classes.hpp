// The Python classes of submodule hmi, in module order (the eighteen ready-made DataPort values follow them).
#pragma once

#include "bindings/class_list.hpp"
#include "hmi/asg_interface.hpp"
#include "hmi/driver.hpp"
#include "hmi/hmi_handle.hpp"
#include "hmi/proto/asg_values.hpp"
#include "hmi/proto/ports.hpp"

// Gathers the C++ types behind the Python submodule hmi into one list. From AsgValue on, the
// entries are the value types that asg_values_py.cpp describes, in the same order; HmiDriver,
// PortKind and DataPort are described in driver_py.cpp. Position in the list is position in the
// module, so moving an entry changes the module's order, and a new class needs an entry here
// besides its CORVANE_CLASS.
CORVANE_CLASS_LIST(hmi,
                   corvane::hmi::HmiDriver,
                   corvane::hmi::proto::PortKind,   // Python's _DataPortVariants
                   corvane::hmi::DataPort,
                   corvane::hmi::HmiHandle,
                   corvane::hmi::AsgInterface,
                   corvane::hmi::AsgValue,
                   corvane::hmi::PositionData,
                   corvane::hmi::CartesianData,
                   corvane::hmi::JointData,
                   corvane::hmi::FrameData,
                   corvane::hmi::FlipState,
                   corvane::hmi::FrontBack,
                   corvane::hmi::LeftRight,
                   corvane::hmi::UpDown,
                   corvane::hmi::AlarmData,
                   corvane::hmi::AlarmSeverity,
                   corvane::hmi::AlarmSource,
                   corvane::hmi::TimeData,
                   corvane::hmi::ProgramStatus,
                   corvane::hmi::ProgramStatusKind,
                   corvane::hmi::ProgramState,
                   corvane::hmi::BoolIoSignal,
                   corvane::hmi::IntIoSignal);
