"""RmiDriver end to end against the fake RMI controller: connect, numbering, the window, matching, notices,
line handling, and every way a connection ends."""

from __future__ import annotations

import json
import concurrent.futures
import gc
import os
import re
import threading
import time

import pytest

import _corvane_core as core
from _corvane_core import rmi
from fakes.rmi import CONNECT_REQUEST, FakeRmiController, deep_nesting_line, long_line
from helpers import runner_count, wait_until

DISCONNECTED = "Controller appears to be disconnected"
FAULT = "Rmi system fault or terminate received"


@pytest.fixture
def driver(make_driver):
    d = make_driver()
    d.connect()
    return d


def wait_time():
    return rmi.FrcWaitTime(0.0)


def joints():
    return rmi.JointAngles(core.JointFormat.AbsDeg, core.JointTemplate.SIX, 1, 0, 0, 0, 0, 0)


# The bound of a wait for the driver or the fake to settle.
SETTLE = 3.0


def connect_line(port, major=7, minor=0, error_id=0):
    return (b'{"Communication":"FRC_Connect","ErrorID":%d,"PortNumber":%d,"MajorVersion":%d,"MinorVersion":%d}'
            % (error_id, port, major, minor))


# ---- a new driver and its arguments ----

def test_new_driver_is_idle(make_driver):
    d = make_driver()
    assert (d.is_connected(), d.version()) == (False, None)
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        d.send(rmi.FrcGetStatus())
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        d.disconnect()


@pytest.mark.parametrize("call, text", [
    (lambda: rmi.RmiDriver("127.0.0.1"), "argument 'config'"),
    (lambda: rmi.RmiDriver(rmi.RmiDriverConfig("127.0.0.1")).connect(thread_config=5), "argument 'thread_config'"),
])
def test_argument_errors(call, text):
    with pytest.raises(TypeError, match=text):
        call()


# ---- the connect exchange ----

def test_connect_returns_the_reply_and_opens_the_packet_connection_first(fake_rmi, make_driver):
    fake_rmi.configure(major_version=9, minor_version=3)
    d = make_driver()
    reply = d.connect()
    assert type(reply) is rmi.FrcConnectResponse
    assert (reply.error_id, reply.port_number, reply.major_version, reply.minor_version) == \
        (0, fake_rmi.packet_port, 9, 3)
    assert (d.version(), d.is_connected()) == ((9, 3), True)
    assert fake_rmi.connect_requests() == [CONNECT_REQUEST]
    assert fake_rmi.wait_until(lambda s: s["connect_open"] == 0)
    events = [e["event"] for e in fake_rmi.events()]
    assert events.index("packet-accepted") < events.index("connect-closed")


REFUSED = {
    "two lines": (dict(raw=b"{}\r\n{}\r\n"), RuntimeError,
                  'Rmi packet structure error: Expected single response from FRC_Connect, got: Multiple(["{}", "{}"])'),
    "closed without reply": (dict(action="close"), RuntimeError,
                             "Rmi packet structure error: Expected single response from FRC_Connect, got: None"),
    "not a connect reply": (dict(raw=b'{"x":1}\r\n'), RuntimeError, "SerDe error: "),
    "error id in the table": (dict(error_id=2556930), RuntimeError,
                              "Controller returned error#: Invalid UTool Number. (2556930)"),
    "error id before the version": (dict(error_id=12345, major_version=1), RuntimeError,
                                    "Controller returned error#: Unrecognized Controller Error ID (12345)"),
    "major version too low": (dict(major_version=6), RuntimeError,
                              "Failed to initialize: Robot major version 6 is lower than expected 7"),
    "not UTF-8": (dict(raw=b'{"Communication":"\xff"}\r\n'), UnicodeDecodeError, ""),
    "reset": (dict(action="reset"), OSError, ""),
    "silent": (dict(action="silent"), TimeoutError, "FRC_Connect reply timed out after 500 ms"),
}


@pytest.mark.parametrize("case", sorted(REFUSED))
def test_connect_refusals_leave_the_driver_idle(fake_rmi, make_driver, case):
    reply, error, text = REFUSED[case]
    fake_rmi.set_connect_reply(**reply)
    d = make_driver(timeout_secs=0.5)
    with pytest.raises(error) as info:
        d.connect()
    assert str(info.value).startswith(text)
    assert (d.is_connected(), d.version()) == (False, None)
    fake_rmi.set_connect_reply()
    d.connect()
    assert d.send(wait_time()).wait_timeout(2.0).sequence_id == 1


def test_time_out_that_rounds_to_zero_is_refused_before_connecting(fake_rmi, make_driver):
    d = make_driver(timeout_secs=1e-10)
    with pytest.raises(OSError, match="^cannot set a 0 duration timeout$"):
        d.connect()
    assert fake_rmi.stats()["connect_accepted"] == 0 and not d.is_connected()


def test_packet_port_that_never_accepts_times_out(fake_rmi, make_driver):
    fake_rmi.set_connect_reply(port=fake_rmi.black_hole_port())
    d = make_driver(timeout_secs=0.3)
    t0 = time.monotonic()
    with pytest.raises(TimeoutError):
        d.connect()
    assert time.monotonic() - t0 < 5.0
    assert not d.is_connected()


@pytest.mark.parametrize("reply, expected, version", [
    (dict(split=[9, 20], gap_ms=40), 7, (7, 0)),
    (dict(major_version=263), 0, (7, 0)),
    (dict(major_version=1), 0, (1, 0)),
])
def test_connect_accepts(fake_rmi, make_driver, reply, expected, version):
    fake_rmi.set_connect_reply(**reply)
    d = make_driver(expected_major_version=expected)
    d.connect()
    assert d.version() == version and d.is_connected()


def test_connect_reply_without_line_end(fake_rmi, make_driver):
    fake_rmi.set_connect_reply(raw=connect_line(fake_rmi.packet_port, 8, 2))
    d = make_driver()
    assert d.connect().major_version == 8 and d.version() == (8, 2)


def runner_threads():
    return runner_count("corvane-rmi-runner")


def test_runner_thread_lives_from_connect_to_disconnect(make_driver):
    d = make_driver()
    before = runner_threads()
    d.connect(thread_config=core.ThreadConfig())
    assert runner_threads() == before + 1
    d.disconnect()
    assert wait_until(lambda: runner_threads() == before, SETTLE)


def test_connect_twice_keeps_the_first_connection(driver):
    with pytest.raises(RuntimeError, match="^Rmi packet structure error: Driver already started$"):
        driver.connect()
    assert driver.send(rmi.FrcGetStatus()).wait_timeout(2.0).servo_ready == 1


def test_connect_holds_the_driver_exclusively(fake_rmi, make_driver):
    fake_rmi.set_connect_reply("silent")
    d = make_driver(timeout_secs=1.0)
    errors = []
    t = threading.Thread(target=lambda: errors.append(pytest.raises(TimeoutError, d.connect)))
    t.start()
    try:
        assert fake_rmi.wait_until(lambda s: s["connect_requests"] >= 1)
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            d.is_connected()
    finally:
        t.join(5.0)
    assert not t.is_alive() and len(errors) == 1


# ---- numbering ----

def test_instructions_are_numbered_and_answered_as_their_counterpart(fake_rmi, driver):
    handles = [driver.send(p) for p in (wait_time(), rmi.FrcGetStatus(), rmi.FrcSetUTool(1), wait_time())]
    answers = [h.wait_timeout(2.0) for h in handles]
    assert [type(a) for a in answers] == [rmi.FrcWaitTimeResponse, rmi.FrcGetStatusResponse,
                                          rmi.FrcSetUToolResponse, rmi.FrcWaitTimeResponse]
    assert [answers[i].sequence_id for i in (0, 2, 3)] == [1, 2, 3]
    assert fake_rmi.sequence_ids() == [1, 2, 3]
    (command,) = [r for r in fake_rmi.requests() if r.family == "Command"]
    assert command.name == "FRC_GetStatus" and "SequenceID" not in command.keys
    fake_rmi.assert_no_protocol_errors()


def test_reconnect_numbers_from_one_again(fake_rmi, driver):
    for _ in range(2):
        driver.send(wait_time()).wait_timeout(2.0)
    driver.disconnect()
    driver.connect()
    assert driver.send(wait_time()).wait_timeout(2.0).sequence_id == 1
    assert fake_rmi.sequence_ids() == [1, 2, 1]


def test_eight_threads_give_strictly_increasing_ids_without_gaps(fake_rmi, driver):
    per_thread, threads = 25, 8
    start = threading.Barrier(threads)
    handles = [[] for _ in range(threads)]

    def run(k):
        start.wait()
        for _ in range(per_thread):
            handles[k].append(driver.send(wait_time()))

    workers = [threading.Thread(target=run, args=(k,)) for k in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(10.0)
    answers = sorted(h.wait_timeout(5.0).sequence_id for hs in handles for h in hs)
    assert answers == list(range(1, per_thread * threads + 1))
    assert fake_rmi.sequence_ids() == answers
    fake_rmi.assert_no_protocol_errors()


# ---- the window and matching ----

@pytest.mark.parametrize("buffer_cnt", [1, 3, 8])
def test_at_most_buffer_cnt_requests_are_in_flight(fake_rmi, make_driver, buffer_cnt):
    d = make_driver(buffer_cnt=buffer_cnt)
    d.connect()
    fake_rmi.hold()
    handles = [d.send(wait_time()) for _ in range(10)]
    assert fake_rmi.wait_for_held(buffer_cnt)
    time.sleep(0.15)   # room for a line beyond the window to arrive
    assert fake_rmi.stats()["requests"] == buffer_cnt
    assert wait_until(lambda: fake_rmi.release() >= 0 and all(h.is_set() for h in handles), SETTLE)
    assert [h.get().sequence_id for h in handles] == list(range(1, 11))
    assert fake_rmi.stats()["max_outstanding"] == buffer_cnt


def test_command_answered_between_held_instructions_reaches_its_own_handle(fake_rmi, driver):
    fake_rmi.hold()
    motions = [driver.send(wait_time()) for _ in range(3)]
    assert fake_rmi.wait_for_held(3)
    status = driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)
    assert type(status) is rmi.FrcGetStatusResponse
    assert not any(h.is_set() for h in motions)
    fake_rmi.release(sequence_ids=[3, 1, 2])
    assert [h.wait_timeout(2.0).sequence_id for h in motions] == [1, 2, 3]


def test_system_fault_fails_its_instruction_and_terminate_fails_every_pending(fake_rmi, driver):
    fake_rmi.hold()
    motions = [driver.send(wait_time()) for _ in range(3)]
    assert fake_rmi.wait_for_held(3)
    fake_rmi.send_system_fault(2)
    with pytest.raises(RuntimeError, match=f"^{FAULT}$"):
        motions[1].wait_timeout(2.0)
    assert not motions[0].is_set() and not motions[2].is_set()
    fake_rmi.send_terminate()
    for h in (motions[0], motions[2]):
        with pytest.raises(RuntimeError, match=f"^{FAULT}$"):
            h.wait_timeout(2.0)
    assert driver.is_connected()
    assert type(driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)) is rmi.FrcGetStatusResponse


@pytest.mark.parametrize("packet, error_id, text", [
    (rmi.FrcGetStatus, 2556930, "Controller returned error#: Invalid UTool Number. (2556930)"),
    (rmi.FrcGetStatus, 12345, "Controller returned error#: Unrecognized Controller Error ID (12345)"),
    (wait_time, 2556948, "Controller returned error#: Invalid RMI Instruction. (2556948)"),
    (lambda: rmi.FrcSetOverRide(50), 7, "Controller returned error#: Unrecognized Controller Error ID (7)"),
    (lambda: rmi.FrcSetOverRide(50), 2556933, "Controller returned error#: Invalid Speed Override. (2556933)"),
])
def test_error_ids_fail_the_request(fake_rmi, driver, packet, error_id, text):
    fake_rmi.error_next(error_id)
    with pytest.raises(RuntimeError, match=f"^{text}$".replace("(", r"\(").replace(")", r"\)")):
        driver.send(packet()).wait_timeout(2.0)
    assert driver.send(packet()).wait_timeout(2.0).error_id == 0


@pytest.mark.parametrize("error_id", [7, 2556937])
def test_read_error_answer_with_an_error_id_is_a_response(fake_rmi, driver, error_id):
    # Its ErrorID is the error it reads, not a failure, while its data keys are there.
    fake_rmi.error_next(error_id, name="FRC_ReadError", with_data=True)
    answer = driver.send(rmi.FrcReadError(1)).wait_timeout(2.0)
    assert type(answer) is rmi.FrcReadErrorResponse and answer.error == error_id


def test_error_answers_without_their_data_fail_with_the_controller_error(fake_rmi, driver):
    packets = [rmi.FrcReadError(1), rmi.FrcReadCartesianPosition(), rmi.FrcReadJointAngles(), rmi.FrcReadDIN(3),
               rmi.FrcReadPositionRegister(2), rmi.FrcReadUFrameData(1), rmi.FrcReadUToolData(1),
               rmi.FrcGetStatus(), rmi.FrcGetUFrameUTool(), rmi.FrcReadTCPSpeed(), rmi.FrcInitialize()]
    for packet in packets:
        fake_rmi.error_next(2556967)
        with pytest.raises(RuntimeError, match=r"^Controller returned error#: .* \(2556967\)$"):
            driver.send(packet).wait_timeout(2.0)
    names = [r.name for r in fake_rmi.requests()]
    assert names == ["FRC_" + type(p).__name__[3:] for p in packets]


# ---- answers that match nothing, answers that never come ----

UNMATCHED = {
    "another command": b'{"Command":"FRC_Abort","ErrorID":0}',
    "another command with an error": b'{"Command":"FRC_Abort","ErrorID":2556930}',
    "an instruction nothing waits for": b'{"Instruction":"FRC_WaitTime","ErrorID":0,"SequenceID":99}',
    "a system fault with no instruction pending": b'{"Communication":"FRC_SystemFault","SequenceID":1}',
}


@pytest.mark.parametrize("case", sorted(UNMATCHED))
def test_an_answer_that_belongs_to_no_pending_request_completes_nothing(fake_rmi, make_driver, case):
    d = make_driver(buffer_cnt=1)
    d.connect()
    fake_rmi.update_state(status={"NumberUTool": 4})
    fake_rmi.on_next(name="FRC_GetStatus", before=UNMATCHED[case] + b"\r\n")
    first = d.send(rmi.FrcGetStatus())
    queue = rmi.RmiHandleQueue()
    queue.push(first)
    # No deadline: it ends because its own answer, right behind the other line, completed it.
    assert [a.number_utool for a in queue.wait_all()] == [4]
    assert type(d.send_full_reset().wait_timeout(2.0)) is rmi.FrcResetResponse
    assert fake_rmi.names() == ["FRC_GetStatus", "FRC_Reset", "FRC_Abort", "FRC_Reset"]
    assert d.is_connected()
    d.disconnect()


def _unanswered_command_ends_the_connection(fake, make_driver):
    d = make_driver(timeout_secs=1.0)
    d.connect()
    fake.hold("instructions")
    motion = d.send(wait_time())
    assert fake.wait_for_held(1)
    fake.on_next(name="FRC_GetStatus", reply="none")
    t0 = time.monotonic()
    status = d.send(rmi.FrcGetStatus())
    with pytest.raises(RuntimeError, match="^Operation timed out$"):
        status.wait()
    assert 59.5 <= time.monotonic() - t0 < 75.0
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        motion.wait()
    assert wait_until(lambda: not d.is_connected(), SETTLE) and fake.wait_for_packet_close()
    with pytest.raises(OSError, match="^sending on a closed channel$"):
        d.disconnect()
    fake.update_state(status={"NumberUTool": 3})
    d.connect()
    assert d.send(rmi.FrcGetStatus()).wait_timeout(2.0).number_utool == 3


def _instructions_and_idle_connections_stay_open(fake, make_driver):
    idle = make_driver()
    idle.connect()
    d = make_driver()
    d.connect()
    fake.hold("instructions")
    motion = d.send(wait_time())
    assert fake.wait_for_held(1)
    time.sleep(62.0)
    assert not motion.is_set() and d.is_connected() and idle.is_connected()
    fake.release()
    assert motion.wait_timeout(2.0).sequence_id == 1
    assert type(idle.send(rmi.FrcGetStatus()).wait_timeout(2.0)) is rmi.FrcGetStatusResponse


def _late_answers_still_complete(fake, make_driver):
    d = make_driver(buffer_cnt=2)
    d.connect()
    fake.on_next(name="FRC_GetStatus", delay_ms=20000)
    status, din = d.send(rmi.FrcGetStatus()), d.send(rmi.FrcReadDIN(3))
    assert status.wait().servo_ready == 1
    assert din.wait_timeout(2.0).port_number == 3   # written once the slow answer came
    assert d.is_connected()


UNANSWERED_SESSION = """
import sys
sys.path.insert(0, %r)
import _corvane_core as core
from _corvane_core import rmi
from fakes.rmi import FakeRmiController
fake = FakeRmiController()
core.config_logging(core.LoggingLevel.Err)
d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
d.connect()
fake.on_next(name="FRC_GetStatus", reply="none")
try:
    d.send(rmi.FrcGetStatus()).wait()
except RuntimeError as e:
    print("raised:", e, flush=True)
fake.close()
"""


def _unanswered_command_is_logged(run_fresh):
    rc, out, err = run_fresh(UNANSWERED_SESSION % os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                             env={"NO_COLOR": "1"}, timeout=100)
    assert rc == 0, err
    assert re.search(r"ERROR .*No answer to FRC_GetStatus for 6\d\.\d s: closing the connection, whose answers "
                     r"are out of step", out), out
    assert "raised: Operation timed out" in out


def test_reply_deadline(fake_rmi, make_driver, run_fresh):
    # Each takes 20 to 65 s, so they run side by side, each against its own controller.
    with FakeRmiController() as second, FakeRmiController() as third:
        def driver_for(fake):
            return lambda **config: make_driver(address=fake.address, **config)

        cases = [(_unanswered_command_ends_the_connection, fake_rmi, driver_for(fake_rmi)),
                 (_instructions_and_idle_connections_stay_open, second, driver_for(second)),
                 (_late_answers_still_complete, third, driver_for(third))]
        with concurrent.futures.ThreadPoolExecutor(len(cases) + 1) as pool:
            runs = [pool.submit(case, *args) for case, *args in cases]
            runs.append(pool.submit(_unanswered_command_is_logged, run_fresh))
            for run in runs:
                run.result(timeout=120)


# ---- line handling ----

def test_answers_split_across_reads_are_joined(fake_rmi, driver):
    fake_rmi.on_next(name="FRC_GetStatus", split=[7, 30], gap_ms=40)
    assert driver.send(rmi.FrcGetStatus()).wait_timeout(2.0).servo_ready == 1
    text = "é€"
    line = ('{"Command":"FRC_ReadError","ErrorID":0,"Count":1,"ErrorData":"%s"}\r\n' % text).encode()
    cut = line.index("é".encode()) + 1   # inside the two bytes of é
    fake_rmi.on_next(name="FRC_ReadError", raw=line, split=[cut], gap_ms=40)
    assert driver.send(rmi.FrcReadError(1)).wait_timeout(2.0).error_data == text


@pytest.mark.parametrize("rule, error", [
    ({"raw": long_line(60_000)}, None),
    ({"raw": deep_nesting_line(8, "FRC_Abort")}, None),
    # A line that names no packet belongs to no request, nor does one over the limit, whatever it names:
    # the answer behind it still reaches its own.
    ({"before": long_line(100 * 1024)}, None),
    ({"before": deep_nesting_line(20_000, "FRC_Abort")}, None),
    ({"before": b"garbage\r\n"}, None),
    ({"before": b'{"Command":"FRC_Abort","ErrorID":2556930} {}\r\n'}, None),
    ({"before": b'{"ErrorID":2556930}\r\n'}, None),
    ({"before": b'["FRC_Abort",2556930]\r\n'}, None),
    # A line that names its packet but whose record cannot be read fails its request.
    ({"raw": b'{"Command":"FRC_Abort","ErrorID":"none"}\r\n'}, "^SerDe error: invalid type: string"),
], ids=["60k", "nested", "100k", "too deep", "garbage", "trailing text", "no family key", "array", "bad record"])
def test_long_deep_and_broken_lines(fake_rmi, driver, rule, error):
    fake_rmi.on_next(name="FRC_Abort", **rule)
    handle = driver.send(rmi.FrcAbort())
    if error is None:
        assert type(handle.wait_timeout(2.0)) is rmi.FrcAbortResponse
    else:
        with pytest.raises(RuntimeError, match=error):
            handle.wait_timeout(2.0)
    assert type(driver.send(rmi.FrcAbort()).wait_timeout(2.0)) is rmi.FrcAbortResponse
    assert driver.is_connected()


def test_unsolicited_lines_are_dropped(fake_rmi, driver):
    fake_rmi.send_line({"Command": "FRC_Reset", "ErrorID": 0})
    time.sleep(0.2)   # read while nothing is pending (else it would complete the request below)
    assert type(driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)) is rmi.FrcGetStatusResponse
    assert driver.is_connected()


def test_escaped_text_goes_out_as_one_line(fake_rmi, driver):
    name = 'a"b\\c\td\r\ne'
    driver.send(rmi.FrcCall(name)).wait_timeout(2.0)
    (request,) = fake_rmi.requests()
    assert request.obj["ProgramName"] == name and request.problems == []
    assert b'a\\"b\\\\c\\td\\r\\ne' in request.raw
    assert fake_rmi.state()["calls"] == [name]


# ---- the feature gate ----

def alim_motion(**options):
    p = rmi.FrcLinearMotionJRep(joints(), rmi.SpeedType.MMSec, 10, rmi.TermType.FINE, 0)
    for k, v in options.items():
        setattr(p, k, v)
    return p


def mrot_motion(wrist_joint):
    p = rmi.FrcLinearRelativeJRep(joints(), rmi.SpeedType.MMSec, 10, rmi.TermType.FINE, 1)
    p.mrot, p.wrist_joint = True, wrist_joint
    return p


GATE = {
    "call on major 3": (3, [], lambda: rmi.FrcCall("PICK"), "FRC_Call: Requires major version 4 or higher"),
    "call on major 4": (4, [], lambda: rmi.FrcCall("PICK"), None),
    "alim on major 4": (4, [rmi.SoftwareOptions.R921], lambda: alim_motion(alim=5),
                        "ALIM: Requires major version 5 or higher"),
    "alimreg without option": (7, [], lambda: alim_motion(alim_reg=2), "ALIMREG: Missing software option 'R921'"),
    "alim with option": (5, [rmi.SoftwareOptions.R921], lambda: alim_motion(alim=5, alim_reg=2), None),
    "mrot without option": (7, [], lambda: mrot_motion(False), "MROT: Missing software option 'R640'"),
    "mrot without wrist joint": (7, [rmi.SoftwareOptions.R640], lambda: mrot_motion(False),
                                 "MROT: Field 'WristJoint' is missing, required by 'unknown'"),
    "mrot with wrist joint": (7, [rmi.SoftwareOptions.R640] * 2, lambda: mrot_motion(True), None),
}


@pytest.mark.parametrize("case", sorted(GATE))
def test_feature_gate(fake_rmi, make_driver, case):
    major, options, packet, text = GATE[case]
    fake_rmi.configure(major_version=major)
    d = make_driver(expected_major_version=0, software_options=options)
    d.connect()
    if text is not None:
        with pytest.raises(RuntimeError, match=f"^Rmi feature gate validation error: {text}$"):
            d.send(packet())
        assert fake_rmi.requests() == []
    else:
        assert d.send(packet()).wait_timeout(2.0).sequence_id == 1
    # A refused instruction takes no number: the wire has no gap.
    assert d.send(wait_time()).wait_timeout(2.0).sequence_id == (1 if text else 2)
    fake_rmi.assert_no_protocol_errors()


# ---- send's own checks ----

class NoPacket:
    pass


class InstanceCounterpart:
    def into_send_packet(self):
        return rmi.FrcGetStatus().into_send_packet()

    @staticmethod
    def counterpart_typeinfo():
        return rmi.FrcGetStatus()


class NotASendPacket(InstanceCounterpart):
    def into_send_packet(self):
        return 5


@pytest.mark.parametrize("packet, error, text", [
    (NoPacket(), AttributeError, "into_send_packet"),
    (InstanceCounterpart(), TypeError, "^'FrcGetStatus' object is not an instance of 'type'$"),
    (NotASendPacket(), TypeError, "'int' object is not an instance of 'SendPacket'"),
])
def test_send_refuses_what_is_no_packet(fake_rmi, driver, packet, error, text):
    with pytest.raises(error, match=text):
        driver.send(packet)
    assert fake_rmi.requests() == []


class Echo:
    """A packet class of the caller's own: its answer goes through its counterpart's from_response_packet."""

    def into_send_packet(self):
        return rmi.FrcGetStatus().into_send_packet()

    @staticmethod
    def counterpart_typeinfo():
        return EchoResponse


class EchoResponse:
    fail = False

    @classmethod
    def from_response_packet(cls, packet):
        if cls.fail:
            raise LookupError("conversion refused")
        return ("echo", type(packet).__qualname__, packet[0].packet_name)


def test_send_takes_any_packet_class(driver):
    assert driver.send(Echo()).wait_timeout(2.0) == ("echo", "ResponsePacket.Command", "FRC_GetStatus")


def test_conversion_errors_reach_the_caller(driver, monkeypatch):
    handles = [driver.send(Echo()) for _ in range(2)]
    queue = rmi.RmiHandleQueue()
    for h in handles:
        queue.push(h)
    assert len(queue.wait_all_timeout(2.0)) == 2
    monkeypatch.setattr(EchoResponse, "fail", True)
    for call in (handles[0].get, handles[0].wait, queue.wait_all, lambda: queue.wait_all_timeout(1.0)):
        with pytest.raises(LookupError, match="conversion refused"):
            call()
    assert queue.responses() == []   # responses() leaves out what does not convert


# ---- send_full_reset ----

def test_full_reset_sends_reset_abort_reset(fake_rmi, driver):
    fake_rmi.error_next(2556940, name="FRC_Reset")
    handle = driver.send_full_reset()
    assert type(handle.wait_timeout(2.0)) is rmi.FrcResetResponse
    assert fake_rmi.names() == ["FRC_Reset", "FRC_Abort", "FRC_Reset"]


def test_full_reset_ends_when_the_connection_is_lost(fake_rmi, driver):
    fake_rmi.on_next(name="FRC_Abort", reply="none")
    threading.Timer(0.3, fake_rmi.close_connections).start()
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        driver.send_full_reset()


# ---- the end of a connection ----

@pytest.mark.parametrize("reset, error", [(False, ConnectionError), (True, OSError)])
def test_peer_close_completes_queued_in_flight_and_pending(fake_rmi, make_driver, reset, error):
    d = make_driver(buffer_cnt=2)
    d.connect()
    fake_rmi.hold()
    handles = [d.send(wait_time()) for _ in range(5)]
    queue = rmi.RmiHandleQueue()
    for h in handles:
        queue.push(h)
    assert fake_rmi.wait_for_held(2)
    fake_rmi.close_connections(reset=reset)
    with pytest.raises(error):
        queue.wait_all()   # no deadline: it ends because the runner completes every request
    for h in handles:
        with pytest.raises(error):
            h.wait_timeout(3.0)
    assert wait_until(lambda: not d.is_connected(), SETTLE)
    assert d.version() == (7, 0)
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        d.send(wait_time())
    with pytest.raises(RuntimeError, match="Driver already started"):
        d.connect()
    with pytest.raises(OSError, match="^sending on a closed channel$"):
        d.disconnect()
    assert (d.is_connected(), d.version()) == (False, None)
    # Released: a second disconnect finds no connection at all.
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        d.disconnect()
    fake_rmi.hold("none")
    d.connect()
    assert d.send(wait_time()).wait_timeout(2.0).sequence_id == 1


def test_disconnect_goes_ahead_of_the_window_and_completes_everything(fake_rmi, make_driver):
    d = make_driver(buffer_cnt=2)
    d.connect()
    fake_rmi.hold()
    handles = [d.send(wait_time()) for _ in range(5)]
    assert fake_rmi.wait_for_held(2)
    answer = d.disconnect()
    assert type(answer.wait_timeout(0.0)) is rmi.FrcDisconnectResponse
    for h in handles:
        with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
            h.wait_timeout(1.0)
    assert fake_rmi.names() == ["FRC_WaitTime", "FRC_WaitTime", "FRC_Disconnect"]
    assert fake_rmi.wait_for_packet_close()
    assert (d.is_connected(), d.version()) == (False, None)
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        d.disconnect()


def test_disconnect_without_an_answer_returns_after_the_time_out(fake_rmi, make_driver):
    d = make_driver(timeout_secs=0.4)
    d.connect()
    fake_rmi.on_next(name="FRC_Disconnect", reply="none")
    t0 = time.monotonic()
    answer = d.disconnect()
    assert time.monotonic() - t0 < 3.0
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        answer.get()
    assert fake_rmi.wait_for_packet_close()


def test_dropping_a_connected_driver_returns(fake_rmi):
    holder = [rmi.RmiDriver(rmi.RmiDriverConfig(fake_rmi.address))]
    holder[0].connect()
    fake_rmi.hold()
    pending = holder[0].send(wait_time())
    assert fake_rmi.wait_for_held(1)
    dropper = threading.Thread(target=holder.clear)
    dropper.start()
    dropper.join(5.0)
    assert not dropper.is_alive()
    with pytest.raises(ConnectionError, match=f"^{DISCONNECTED}$"):
        pending.wait_timeout(2.0)
    assert fake_rmi.wait_for_packet_close()
    assert "FRC_Disconnect" not in fake_rmi.names()


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_drivers_dropped_after_a_stress_leave_no_descriptor_open(fake_rmi):
    # Sixteen drivers, each cycled by its own thread, while the controller puts an answer of another
    # name ahead of some answers and now and then drops the packet connections or refuses a connect.
    gc.collect()
    descriptors, runners = open_descriptors(), runner_threads()
    stop = time.monotonic() + 6.0

    def cycle(k):
        d = rmi.RmiDriver(rmi.RmiDriverConfig(fake_rmi.address, timeout_secs=1.0, buffer_cnt=1 + k % 3))
        while time.monotonic() < stop:
            try:
                d.connect()
                for _ in range(k % 4):
                    d.send(rmi.FrcGetStatus())   # answers nobody reads
                d.send_full_reset()
                if k % 5 == 0:
                    break                        # dropped while connected
                d.disconnect()
            except (ConnectionError, OSError, RuntimeError):
                try:
                    d.disconnect()
                except (ConnectionError, OSError):
                    pass

    def disturb():
        while time.monotonic() < stop:
            time.sleep(0.03)
            fake_rmi.on_next(name="FRC_GetStatus", before=b'{"Command":"FRC_Pause","ErrorID":0}\r\n')
            fake_rmi.close_connections(reset=time.monotonic() % 2 < 1)
            fake_rmi.set_connect_reply("close" if time.monotonic() % 3 < 1 else "reply")

    workers = [threading.Thread(target=cycle, args=(k,)) for k in range(16)] + [threading.Thread(target=disturb)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(30.0)
    assert not any(w.is_alive() for w in workers)
    del workers
    gc.collect()
    assert wait_until(lambda: runner_threads() == runners, SETTLE)
    assert open_descriptors() == descriptors


def test_waits_go_on_while_another_thread_collects(fake_rmi, driver):
    stop = threading.Event()

    def collect():
        # A short pause between collections: back to back, they stop the world so often that the
        # test's own calls to the fake starve.
        while not stop.wait(0.001):
            gc.collect()

    collector = threading.Thread(target=collect)
    collector.start()
    try:
        fake_rmi.hold()
        queue = rmi.RmiHandleQueue()
        for _ in range(4):
            queue.push(driver.send(wait_time()))
        assert fake_rmi.wait_for_held(4)
        threading.Timer(0.3, fake_rmi.release).start()
        assert [r.sequence_id for r in queue.wait_all_timeout(5.0)] == [1, 2, 3, 4]
        assert type(driver.send(rmi.FrcGetStatus()).wait()) is rmi.FrcGetStatusResponse
    finally:
        stop.set()
        collector.join(10.0)
    assert not collector.is_alive()


# ---- log lines ----

LOGGED_SESSION = """
import os, sys, time
sys.path.insert(0, %r)
import _corvane_core as core
from _corvane_core import rmi
from fakes.rmi import FakeRmiController
fake = FakeRmiController()
core.config_logging(getattr(core.LoggingLevel, %r))
d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
d.connect()
d.send(rmi.FrcGetStatus()).wait_timeout(2.0)
fake.send_line({"Command": "FRC_Pause", "ErrorID": 0})
time.sleep(0.2)   # read while nothing is pending
d.send(rmi.FrcGetStatus()).wait_timeout(2.0)
fake.on_next(name="FRC_GetStatus", before=b'{"Command":"FRC_Abort","ErrorID":0}\\r\\n')
d.send(rmi.FrcGetStatus()).wait_timeout(2.0)
fake.on_next(name="FRC_GetStatus", before=b'{"Communication":"FRC_SystemFault","SequenceID":3}\\r\\n')
d.send(rmi.FrcGetStatus()).wait_timeout(2.0)
d.disconnect()
fake.close()
"""

# The console line shows a line feed of the message as the two characters \n.
LOGGED = [
    ("debug", r'Sending packet to runner: {\n  "Command": "FRC_GetStatus"\n}'),
    ("debug", r'RMI Runner received response:\n{"Command":"FRC_GetStatus","ErrorID":0,'),
    ("debug", "Connect response: {"),
    ("warn", 'No response handle to match incoming response: {"Command":"FRC_Pause","ErrorID":0}'),
    ("warn", 'Response matches no pending request: {"Command":"FRC_Abort","ErrorID":0}'),
    ("error", 'Rmi system fault with no instruction pending: {"Communication":"FRC_SystemFault","SequenceID":3}'),
    ("info", "Disconnect sent, terminating runner"),
    ("info", "RMI Runner thread terminating"),
]


@pytest.mark.parametrize("level", ["Info", "Debug"])
def test_log_lines(run_fresh, level):
    rc, out, err = run_fresh(LOGGED_SESSION % (os.path.dirname(os.path.dirname(os.path.abspath(__file__))), level),
                             env={"NO_COLOR": "1"})
    assert rc == 0, err
    shown = {"Info": ("error", "warn", "info"), "Debug": ("error", "warn", "info", "debug")}[level]
    for needed, text in LOGGED:
        assert (text in out) == (needed in shown), (text, out)
    assert "corvane::rmi::driver" in out


@pytest.mark.parametrize("controller", ["answering", "holding"])
def test_the_runner_does_not_spin_once_the_line_is_quiet(fake_rmi, driver, controller, quiet_runner_cpu):
    # Round trips and a pipelined run, then quiet: the runner looks for work without sleeping
    # only just after activity, also while an instruction's answer is held back.
    for _ in range(100):
        driver.send(rmi.FrcGetStatus()).wait()
    handles = [driver.send(wait_time()) for _ in range(50)]
    for h in handles:
        h.wait()
    if controller == "holding":
        fake_rmi.hold()
        held = driver.send(wait_time())
        assert wait_until(lambda: len(fake_rmi.held()) == 1, SETTLE)
    used = quiet_runner_cpu("corvane-rmi-ru")
    assert used < 0.15, f"the runner used {used:.2f} s of CPU in 1 s of quiet"
    if controller == "holding":
        fake_rmi.release()
        held.wait()


# ---- frames and tools in the controller's keys ----

FRAME = {"X": 1.5, "Y": -2.0, "Z": 3.25, "W": 90.0, "P": 0.0, "R": -180.0}


@pytest.mark.parametrize("read, write, name, number_key", [
    (rmi.FrcReadUFrameData, rmi.FrcWriteUFrameData, "UFrameData", "FrameNumber"),
    (rmi.FrcReadUToolData, rmi.FrcWriteUToolData, "UToolData", "ToolNumber"),
], ids=["frame", "tool"])
def test_frames_and_tools_travel_in_the_controllers_keys(fake_rmi, driver, read, write, name, number_key):
    fake_rmi.update_state(default_frame=FRAME)
    first = driver.send(read(2)).wait_timeout(2.0)
    assert driver.send(write(4, first.frame)).wait_timeout(2.0).error_id == 0
    again = driver.send(read(4)).wait_timeout(2.0)
    assert json.loads(str(again))["Frame"] == FRAME
    sent = [r.obj for r in fake_rmi.requests()]
    assert sent == [{"Command": f"FRC_Read{name}", number_key: 2},
                    {"Command": f"FRC_Write{name}", number_key: 4, "Frame": FRAME},
                    {"Command": f"FRC_Read{name}", number_key: 4}]
    fake_rmi.assert_no_protocol_errors()


def test_answers_spelled_the_controllers_way(fake_rmi, driver):
    assert type(driver.send(rmi.FrcGetUFrameUTool()).wait_timeout(2.0)) is rmi.FrcGetUFrameUToolResponse
    assert type(driver.send(rmi.FrcSetUTool(1)).wait_timeout(2.0)) is rmi.FrcSetUToolResponse
    fake_rmi.assert_no_protocol_errors()
