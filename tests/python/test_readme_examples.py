"""Every Python example of the README, run against the fake controller of its interface."""
import ast
import json
import subprocess
import sys

import pytest

from fakes.hspo import TYPE_JOINTS, TYPE_TCP, FakeHspoSender, broker_endpoint
from fakes.snpx import FakeSnpxController
from fakes.stmo import FakeStreamMotionController
from readme_blocks import README, python_blocks

BLOCKS = python_blocks()

# Runs one example in a fresh interpreter (HSPO's broker and the logging set-up are process-wide):
# its free names come from argv, its tracebacks name README lines, and the names it binds are
# printed as {name: type name} on the last line.
_CHILD = r"""
import json, sys
line, code = int(sys.argv[1]), sys.stdin.read()
names = {"__name__": "__readme__", **json.loads(sys.argv[2])}
exec(compile("\n" * (line - 1) + code, sys.argv[3], "exec"), names)
print(json.dumps({k: type(v).__name__ for k, v in names.items() if not k.startswith("__")}))
"""


def run_example(line, code, **free_names):
    p = subprocess.run([sys.executable, "-X", "faulthandler", "-c", _CHILD, str(line), json.dumps(free_names),
                        README], input=code, capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, f"the README example at line {line} failed:\n{p.stderr}"
    *printed, bound = p.stdout.splitlines()
    return printed, json.loads(bound)


def interface_of(code):
    """The submodules of _corvane_core that the example imports."""
    found = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.ImportFrom) and node.module == "_corvane_core":
            found.update(a.name for a in node.names)
    return found & set(RUNNERS)


# ---- one runner per interface: a fake, the example, and what the example says it does ----


def run_hmi(line, code):
    with FakeSnpxController() as fake:
        if not fake.driver_reachable:
            pytest.skip("port 60008 is taken on every loopback address")
        fake.set_variable("R[5]", 2.5)
        fake.set_bits("DigitalInput", 2, [False, True, False])   # DI[3] alone is on
        fake.set_registers(4, [9])   # behind the factory entry, which connect's CLRASG removes
        printed, bound = run_example(line, code, controller=fake.address)
        assert printed == ["2.5", "True", "[1, 0]"]
        assert bound["r5"] == bound["do7"] == "AsgInterface"
        # R[5] in registers 1-2, DO[7] in register 3, as the comments say.
        assert [c for c in fake.commands if c.startswith("SETASG")] == ["SETASG 1 2 R[5] 0", "SETASG 3 1 DO[7] 1"]
        assert fake.get_bits("DigitalOutput", 4, 5) == [False, True, False, True, False]
        assert fake.wait_for_disconnect()
        fake.assert_no_protocol_errors()


def run_rmi(line, code, fake_rmi):
    printed, bound = run_example(line, code, controller=fake_rmi.address)
    assert bound["status"] == "FrcGetStatusResponse"
    assert [n for n in fake_rmi.names() if n is not None] == ["FRC_GetStatus", "FRC_WaitTime", "FRC_Disconnect"]
    fake_rmi.assert_no_protocol_errors()


# The robot of the Stream Motion example: J1 at 10.5 and J5 at -90 degrees, reported three status
# packets behind what was commanded; a set-point further than this from the one before (the first:
# from the reported position) is a protocol error.
STMO_ROBOT = (10.5, 0.0, 0.0, 0.0, -90.0, 0.0, 0.0, 0.0, 0.0)
STMO_STEP_BOUND = 0.25


def run_stmo(line, code):
    # A controller that is ready for commands at 4 ms and follows them, from STMO_ROBOT on.
    with FakeStreamMotionController(period_ms=4.0, lag_cycles=3, step_bound=STMO_STEP_BOUND) as fake:
        if not fake.driver_reachable:
            pytest.skip("port 60015 is taken on every loopback address")
        fake.set_state(ready=True, received=False, joints=STMO_ROBOT)
        run_example(line, code, controller=fake.address)
        kinds = [d.kind for d in fake.received if d.kind != "position_request"]
        motions = fake.commands
        j1 = [m.values[0] for m in motions]
        # From where the robot is, J1 only, forward in small steps; the last marked last.
        assert len(motions) >= 2 and abs(j1[0] - STMO_ROBOT[0]) <= STMO_STEP_BOUND
        assert all(0 < b - a <= STMO_STEP_BOUND for a, b in zip(j1, j1[1:])), j1
        assert all(m.joint_format and m.values[1:] == STMO_ROBOT[1:] for m in motions)
        assert [m.last_command for m in motions] == [False] * (len(motions) - 1) + [True]
        # Every set-point went out; stop() and disconnect() each send a stop, after a status packet
        # reported the last set-point.
        assert kinds == ["start", "version_request"] + ["motion"] * len(motions) + ["stop", "stop"]
        reached = [s.time for s in fake.sent_of("status") if abs(s.joints[0] - j1[-1]) < 1e-4]
        assert reached and reached[0] < fake.received_of("stop")[0].time
        fake.assert_no_protocol_errors()   # no step above the bound


def run_hspo(line, code):
    listen_on = broker_endpoint()
    with FakeHspoSender(listen_on) as sender:
        sender.start_stream([TYPE_JOINTS, TYPE_TCP], rate_hz=500.0)
        printed, bound = run_example(line, code, controller=sender.address, listen_on="%s:%d" % listen_on)
    assert bound["packet"] == "JointAnglesPacket" and printed[0].startswith("JointAnglesPacket { version: 1,")
    clock, _ = map(int, printed[1].split())
    assert clock > 0


RUNNERS = {"hmi": run_hmi, "rmi": run_rmi, "stmo": run_stmo, "hspo": run_hspo}


@pytest.mark.parametrize("line, code", BLOCKS, ids=[f"README.md:{line}" for line, _ in BLOCKS])
def test_readme_example_does_what_it_says(line, code, request):
    interfaces = interface_of(code)
    assert len(interfaces) == 1, f"the README example at line {line} has no runner here (it imports {interfaces})"
    (name,) = interfaces
    if name == "rmi":
        return run_rmi(line, code, request.getfixturevalue("fake_rmi"))
    RUNNERS[name](line, code)


def test_every_interface_has_an_example():
    assert {name for _, code in BLOCKS for name in interface_of(code)} == set(RUNNERS)
