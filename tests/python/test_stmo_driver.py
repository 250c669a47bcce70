"""StreamMotionDriver end to end against the fake Stream Motion controller on loopback."""
import collections
import ipaddress
import math
import os
import re
import socket
import struct
import threading
import time

import pytest

import _corvane_core as core
from _corvane_core import stmo
from fakes.stmo import FakeStreamMotionController, build_status, status_byte
from helpers import runner_count, runner_sleeps_in_poll, wait_until
from readme_blocks import python_blocks

JointFormat, JointTemplate = core.JointFormat, core.JointTemplate
TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def pose_command(x, last=False):
    cmd = stmo.MotionCommandPacket.from_pose(stmo.PoseData(float(x), 0, 0, 0, 0, 0))
    cmd.set_last_command(last)
    return cmd


def send_burst_read(fake, n):
    """Sends n status packets at once, of which the newest is answered (with a hold), and returns its
    seq once the driver has read all of them and queued their states."""
    fake.send_status(n - 1)
    fake.set_bits(ready=True, received=True)
    fake.send_status(1)
    last = fake.info()["next_seq"] - 1
    assert wait_until(lambda: any(c.seq == last for c in fake.commands), 30.0, interval=0.01)
    # The answer goes out before the packet is queued: done with it, the runner waits for more.
    assert wait_until(lambda: runner_sleeps_in_poll("corvane-stmo-runner"), 30.0, interval=0.01)
    return last


def runner_threads():
    return runner_count("corvane-stmo-runner")


def udp_fds():
    inodes = set()
    with open("/proc/self/net/udp") as f4, open("/proc/self/net/udp6") as f6:
        for line in list(f4)[1:] + list(f6)[1:]:
            inodes.add(line.split()[9])
    n = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in inodes:
            n += 1
    return n


@pytest.fixture
def sdriver(sfake):
    """A driver connected to `sfake` and started; the fake must have seen only correct packets."""
    d = stmo.StreamMotionDriver(sfake.address)
    d.connect()
    d.start(0.2)
    yield d
    d.disconnect()
    sfake.assert_no_protocol_errors()


def motions(fake):
    return [d for d in fake.received if d.kind == "motion"]


# ---- connect, start, versions -----------------------------------------------------------------


def test_start_detects_the_version_and_always_takes_its_time(sfake):
    d = stmo.StreamMotionDriver(ipaddress.ip_address(sfake.address))
    assert str(d) == f"StreamMotionDriver(remote_addr: {sfake.address}, connected: false)"
    d.connect()
    assert d.is_connected() and not d.is_started()
    assert str(d).endswith("connected: true)")
    t0 = time.monotonic()
    d.start(0.5)
    started = time.monotonic()
    assert started - t0 >= 0.5
    assert d.is_started()
    assert d.get_remote_addr() == sfake.address
    # Status packets that arrived during start (about 125 at 4 ms) never reach the buffers; only
    # those sent since it returned may, however late this thread gets here on a loaded machine.
    states = d.pull_states()
    assert len(states) <= (time.monotonic() - started) / 0.004 + 5
    d.stop()
    assert d.is_started()
    d.disconnect()
    assert not d.is_connected() and not d.is_started()
    sfake.assert_no_protocol_errors()


def test_start_without_a_version_reply_times_out_and_packets_keep_version_0(sfake):
    sfake.configure(answer_version=False)
    d = stmo.StreamMotionDriver(sfake.address)
    d.connect()
    t0 = time.monotonic()
    with pytest.raises(TimeoutError, match="^Timeout$"):
        d.start(0.3)
    assert time.monotonic() - t0 >= 0.3
    assert not d.is_started()
    with pytest.raises(Exception, match="^StreamMotionError: Not started$"):
        d.command_motion(pose_command(1))
    d.stop()
    assert sfake.wait_for("stop")
    d.disconnect()
    got = [(x.kind, x.version) for x in sfake.received]
    assert got[:2] == [("start", 3), ("version_request", 3)]
    assert all(v == 0 for k, v in got[2:]), got
    assert "position_request" not in [k for k, _ in got]
    sfake.assert_no_protocol_errors()


@pytest.mark.parametrize("version", [1, 2, 3])
def test_headers_carry_version_3_before_the_reply_and_the_controller_version_after(sfake, version):
    sfake.configure(version=version)
    d = stmo.StreamMotionDriver(sfake.address)
    d.connect()
    d.start(0.2)
    sfake.set_bits(ready=True)
    d.command_motion(stmo.MotionCommandPacket.try_from_joints(JointFormat.AbsDeg, JointTemplate.SIX,
                                                              [1, 2, 3, 4, 5, 6]))
    assert sfake.wait_for("motion") and sfake.wait_for("position_request")
    d.disconnect()
    got = sfake.received
    assert [(x.kind, x.version) for x in got[:2]] == [("start", 3), ("version_request", 3)]
    assert {x.version for x in got[2:]} == {version}
    assert [x.double for x in got if x.kind == "motion"] == [version >= 2]
    sfake.assert_no_protocol_errors()


def test_start_and_motion_before_connect_raise_not_connected():
    d = stmo.StreamMotionDriver("127.0.0.9")
    for call in (lambda: d.start(0.01), lambda: d.command_motion(pose_command(1)),
                 lambda: d.command_motion_batch([pose_command(1), pose_command(2)]),
                 lambda: d.fetch_movement_limits()):
        with pytest.raises(Exception, match="^StreamMotionError: Not connected$"):
            call()
    assert d.wait_for_command_position(0) is None
    d.stop(), d.refresh(), d.disconnect()
    assert d.pull_states() == [] and d.pull_command_positions() == []


NEGATIVE = "cannot convert float seconds to Duration: value is negative"
NAN_OR_HUGE = "cannot convert float seconds to Duration: value is either too big or NaN"
# start() reads its time-out in single precision: 2^64 - 2^38 rounds up to 2^64 there, and 1e39 lies
# beyond the float range.
BAD_START_TIMEOUTS = [(-1.0, NEGATIVE), (-1e-10, NEGATIVE), (float("-inf"), NEGATIVE), (-1e39, NEGATIVE),
                      (float("nan"), NAN_OR_HUGE), (float("inf"), NAN_OR_HUGE), (1e30, NAN_OR_HUGE),
                      (2.0 ** 64, NAN_OR_HUGE), (2.0 ** 64 - 2.0 ** 38, NAN_OR_HUGE), (1e39, NAN_OR_HUGE)]


@pytest.mark.parametrize("secs, text", BAD_START_TIMEOUTS)
def test_start_refuses_bad_time_outs_with_value_error_before_anything_else(secs, text):
    d = stmo.StreamMotionDriver("127.0.0.9")   # not connected: the time-out is judged first
    with pytest.raises(ValueError) as info:
        d.start(secs)
    assert type(info.value) is ValueError and str(info.value) == text


def test_a_refused_time_out_leaves_the_driver_working(sfake):
    d = stmo.StreamMotionDriver(sfake.address)
    d.connect()
    for secs, text in BAD_START_TIMEOUTS:
        with pytest.raises(ValueError, match=f"^{text}$"):
            d.start(secs)
    assert d.is_connected() and not d.is_started()
    assert [x.kind for x in sfake.received] == []   # nothing was sent for them
    d.start(0.2)
    assert d.is_started()
    assert sfake.wait_until(lambda: len(d.pull_states()) > 0)
    d.disconnect()
    sfake.assert_no_protocol_errors()


def test_argument_errors_come_first():
    d = stmo.StreamMotionDriver("127.0.0.9")
    with pytest.raises(TypeError):
        d.command_motion_batch("abc")
    with pytest.raises(TypeError):
        d.command_motion(1)
    with pytest.raises(OverflowError):
        d.fetch_movement_limits(256)
    with pytest.raises(OverflowError):
        d.wait_for_command_position(-1)
    with pytest.raises(ValueError):
        stmo.StreamMotionDriver("not an address")


# ---- set-points -------------------------------------------------------------------------------


def test_each_set_point_answers_one_ready_status_with_that_status_seq(sfake, sdriver):
    sfake.configure(period_ms=None)
    cmd = pose_command(5)
    d = sdriver
    d.command_motion(cmd)
    sfake.set_bits(ready=False)
    sfake.send_status(3)          # not ready: no answer
    time.sleep(0.05)
    assert motions(sfake) == []
    sfake.set_bits(ready=True)
    sfake.send_status(1, fields={"seq": 4242})
    assert sfake.wait_for("motion")
    (m,) = motions(sfake)
    assert m.seq == 4242   # the queued command carried seq 0
    assert m.values[0] == 5.0


def test_a_batch_leaves_in_list_order_before_a_later_single(sfake, sdriver):
    sfake.configure(period_ms=None)
    sfake.set_bits(ready=True)
    batch = [pose_command(1), pose_command(2), pose_command(3)]
    sdriver.command_motion_batch(batch)
    sdriver.command_motion(pose_command(4, last=True))
    batch[0].set_last_command(True)   # changing the object afterwards changes nothing queued
    sdriver.command_motion_batch([])
    # One status at a time, each answered before the next, so a slow runner cannot meet two at once.
    for n in range(1, 5):
        sfake.send_status(1)
        assert sfake.wait_for("motion", n)
    for _ in range(2):                # after the last command nothing more leaves
        sfake.send_status(1)
        time.sleep(0.02)
    got = motions(sfake)
    assert [m.values[0] for m in got] == [1.0, 2.0, 3.0, 4.0]
    assert [m.last_command for m in got] == [0, 0, 0, 1]


@pytest.mark.parametrize("last", [False, True])
def test_hold_commands_answer_an_empty_queue_and_warn_unless_the_last_was_last(run_fresh, last):
    code = f"""
    import sys, time
    sys.path.insert(0, {TESTS_DIR!r})
    import _corvane_core as core
    from _corvane_core import stmo
    from fakes.stmo import FakeStreamMotionController
    core.config_logging(core.LoggingLevel.Warn)
    with FakeStreamMotionController(period_ms=None) as f:
        f.set_state(ready=True, received=False, joints=[1.5, 2, 3, 4, 5, 6, 7, 8, 9])
        d = stmo.StreamMotionDriver(f.address)
        d.connect(); d.start(0.2)
        cmd = stmo.MotionCommandPacket.from_pose(stmo.PoseData(1, 0, 0, 0, 0, 0))
        cmd.set_last_command({last})
        d.command_motion(cmd)
        f.send_status(1)
        f.wait_for("motion")
        f.send_status(1)              # command-received clear: nothing is sent
        time.sleep(0.05)
        f.set_bits(received=True)
        f.send_status(1, fields={{"seq": 77}})
        f.send_status(1, fields={{"seq": 78}})
        f.wait_for("motion", 3)
        time.sleep(0.05)
        d.disconnect()
        for m in f.received_of("motion"):
            print("MOTION", m.seq, m.fields["joint_format"], m.values[:2], m.fields["reserved"], int(m.last_command))
        f.assert_no_protocol_errors()
    """
    rc, out, err = run_fresh(code, env={"NO_COLOR": "1"})
    assert rc == 0, err
    lines = [line for line in out.splitlines() if line.startswith("MOTION")]
    assert lines[0] == f"MOTION 1 0 (1.0, 0.0) (65535,) {int(last)}", out
    # The holds: that status's seq, the set-point's pose style and values (not the reported joints),
    # not last.
    assert lines[1:] == ["MOTION 77 0 (1.0, 0.0) (65535,) 0",
                         "MOTION 78 0 (1.0, 0.0) (65535,) 0"], out
    warn = "Motion command queue empty, last command was not marked last. Sending hold command."
    assert out.count(warn) == (0 if last else 2), out


# ---- holds while a stream runs dry -------------------------------------------------------------

STEP = 0.4   # degrees (or mm) per 8 ms status cycle: 50 deg/s
ROBOT_JOINTS = (10.0, 0.0, 0.0, 0.0, -90.0, 0.0)
ROBOT_POSE = (10.0, 0.0, 300.0, 180.0, 0.0, 0.0)


def set_point(style, value, last=False):
    """A set-point with J1 (joint style, ControllerDeg) or x (Cartesian) at `value`, the rest where the robot is."""
    if style == "joint":
        cmd = stmo.MotionCommandPacket.try_from_joints(JointFormat.ControllerDeg, JointTemplate.SIX,
                                                       [value, *ROBOT_JOINTS[1:]])
    else:
        cmd = stmo.MotionCommandPacket.from_pose(stmo.PoseData(value, *ROBOT_POSE[1:]))
    cmd.set_last_command(last)
    return cmd


def f32(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]


@pytest.fixture
def lagging(sfake):
    """sfake at 8 ms, ready, command-received clear, reporting its position 3 cycles behind the
    commanded one, and flagging a command further than a step (and a bit) from the one before."""
    sfake.configure(period_ms=8.0, lag_cycles=3, step_bound=STEP + 0.05)
    sfake.set_state(ready=True, received=False, joints=ROBOT_JOINTS, pose=ROBOT_POSE)
    return sfake


@pytest.fixture
def ldriver(lagging):
    d = stmo.StreamMotionDriver(lagging.address)
    d.connect()
    d.start(0.2)
    yield d
    d.disconnect()


def stream_in_runs(driver, fake, style, runs, size=10):
    """Queues `runs` runs of `size` set-points STEP apart from the robot's position on, the last one
    marked last, and after each waits until the queue ran dry and three holds went out. The
    command-received bit is set once the first set-point is in (so the stream opens with it).
    Returns the first value of each set-point as the wire carries it."""
    sent = []
    for r in range(runs):
        values = [ROBOT_JOINTS[0] + STEP * (len(sent) + i + 1) for i in range(size)]
        driver.command_motion_batch([set_point(style, v, last=r == runs - 1 and i == size - 1)
                                     for i, v in enumerate(values)])
        sent += [v if style == "joint" else f32(v) for v in values]
        if r == 0:
            assert fake.wait_until(lambda: len(fake.commands) >= 1)
            fake.set_bits(received=True)
        assert fake.wait_until(lambda: sum(c.values[0] == sent[-1] for c in fake.commands) >= 4), fake.commands
    return sent


@pytest.mark.parametrize("style, type_code", [("joint", 5), ("pose", 1)])
def test_holds_repeat_the_last_set_point_when_a_stream_runs_dry(lagging, ldriver, style, type_code):
    sent = stream_in_runs(ldriver, lagging, style, runs=4)
    commands = lagging.commands
    nxt, before, holds_between = 0, None, 0
    for c in commands:
        # One data style and one packet type from the first packet to the last.
        assert (c.type_code, c.joint_format) == (type_code, style == "joint"), c.fields
        if nxt < len(sent) and c.values[0] == sent[nxt]:
            assert c.last_command == (nxt == len(sent) - 1)
            nxt, before = nxt + 1, c.values
            continue
        # A hold: the last set-point again, all nine values, not marked last; never the lagging
        # reported position, which lies three steps back.
        assert before is not None and c.values == before and not c.last_command, (c.fields, before)
        holds_between += nxt < len(sent)
    assert nxt == len(sent)
    assert holds_between >= 3 * 3
    lagging.assert_no_protocol_errors()   # no step above the bound, no style switch


def test_a_hold_before_the_first_set_point_is_the_reported_joint_position(lagging, ldriver):
    lagging.set_bits(received=True)
    assert lagging.wait_until(lambda: len(lagging.commands) >= 3)
    for c in lagging.commands:
        assert (c.type_code, c.joint_format, c.last_command) == (5, True, False)
        assert c.values == ROBOT_JOINTS + (0.0,) * 3
    lagging.assert_no_protocol_errors()


def test_after_stop_and_start_the_first_hold_is_the_reported_position_again(lagging, ldriver):
    sent = stream_in_runs(ldriver, lagging, "pose", runs=1)
    ldriver.stop()
    assert lagging.wait_for("stop")
    moved = (-20.0, 5.0, 0.0, 0.0, -90.0, 0.0)
    lagging.set_state(joints=moved)                   # the robot was moved between the streams
    ldriver.start(0.2)
    restart = lagging.received_of("start")[1].time

    def second_stream():
        return [c for c in lagging.commands if c.time > restart]
    assert lagging.wait_until(lambda: len(second_stream()) >= 3)
    first = [c for c in lagging.commands if c.time < restart]
    assert first[-1].values[0] == sent[-1] and not first[-1].joint_format   # held its last set-point
    for c in second_stream():
        assert (c.type_code, c.joint_format) == (5, True)
        assert c.values == moved + (0.0,) * 3
    lagging.assert_no_protocol_errors()


def test_set_points_queued_before_stop_are_dropped_and_never_follow_the_next_start(sfake, sdriver):
    sfake.configure(period_ms=None)
    sdriver.command_motion_batch([pose_command(1), pose_command(2)])
    sdriver.stop()
    assert sfake.wait_for("stop")
    sdriver.start(0.2)
    sfake.set_bits(ready=True)
    sfake.send_status(3)
    time.sleep(0.1)
    assert motions(sfake) == []


# ---- restarts, duplicated status packets, refused set-points ----------------------------------

README_ROBOT = (5.0, 0.0, 0.0, 0.0, -90.0, 0.0)
MOVED_ROBOT = (30.0, 0.0, 0.0, 0.0, -90.0, 0.0)
README_STEP_BOUND = 0.25   # the example steps 0.2 degree; a command further from the one before is an error
DEG, SIX = JointFormat.AbsDeg, JointTemplate.SIX


def readme_stream_steps():
    """The README's Stream Motion example without its own connect and start and from its stop on:
    the code that reads where the robot is and streams from there, given a started `driver`."""
    (code,) = [c for _, c in python_blocks() if "stmo.StreamMotionDriver(controller)" in c]
    lines = code.splitlines()
    made = next(i for i, line in enumerate(lines) if line.startswith("driver = stmo.StreamMotionDriver("))
    started = next(i for i, line in enumerate(lines) if line.startswith("driver.start("))
    stopped = next(i for i, line in enumerate(lines) if line.startswith("driver.stop()"))
    assert made < started < stopped
    return "\n".join(lines[:made] + lines[started + 1:stopped])


class PullRecorder:
    """A driver as the README example sees it, keeping what each pull_states() gave."""

    def __init__(self, driver):
        self.driver, self.pulls = driver, []

    def pull_states(self):
        states = self.driver.pull_states()
        self.pulls.append(states)
        return states

    def __getattr__(self, name):
        return getattr(self.driver, name)


def stream_as_the_readme_does(driver):
    """Runs the README example's steps on `driver`; returns the pulls they made."""
    recorder = PullRecorder(driver)
    exec(readme_stream_steps(), {"driver": recorder, "__name__": "__readme__"})
    return recorder.pulls


@pytest.fixture
def robot(sfake):
    """sfake as the README example's robot: 4 ms, ready, command received (so holds go out), reporting
    its position 3 cycles late, and flagging a command further than the bound from the one before."""
    sfake.configure(period_ms=4.0, lag_cycles=3, step_bound=README_STEP_BOUND)
    sfake.set_state(ready=True, received=True, joints=README_ROBOT)
    return sfake


def j1_runs(commands):
    """The J1 values of the commands with the repeats (holds) folded."""
    out = []
    for c in commands:
        if not out or c.values[0] != out[-1]:
            out.append(c.values[0])
    return out


def test_a_restart_streams_from_where_the_robot_is_now(robot):
    d = stmo.StreamMotionDriver(robot.address)
    d.connect()
    d.start(0.2)
    stream_as_the_readme_does(d)
    sent = len(robot.sent_of("status"))
    assert robot.wait_until(lambda: len(robot.sent_of("status")) >= sent + 60)   # left unpulled
    d.stop()                                   # which takes them into the driver's buffer
    assert robot.wait_for("stop")
    robot.set_state(joints=MOVED_ROBOT)        # another program moved the robot
    d.start(0.2)
    restart = robot.received_of("start")[1].time
    pulls = stream_as_the_readme_does(d)
    positions = [p.joints(DEG, SIX)[0] for p in d.pull_command_positions()]   # none left from the first run
    d.stop()
    d.disconnect()
    assert positions and min(positions) >= MOVED_ROBOT[0], positions

    # The pulls up to the first with packets, whose newest the example takes for "here": all of them
    # report the robot where it is now.
    first = next(i for i, p in enumerate(pulls) if p)
    reported = [s.joints(DEG, SIX)[0] for p in pulls[:first + 1] for s in p]
    assert reported and set(reported) == {MOVED_ROBOT[0]}, reported
    # The new run holds there until its first set-point, then steps on from there.
    second = [c for c in robot.commands if c.time > restart]
    assert second[0].values == MOVED_ROBOT + (0.0,) * 3 and second[0].joint_format
    assert j1_runs(second) == [MOVED_ROBOT[0] + 0.2 * i for i in range(51)]
    robot.assert_no_protocol_errors()          # no step above the bound, one answer per status


@pytest.mark.parametrize("when, k, copies", [
    ("first after start", 1, 2),
    ("while streaming", 1, 2),
    ("while streaming", 1, 4),
    ("while streaming", 10, 2),
])
def test_a_duplicated_status_packet_is_answered_once(robot, when, k, copies):
    d = stmo.StreamMotionDriver(robot.address)
    d.connect()
    if when == "first after start":
        robot.inject("status", k, copies=copies)
    d.start(0.2)
    points = [stmo.MotionCommandPacket.try_from_joints(DEG, SIX, [README_ROBOT[0] + 0.2 * i, *README_ROBOT[1:]])
              for i in range(1, 51)]
    points[-1].set_last_command(True)
    d.command_motion_batch(points)
    if when == "while streaming":
        robot.inject("status", k, copies=copies)
    last = README_ROBOT[0] + 0.2 * 50
    assert robot.wait_until(lambda: sum(c.values[0] == last for c in robot.commands) >= 5, 10.0)
    d.stop()
    assert robot.wait_for("stop")
    d.disconnect()

    per_seq = collections.Counter(s.seq for s in robot.sent_of("status"))
    duplicated = [seq for seq, n in per_seq.items() if n > 1]
    assert len(duplicated) == k and all(per_seq[seq] == copies for seq in duplicated), per_seq
    answers = collections.Counter(c.seq for c in robot.commands)
    assert set(answers.values()) == {1}, [seq for seq, n in answers.items() if n > 1]
    assert set(duplicated) <= set(answers)
    # Every set-point once, in order, after the holds at the reported position; the last marked.
    assert j1_runs(robot.commands) == [README_ROBOT[0] + 0.2 * i for i in range(51)]
    assert sum(c.values[0] != README_ROBOT[0] and c.values[0] != last for c in robot.commands) == 49
    assert [c.values[0] for c in robot.commands if c.last_command] == [last]
    robot.assert_no_protocol_errors()


@pytest.mark.parametrize("backs", [(1,), (5, 4, 3, 2, 1), (20,), None],
                         ids=["one back", "several back", "20 back", "counting anew 50000 back"])
def test_only_a_newer_status_packet_is_answered_and_pulled(robot, backs):
    """Status datagrams sent again after newer ones (`backs` of them, each that many back from the
    newest, a dozen times while 40 set-points stream) take nothing and are not pulled; a
    controller whose count starts again 50,000 back (None) is answered and pulled on."""
    d = stmo.StreamMotionDriver(robot.address)
    d.connect()
    d.start(0.2)
    points = [stmo.MotionCommandPacket.try_from_joints(DEG, SIX, [README_ROBOT[0] + 0.2 * i, *README_ROBOT[1:]])
              for i in range(1, 41)]
    points[-1].set_last_command(True)
    last = README_ROBOT[0] + 0.2 * 40
    d.command_motion_batch(points)
    states = []
    times = 1 if backs is None else 12
    done = 0
    deadline = time.monotonic() + 10.0
    # Pulled every 20 ms, well within the 50 states the driver keeps, until the last set-point is out.
    while time.monotonic() < deadline:
        time.sleep(0.02)
        if done < times:                       # while the set-points go out, one per 4 ms status
            if backs is None:
                robot.configure(next_seq=(robot.info()["next_seq"] - 50_000) % 2 ** 32)
            else:
                robot.resend_status(*backs)
            done += 1
        states += d.pull_states()
        if done == times and any(c.values[0] == last for c in robot.commands):
            break
    d.stop()
    assert robot.wait_for("stop")
    d.disconnect()

    def not_newer(seqs):   # steps to a number not newer, in serial order (the anew count wraps)
        return sum(not 0 < (b - a) % 2 ** 32 < 2 ** 31 for a, b in zip(seqs, seqs[1:]))

    turns_back = 1 if backs is None else 0
    answered = [c.seq for c in robot.commands]
    assert len(set(answered)) == len(answered), collections.Counter(answered).most_common(3)
    assert not_newer(answered) == turns_back, answered
    assert j1_runs(robot.commands) == [README_ROBOT[0] + 0.2 * i for i in range(41)]
    pulled = [s.seq for s in states]
    assert len(pulled) > 40 and not_newer(pulled) == turns_back, pulled
    assert robot.info()["resent"] == (0 if backs is None else times * len(backs))
    robot.assert_no_protocol_errors()


def test_stale_means_at_most_1000_behind_in_serial_order_and_is_logged_at_debug(run_fresh):
    # 2^32-1, then 0 (newer across the wrap), 2^32-1 (one back), 0 again, 1000 back of 0, 1001 back
    # (a count anew), one newer than that.
    seqs = [4294967295, 0, 4294967295, 0, 4294966296, 4294966295, 4294966296]
    code = f"""
    import sys, time
    sys.path.insert(0, {TESTS_DIR!r})
    import _corvane_core as core
    from _corvane_core import stmo
    from fakes.stmo import FakeStreamMotionController
    core.config_logging(core.LoggingLevel.Debug)
    sys.path.insert(0, {os.path.join(TESTS_DIR, "python")!r})
    from helpers import runner_sleeps_in_poll, wait_until
    with FakeStreamMotionController(period_ms=None) as f:
        f.set_state(ready=True, received=True)
        d = stmo.StreamMotionDriver(f.address)
        d.connect(); d.start(0.2)
        for seq in {seqs!r}:
            f.send_status(1, fields={{"seq": seq}})
            time.sleep(0.02)
        # Every packet handled (the runner waits for more), and the four answers in.
        assert wait_until(lambda: runner_sleeps_in_poll("corvane-stmo-runner"), 30.0, interval=0.01)
        assert f.wait_for("motion", 4, timeout=30.0)
        print("ANSWERED", [m.seq for m in f.received_of("motion")])
        print("PULLED", [s.seq for s in d.pull_states()])
        d.disconnect()
        f.assert_no_protocol_errors()
    """
    rc, out, err = run_fresh(code, env={"NO_COLOR": "1", "CORVANE_LOG": "corvane::stmo::driver=debug"})
    assert rc == 0, err
    answered = [4294967295, 0, 4294966295, 4294966296]
    assert f"ANSWERED {answered}" in out and f"PULLED {answered}" in out, out
    stale = re.findall(r"DEBUG .*corvane::stmo::driver: Stale status packet not answered (.*)", out)
    assert stale == ["seq=4294967295 last_answered=0", "seq=0 last_answered=0", "seq=4294966296 last_answered=0"], out


def test_a_controller_that_numbers_anew_after_a_restart_is_answered(sfake, sdriver):
    sfake.configure(period_ms=None)
    sfake.set_bits(ready=True, received=True)
    sfake.send_status(1)
    assert sfake.wait_for("motion")
    answered = motions(sfake)[-1].seq
    sdriver.stop()
    assert sfake.wait_for("stop")
    sfake.configure(next_seq=answered)         # the new stream's first status carries that number again
    sdriver.start(0.2)
    sfake.send_status(1)
    assert sfake.wait_for("motion", 2)
    assert [m.seq for m in motions(sfake)] == [answered, answered]
    pulled = []
    assert wait_until(lambda: pulled.extend(sdriver.pull_states()) or pulled, 10.0)
    assert [s.seq for s in pulled] == [answered]   # and pulled, as the first of the new stream


# Status packets that get no answer, with duplicates and ones 1 to 3 behind: each number is pulled
# once, oldest first. 4001 after 5001 is 1,000 behind, 4000 is 1,001 behind (a count anew).
UNANSWERED_STATUSES = [
    ("not ready", dict(ready=False, received=True),
     [300, 301, 301, 300, 302, 299, 303, 303, 300, 304], [300, 301, 302, 303, 304]),
    ("nothing to send", dict(ready=True, received=False),
     [300, 301, 301, 300, 302, 299, 303, 303, 300, 304], [300, 301, 302, 303, 304]),
    ("not ready, across the wrap", dict(ready=False, received=False),
     [4294967294, 4294967295, 4294967295, 4294967294, 0, 4294967293, 1], [4294967294, 4294967295, 0, 1]),
    ("nothing to send, counting anew", dict(ready=True, received=False),
     [5000, 5001, 4001, 5001, 4000, 4000, 3998, 4001], [5000, 5001, 4000, 4001]),
]


@pytest.mark.parametrize("bits, seqs, pulled", [row[1:] for row in UNANSWERED_STATUSES],
                         ids=[row[0] for row in UNANSWERED_STATUSES])
def test_unanswered_status_packets_are_pulled_only_when_newer(sfake, bits, seqs, pulled):
    sfake.configure(period_ms=None)
    sfake.set_bits(**bits)
    d = stmo.StreamMotionDriver(sfake.address)
    d.connect()
    d.start(0.2)
    for seq in seqs:
        sfake.send_status(1, fields={"seq": seq})
    got = []

    def last_sent_pulled():   # loopback keeps the order: every one before it was handled too
        got.extend(s.seq for s in d.pull_states())
        return got[-1:] == [seqs[-1]]

    assert wait_until(last_sent_pulled, 10.0), got
    d.disconnect()
    assert got == pulled
    assert motions(sfake) == []
    sfake.assert_no_protocol_errors()


def test_a_refused_set_point_queues_nothing(sfake, sdriver):
    sfake.configure(period_ms=None)
    sfake.set_bits(ready=True)
    with pytest.raises(Exception, match="^StreamMotionError: Set-point value is not finite: nan$"):
        sdriver.command_motion_batch([pose_command(1), stmo.MotionCommandPacket.from_pose(
            stmo.PoseData(math.nan, 0, 0, 0, 0, 0))])
    sfake.send_status(3)
    sdriver.command_motion(pose_command(2))
    sfake.send_status(1)
    assert sfake.wait_for("motion")
    time.sleep(0.05)
    assert [m.values[0] for m in motions(sfake)] == [2.0]


# ---- command positions ------------------------------------------------------------------------


def test_command_position_requests_are_128_ms_apart_and_the_replies_reach_the_buffer(sfake, sdriver):
    before = len(sfake.received_of("position_request"))
    sfake.set_state(joints=[10, 20, 30, 40, 50, 60])
    # Eight more, so that the replies to the newest carry the new joints.
    assert sfake.wait_until(lambda: len(sfake.received_of("position_request")) >= before + 8, 30.0, poll_s=0.1)
    times = [x.time for x in sfake.received_of("position_request")]
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert min(gaps) >= 0.125, gaps
    # A loaded machine wakes the runner late now and then; a period twice as long shows all the same.
    assert sorted(gaps)[len(gaps) // 2] < 0.25, gaps
    p = sdriver.wait_for_command_position(500)
    assert p is not None
    rest = sdriver.pull_command_positions()
    assert len(rest) <= 10
    # The oldest reply may answer a request sent before set_state took effect (a slow start of the
    # driver); the newest is after it.
    newest = (rest or [p])[-1]
    assert newest.joints(JointFormat.ControllerDeg, JointTemplate.SIX)[:2] == [10.0, 20.0]


def test_requests_stop_when_no_datagram_arrives(sfake, sdriver):
    sfake.set_silent(True)
    # What came before the silence handled: the runner waits for more, whatever it sent has arrived.
    assert wait_until(lambda: runner_sleeps_in_poll("corvane-stmo-runner"), 30.0, interval=0.01)
    n = len(sfake.received_of("position_request"))
    time.sleep(0.4)
    assert len(sfake.received_of("position_request")) == n


def test_wait_for_command_position_zero_returns_none_even_with_one_buffered(sfake, sdriver):
    assert sdriver.wait_for_command_position(300) is not None
    time.sleep(0.3)
    sdriver.refresh()
    assert sdriver.wait_for_command_position(0) is None
    assert sdriver.wait_for_command_position(1) is not None


# ---- buffers ----------------------------------------------------------------------------------


def test_sixty_statuses_leave_the_fifty_newest(sfake, sdriver):
    sfake.configure(period_ms=None)
    sdriver.pull_states()
    send_burst_read(sfake, 60)
    got = sdriver.pull_states()
    assert len(got) == 50
    seqs = [s.seq for s in got]
    assert seqs == sorted(seqs) and seqs[-1] - seqs[0] == 49
    assert sdriver.pull_states() == []


def test_an_undrained_driver_stays_flat_in_memory(sfake, sdriver):
    # The event queue keeps only the newest of each kind while nobody drains it.
    # A burst larger than one receive step is read to its end: nothing is left stranded.
    # 200 datagrams: three receive steps and more, within what the socket's buffer holds (256 of
    # these) while the runner waits for a core.
    sfake.configure(period_ms=None)
    last = send_burst_read(sfake, 200)
    got = sdriver.pull_states()
    assert len(got) == 50
    assert got[-1].seq == last


# ---- odd datagrams ----------------------------------------------------------------------------


def test_odd_datagrams_are_logged_and_the_stream_goes_on(run_fresh):
    code = f"""
    import sys, time
    sys.path.insert(0, {TESTS_DIR!r})
    import _corvane_core as core
    from _corvane_core import stmo
    from fakes.stmo import FakeStreamMotionController, build_status
    core.config_logging(core.LoggingLevel.Warn)
    with FakeStreamMotionController(period_ms=None) as f:
        d = stmo.StreamMotionDriver(f.address)
        d.connect(); d.start(0.2)
        f.send_raw(bytes([0, 0, 0, 9]))
        f.send_raw(build_status(5, 0) + bytes(68))        # 200 bytes
        f.send_raw(b"")
        f.send_raw(bytes(3000))                          # beyond the 2048-byte buffer
        f.send_raw(build_status(6, 0))
        time.sleep(0.3)
        print("SEQS", [s.seq for s in d.pull_states()])
        d.disconnect()
    """
    rc, out, err = run_fresh(code, env={"NO_COLOR": "1"})
    assert rc == 0, err
    assert "Received packet too short: 4 bytes" in out
    assert "Received unknown packet: (4) [00, 00, 00, 09]" in out
    assert "Warning: RobotStatusPacket decoded length 124 does not match data length 192" in out
    assert "Received empty packet" in out
    assert re.search(r"ERROR .*Error receiving packet: Message too long \(os error 90\)", out), out
    assert "SEQS [5, 6]" in out, out


# ---- movement limits --------------------------------------------------------------------------


def test_fetch_movement_limits_asks_27_times_retries_lost_replies_and_ignores_bogus_axes(sfake, sdriver):
    sfake.drop("threshold_reply", 2)
    sfake.inject("threshold_reply", 1, fields={"axis": 12})
    limits = sdriver.fetch_movement_limits(3)
    reqs = sfake.received_of("threshold_request")
    first = [(r.axis, r.table_kind) for r in reqs[:27]]
    assert first == [(a, k) for a in range(1, 10) for k in range(3)]
    assert len(reqs) == 30, len(reqs)     # the three lost in the first pass are asked for again
    assert limits.vmax == 2000
    assert len(limits.joints) == 9
    j = limits.joints[0]
    for kind, c in enumerate((j.velocity, j.acceleration, j.jerk)):
        assert list(c.no_payload) == [1000.0 + 100 * kind + k for k in range(20)]
        assert list(c.max_payload) == [1000.0 + 100 * kind + k + 0.5 for k in range(20)]
    # Cached from now on, whatever extra_axis says.
    n = len(sfake.received_of("threshold_request"))
    assert str(sdriver.fetch_movement_limits(7)) == str(limits)
    assert len(sfake.received_of("threshold_request")) == n


def test_fetch_movement_limits_refuses_too_many_axes_and_unstarted_drivers(sfake):
    d = stmo.StreamMotionDriver(sfake.address)
    d.connect()
    with pytest.raises(Exception, match="^StreamMotionError: Not started$"):
        d.fetch_movement_limits()
    d.start(0.2)
    with pytest.raises(Exception, match="^StreamMotionError: Joint data len is too small: 9$"):
        d.fetch_movement_limits(4)
    d.disconnect()


def test_fetch_movement_limits_gives_up_after_its_deadline(sfake, sdriver):
    sfake.configure(axes=0)   # no request is ever answered
    t0 = time.monotonic()
    with pytest.raises(TimeoutError, match="^Timeout$"):
        sdriver.fetch_movement_limits()
    assert 9.5 <= time.monotonic() - t0 <= 12


# ---- disconnect, cycles, concurrency ----------------------------------------------------------


def test_every_disconnect_while_streaming_sends_exactly_one_stop(sfake):
    d = stmo.StreamMotionDriver(sfake.address)
    sfake.set_bits(ready=True, received=True)
    for i in range(20):
        d.connect()
        d.start(0.05)
        d.command_motion_batch([pose_command(k) for k in range(50)])
        time.sleep(0.01)
        d.disconnect()
        assert sfake.wait_until(lambda: len(sfake.received_of("stop")) >= i + 1, 1.0)
    time.sleep(0.1)
    assert len(sfake.received_of("stop")) == 20
    assert len(sfake.received_of("start")) == 20


def test_connect_disconnect_cycles_leave_no_thread_or_socket(sfake):
    # A joined thread's entry in /proc can outlive the join by a moment, so thread counts are awaited.
    threads0, fds0 = runner_threads(), udp_fds()
    d = stmo.StreamMotionDriver(sfake.address)
    for _ in range(15):
        d.connect()
        d.connect()                 # a running connection is kept
        assert wait_until(lambda: runner_threads() == threads0 + 1, 5.0)
        d.disconnect()
    drivers = [stmo.StreamMotionDriver(sfake.address) for _ in range(3)]
    for x in drivers:
        x.connect()
    del drivers, x
    assert wait_until(lambda: runner_threads() == threads0, 5.0)
    assert udp_fds() == fds0


def test_concurrent_calls_meet_the_borrow_errors(sfake):
    d = stmo.StreamMotionDriver(sfake.address)
    d.connect()
    t = threading.Thread(target=d.start, args=(1.0,))
    t.start()
    time.sleep(0.2)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        d.is_connected()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        d.pull_states()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        d.disconnect()
    t.join(5)
    assert d.is_started()
    d.disconnect()


# ---- addresses and ports ----------------------------------------------------------------------


def test_an_ipv6_controller_connects():
    try:
        f = FakeStreamMotionController("::1", period_ms=4.0)
    except OSError as e:
        pytest.skip(f"no IPv6 loopback: {e}")
    with f:
        d = stmo.StreamMotionDriver(ipaddress.ip_address("::1"))
        d.connect()
        d.start(0.2)
        started = time.monotonic()
        assert d.is_started() and d.get_remote_addr() == "::1"
        # None of the start's own statuses, at most those sent since it returned.
        assert len(d.pull_states()) <= (time.monotonic() - started) / 0.004 + 5
        time.sleep(0.05)
        assert len(d.pull_states()) > 0
        d.disconnect()
        f.assert_no_protocol_errors()


def test_busy_local_ports_are_skipped(sfake):
    taken = []
    try:
        for port in (57000, 57001):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("0.0.0.0", port))
            taken.append(s)
    except OSError:
        pytest.skip("57000/57001 not free here")
    try:
        d = stmo.StreamMotionDriver(sfake.address)
        d.connect()
        d.start(0.1)
        ports = {x.peer[1] for x in sfake.received}
        d.disconnect()
        assert len(ports) == 1 and ports.pop() >= 57002
    finally:
        for s in taken:
            s.close()
