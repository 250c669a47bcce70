"""RmiHandle and RmiHandleQueue against the fake RMI controller: reads, waits, time-outs and the queue's rules."""

from __future__ import annotations

import math
import threading
import time
import types

import pytest

from _corvane_core import rmi
from helpers import wait_until

NOT_FULFILLED = "^Response has not been fulfilled yet$"
TIMED_OUT = "^Operation timed out$"


@pytest.fixture
def driver(fake_rmi):
    d = rmi.RmiDriver(rmi.RmiDriverConfig(fake_rmi.address, timeout_secs=2.0))
    d.connect()
    yield d
    try:
        d.disconnect()
    except (ConnectionError, OSError):
        pass


def refused_as_borrowed(change):
    try:
        change()
    except RuntimeError as e:
        if str(e) == "Already borrowed":
            return True
        raise
    return False


def held(fake, driver, n):
    """n instruction handles whose answers the fake holds, numbered 1..n."""
    fake.hold()
    handles = [driver.send(rmi.FrcWaitTime(0.0)) for _ in range(n)]
    assert fake.wait_for_held(n)
    return handles


def settle(*handles):
    """Waits until each handle is answered, whatever the answer holds."""
    for h in handles:
        try:
            h.wait_timeout(2.0)
        except RuntimeError:
            pass
    assert all(h.is_set() for h in handles)


def queue_of(handles):
    q = rmi.RmiHandleQueue()
    for h in handles:
        q.push(h)
    return q


# ---- RmiHandle ----

def test_handle_reads_and_waits(fake_rmi, driver):
    (h,) = held(fake_rmi, driver, 1)
    assert not h.is_set()
    with pytest.raises(RuntimeError, match=NOT_FULFILLED):
        h.get()
    t0 = time.monotonic()
    with pytest.raises(RuntimeError, match=TIMED_OUT):
        h.wait_timeout(0.0)
    with pytest.raises(RuntimeError, match=TIMED_OUT):
        h.wait_timeout(0.2)
    assert 0.15 < time.monotonic() - t0 < 2.0
    fake_rmi.release()
    first = h.wait()
    assert h.is_set() and type(first) is rmi.FrcWaitTimeResponse
    second, third = h.get(), h.wait_timeout(0.0)
    assert first is not second and str(first) == str(second) == str(third)


@pytest.mark.parametrize("value, error", [(-1.0, ValueError), (math.nan, ValueError), (math.inf, ValueError),
                                          (1e30, ValueError), ("1", TypeError)])
def test_wait_time_outs_are_checked(fake_rmi, driver, value, error):
    h = driver.send(rmi.FrcGetStatus())
    q = queue_of([h])
    for wait in (h.wait_timeout, q.wait_all_timeout, q.wait_next_timeout):
        with pytest.raises(error):
            wait(value)


def test_integer_time_out_is_taken(driver):
    assert type(driver.send(rmi.FrcGetStatus()).wait_timeout(2)) is rmi.FrcGetStatusResponse


@pytest.mark.parametrize("cls", [rmi.RmiHandle, rmi.RmiHandleQueue])
def test_class_getitem_gives_a_generic_alias(cls):
    alias = cls[rmi.FrcGetStatusResponse]
    assert type(alias) is types.GenericAlias and alias.__origin__ is cls
    assert alias.__args__ == (rmi.FrcGetStatusResponse,)


def test_handle_has_no_constructor():
    with pytest.raises(TypeError):
        rmi.RmiHandle()


def test_answer_of_another_name_completes_the_handle_without_a_result(fake_rmi, driver):
    # Its SequenceID makes it the first instruction's answer, whose name it does not carry.
    fake_rmi.on_next(name="FRC_WaitTime", raw=b'{"Instruction":"FRC_SetUTool","ErrorID":0,"SequenceID":1}\r\n')
    first = driver.send(rmi.FrcWaitTime(0.0))
    with pytest.raises(RuntimeError, match=NOT_FULFILLED):
        first.wait_timeout(2.0)
    assert first.is_set()
    # The next request of that name gets its own answer, not one meant for the first.
    assert driver.send(rmi.FrcWaitTime(0.0)).wait_timeout(2.0).sequence_id == 2
    with pytest.raises(RuntimeError, match=NOT_FULFILLED):
        first.get()


# ---- RmiHandleQueue ----

def test_empty_queue():
    q = rmi.RmiHandleQueue()
    assert q.all_set() and q.responses() == [] and q.handles() == [] and q.wait_all_timeout(0.0) == []
    assert q.wait_all() == []
    assert q.raise_errors() is None
    t0 = time.monotonic()
    with pytest.raises(RuntimeError, match=NOT_FULFILLED):
        q.wait_next_timeout(1.0)
    assert time.monotonic() - t0 < 0.5


def test_push_refuses_another_counterpart_even_after_clear(driver):
    q = queue_of([driver.send(rmi.FrcWaitTime(0.0))])
    other = driver.send(rmi.FrcSetUTool(1))
    for kept in (1, 0):   # the refused push changes nothing, and clear() keeps the class
        with pytest.raises(TypeError, match="^Mismatched response handle types: expected FrcWaitTimeResponse, "
                                            "got FrcSetUToolResponse$"):
            q.push(other)
        assert len(q.handles()) == kept
        q.clear()
    with pytest.raises(TypeError, match="argument 'handle'"):
        q.push(rmi.FrcWaitTime(0.0))


def test_raise_errors_stops_at_the_first_unfinished_entry(fake_rmi, driver):
    q = queue_of(held(fake_rmi, driver, 3))
    fake_rmi.release(sequence_ids=[1])
    fake_rmi.release(sequence_ids=[3], error_id=2556948)
    settle(q.handles()[0], q.handles()[2])
    assert q.raise_errors() is None
    assert [type(r) for r in q.responses()] == [rmi.FrcWaitTimeResponse]
    fake_rmi.release()
    q.handles()[1].wait_timeout(2.0)
    with pytest.raises(RuntimeError, match=r"^Controller returned error#: Invalid RMI Instruction\. \(2556948\)$"):
        q.raise_errors()
    with pytest.raises(RuntimeError, match="Invalid RMI Instruction"):
        q.wait_all()


def test_wait_all_timeout_has_one_deadline(fake_rmi, driver):
    q = queue_of(held(fake_rmi, driver, 3))
    fake_rmi.release(sequence_ids=[1])
    t0 = time.monotonic()
    with pytest.raises(RuntimeError, match=TIMED_OUT):
        q.wait_all_timeout(1.0)
    assert 0.9 < time.monotonic() - t0 < 1.9
    fake_rmi.release()
    assert [r.sequence_id for r in q.wait_all_timeout(2.0)] == [1, 2, 3]
    assert q.all_set()


def test_wait_next_skips_answered_entries(fake_rmi, driver):
    q = queue_of(held(fake_rmi, driver, 3))
    fake_rmi.release(sequence_ids=[1])
    settle(q.handles()[0])
    threading.Timer(0.2, lambda: fake_rmi.release(sequence_ids=[2])).start()
    assert q.wait_next().sequence_id == 2
    with pytest.raises(RuntimeError, match=TIMED_OUT):
        q.wait_next_timeout(0.1)
    fake_rmi.release()
    assert q.handles()[2].wait_timeout(2.0).sequence_id == 3
    with pytest.raises(RuntimeError, match=NOT_FULFILLED):   # every entry is set
        q.wait_next()


def test_prune_keeps_the_pending_entries_in_order(fake_rmi, driver):
    q = queue_of(held(fake_rmi, driver, 4))
    fake_rmi.release(sequence_ids=[1])
    fake_rmi.release(sequence_ids=[3], error_id=2556948)
    handles = q.handles()
    settle(handles[0], handles[2])
    q.prune()
    fake_rmi.release()
    assert [r.sequence_id for r in q.wait_all_timeout(2.0)] == [2, 4]


def test_handles_are_new_objects_on_the_same_requests(fake_rmi, driver):
    pushed = held(fake_rmi, driver, 2)
    q = queue_of(pushed)
    copies = q.handles()
    assert [type(h) for h in copies] == [rmi.RmiHandle] * 2 and all(a is not b for a, b in zip(copies, pushed))
    fake_rmi.release()
    assert [h.wait_timeout(2.0).sequence_id for h in copies] == [p.get().sequence_id for p in pushed] == [1, 2]


def test_packet_into_py_uses_the_queue_class(driver):
    answer = driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)
    q = rmi.RmiHandleQueue()
    with pytest.raises(TypeError, match="^RmiHandleQueue has no response type before its first push$"):
        q.packet_into_py(answer.into_response_packet())
    q.push(driver.send(rmi.FrcGetStatus()))
    converted = q.packet_into_py(answer.into_response_packet())
    assert type(converted) is rmi.FrcGetStatusResponse and str(converted) == str(answer)
    with pytest.raises(TypeError, match="argument 'packet'"):
        q.packet_into_py(answer)


def test_a_wait_holds_the_queue_against_changes(fake_rmi, driver):
    q = queue_of(held(fake_rmi, driver, 1))
    waiter = threading.Thread(target=lambda: q.wait_all_timeout(60.0))   # ended by the release below
    waiter.start()
    try:
        # Pruning a queue of unanswered handles changes nothing: it only shows when the wait holds it.
        assert wait_until(lambda: refused_as_borrowed(q.prune), 5.0), "the wait never took the queue"
        for change in (lambda: q.push(driver.send(rmi.FrcWaitTime(0.0))), q.clear, q.prune):
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                change()
        assert not q.all_set()   # shared calls go ahead
    finally:
        fake_rmi.release()
        waiter.join(60.0)
    assert not waiter.is_alive()
