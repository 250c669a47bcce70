"""HMI reply deadlines: a request not answered within 2 s of its writing times out, unless a wait with
a longer time-out of its own holds it; registrations whose SETASG reply comes too late keep their
registers."""

from __future__ import annotations

import struct
import threading
import time

import pytest

from fakes.snpx import FakeSnpxController
from helpers import wait_until

from _corvane_core import hmi

LONG_WAIT = 10.0
WAIT = 3.0


def is_setasg(name):
    return lambda r: (r.command_text or "").startswith("SETASG") and f" {name} " in r.command_text


def is_register_read(index):
    return lambda r: r.is_read and r.segment == 8 and r.target_index == index - 1


def setasgs(fake):
    return [c for c in fake.commands if c.startswith("SETASG")]


# ---- a wait with a longer time-out gets its late reply -------------------------------------------
#
# Each case makes one request whose reply comes `late` seconds after the request, waits for it with a
# time-out of 10 s and gives what it got; the reply must be its own.


def late_handle_read(fake, driver, late):
    fake.set_registers(7, [4321])
    fake.delay_replies_to(is_register_read(7), late * 1000)
    return driver.read(hmi.Register, 7).wait_timeout(LONG_WAIT), 4321


def late_registration(fake, driver, late):
    fake.set_variable("R[5]", 2.5)
    fake.delay_replies_to(is_setasg("R[5]"), late * 1000)
    r5 = driver.register_asg(float, index=5, timeout_secs=LONG_WAIT)
    return r5.read(driver).wait_timeout(WAIT), 2.5


def late_asg_read(fake, driver, late):
    r5 = driver.register_asg(float, index=5, timeout_secs=WAIT)
    fake.set_variable("R[5]", -7.25)
    fake.delay_replies_to(lambda r: r.is_read, late * 1000)
    return r5.read(driver).wait_timeout(LONG_WAIT), -7.25


# connect's steps: INIT, the set-up request, CLRASG, and the SETASG it sends again for a registration.
CONNECT_STEPS = {
    "init": lambda r: r.is_init,
    "setup": lambda r: r.is_setup,
    "clrasg": lambda r: r.command_text == "CLRASG",
    "setasg": is_setasg("R[5]"),
}


def late_connect_step(step):
    def case(fake, driver, late):
        r5 = driver.register_asg(float, index=5, timeout_secs=WAIT)
        driver.disconnect()
        assert fake.wait_for_disconnect(WAIT)
        fake.delay_replies_to(CONNECT_STEPS[step], late * 1000)
        driver.connect(timeout_secs=LONG_WAIT)
        assert driver.is_connected()
        fake.set_variable("R[5]", 0.5)
        return r5.read(driver).wait_timeout(WAIT), 0.5

    return case


LATE_CASES = [
    (late_handle_read, 2.3), (late_handle_read, 5.0),
    (late_connect_step("setasg"), 2.3), (late_connect_step("setasg"), 5.0),
    (late_registration, 2.3), (late_registration, 5.0),
    (late_asg_read, 2.3), (late_asg_read, 5.0),
    (late_connect_step("init"), 2.3), (late_connect_step("setup"), 2.3), (late_connect_step("clrasg"), 2.3),
]
LATE_IDS = ["wait_timeout-2.3", "wait_timeout-5", "connect-setasg-2.3", "connect-setasg-5", "register-2.3",
            "register-5", "asg-read-2.3", "asg-read-5", "connect-init-2.3", "connect-setup-2.3",
            "connect-clrasg-2.3"]


@pytest.mark.parametrize("case,late", LATE_CASES, ids=LATE_IDS)
def test_a_wait_with_a_longer_time_out_gets_its_late_reply(fake, driver, case, late):
    t0 = time.monotonic()
    got, expected = case(fake, driver, late)
    assert got == expected
    assert time.monotonic() - t0 >= late   # the reply did come that late
    assert driver.is_connected()
    fake.assert_no_protocol_errors()


def test_wait_without_a_time_out_ends_at_the_reply_deadline(fake, driver, console):
    fake.set_registers(1, [11, 22])
    fake.delay_replies_to(is_register_read(1), 2300)
    late = driver.read(hmi.Register, 1)
    t0 = time.monotonic()
    with pytest.raises(TimeoutError, match="^Timeout$"):
        late.wait()
    assert time.monotonic() - t0 >= 1.9
    # The late reply, when it comes, completes nothing: neither the timed-out request nor the next one.
    assert wait_until(lambda: "HMI runner received response with no awaiting handle" in console.text(), WAIT,
                      interval=0.05)
    assert driver.read(hmi.Register, 2).wait_timeout(WAIT) == 22
    with pytest.raises(TimeoutError, match="^Timeout$"):
        late.wait_timeout(0)


def test_pipelined_reads_with_late_replies_each_get_their_own_value(fake, driver):
    n = 1000
    values = [(i * 37 + 5) % 30000 for i in range(n)]
    fake.set_registers(1, values)
    late_registers = {6, 101, 201}   # requests within the first 256: their numbers come round again
    for register in late_registers:
        fake.delay_replies_to(is_register_read(register), 2300)
    handles = []
    late_results = {}
    waiters = []

    def wait_late(register, handle):
        late_results[register] = handle.wait_timeout(LONG_WAIT)

    for i in range(n):
        handles.append(driver.read(hmi.Register, i + 1))
        if i + 1 in late_registers:   # its wait holds it from the start
            t = threading.Thread(target=wait_late, args=(i + 1, handles[-1]))
            t.start()
            waiters.append(t)
    got = [h.wait_timeout(LONG_WAIT) for h in handles]
    for t in waiters:
        t.join(LONG_WAIT)
    assert got == values
    assert late_results == {r: values[r - 1] for r in late_registers}
    fake.assert_no_protocol_errors()


@pytest.mark.parametrize("held", [True, False], ids=["held-by-its-wait", "no-wait"])
def test_with_every_number_held_a_request_waits_for_one_within_its_own_deadline(fake, driver, held):
    # 256 requests that the controller answers late or not at all hold every number: the first
    # (4 s late) and 255 more (never). The next request waits for a number, never written meanwhile:
    # the first one's late reply frees one, after the 2 s reply deadline but within a wait of 10 s.
    fake.set_registers(1, [111, 222, 333])
    fake.delay_replies_to(is_register_read(1), 4000)
    fake.never_reply_to(is_register_read(3), k=255)
    fake.delay_replies_to(is_register_read(2), 500)
    first = driver.read(hmi.Register, 1)
    for _ in range(255):
        driver.read(hmi.Register, 3)
    waiting = driver.read(hmi.Register, 2)
    if held:
        assert waiting.wait_timeout(LONG_WAIT) == 222
        assert fake.requests[-1].seq == fake.requests[3].seq   # the number the late reply freed
    else:
        with pytest.raises(TimeoutError, match="^Timeout$"):
            waiting.wait()
        assert fake.wait_until(lambda: fake.requests_served == 4, LONG_WAIT)   # the late reply came
        assert fake.requests_received == 3 + 256   # and the request that gave up was never written
    with pytest.raises(TimeoutError, match="^Timeout$"):
        first.wait_timeout(0)
    assert driver.is_connected()


# ---- a registration that times out keeps its registers ------------------------------------------


def test_a_setasg_answered_after_its_time_out_keeps_its_registers(fake, driver):
    fake.set_variable("R[5]", 1.5)
    fake.set_variable("R[6]", -2.25)
    fake.delay_replies_to(is_setasg("R[5]"), 300)
    with pytest.raises(TimeoutError, match="^Timeout$"):
        driver.register_asg(float, index=5)   # 16 ms
    r6 = driver.register_asg(float, index=6, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 2 R[5] 0", "SETASG 3 2 R[6] 0"]
    # The controller did assign the late one: registers 1-2 are R[5], 3-4 are R[6].
    assert [(a.address, a.var_name) for a in fake.assignments] == [(1, "R[5]"), (3, "R[6]")]
    assert r6.read(driver).wait_timeout(WAIT) == -2.25
    words = driver.read(hmi.Register, 1, 2).wait_timeout(WAIT)
    assert struct.unpack("<f", struct.pack("<2h", *words))[0] == 1.5
    # The block stays taken on this driver: after a reconnect too, and for the same name again.
    driver.disconnect()
    assert fake.wait_for_disconnect(WAIT)
    driver.connect(timeout_secs=WAIT)
    r5 = driver.register_asg(float, index=5, timeout_secs=WAIT)
    assert setasgs(fake)[2:] == ["SETASG 3 2 R[6] 0", "SETASG 5 2 R[5] 0"]
    assert r5.read(driver).wait_timeout(WAIT) == 1.5 and r6.read(driver).wait_timeout(WAIT) == -2.25


def test_a_refused_setasg_takes_no_registers_while_a_timed_out_one_does(fake, driver):
    fake.refuse_requests(is_setasg("R[5]"))
    with pytest.raises(Exception, match=r"^HMI: Request refused by the controller \(status 05 F4\)$"):
        driver.register_asg(float, index=5, timeout_secs=WAIT)
    fake.drop_replies(1)
    with pytest.raises(TimeoutError, match="^Timeout$"):
        driver.register_asg(float, index=6, timeout_secs=0.1)
    driver.register_asg(float, index=7, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 2 R[6] 0", "SETASG 3 2 R[7] 0"]
