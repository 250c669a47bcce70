"""The module's surface: submodules, names in their fixed order, and a quiet import."""
import os
import subprocess
import sys

import pytest

import _corvane_core as core

ROOT = ["hmi", "stmo", "hspo", "rmi", "ThreadConfig", "JointTemplate", "JointFormat", "JointType",
        "LoggingLevel", "config_logging"]

HMI = ["HmiDriver", "_DataPortVariants", "DataPort", "HmiHandle", "AsgInterface", "AsgValue", "PositionData",
       "CartesianData", "JointData", "FrameData", "FlipState", "FrontBack", "LeftRight", "UpDown", "AlarmData",
       "AlarmSeverity", "AlarmSource", "TimeData", "ProgramStatus", "ProgramStatusKind", "ProgramState",
       "BoolIoSignal", "IntIoSignal", "DigitalInput", "DigitalOutput", "RobotInput", "RobotOutput", "UopInput",
       "UopOutput", "SopInput", "SopOutput", "WeldInput", "WeldOutput", "WireStickInput", "WireStickOutput",
       "GroupInput", "GroupOutput", "AnalogInput", "AnalogOutput", "Register", "Command"]

STMO = ["PoseData", "MotionCommandPacket", "IoType", "StatusBitfield", "RobotStatusPacket",
        "CommandPositionResponsePacket", "AxisMotionConstraint", "JointMovementLimit", "JointMovementLimits",
        "StreamMotionDriver"]

HSPO = ["HspoReceiver", "initialize_broker", "destroy_broker", "TcpCartesianPositionPacket", "JointAnglesPacket",
        "VariablesPacket"]

_PACKETS = ["FrcWriteUToolData", "FrcWriteUFrameData", "FrcWritePositionRegister", "FrcWriteDOUT",
            "FrcSetUFrameUTool", "FrcSetOverRide", "FrcReset", "FrcReadUToolData", "FrcReadUFrameData",
            "FrcReadTCPSpeed", "FrcReadPositionRegister", "FrcReadJointAngles", "FrcReadError", "FrcReadDIN",
            "FrcReadCartesianPosition", "FrcPause", "FrcInitialize", "FrcGetUFrameUTool", "FrcGetStatus",
            "FrcContinue", "FrcAbort"]
_INSTRUCTIONS = ["FrcWaitTime", "FrcWaitDIN", "FrcSetUTool", "FrcSetUFrame", "FrcSetPayLoad",
                 "FrcLinearRelativeJRep", "FrcLinearRelative", "FrcLinearMotionJRep", "FrcLinearMotion",
                 "FrcJointRelativeJRep", "FrcJointRelative", "FrcJointMotionJRep", "FrcJointMotion",
                 "FrcCircularRelative", "FrcCircularMotion", "FrcCall"]
RMI = (["RmiDriver", "RmiDriverConfig", "RmiHandle", "RmiHandleQueue"]
       + [n for p in _PACKETS for n in (p, p + "Response")] + ["Command", "CommandResponse"]
       + ["FrcConnect", "FrcConnectResponse", "FrcDisconnect", "FrcDisconnectResponse", "FrcTerminateResponse",
          "FrcSystemFaultResponse", "Communication", "CommunicationResponse"]
       + [n for p in _INSTRUCTIONS for n in (p, p + "Response")] + ["Instruction", "InstructionResponse"]
       + ["OnOff", "ApplicationType", "FrameData", "Configuration", "Position", "JointAngles", "LcbType",
          "PortType", "LocalConditionBlock", "OffsetRegisterNumbers", "TermType", "SpeedType", "SendPacket",
          "ResponsePacket", "SoftwareOptions"])


def test_full_name_lists_have_their_sizes():
    assert (len(ROOT), len(HMI), len(STMO), len(HSPO), len(RMI)) == (10, 41, 10, 6, 105)


@pytest.mark.parametrize("module, expected", [
    (core, ROOT), (core.hmi, HMI), (core.stmo, STMO), (core.hspo, HSPO), (core.rmi, RMI),
])
def test_all_lists_names_in_fixed_order(module, expected):
    # Names arrive subsystem by subsystem, always at their fixed place.
    present = [n for n in expected if n in module.__dict__]
    assert getattr(module, "__all__", []) == present
    for name in present:
        assert getattr(module, name) is not None


def test_root_and_submodules():
    assert core.__doc__ == ""
    for name in ("hmi", "stmo", "hspo", "rmi"):
        sub = getattr(core, name)
        assert sub.__name__ == name
        assert sub.__doc__ is None
        assert name not in sys.modules and f"_corvane_core.{name}" not in sys.modules
    assert not hasattr(core, "__path__")
    from _corvane_core import hmi  # noqa: F401  (attribute import works)
    with pytest.raises(ModuleNotFoundError):
        __import__("_corvane_core.hmi")


def test_classes_belong_to_no_module_but_builtins():
    for module in (core.hmi, core.stmo, core.rmi):
        for name in getattr(module, "__all__", []):
            obj = getattr(module, name)
            if isinstance(obj, type):
                assert obj.__module__ == "builtins"
    for module in (core, core.hmi, core.stmo, core.hspo, core.rmi):
        assert "PalletizingMode" not in module.__dict__ and "NeverPacket" not in module.__dict__


def test_import_is_quiet_and_starts_no_thread(run_fresh):
    rc, out, err = run_fresh("""
        import os, sys, threading
        before = len(os.listdir("/proc/self/task"))
        import _corvane_core
        after = len(os.listdir("/proc/self/task"))
        fds = len(os.listdir("/proc/self/fd"))
        assert after == before, (before, after)
        assert threading.active_count() == 1
        assert sys._is_gil_enabled() is False
    """)
    assert rc == 0, err
    assert out == "" and err == ""


_TIMED_IMPORT = """
import sys, time
t0 = time.perf_counter()
import _corvane_core
elapsed = time.perf_counter() - t0
print(sys._is_gil_enabled(), f"{elapsed * 1000:.2f}")
"""


@pytest.mark.parametrize("flags, env", [
    (["-W", "error"], {}),
    ([], {"PYTHONWARNINGS": "error"}),
])
def test_import_under_warnings_as_errors_keeps_the_gil_off(flags, env):
    # A module that did not declare itself GIL-free would re-enable the GIL with a RuntimeWarning,
    # which warnings-as-errors turns into a failed import. PYTHON_GIL would override the module's
    # declaration, so the child runs without it.
    child_env = {k: v for k, v in os.environ.items() if k not in ("PYTHON_GIL", "PYTHONWARNINGS")}
    child_env.update(env)
    p = subprocess.run([sys.executable, *flags, "-c", _TIMED_IMPORT], capture_output=True, text=True,
                       timeout=60, env=child_env)
    assert p.returncode == 0, p.stderr
    assert p.stderr == ""
    gil, millis = p.stdout.split()
    assert gil == "False"
    # The import time is reported, not judged: a shared or sanitized machine makes any bound a flake.
    print(f"import of _corvane_core took {millis} ms")
