"""HmiHandle against the fake SNPX controller: results taken again and again, waits, deadlines and refusals."""

from __future__ import annotations

import gc
import struct
import threading
import time
import types

import pytest

from fakes.snpx import build_reply
from helpers import thread_sleeps, wait_until

from _corvane_core import hmi

WAIT = 3.0
REPLY_DEADLINE = 2.0   # the runner's: an unanswered request fails this long after its writing
ATTEMPTS = 20


def while_in_flight(fake, driver, check):
    """Runs check(handle) on a read that the controller received and never answers, again with a
    new read until one run of check() has ended before that read's reply deadline could have passed:
    only then did check() see a request in flight (a loaded machine can take the whole deadline
    between a read and the checks). A failure inside that time fails at once. A call that waits for
    the deadline never ends in time, so it fails after the last attempt."""
    for _ in range(ATTEMPTS):
        if not driver.is_connected():
            driver.connect(timeout_secs=WAIT)
            fake.restore_factory_assignment()
        fake.drop_replies(1)
        received = fake.requests_received
        called = time.monotonic()
        h = driver.read(hmi.Register, 1)
        assert fake.wait_for_requests(received + 1)
        try:
            check(h)
        except AssertionError:
            if time.monotonic() < called + REPLY_DEADLINE:
                raise
            continue
        if time.monotonic() < called + REPLY_DEADLINE:
            return
    pytest.fail(f"in {ATTEMPTS} attempts, the checks never ended within the reply deadline of their read")


def test_class_surface():
    assert hmi.HmiHandle.wait_timeout.__text_signature__ == "($self, timeout_secs)"
    assert hmi.HmiHandle.__class_getitem__.__text_signature__ == "($cls, key)"
    assert [n for n in ("__class_getitem__", "is_set", "get", "wait_timeout", "wait") if n in vars(hmi.HmiHandle)] \
        == ["__class_getitem__", "is_set", "get", "wait_timeout", "wait"]
    alias = hmi.HmiHandle[int]
    assert isinstance(alias, types.GenericAlias)
    assert alias.__origin__ is hmi.HmiHandle and alias.__args__ == (int,)
    with pytest.raises(TypeError):
        hmi.HmiHandle()
    with pytest.raises(TypeError):
        type("Sub", (hmi.HmiHandle,), {})


def test_get_before_completion_is_refused_without_blocking(fake, driver):
    def check(pending):
        assert pending.is_set() is False
        for _ in range(3):
            with pytest.raises(Exception, match="^HMI: Response has not been fulfilled yet$") as info:
                pending.get()
            assert type(info.value) is Exception

    while_in_flight(fake, driver, check)


def test_a_completed_handle_converts_again_on_every_call(fake, driver):
    fake.set_registers(1, [4, 5, 6])
    h = driver.read(hmi.Register, 1, 3)
    first = h.wait_timeout(WAIT)
    results = [first, h.get(), h.get(), h.wait(), h.wait_timeout(0), h.wait_timeout(1e-10)]
    assert all(r == [4, 5, 6] for r in results)
    assert len({id(r) for r in results}) == len(results)     # a new list every time
    results[0].append(7)                                      # and none shares state with the slot
    assert h.get() == [4, 5, 6]
    assert h.is_set() is True


@pytest.mark.parametrize("timeout", [0, 0.0, -0.0, 1e-10])
def test_a_zero_wait_only_looks(fake, driver, timeout):
    def check(pending):
        with pytest.raises(TimeoutError, match="^Timeout$"):
            pending.wait_timeout(timeout)
        assert not pending.is_set()

    while_in_flight(fake, driver, check)


@pytest.mark.parametrize("timeout", [0.05, 0.3])
def test_wait_timeout_raises_at_its_deadline(fake, driver, timeout):
    def check(pending):
        t0 = time.monotonic()
        with pytest.raises(TimeoutError, match="^Timeout$") as info:
            pending.wait_timeout(timeout)
        assert time.monotonic() - t0 >= timeout * 0.95
        assert type(info.value) is TimeoutError
        assert not pending.is_set()   # it ended at its own time-out, not at the reply deadline

    while_in_flight(fake, driver, check)


@pytest.mark.parametrize("timeout,text", [
    (-1.0, "cannot convert float seconds to Duration: value is negative"),
    (-1e-10, "cannot convert float seconds to Duration: value is negative"),
    (float("-inf"), "cannot convert float seconds to Duration: value is negative"),
    (float("nan"), "cannot convert float seconds to Duration: value is either too big or NaN"),
    (float("inf"), "cannot convert float seconds to Duration: value is either too big or NaN"),
    (2.0 ** 64, "cannot convert float seconds to Duration: value is either too big or NaN"),
])
def test_unrepresentable_time_outs_are_refused_before_waiting(fake, driver, timeout, text):
    def check(pending):
        with pytest.raises(ValueError) as info:
            pending.wait_timeout(timeout)
        assert str(info.value) == text
        assert not pending.is_set()

    while_in_flight(fake, driver, check)


def test_time_out_argument_errors(fake, driver):
    def check(pending):
        with pytest.raises(TypeError, match="^argument 'timeout_secs': "):
            pending.wait_timeout("1")
        with pytest.raises(TypeError, match="missing 1 required positional argument: 'timeout_secs'"):
            pending.wait_timeout()
        with pytest.raises(TimeoutError):    # anything with __float__ is a time-out
            pending.wait_timeout(type("F", (), {"__float__": lambda self: 0.01})())
        assert not pending.is_set()

    while_in_flight(fake, driver, check)


def test_a_late_reply_after_a_time_out_is_still_seen(fake, driver):
    fake.set_registers(1, [31])
    timed_out = threading.Event()
    fake.delay_replies_to(lambda r: r.is_read, 0, after=timed_out)   # the reply leaves after the time-out
    h = driver.read(hmi.Register, 1)
    with pytest.raises(TimeoutError):
        h.wait_timeout(0.05)
    timed_out.set()
    # A wait that missed the reply would end at the reply deadline with TimeoutError.
    assert h.wait() == 31


def test_every_waiter_is_released_by_one_completion(fake, driver):
    fake.set_registers(1, [8])
    fake.delay_next_replies(300)
    h = driver.read(hmi.Register, 1)
    got = []

    def waiter(use_wait):
        got.append(h.wait() if use_wait else h.wait_timeout(WAIT))

    ts = [threading.Thread(target=waiter, args=(i % 2 == 0,)) for i in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(5)
    assert not any(t.is_alive() for t in ts)
    assert got == [8, 8, 8, 8]


def test_the_collector_runs_while_a_thread_waits(fake, driver):
    fake.set_registers(1, [9])
    gate = threading.Event()
    fake.delay_replies_to(lambda r: True, 0, after=gate)   # the reply leaves when the test lets it
    h = driver.read(hmi.Register, 1)
    outcome = []
    t = threading.Thread(target=lambda: outcome.append(h.wait_timeout(60.0)))
    t.start()
    assert wait_until(lambda: thread_sleeps(t.native_id), 30.0), "the waiter never blocked in its wait"
    t0 = time.monotonic()
    for _ in range(3):
        gc.collect()
    assert time.monotonic() - t0 < 20.0   # held up by the waiter, it would end with the wait, 60 s on
    gate.set()
    t.join(60.0)
    assert outcome == [9]


def test_a_handle_of_an_ended_runner_raises_not_connected_every_time(fake, driver):
    def check(pending):
        fake.close_connection()
        with pytest.raises(Exception, match="^HMI: Not connected$"):
            pending.wait_timeout(WAIT)
        assert pending.is_set()
        for call in (pending.get, pending.wait, lambda: pending.wait_timeout(0), lambda: pending.wait_timeout(5)):
            with pytest.raises(Exception, match="^HMI: Not connected$"):
                call()

    while_in_flight(fake, driver, check)


def test_a_reply_too_short_fails_on_every_conversion(fake, driver):
    # RobotOutput 6..10 needs two payload bytes; an extended reply of one byte is malformed.
    fake.raw_replies(lambda req: build_reply(req.seq1, b"\xff", extended=True))
    h = driver.read(hmi.RobotOutput, 6, 5)
    for call in (lambda: h.wait_timeout(WAIT), h.get, h.wait):
        with pytest.raises(Exception, match="^HMI: Malformed Response$"):
            call()
    assert h.is_set()
    assert driver.is_connected()        # a conversion failure is the handle's, not the connection's


@pytest.mark.parametrize("reply,value", [
    (struct.pack("<h", -1), -1),
    (struct.pack("<H", 0x8000), -32768),
    (struct.pack("<h", 32767) + b"\x00" * 4, 32767),
])
def test_word_replies_convert_to_signed_ints(fake, driver, reply, value):
    fake.raw_replies(lambda req: build_reply(req.seq1, reply))
    assert driver.read(hmi.GroupInput, 1).wait_timeout(WAIT) == value


def test_write_handles_give_none(fake, driver):
    handles = [driver.write(hmi.Register, 1, 3), driver.write_unsafe(hmi.DigitalInput, 1, True),
               driver.clear_alarms()]
    assert [h.wait_timeout(WAIT) for h in handles] == [None, None, None]
    assert [h.get() for h in handles] == [None, None, None]
