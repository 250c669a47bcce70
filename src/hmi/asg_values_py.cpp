// Declarations of the ASG value classes: AsgValue, the position, alarm and program-status records and their enums.
#include "hmi/classes.hpp"

using namespace corvane;
using namespace corvane::hmi;
using py::EnumStr;

// Describes the ASG value types to Python, one CORVANE_CLASS per type, pairing the C++ type with
// the builder of its Python class. AsgValue is a complex enum with nine named variants; the
// records are plain classes and the rest simple enums. The position records are built with
// fields(), while the alarm, time and program-status records use fields_ro(). The types stand in
// the same order as in the class list of classes.hpp.
CORVANE_CLASS(AsgValue, py::complex_enum<AsgValue>("AsgValue", {"Integer", "Short", "Byte", "Real", "Bool", "String",
                                                                 "Position", "Alarm", "Program"}));

// ---- position ----

CORVANE_CLASS(PositionData, py::plain<PositionData>("PositionData").fields().str_native());
CORVANE_CLASS(CartesianData, py::plain<CartesianData>("CartesianData").fields().str_native());
CORVANE_CLASS(JointData, py::plain<JointData>("JointData").fields().str_native());
CORVANE_CLASS(FrameData, py::plain<FrameData>("FrameData").fields().str_native());

CORVANE_CLASS(FlipState, py::simple_enum<FlipState>("FlipState", "", EnumStr::Yes));
CORVANE_CLASS(FrontBack, py::simple_enum<FrontBack>("FrontBack", "", EnumStr::Yes));
CORVANE_CLASS(LeftRight, py::simple_enum<LeftRight>("LeftRight", "", EnumStr::Yes));
CORVANE_CLASS(UpDown, py::simple_enum<UpDown>("UpDown", "", EnumStr::Yes));

// ---- alarms ----

CORVANE_CLASS(AlarmData, py::plain<AlarmData>("AlarmData").fields_ro().str_native());
CORVANE_CLASS(AlarmSeverity, py::simple_enum<AlarmSeverity>("AlarmSeverity", "", EnumStr::Yes));
// A member of this enum is the `source` keyword that register_asg wants beside the AlarmData
// selector, together with `line`.
CORVANE_CLASS(AlarmSource, py::simple_enum<AlarmSource>(
                               "AlarmSource", "Source log from which to read alarms on the controller.", EnumStr::Yes));
CORVANE_CLASS(TimeData, py::plain<TimeData>("TimeData").fields_ro().str_native());

// ---- program status ----

CORVANE_CLASS(ProgramStatus, py::plain<ProgramStatus>("ProgramStatus").fields_ro().str_native());
// Goes with the ProgramStatus selector of register_asg as its `kind` keyword, beside `task`.
CORVANE_CLASS(ProgramStatusKind,
              py::simple_enum<ProgramStatusKind>("ProgramStatusKind", "The kind of program task to query status for.",
                                                 EnumStr::Yes));
CORVANE_CLASS(ProgramState, py::simple_enum<ProgramState>("ProgramState", "", EnumStr::Yes));

// ---- I/O signals ----

CORVANE_CLASS(BoolIoSignal, py::simple_enum<BoolIoSignal>(
                                "BoolIoSignal", "Boolean I/O signal types available on a controller.", EnumStr::Yes));
// For register_asg a member of this enum, or of BoolIoSignal, is itself the selector and comes
// with `index` and `simulation`; `range` does not apply to I/O signals.
CORVANE_CLASS(IntIoSignal,
              py::simple_enum<IntIoSignal>("IntIoSignal",
                                           "Integer (group/analog) I/O signal types available on a controller.",
                                           EnumStr::Yes));
