"""HMI sequence numbers: a number serves one request at a time, so a late reply never completes another
request, a request without an answer holds up no other, a wait that ends gives its hold back, and a
controller that answers nothing with every number held is taken as gone."""

from __future__ import annotations

import math
import os
import random
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from helpers import PythonChild, run_threads, wait_until

from _corvane_core import hmi

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNMATCHED = "HMI runner received response with no awaiting handle: seq {}\n"
BOUND = 300.0   # a guard against a hang only: bursts of reads take a minute on a loaded machine


def value_of(register):
    return (register * 37 + 11) % 30000


@pytest.fixture
def registers(fake):
    """Registers 1..4000, each holding its own value."""
    fake.set_registers(1, [value_of(r) for r in range(1, 4001)])
    return range(1, 4001)


def is_read_of(register):
    return lambda r: r.is_read and r.segment == 8 and r.target_index == register - 1


def read_in_workers(driver, registers, workers, wait_secs):
    """Reads `registers` with `workers` threads, each waiting for its read with wait_timeout(wait_secs)
    before it makes the next, so that that many are in flight and each is held from its start.
    Returns {register: value or the exception's type and text}."""
    got = {}
    todo = iter(registers)
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                register = next(todo, None)
            if register is None:
                return
            try:
                got[register] = driver.read(hmi.Register, register).wait_timeout(wait_secs)
            except Exception as e:  # noqa: BLE001 - the type and text are the result
                got[register] = (type(e).__name__, str(e))

    assert run_threads(lambda _: work(), workers, BOUND), "a read never ended"
    return got


def own_values(got):
    return {r: v for r, v in got.items() if v != value_of(r)}


# ---- late replies ----------------------------------------------------------------------------------
#
# The first read's reply comes `late` seconds late; it is waited with wait() (its 2 s reply deadline)
# or wait_timeout(3), which both give up before it comes. Reads go on through every other number,
# 255 in flight, and end while the late reply is still held back; then it comes, and 512 reads
# more. With `lag`, every reply comes that late, in order, and the reads go on while it comes.


def _late_reply_report(driver, fake, late_request, first, console, since):
    """What the line and the fake did, for a failure's message."""
    sent = fake.reply_sent_at(late_request)
    try:
        held = repr(first.wait_timeout(0))
    except BaseException as e:  # noqa: BLE001 - the type and text are the report
        held = f"{type(e).__name__}: {e}"
    return (f"connected: {driver.is_connected()}; the late request (seq {late_request.seq}) came at "
            f"{late_request.arrival:.3f}, its reply left at {sent}; its handle holds {held}; "
            f"now {time.monotonic():.3f}; the line printed {console.text(since)!r}")


@pytest.mark.parametrize("late,wait,lag", [
    (4.5, "wait", False), (4.5, "wait_timeout", False), (9.0, "wait", False), (9.0, "wait_timeout", False),
    (5.0, "wait", True),
], ids=["4.5s-wait", "4.5s-wait_timeout", "9s-wait", "9s-wait_timeout", "lag-5s-wait"])
def test_a_late_reply_completes_nothing_and_every_read_gets_its_own_value(fake, driver, registers, console, late,
                                                                          wait, lag):
    released = threading.Event()
    if lag:
        fake.set_reply_delay(late * 1000)
    else:
        fake.delay_replies_to(is_read_of(1), late * 1000, after=released)
    since = console.mark()
    first = driver.read(hmi.Register, 1)
    outcome = []
    waiter = threading.Thread(target=lambda: outcome.append(_error_of(first.wait if wait == "wait"
                                                                      else lambda: first.wait_timeout(3))))
    waiter.start()
    # 255 in flight, each read held by its own wait from its start. Without the lag they end while
    # the late reply is held back: none waits for it.
    count = 511 if lag else 255
    before_late = read_in_workers(driver, range(2, 2 + count), 255, BOUND)
    assert own_values(before_late) == {}
    waiter.join(BOUND)
    assert outcome == [("TimeoutError", "Timeout")]
    late_request = fake.requests[3]
    assert late_request.is_read and late_request.target_index == 0
    released.set()
    # The late reply is dropped as one that no request waits for.
    unmatched = UNMATCHED.format(late_request.seq)
    assert wait_until(lambda: unmatched in console.text(since), BOUND, interval=0.05), \
        _late_reply_report(driver, fake, late_request, first, console, since)
    after_late = read_in_workers(driver, range(2 + count, 2 + count + 512), 255, BOUND)
    assert own_values(after_late) == {}
    assert console.text(since) == unmatched   # no other reply went unclaimed
    with pytest.raises(TimeoutError, match="^Timeout$"):
        first.wait()
    assert driver.is_connected()
    fake.assert_no_protocol_errors()


def test_a_read_never_answered_and_held_by_a_long_wait_holds_up_no_other(fake, driver, registers):
    fake.never_reply_to(is_read_of(1))
    held = driver.read(hmi.Register, 1)
    outcome = []
    # A wait that outlasts the reads however slow the machine; the disconnect below ends it.
    waiter = threading.Thread(target=lambda: outcome.append(_error_of(lambda: held.wait_timeout(10 * BOUND))))
    waiter.start()
    got = read_in_workers(driver, range(2, 3002), 64, BOUND)
    assert len(got) == 3000 and own_values(got) == {}
    assert not held.is_set() and waiter.is_alive()   # still held by its wait
    driver.disconnect()
    waiter.join(BOUND)
    assert outcome == [("Exception", "HMI: Not connected")]


def _error_of(call):
    try:
        call()
    except BaseException as e:  # noqa: BLE001 - the type and text are the result
        return (type(e).__name__, str(e))
    return None


# ---- Ctrl-C on a long wait gives the request back ----------------------------------------------------

CTRL_C_CHILD = f"""
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)   # a child started with SIGINT ignored would ignore it
import sys, time
sys.path.insert(0, {TESTS_DIR!r})
from fakes.snpx import FakeSnpxController
from _corvane_core import hmi
fake = FakeSnpxController()
fake.set_registers(1, [(r * 37 + 11) % 30000 for r in range(1, 602)])
d = hmi.HmiDriver(fake.address)
d.connect(timeout_secs=2.0)
fake.restore_factory_assignment()
fake.never_reply_to(lambda r: r.is_read and r.target_index == 0)
h = d.read(hmi.Register, 1)
print("waiting", flush=True)
try:
    h.wait_timeout(3600)
    print("not interrupted", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
t0 = time.monotonic()
try:
    h.wait()
    print("wait returned", flush=True)
except TimeoutError as e:
    print(f"wait raised {{e}}", flush=True)
print(time.monotonic() - t0, flush=True)
got = [d.read(hmi.Register, r).wait_timeout(10) for r in range(2, 602)]
print("own values" if got == [(r * 37 + 11) % 30000 for r in range(2, 602)] else f"wrong values {{got}}", flush=True)
d.disconnect()
fake.close()
"""


def test_ctrl_c_on_a_long_wait_gives_the_request_back():
    lines = []
    with PythonChild(CTRL_C_CHILD) as child:
        lines.append(child.read_line(BOUND))
        time.sleep(2.5)   # past the read's 2 s reply deadline, which only the wait holds off
        t0 = time.monotonic()
        child.proc.send_signal(signal.SIGINT)
        lines.append(child.read_line(BOUND))
        interrupted_after = time.monotonic() - t0
        lines += [child.read_line(BOUND) for _ in range(3)]
        assert child.proc.wait(BOUND) == 0
    err = child.err
    assert lines[:3] + lines[4:] == ["waiting\n", "interrupted\n", "wait raised Timeout\n", "own values\n"], err
    # Both at once: the interrupt long before the 3600 s, the second wait within less than its 2 s.
    assert interrupted_after < BOUND and float(lines[3]) < 2.0, err
    assert "Traceback" not in err, err


# ---- a controller that answers nothing with every number held ---------------------------------------


def test_a_controller_silent_with_every_number_held_is_taken_as_gone(fake, driver, registers, console):
    stop = threading.Event()
    outcomes = []

    def load(i):
        # Half the workers wait with wait() (2 s), half hold their read with a long wait.
        while not stop.is_set():
            try:
                h = driver.read(hmi.Register, 2 + i)
            except Exception as e:  # noqa: BLE001
                outcomes.append(("read", type(e).__name__, str(e)))
                return
            outcomes.append(_error_of(h.wait if i % 2 else lambda: h.wait_timeout(BOUND)) or "value")

    fake.stall()
    t0 = time.monotonic()
    with ThreadPoolExecutor(128) as pool:
        for i in range(128):
            pool.submit(load, i)
        assert wait_until(lambda: not driver.is_connected(), BOUND, interval=0.05)
        ended = time.monotonic() - t0
        stop.set()
    assert ended >= 9.5   # not before 10 s without a reply
    assert ("Exception", "HMI: Not connected") in outcomes          # held reads pending at the end
    assert ("TimeoutError", "Timeout") in outcomes                   # reads that gave up before
    assert ("read", "Exception", "HMI: Not connected") in outcomes   # the send path refuses from then on
    assert "value" not in outcomes
    fake.unstall()
    driver.connect(timeout_secs=5.0)
    fake.restore_factory_assignment()
    assert [r.seq for r in fake.requests if r.connection == 2][:3] == [0, 1, 2]   # numbered afresh
    assert driver.read(hmi.Register, 7).wait_timeout(5.0) == value_of(7)


# The line idle past the silence bound before the burst: the silence counts from when the numbers
# ran out, not from the last reply before them.
@pytest.mark.parametrize("idle", [0.0, 11.0])
def test_a_controller_that_answers_late_keeps_its_connection_with_every_number_held(fake, driver, registers, idle):
    time.sleep(idle)
    fake.set_reply_delay(3000)
    # 300 reads in flight: 256 written, the others waiting for a number; 12 s in all, past the 10 s.
    got = read_in_workers(driver, range(1, 1001), 300, BOUND)
    assert own_values(got) == {}
    assert driver.is_connected()


# ---- a seeded pipelined run --------------------------------------------------------------------------


def test_a_seeded_pipelined_run_with_late_replies_gets_no_wrong_value(fake, driver, registers):
    rng = random.Random(67)
    delays = {}

    def delay(req):
        ms = rng.uniform(2100, 5000) if rng.random() < 0.10 else 0
        delays[req.target_index + 1] = ms
        return ms

    fake.delay_replies_to(lambda r: r.is_read, delay, k=math.inf)
    threads, in_flight, per_thread = 8, 16, 400
    slack = 2.0
    wrong, overlong, handles = [], [], []
    lock = threading.Lock()

    def work(t):
        wrng = random.Random(t)
        window = []
        base = 1 + t * per_thread

        def finish():
            register, h = window.pop(0)
            timeout = None if wrng.random() < 0.5 else wrng.uniform(0.3, 3.0)
            t0 = time.monotonic()
            try:
                v = h.wait() if timeout is None else h.wait_timeout(timeout)
                if v != value_of(register):
                    wrong.append((register, v))
            except TimeoutError:
                pass
            took = time.monotonic() - t0
            # wait(): up to 2 s for a free number, then 2 s for the reply.
            if took > (4.0 if timeout is None else timeout) + slack:
                overlong.append((register, timeout, took))

        for register in range(base, base + per_thread):
            h = driver.read(hmi.Register, register)
            with lock:
                handles.append(h)
            window.append((register, h))
            if len(window) >= in_flight:
                finish()
        while window:
            finish()

    assert run_threads(work, threads, BOUND)
    wait_until(lambda: all(h.is_set() for h in handles), BOUND, interval=0.1)
    never_ended = sum(not h.is_set() for h in handles)
    late = sum(1 for ms in delays.values() if ms)
    print(f"\nseeded run: {len(handles)} reads, {late} replies late, {len(wrong)} wrong values, "
          f"{never_ended} reads never ended, {len(overlong)} waits past their time-out")
    assert (wrong, never_ended, overlong) == ([], 0, [])
    assert late > 0.05 * len(handles)
    assert driver.is_connected()
