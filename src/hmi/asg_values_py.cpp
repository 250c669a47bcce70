// Declarations of the ASG value classes: AsgValue, the position, alarm and program-status records and their enums.
#include "hmi/asg_values_py.hpp"

using namespace corvane;
using namespace corvane::hmi;
using py::EnumStr;

namespace {

template <class T>
std::string record_str(py::Self<T> self) {
    return hmi::to_string(*self);
}

}  // namespace

CORVANE_DEFINE_CLASS(AsgValue) {
    static const auto d = py::complex_enum<AsgValue>(
                              "AsgValue",
                              {"Integer", "Short", "Byte", "Real", "Bool", "String", "Position", "Alarm", "Program"})
                              .build();
    return d;
}

// ---- position ----

CORVANE_DEFINE_CLASS(PositionData) {
    static const auto d = py::plain<PositionData>("PositionData")
                              .field<"cartesian", &PositionData::cartesian>()
                              .field<"joint", &PositionData::joint>()
                              .field<"frame", &PositionData::frame>()
                              .str<&record_str<PositionData>>()
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(CartesianData) {
    static const auto d = py::plain<CartesianData>("CartesianData")
                              .field<"x", &CartesianData::x>()
                              .field<"y", &CartesianData::y>()
                              .field<"z", &CartesianData::z>()
                              .field<"w", &CartesianData::w>()
                              .field<"p", &CartesianData::p>()
                              .field<"r", &CartesianData::r>()
                              .field<"e1", &CartesianData::e1>()
                              .field<"e2", &CartesianData::e2>()
                              .field<"e3", &CartesianData::e3>()
                              .field<"flip", &CartesianData::flip>()
                              .field<"lr", &CartesianData::lr>()
                              .field<"ud", &CartesianData::ud>()
                              .field<"fb", &CartesianData::fb>()
                              .field<"turn4", &CartesianData::turn4>()
                              .field<"turn5", &CartesianData::turn5>()
                              .field<"turn6", &CartesianData::turn6>()
                              .field<"is_valid", &CartesianData::is_valid>()
                              .str<&record_str<CartesianData>>()
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(JointData) {
    static const auto d = py::plain<JointData>("JointData")
                              .field<"j1", &JointData::j1>()
                              .field<"j2", &JointData::j2>()
                              .field<"j3", &JointData::j3>()
                              .field<"j4", &JointData::j4>()
                              .field<"j5", &JointData::j5>()
                              .field<"j6", &JointData::j6>()
                              .field<"j7", &JointData::j7>()
                              .field<"j8", &JointData::j8>()
                              .field<"j9", &JointData::j9>()
                              .field<"is_valid", &JointData::is_valid>()
                              .str<&record_str<JointData>>()
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(FrameData) {
    static const auto d = py::plain<FrameData>("FrameData")
                              .field<"uf", &FrameData::uf>()
                              .field<"ut", &FrameData::ut>()
                              .field<"reserved", &FrameData::reserved>()
                              .str<&record_str<FrameData>>()
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(FlipState) {
    static const auto d =
        py::simple_enum<FlipState>("FlipState", "", {{"Unflipped", 0}, {"Flipped", 1}}, EnumStr::Yes).build();
    return d;
}

CORVANE_DEFINE_CLASS(FrontBack) {
    static const auto d = py::simple_enum<FrontBack>("FrontBack", "", {{"Back", 0}, {"Front", 1}}, EnumStr::Yes).build();
    return d;
}

CORVANE_DEFINE_CLASS(LeftRight) {
    static const auto d = py::simple_enum<LeftRight>("LeftRight", "", {{"Right", 0}, {"Left", 1}}, EnumStr::Yes).build();
    return d;
}

CORVANE_DEFINE_CLASS(UpDown) {
    static const auto d = py::simple_enum<UpDown>("UpDown", "", {{"Down", 0}, {"Up", 1}}, EnumStr::Yes).build();
    return d;
}

// ---- alarms ----

CORVANE_DEFINE_CLASS(AlarmData) {
    static const auto d = py::plain<AlarmData>("AlarmData")
                              .field_ro<"id", &AlarmData::id>()
                              .field_ro<"number", &AlarmData::number>()
                              .field_ro<"cause_id", &AlarmData::cause_id>()
                              .field_ro<"cause_cnt", &AlarmData::cause_cnt>()
                              .field_ro<"severity", &AlarmData::severity>()
                              .field_ro<"time", &AlarmData::time>()
                              .field_ro<"msg", &AlarmData::msg>()
                              .field_ro<"cause_msg", &AlarmData::cause_msg>()
                              .field_ro<"severity_msg", &AlarmData::severity_msg>()
                              .str<&record_str<AlarmData>>()
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(AlarmSeverity) {
    static const auto d = py::simple_enum<AlarmSeverity>("AlarmSeverity", "",
                                                         {{"None", 128},
                                                          {"Warning", 0},
                                                          {"PauseLocal", 2},
                                                          {"PauseGlobal", 34},
                                                          {"StopLocal", 6},
                                                          {"StopGlobal", 38},
                                                          {"ServoAlarm", 54},
                                                          {"AbortLocal", 11},
                                                          {"AbortGlobal", 43},
                                                          {"ServoAlarm2", 58},
                                                          {"SystemAlarm", 123}},
                                                         EnumStr::Yes)
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(AlarmSource) {
    static const auto d = py::simple_enum<AlarmSource>("AlarmSource",
                                                       "Source log from which to read alarms on the controller.",
                                                       {{"Active", 0},
                                                        {"History", 1},
                                                        {"PasswordLog", 2},
                                                        {"Motion", 3},
                                                        {"Application", 4},
                                                        {"System", 5}},
                                                       EnumStr::Yes)
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(TimeData) {
    static const auto d = py::plain<TimeData>("TimeData")
                              .field_ro<"year", &TimeData::year>()
                              .field_ro<"month", &TimeData::month>()
                              .field_ro<"day", &TimeData::day>()
                              .field_ro<"hour", &TimeData::hour>()
                              .field_ro<"minute", &TimeData::minute>()
                              .field_ro<"second", &TimeData::second>()
                              .str<&record_str<TimeData>>()
                              .build();
    return d;
}

// ---- program status ----

CORVANE_DEFINE_CLASS(ProgramStatus) {
    static const auto d = py::plain<ProgramStatus>("ProgramStatus")
                              .field_ro<"name", &ProgramStatus::name>()
                              .field_ro<"line_number", &ProgramStatus::line_number>()
                              .field_ro<"state", &ProgramStatus::state>()
                              .field_ro<"parent_name", &ProgramStatus::parent_name>()
                              .str<&record_str<ProgramStatus>>()
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(ProgramStatusKind) {
    static const auto d =
        py::simple_enum<ProgramStatusKind>("ProgramStatusKind", "The kind of program task to query status for.",
                                           {{"Default", 0}, {"MacroCaller", 1}, {"ScriptCaller", 2}, {"MacroOrScript", 3}},
                                           EnumStr::Yes)
            .build();
    return d;
}

CORVANE_DEFINE_CLASS(ProgramState) {
    static const auto d =
        py::simple_enum<ProgramState>("ProgramState", "", {{"Aborted", 0}, {"Paused", 1}, {"Running", 2}}, EnumStr::Yes)
            .build();
    return d;
}

// ---- I/O signals ----

CORVANE_DEFINE_CLASS(BoolIoSignal) {
    static const auto d = py::simple_enum<BoolIoSignal>("BoolIoSignal",
                                                        "Boolean I/O signal types available on a controller.",
                                                        {{"DigitalInput", 0},
                                                         {"DigitalOutput", 1},
                                                         {"RobotInput", 2},
                                                         {"RobotOutput", 3},
                                                         {"UopInput", 4},
                                                         {"UopOutput", 5},
                                                         {"SopInput", 6},
                                                         {"SopOutput", 7},
                                                         {"WeldInput", 8},
                                                         {"WeldOutput", 9},
                                                         {"WireStickInput", 10},
                                                         {"WireStickOutput", 11}},
                                                        EnumStr::Yes)
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(IntIoSignal) {
    static const auto d = py::simple_enum<IntIoSignal>(
                              "IntIoSignal", "Integer (group/analog) I/O signal types available on a controller.",
                              {{"GroupInput", 0}, {"GroupOutput", 1}, {"AnalogInput", 2}, {"AnalogOutput", 3}},
                              EnumStr::Yes)
                              .build();
    return d;
}
