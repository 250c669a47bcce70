// build_module: the submodules, their classes in their fixed order, and the root names.
#include "module.hpp"

#include "bindings/module.hpp"
#include "hmi/asg_py.hpp"
#include "hmi/asg_values_py.hpp"
#include "hmi/py.hpp"
#include "hspo/py.hpp"
#include "joints/joints_py.hpp"
#include "log_py.hpp"
#include "platform/thread_config_py.hpp"
#include "rmi/enums_py.hpp"
#include "stmo/enums_py.hpp"

// Each subsystem's binding header declares its classes; a class appears in the lists below at its
// fixed place once its subsystem exists.

namespace corvane {

namespace {

using py::add_class;
using py::Ref;

void build_hmi(PyObject* hmi) {
    // HmiDriver, _DataPortVariants, DataPort, HmiHandle, AsgInterface, AsgValue, PositionData,
    // CartesianData, JointData, FrameData, FlipState, FrontBack, LeftRight, UpDown, AlarmData,
    // AlarmSeverity, AlarmSource, TimeData, ProgramStatus, ProgramStatusKind, ProgramState,
    // BoolIoSignal, IntIoSignal; then the eighteen DataPort values, kind 0 to 17.
    add_class<hmi::HmiDriver>(hmi);
    add_class<hmi::proto::PortKind>(hmi);   // _DataPortVariants
    add_class<hmi::DataPort>(hmi);
    add_class<hmi::HmiHandle>(hmi);
    add_class<hmi::AsgInterface>(hmi);
    add_class<hmi::AsgValue>(hmi);
    add_class<hmi::PositionData>(hmi);
    add_class<hmi::CartesianData>(hmi);
    add_class<hmi::JointData>(hmi);
    add_class<hmi::FrameData>(hmi);
    add_class<hmi::FlipState>(hmi);
    add_class<hmi::FrontBack>(hmi);
    add_class<hmi::LeftRight>(hmi);
    add_class<hmi::UpDown>(hmi);
    add_class<hmi::AlarmData>(hmi);
    add_class<hmi::AlarmSeverity>(hmi);
    add_class<hmi::AlarmSource>(hmi);
    add_class<hmi::TimeData>(hmi);
    add_class<hmi::ProgramStatus>(hmi);
    add_class<hmi::ProgramStatusKind>(hmi);
    add_class<hmi::ProgramState>(hmi);
    add_class<hmi::BoolIoSignal>(hmi);
    add_class<hmi::IntIoSignal>(hmi);
    hmi::add_data_port_constants(hmi);   // the eighteen DataPort values, kind 0 to 17
}

void build_stmo(PyObject* stmo) {
    // PoseData, MotionCommandPacket
    add_class<stmo::IoType>(stmo);
    // StatusBitfield, RobotStatusPacket, CommandPositionResponsePacket, AxisMotionConstraint,
    // JointMovementLimit, JointMovementLimits, StreamMotionDriver
}

void build_hspo(PyObject* hspo) {
    // HspoReceiver, initialize_broker, destroy_broker, TcpCartesianPositionPacket, JointAnglesPacket,
    // VariablesPacket.
    add_class<hspo::HspoReceiver>(hspo);
    py::add_function(hspo, hspo::initialize_broker_def());
    py::add_function(hspo, hspo::destroy_broker_def());
    add_class<hspo::proto::TcpCartesianPositionPacket>(hspo);
    add_class<hspo::proto::JointAnglesPacket>(hspo);
    add_class<hspo::proto::VariablesPacket>(hspo);
}

void build_rmi(PyObject* rmi) {
    // RmiDriver, RmiDriverConfig, RmiHandle, RmiHandleQueue, the command packets and their responses
    // from FrcWriteUToolData to FrcAbortResponse, Command, CommandResponse, the communication packets,
    // Communication, CommunicationResponse, the instruction packets from FrcWaitTime to
    // FrcCallResponse, Instruction, InstructionResponse
    add_class<rmi::OnOff>(rmi);
    add_class<rmi::ApplicationType>(rmi);
    // FrameData, Configuration, Position
    add_class<joints::JointAngles>(rmi);
    add_class<rmi::LcbType>(rmi);
    add_class<rmi::PortType>(rmi);
    // LocalConditionBlock, OffsetRegisterNumbers
    add_class<rmi::TermType>(rmi);
    add_class<rmi::SpeedType>(rmi);
    // SendPacket, ResponsePacket
    add_class<rmi::SoftwareOptions>(rmi);
}

void build_root(PyObject* root) {
    // ThreadConfig, JointTemplate, JointFormat, JointType, LoggingLevel, config_logging.
    add_class<platform::ThreadConfig>(root);
    add_class<joints::JointTemplate>(root);
    add_class<joints::JointFormat>(root);
    add_class<joints::JointType>(root);
    add_class<log::Level>(root);
    py::add_function(root, config_logging_def());
}

void build_module(PyObject* root) {
    struct Step {
        const char* name;
        void (*fill)(PyObject*);
    };
    static constexpr Step submodules[] = {
        {"hmi", &build_hmi},
        {"stmo", &build_stmo},
        {"hspo", &build_hspo},
        {"rmi", &build_rmi},
    };
    for (const Step& s : submodules) {
        Ref m = py::new_submodule(s.name);
        s.fill(m.get());
        py::add_submodule(root, m.get());
    }
    build_root(root);
}

}  // namespace

int module_exec(PyObject* module) noexcept {
    return py::guarded<int, -1>([&] {
        if (!PyModule_Check(module)) py::throw_downcast_failure(module, "PyModule");
        build_module(module);
        return 0;
    });
}

}  // namespace corvane
