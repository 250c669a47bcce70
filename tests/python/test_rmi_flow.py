"""RMI flow against a controller that keeps the interface's rules: one command at a time and never behind
motions, instructions up to the window, numbering from 1 after each initialize answered without error,
aborted instructions failing at once, and lines that complete nothing."""

from __future__ import annotations

import os
import random
import re
import threading
import time

import pytest

import _corvane_core as core
from _corvane_core import rmi

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def aborted(name, seq):
    return f"^Rmi instruction aborted: {name} SequenceID {seq}$"


def wait_time():
    return rmi.FrcWaitTime(0.0)


@pytest.fixture
def driver(make_driver):
    d = make_driver(buffer_cnt=8)
    d.connect()
    return d


def test_commands_from_three_threads_go_one_at_a_time(fake_rmi, driver):
    fake_rmi.set_command_delay(0.05)
    start = threading.Barrier(3)
    answers = [[] for _ in range(3)]

    def run(k):
        start.wait()
        for _ in range(5):
            answers[k].append(type(driver.send(rmi.FrcGetStatus()).wait_timeout(5.0)))

    threads = [threading.Thread(target=run, args=(k,)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30.0)
    assert answers == [[rmi.FrcGetStatusResponse] * 5] * 3
    assert fake_rmi.stats()["max_outstanding"] == 1


@pytest.mark.parametrize("command", [rmi.FrcPause, lambda: rmi.FrcSetOverRide(40), rmi.FrcContinue, rmi.FrcAbort],
                         ids=["pause", "override", "continue", "abort"])
def test_a_command_goes_at_once_with_the_window_full_of_motions(fake_rmi, driver, command):
    fake_rmi.set_instruction_time(30.0)
    motions = [driver.send(wait_time()) for _ in range(10)]
    assert fake_rmi.wait_until(lambda s: s["in_flight"] == 8)
    answer = driver.send(command()).wait_timeout(2.0)
    assert answer.error_id == 0
    if isinstance(answer, rmi.FrcAbortResponse):
        for k, m in enumerate(motions, start=1):
            with pytest.raises(RuntimeError, match=aborted("FRC_WaitTime", k)):
                m.wait_timeout(2.0)
    else:
        assert not any(m.is_set() for m in motions)


def test_instructions_after_an_initialize_wait_for_its_answer(fake_rmi, driver):
    fake_rmi.set_command_delay(0.5, name="FRC_Initialize")
    init = driver.send(rmi.FrcInitialize())
    motion = driver.send(wait_time())
    assert init.wait_timeout(5.0).error_id == 0
    assert motion.wait_timeout(5.0).sequence_id == 1
    requests = fake_rmi.requests()
    assert [r.name for r in requests] == ["FRC_Initialize", "FRC_WaitTime"]
    assert requests[1].t - requests[0].t >= 0.45   # it arrived after the answer, not before


NOT_SENT = "^Rmi instruction not sent: FRC_WaitTime, FRC_Initialize was refused$"


@pytest.mark.parametrize("refused", [True, False], ids=["refused", "answered"])
def test_instructions_after_an_initialize_go_by_its_answer(fake_rmi, driver, refused):
    fake_rmi.hold()
    held = [driver.send(wait_time()) for _ in range(3)]
    assert fake_rmi.wait_for_held(3)
    fake_rmi.set_command_delay(0.3, name="FRC_Initialize")   # the two below come while it is unanswered
    if refused:
        fake_rmi.error_next(2556936, name="FRC_Initialize", act=False)
    init = driver.send(rmi.FrcInitialize())
    after = [driver.send(wait_time()) for _ in range(2)]
    if refused:
        with pytest.raises(RuntimeError, match=r"^Controller returned error#: Teach Pendant is Enabled\. \(2556936\)$"):
            init.wait_timeout(2.0)
        assert all(h.is_set() for h in after)   # settled before the initialize's answer was handed over
        for h in after:
            with pytest.raises(RuntimeError, match=NOT_SENT):
                h.wait_timeout(1.0)
        fake_rmi.hold("none")
        assert fake_rmi.release() == 3
        assert [h.wait_timeout(2.0).sequence_id for h in held] == [1, 2, 3]
        assert driver.send(wait_time()).wait_timeout(2.0).sequence_id == 4
        assert fake_rmi.sequence_ids() == [1, 2, 3, 4]   # the two never reached the controller
    else:
        assert init.wait_timeout(2.0).error_id == 0
        assert all(h.is_set() for h in held)
        for k, h in enumerate(held, start=1):
            with pytest.raises(RuntimeError, match=aborted("FRC_WaitTime", k)):
                h.wait_timeout(1.0)
        assert fake_rmi.wait_for_held(2)
        fake_rmi.hold("none")
        assert fake_rmi.release() == 2
        assert [h.wait_timeout(2.0).sequence_id for h in after] == [1, 2]
        assert driver.send(wait_time()).wait_timeout(2.0).sequence_id == 3
        assert fake_rmi.sequence_ids() == [1, 2, 3, 1, 2, 3]
    fake_rmi.assert_no_refusals()


def test_a_refused_initialize_keeps_an_instruction_that_waited_before_it(fake_rmi, make_driver):
    d = make_driver(buffer_cnt=1)
    d.connect()
    fake_rmi.hold()
    first, waiting = d.send(wait_time()), d.send(wait_time())   # the second waits for the window
    assert fake_rmi.wait_for_held(1)
    fake_rmi.set_command_delay(0.3, name="FRC_Initialize")
    fake_rmi.error_next(2556936, name="FRC_Initialize", act=False)
    init = d.send(rmi.FrcInitialize())
    late = d.send(wait_time())
    with pytest.raises(RuntimeError, match=r"\(2556936\)$"):
        init.wait_timeout(2.0)
    with pytest.raises(RuntimeError, match=NOT_SENT):
        late.wait_timeout(1.0)
    assert not waiting.is_set()
    fake_rmi.hold("none")
    assert fake_rmi.release() == 1
    assert [first.wait_timeout(2.0).sequence_id, waiting.wait_timeout(2.0).sequence_id] == [1, 2]
    assert fake_rmi.sequence_ids() == [1, 2]


# The controller acted on an initialize or an abort answered with ErrorID 0, whatever else the answer
# holds: the old program ended, though the handle raises the reader's error.
@pytest.mark.parametrize("command, answer, error", [
    (rmi.FrcInitialize, dict(patch={"GroupMask": "1"}), r'^SerDe error: invalid type: string "1", expected u16$'),
    (rmi.FrcAbort, dict(raw=b'{"Command":"FRC_Abort","ErrorID":0,"ErrorID":0}\r\n'),
     r"^SerDe error: duplicate field `ErrorID`$"),
], ids=["initialize", "abort"])
def test_error_id_0_ends_the_program_though_the_rest_cannot_be_read(fake_rmi, driver, command, answer, error):
    fake_rmi.hold()
    held = [driver.send(wait_time()) for _ in range(3)]
    assert fake_rmi.wait_for_held(3)
    fake_rmi.set_command_delay(0.3)   # instructions after an initialize come while it is unanswered
    fake_rmi.on_next(name="FRC_" + command.__name__[3:], **answer)
    handle = driver.send(command())
    # After an abort the controller takes no instruction until an initialize: none is sent here.
    after = [driver.send(wait_time()) for _ in range(2 if command is rmi.FrcInitialize else 0)]
    with pytest.raises(RuntimeError, match=error):
        handle.wait_timeout(2.0)
    for k, h in enumerate(held, start=1):
        with pytest.raises(RuntimeError, match=aborted("FRC_WaitTime", k)):
            h.wait_timeout(1.0)
    fake_rmi.set_command_delay(0.0)
    if command is rmi.FrcInitialize:
        assert fake_rmi.wait_for_held(2)
        fake_rmi.hold("none")
        assert fake_rmi.release() == 2
        assert [h.wait_timeout(2.0).sequence_id for h in after] == [1, 2]
        assert fake_rmi.sequence_ids() == [1, 2, 3, 1, 2]
    else:
        fake_rmi.hold("none")
        assert driver.send(rmi.FrcInitialize()).wait_timeout(2.0).error_id == 0
        assert driver.send(wait_time()).wait_timeout(2.0).sequence_id == 1
        assert fake_rmi.sequence_ids() == [1, 2, 3, 1]
    fake_rmi.assert_no_refusals()


def test_numbering_starts_at_one_after_each_initialize(fake_rmi, driver):
    for _ in range(2):
        assert driver.send(rmi.FrcInitialize()).wait_timeout(2.0).error_id == 0
        assert [driver.send(wait_time()).wait_timeout(2.0).sequence_id for _ in range(3)] == [1, 2, 3]
        assert driver.send(rmi.FrcAbort()).wait_timeout(2.0).error_id == 0
    assert fake_rmi.sequence_ids() == [1, 2, 3, 1, 2, 3]


def test_an_abort_fails_every_instruction_before_it_and_new_ones_flow(fake_rmi, driver):
    fake_rmi.set_instruction_time(30.0)
    motions = [driver.send(wait_time()) for _ in range(12)]
    assert fake_rmi.wait_until(lambda s: s["in_flight"] == 8)
    assert driver.send(rmi.FrcAbort()).wait_timeout(2.0).error_id == 0
    for k, m in enumerate(motions, start=1):
        with pytest.raises(RuntimeError, match=aborted("FRC_WaitTime", k)):
            m.wait_timeout(1.0)
    assert fake_rmi.sequence_ids() == list(range(1, 9))   # the 4 waiting ones were never written
    fake_rmi.set_instruction_time(0.0)
    assert driver.send(rmi.FrcInitialize()).wait_timeout(2.0).error_id == 0
    again = [driver.send(wait_time()) for _ in range(9)]
    assert [m.wait_timeout(5.0).sequence_id for m in again] == list(range(1, 10))


def test_an_abort_the_controller_refuses_keeps_the_instructions(fake_rmi, driver):
    fake_rmi.hold()
    motions = [driver.send(wait_time()) for _ in range(3)]
    assert fake_rmi.wait_for_held(3)
    fake_rmi.on_next(name="FRC_Abort", raw=b'{"Command":"FRC_Abort","ErrorID":2556940}\r\n')
    with pytest.raises(RuntimeError, match=r"\(2556940\)$"):
        driver.send(rmi.FrcAbort()).wait_timeout(2.0)
    assert not any(m.is_set() for m in motions)


def test_the_full_reset_reaches_the_controller_with_the_window_full(fake_rmi, driver):
    fake_rmi.set_instruction_time(30.0)
    motions = [driver.send(wait_time()) for _ in range(8)]
    assert fake_rmi.wait_until(lambda s: s["in_flight"] == 8)
    assert type(driver.send_full_reset().wait_timeout(5.0)) is rmi.FrcResetResponse
    assert [r.name for r in fake_rmi.requests()[8:]] == ["FRC_Reset", "FRC_Abort", "FRC_Reset"]
    for m in motions:
        with pytest.raises(RuntimeError, match="^Rmi instruction aborted: "):
            m.wait_timeout(1.0)


def oversize_instruction_answer(size, sequence_id):
    """An answer to instruction `sequence_id`, padded to `size` bytes with its CR LF."""
    head = b'{"Instruction":"FRC_WaitTime","ErrorID":0,"SequenceID":%d,"Pad":"' % sequence_id
    return head + b"a" * (size - len(head) - 4) + b'"}\r\n'


def test_an_oversize_line_completes_nothing_and_frees_no_window_place(fake_rmi, driver):
    fake_rmi.hold()
    motions = [driver.send(wait_time()) for _ in range(9)]
    assert fake_rmi.wait_for_held(8)
    assert fake_rmi.send_raw(oversize_instruction_answer(70 * 1024, 1))
    # The command's answer comes behind the long line on the stream: once it is here, that line was read.
    assert type(driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)) is rmi.FrcGetStatusResponse
    assert not any(m.is_set() for m in motions)
    assert fake_rmi.sequence_ids() == list(range(1, 9))   # the ninth still waits for a place
    fake_rmi.hold("none")
    assert fake_rmi.release() == 8
    assert [m.wait_timeout(2.0).sequence_id for m in motions] == list(range(1, 10))
    fake_rmi.assert_no_refusals()


# A line of up to 65,536 bytes before its CR LF is taken however its bytes arrive: here with the CR and
# the LF in one read, or in two (the CR with the line, the LF 0.1 s after it).
@pytest.mark.parametrize("size, taken", [(65535, True), (65536, True), (65537, False)])
@pytest.mark.parametrize("split", [False, True], ids=["one read", "two reads"])
def test_a_line_is_taken_up_to_the_limit_however_its_bytes_arrive(fake_rmi, driver, size, taken, split):
    fake_rmi.hold()
    motion = driver.send(wait_time())
    assert fake_rmi.wait_for_held(1)
    line = oversize_instruction_answer(size + 2, 1)
    assert len(line) == size + 2
    assert fake_rmi.send_raw(line, split=[size + 1] if split else None, gap_ms=100.0)
    assert fake_rmi.wait_until(lambda s: s["unsent"] == 0)
    # The command's answer comes behind the line on the stream: once it is here, the line was read.
    assert type(driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)) is rmi.FrcGetStatusResponse
    if taken:
        assert motion.wait_timeout(2.0).sequence_id == 1
        return
    assert not motion.is_set()
    assert fake_rmi.release() == 1
    assert motion.wait_timeout(2.0).sequence_id == 1
    assert driver.is_connected()


UNKNOWN_COMMAND = b'{"Command":"Unknown","ErrorID":2556941}\r\n'


def test_unknown_answers_fail_the_request_they_belong_to(fake_rmi, driver):
    fake_rmi.on_next(name="FRC_GetStatus", raw=UNKNOWN_COMMAND)
    with pytest.raises(RuntimeError, match=r"^Controller returned error#: Invalid RMI Command\. \(2556941\)$"):
        driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)
    fake_rmi.on_next(name="FRC_WaitTime", raw=b'{"Instruction":"Unknown","SequenceID":1,"ErrorID":2556948}\r\n')
    with pytest.raises(RuntimeError, match=r"^Controller returned error#: Invalid RMI Instruction\. \(2556948\)$"):
        driver.send(wait_time()).wait_timeout(2.0)
    # With no command in flight it belongs to none: the instruction waiting is not touched (its
    # answer comes after the stray line on the stream, so the stray was read first).
    fake_rmi.hold()
    motion = driver.send(wait_time())
    assert fake_rmi.wait_for_held(1)
    fake_rmi.send_raw(UNKNOWN_COMMAND)
    fake_rmi.release()
    assert motion.wait_timeout(2.0).sequence_id == 2
    assert type(driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)) is rmi.FrcGetStatusResponse


@pytest.mark.parametrize("representation, two_groups", [("Cartesian", False), ("Joint", False), ("Joint", True)])
def test_a_position_record_answers_nothing(fake_rmi, driver, representation, two_groups):
    fake_rmi.hold("all")
    w1, w2, status = driver.send(wait_time()), driver.send(wait_time()), driver.send(rmi.FrcGetStatus())
    assert fake_rmi.wait_for_held(3)
    assert fake_rmi.send_record(3, representation, two_groups)
    fake_rmi.release()
    assert [w1.wait_timeout(2.0).sequence_id, w2.wait_timeout(2.0).sequence_id] == [1, 2]
    assert type(status.wait_timeout(2.0)) is rmi.FrcGetStatusResponse


LOGGED_SESSION = """
import sys, time
sys.path.insert(0, %r)
import _corvane_core as core
from _corvane_core import rmi
from fakes.rmi import FakeRmiController, long_line
with FakeRmiController() as fake:
    core.config_logging(core.LoggingLevel.Info)
    d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
    d.connect()
    fake.send_record(5)
    fake.send_raw(b'{"Command":"Unknown","ErrorID":2556941}\\r\\n')
    fake.send_raw(long_line(70 * 1024))
    for size in (65535, 65536, 65537):   # each with its CR and LF in two reads
        fake.send_raw(long_line(size + 2), split=[size + 1], gap_ms=100.0)
        fake.wait_until(lambda s: s["unsent"] == 0)
    time.sleep(0.5)   # read while nothing is in flight
    d.disconnect()
"""


def test_notices_and_strays_are_logged(run_fresh):
    rc, out, err = run_fresh(LOGGED_SESSION % os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                             env={"NO_COLOR": "1"})
    assert rc == 0, err
    assert 'INFO' in out and 'Position record from the controller, not used: {"Command":"FRC_Record","PositionID":5' in out
    assert "ERROR" in out and 'no command is in flight: {"Command":"Unknown","ErrorID":2556941}' in out
    assert re.search(r"WARN .*Dropped a response line of 71678 bytes, over the limit of 65536 bytes$", out, re.M), out
    # Of the three lines at the limit, only the one over it is dropped; the two others are read, and
    # answer nothing.
    dropped = re.findall(r"WARN .*Dropped a response line of (\d+) bytes", out)
    assert dropped == ["71678", "65537"], out
    read = re.findall(r'WARN .*No response handle to match incoming response: (\{"Command":"FRC_Abort".*)$', out, re.M)
    assert [len(line) for line in read] == [65535, 65536], out


def test_a_seeded_random_program_ends_every_request_and_is_never_refused(fake_rmi, make_driver):
    rng = random.Random(50)
    d = make_driver(buffer_cnt=8)
    d.connect()
    fake_rmi.set_instruction_time(0.002)
    fired = threading.Event()
    watchdog = threading.Timer(120.0 if SANITIZED else 60.0,
                               lambda: (fired.set(), fake_rmi.close_connections("all", reset=True)))
    watchdog.start()
    stop = threading.Event()
    failures = []
    ended = {"answered": 0, "aborted": 0}
    lock = threading.Lock()

    def note(h, timeout=10.0):
        try:
            h.wait_timeout(timeout)
            key = "answered"
        except RuntimeError as e:
            if not str(e).startswith("Rmi instruction aborted: "):
                failures.append(str(e))
                return
            key = "aborted"
        with lock:
            ended[key] += 1

    def commands(seed):
        r = random.Random(seed)
        while not stop.is_set():
            packet = r.choice([rmi.FrcGetStatus(), rmi.FrcReadDIN(r.randrange(1, 100)), rmi.FrcSetOverRide(100),
                               rmi.FrcReadCartesianPosition(), rmi.FrcGetUFrameUTool()])
            note(d.send(packet))

    def motions():
        outstanding = []
        note(d.send(rmi.FrcInitialize()))
        for _ in range(60 if SANITIZED else 150):
            x = rng.random()
            if x < 0.6:
                outstanding += [d.send(wait_time()) for _ in range(rng.randrange(1, 12))]
            elif x < 0.75:
                note(d.send(rmi.FrcPause()))
                time.sleep(rng.uniform(0.0, 0.01))
                note(d.send(rmi.FrcContinue()))
            elif x < 0.85:
                note(d.send(rmi.FrcAbort()))
                note(d.send(rmi.FrcInitialize()))
            else:
                for h in outstanding:
                    note(h)
                outstanding = []
        for h in outstanding:
            note(h)

    threads = [threading.Thread(target=commands, args=(k,)) for k in range(3)]
    for t in threads:
        t.start()
    try:
        motions()
    finally:
        stop.set()
        for t in threads:
            t.join(30.0)
        watchdog.cancel()
    assert not fired.is_set(), "the watchdog had to end the connection"
    assert failures == []
    assert ended["answered"] > 0 and ended["aborted"] > 0, ended
    fake_rmi.assert_no_refusals()
