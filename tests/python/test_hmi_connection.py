"""The HMI connection under controller faults, end to end against the fake: lost replies, silence, backlog, refusals."""

from __future__ import annotations

import struct
import time

import pytest

from fakes.snpx import (GARBAGE_FRAME, INIT_ACK, MSG_ERROR, MSG_REQ, MSG_RESP, PKT_RECEIVE, PKT_TRANSMIT,
                        PKT_UNKNOWN, build_init_reply, build_reply)
from helpers import wait_until

from _corvane_core import hmi

WAIT = 3.0  # bound of every wait on a handle that is expected to complete
DEADLINE = 2.0  # the runner's reply deadline


def test_one_lost_reply_costs_that_request_and_nothing_else(fake, driver):
    fake.set_registers(1, [41])
    fake.drop_replies(1)
    before = fake.requests_received
    lost = driver.read(hmi.Register, 1)
    for _ in range(3):
        assert [driver.read(hmi.Register, 1).wait_timeout(WAIT) for _ in range(256)] == [41] * 256
    # None of them waits for the lost one's number: it is skipped while the lost request holds it.
    sent = fake.requests[before:]
    assert len(sent) == 1 + 3 * 256 and sent[0].seq not in {r.seq for r in sent[1:]}
    with pytest.raises(TimeoutError, match="^Timeout$"):
        lost.wait_timeout(0)
    assert driver.is_connected()


def test_a_silent_controller_that_recovers_serves_new_reads_after_a_connect(fake, driver):
    fake.set_registers(1, [5])
    fake.stall()                                   # TCP stays open, nothing is answered
    silent = [driver.read(hmi.Register, 1) for _ in range(300)]   # more than there are numbers
    for h in silent:
        with pytest.raises(TimeoutError, match="^Timeout$"):
            h.wait()   # no time-out of its own: the reply deadline ends it
    # What was written reached the controller while it was silent: it answers none of them.
    assert wait_until(lambda: fake.requests_received == 3 + 256, 30.0)
    fake.unstall()
    # Every number is held by a request whose reply may still come: a new read finds none free.
    with pytest.raises(TimeoutError, match="^Timeout$"):
        driver.read(hmi.Register, 1).wait_timeout(WAIT)
    assert fake.requests_received == 3 + 256
    # Silent for 10 s with every number held: taken as gone; a connect numbers afresh.
    assert wait_until(lambda: not driver.is_connected(), 30.0, interval=0.05)
    driver.connect(timeout_secs=WAIT)
    fake.restore_factory_assignment()
    assert [driver.read(hmi.Register, 1).wait_timeout(WAIT) for _ in range(300)] == [5] * 300
    assert fake.connections_accepted == 2 and driver.is_connected()


def test_requests_at_a_silent_controller_are_bounded(fake, driver):
    fake.stall()
    accepted, refusal, longest = [], None, 0.0
    for _ in range(10_000):
        t0 = time.monotonic()
        try:
            accepted.append(driver.read(hmi.Register, 1))
        except Exception as e:  # noqa: BLE001 - the first refusal is what this test is about
            refusal = e
            break
        finally:
            longest = max(longest, time.monotonic() - t0)
    # Each call returned at once: none waited for a number to free (which would take it to its deadline).
    assert longest < DEADLINE
    assert str(refusal) == ("HMI: Other Error: Too many requests waiting to be sent (4096): "
                            "the controller is not keeping up")
    # The bound counts what is not yet written; at most one number's worth more went out.
    assert 4096 <= len(accepted) <= 4096 + 256
    # Every number is held: what was written has to reach the controller while it is silent, or it
    # would answer those that came after it recovered (and the requests their numbers then serve).
    assert wait_until(lambda: fake.requests_received == 3 + 256, 30.0)
    fake.unstall()
    for h in accepted:        # the written ones by the reply deadline, the others by theirs, never written
        with pytest.raises(TimeoutError):
            h.wait()
    assert fake.requests_received == 3 + 256      # what was refused cost nothing
    assert wait_until(lambda: not driver.is_connected(), 30.0, interval=0.05)
    driver.connect(timeout_secs=WAIT)
    assert driver.read(hmi.Register, 1).wait_timeout(3 * DEADLINE) == 0


@pytest.mark.parametrize("text", ["CLRALM\rCLRASG", "CLRALM\n", "CLR\x00ALM", "\x1bCLRALM", "CLRALM\x7f"])
def test_command_texts_with_control_characters_are_refused_before_sending(fake, driver, text):
    before = fake.requests_received
    for value in (text, ["CLRALM", text]):
        with pytest.raises(ValueError, match="^Command text must not contain control characters: "):
            driver.write(hmi.Command, 0, value)
    assert fake.requests_received == before and fake.commands == ["CLRASG"]
    driver.write(hmi.Command, 0, ["CLRALM", "CLRALM"]).wait_timeout(WAIT)   # CR between texts is the separator
    assert fake.commands[-1] == "CLRALM\rCLRALM" and fake.alarm_clears == 2


@pytest.mark.parametrize("kind", ["Register", "GroupInput", "AnalogOutput"])
def test_a_word_read_too_large_for_one_reply_is_refused_before_sending(fake, driver, kind):
    port = getattr(hmi, kind)
    before = fake.requests_received
    with pytest.raises(ValueError, match=f"^{kind} read of 32768 values is too large: its reply payload length "
                                         "65536 does not fit the 16-bit field$"):
        driver.read(port, 1, 32768)
    assert fake.requests_received == before
    assert len(driver.read(port, 1, 32767).wait_timeout(WAIT)) == 32767   # the largest that fits


def test_split_replies_with_pipelined_reads(fake, driver):
    values = [(13 * i) % 1000 for i in range(40)]
    fake.set_registers(1, values)
    fake.split_replies((20,), gap_ms=15, k=10)
    handles = [driver.read(hmi.Register, i + 1) for i in range(40)]
    assert [h.wait_timeout(WAIT) for h in handles] == values
    fake.split_replies((30, 10), gap_ms=10, k=5)
    handles = [driver.read(hmi.Register, 1, 20) for _ in range(10)]
    assert [h.wait_timeout(WAIT) for h in handles] == [values[:20]] * 10
    assert driver.is_connected()


def _with_field(req, offset, fmt, value, msg_type=None):
    frame = bytearray(build_reply(req.seq1, struct.pack("<h", 1), msg_type=msg_type))
    struct.pack_into(fmt, frame, offset, value)
    return bytes(frame)


@pytest.mark.parametrize("reply", [
    lambda req: _with_field(req, 0, "<H", 2),            # a Resp whose packet type is Transmit
    lambda req: _with_field(req, 0, "<H", 0x41A5),       # no packet type at all
    lambda req: _with_field(req, 0, "<H", 3, 0x00),      # an Init message that is not InitRx
    lambda req: _with_field(req, 0, "<H", 1),            # a Resp with the packet type of InitRx
], ids=["transmit", "garbage", "init", "initrx"])
def test_replies_with_wrong_fixed_header_fields_end_the_connection(fake, driver, reply):
    fake.raw_replies(reply)
    h = driver.read(hmi.Register, 1)
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        h.wait_timeout(WAIT)
    assert not driver.is_connected()


ACK_REFUSED = "HMI: Other Error: Failed to receive ACK for INIT"


@pytest.mark.parametrize("reply", [
    build_init_reply(pkt_type=0),                         # the packet type of INIT itself
    build_init_reply(pkt_type=PKT_TRANSMIT),
    build_init_reply(pkt_type=PKT_RECEIVE),
    build_init_reply(pkt_type=PKT_UNKNOWN),
    build_init_reply(pkt_type=0x41A5),                    # no packet type at all
    build_init_reply(seq1=5, seq2=5),                     # a number INIT did not have
    build_init_reply(seq1=0x100),
    build_init_reply(operation1=0, operation2=1),
    build_init_reply(mbox_src=0x0E10),
    build_init_reply(msg_type=MSG_REQ),
    build_init_reply(msg_type=MSG_RESP),                  # a Resp with the packet type of InitRx
    build_init_reply(msg_type=MSG_RESP, pkt_type=PKT_RECEIVE),
    build_init_reply(msg_type=MSG_ERROR, pkt_type=PKT_RECEIVE),   # the controller's error message
    GARBAGE_FRAME,                                        # no message type at all
    INIT_ACK[:30],                                        # cut short: the line's frame bound ends it
], ids=["init-tx", "transmit", "receive", "unknown", "garbage-type", "seq5", "seq-high", "operations", "mailbox",
        "req", "resp-as-initrx", "resp", "error", "garbage", "short"])
def test_any_wrong_init_acknowledgement_fails_connect_and_leaves_it_disconnected(fake, reply):
    fake.raw_replies(reply)
    d = hmi.HmiDriver(fake.address)
    with pytest.raises(Exception, match=f"^{ACK_REFUSED}$"):
        d.connect(timeout_secs=WAIT)
    assert not d.is_connected() and fake.wait_for_disconnect()
    assert [r.is_init for r in fake.requests] == [True]   # nothing was sent after INIT
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        d.disconnect()
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        d.read(hmi.Register, 1)
    d.connect(timeout_secs=WAIT)                          # a controller that answers well is taken
    fake.restore_factory_assignment()                     # register 1 is no block of d's
    fake.set_registers(1, [9])
    assert d.read(hmi.Register, 1).wait_timeout(WAIT) == 9
    d.disconnect()
    fake.assert_no_protocol_errors()


def test_a_wrong_reply_after_the_init_acknowledgement_still_ends_the_connection(fake):
    # INIT answered well, then a set-up reply whose packet type no reply has.
    fake.raw_replies(lambda req: INIT_ACK if req.is_init else _with_field(req, 0, "<H", PKT_TRANSMIT), k=2)
    d = hmi.HmiDriver(fake.address)
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        d.connect(timeout_secs=WAIT)
    assert not d.is_connected() and fake.wait_for_disconnect()


@pytest.mark.parametrize("controller", ["answering", "silent"])
def test_the_runner_does_not_spin_once_the_line_is_quiet(fake, driver, controller, quiet_runner_cpu):
    # A burst and single reads, then quiet: the runner polls without sleeping only just after
    # activity, so a second later it must have used next to no CPU, also with a request whose
    # reply never comes.
    handles = [driver.read(hmi.Register, 1) for _ in range(200)]
    for h in handles:
        h.wait_timeout(WAIT)
    for _ in range(50):
        driver.read(hmi.Register, 1).wait_timeout(WAIT)
    if controller == "silent":
        fake.stall()
        outstanding = driver.read(hmi.Register, 1)
    used = quiet_runner_cpu("corvane-hmi-ru")
    assert used < 0.15, f"the runner used {used:.2f} s of CPU in 1 s of quiet"
    if controller == "silent":
        fake.unstall()
        with pytest.raises(TimeoutError):
            outstanding.wait_timeout(3 * DEADLINE)
