"""Requests the controller refuses: an Error reply or non-zero status bytes fail that request alone, and the
connection goes on; refused SETASG, CLRALM and CLRASG fail their calls."""

from __future__ import annotations

import re

import pytest

from fakes.snpx import DEFAULT_REFUSAL, FakeSnpxController

from _corvane_core import hmi

WAIT = 3.0


def refused_text(status) -> str:
    return f"HMI: Request refused by the controller (status {status[0]:02X} {status[1]:02X})"


def setasgs(fake):
    return [c for c in fake.commands if c.startswith("SETASG")]


def is_command(text):
    return lambda r: r.command_text == text


def is_register_read(index):
    return lambda r: r.is_read and r.segment == 8 and r.target_index == index - 1


# How the fake refuses: an Error message, or a reply of the usual kind whose status bytes are set;
# either status byte alone refuses.
REFUSALS = [((0x05, 0xF4), True), ((0x00, 0x01), True), ((0x01, 0x00), False), ((0xAB, 0x00), True),
            ((0x00, 0x00), True)]
REFUSAL_IDS = ["error-05F4", "error-0001", "status-0100", "error-AB00", "error-0000"]


@pytest.fixture
def slow(fake, driver):
    """Every reply comes 80 ms late, so that the requests around a refused one are still pending."""
    fake.set_registers(1, [11, 22, 33])
    fake.set_reply_delay(80)
    yield
    fake.set_reply_delay(0)


def _around(driver, refused):
    """A read before and a read after `refused()`, all three on the line at once."""
    before = driver.read(hmi.Register, 1)
    handle = refused()
    after = driver.read(hmi.Register, 3, 1)
    return before, handle, after


def _connection_goes_on(fake, driver, before, after):
    assert before.wait_timeout(WAIT) == 11 and after.wait_timeout(WAIT) == 33
    fake.set_reply_delay(0)
    assert driver.read(hmi.Register, 2).wait_timeout(WAIT) == 22
    assert driver.is_connected() and fake.connections_accepted == 1
    fake.assert_no_protocol_errors()


@pytest.mark.parametrize("status,as_error", REFUSALS, ids=REFUSAL_IDS)
def test_a_refused_read_fails_alone(fake, driver, slow, status, as_error):
    fake.refuse_requests(is_register_read(2), status, as_error=as_error)
    before, refused, after = _around(driver, lambda: driver.read(hmi.Register, 2, 2))
    with pytest.raises(Exception) as info:
        refused.wait_timeout(WAIT)
    assert type(info.value) is Exception and str(info.value) == refused_text(status)
    with pytest.raises(Exception, match=r"^HMI: Request refused by the controller \("):
        refused.get()                      # the handle keeps its result
    _connection_goes_on(fake, driver, before, after)


@pytest.mark.parametrize("status,as_error", REFUSALS[:3], ids=REFUSAL_IDS[:3])
def test_a_refused_write_fails_alone_and_changes_nothing(fake, driver, slow, status, as_error):
    fake.refuse_requests(lambda r: r.is_write and r.segment == 70, status, as_error=as_error)
    before, refused, after = _around(driver, lambda: driver.write(hmi.DigitalOutput, 5, True))
    with pytest.raises(Exception, match=f"^{re.escape(refused_text(status))}$"):
        refused.wait_timeout(WAIT)
    assert fake.get_bit("DigitalOutput", 5) is False
    _connection_goes_on(fake, driver, before, after)
    assert driver.write(hmi.DigitalOutput, 5, True).wait_timeout(WAIT) is None   # the refusal is used up
    assert fake.get_bit("DigitalOutput", 5) is True


def test_a_refused_clear_alarms_raises_and_clears_nothing(fake, driver, slow):
    fake.refuse_requests(is_command("CLRALM"), (0x05, 0xF4))
    before, refused, after = _around(driver, driver.clear_alarms)
    with pytest.raises(Exception, match=r"^HMI: Request refused by the controller \(status 05 F4\)$"):
        refused.wait_timeout(WAIT)
    assert fake.alarm_clears == 0
    _connection_goes_on(fake, driver, before, after)
    assert driver.clear_alarms().wait_timeout(WAIT) is None and fake.alarm_clears == 1


@pytest.mark.parametrize("register", [
    lambda d: d.register_asg(float, index=5, timeout_secs=WAIT),
    lambda d: d.register_asg(hmi.BoolIoSignal.DigitalOutput, index=5, simulation=False, timeout_secs=WAIT),
    lambda d: d.register_asg_array(hmi.PositionData, 2, index=1, timeout_secs=WAIT),
    lambda d: d.register_sysvar_asg(int, name="$X", timeout_secs=WAIT),
    lambda d: d.register_sysvar_asg_array(float, 3, name="$X", timeout_secs=WAIT),
], ids=["numeric", "io", "position-array", "sysvar", "sysvar-array"])
def test_a_refused_setasg_raises_and_registers_nothing(fake, driver, slow, register):
    fake.refuse_requests(lambda r: (r.command_text or "").startswith("SETASG"), (0x02, 0x10))
    before = driver.read(hmi.Register, 1)
    with pytest.raises(Exception, match=r"^HMI: Request refused by the controller \(status 02 10\)$"):
        register(driver)
    assert fake.assignments == []
    after = driver.read(hmi.Register, 3, 1)
    _connection_goes_on(fake, driver, before, after)
    # Nothing was filed: the same call sends SETASG again, at the same address, and now works.
    register(driver)
    sent = [r.command_text for r in fake.requests if (r.command_text or "").startswith("SETASG")]
    assert len(sent) == 2 and sent[0] == sent[1] and sent[0].startswith("SETASG 1 ")
    assert setasgs(fake) == sent[1:] and [x.address for x in fake.assignments] == [1]


def test_a_setasg_naming_no_variable_is_refused_by_the_controller(fake, driver):
    with pytest.raises(Exception, match=r"^HMI: Request refused by the controller \(status 05 F4\)$"):
        driver.register_sysvar_asg(int, name="NOT_A_VARIABLE", timeout_secs=WAIT)
    assert fake.assignments == [] and driver.is_connected()
    a = driver.register_sysvar_asg(int, name="$X", timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 2 $X 0"]   # the refused one left its address free
    fake.set_variable("$X", 7)
    assert a.read(driver).wait_timeout(WAIT) == 7


def test_a_read_past_the_last_register_is_refused_and_the_line_goes_on():
    with FakeSnpxController(last_register=200) as f:
        if not f.driver_reachable:
            pytest.skip("port 60008 is taken on every loopback address")
        d = hmi.HmiDriver(f.address)
        d.connect(timeout_secs=WAIT)
        f.restore_factory_assignment()
        f.set_registers(199, [4, 5])
        past = d.read(hmi.Register, 199, 3)
        last = d.read(hmi.Register, 199, 2)
        with pytest.raises(Exception, match=r"^HMI: Request refused by the controller \(status 05 F4\)$"):
            past.wait_timeout(WAIT)
        assert last.wait_timeout(WAIT) == [4, 5] and d.is_connected()
        d.disconnect()
        f.assert_no_protocol_errors()


def test_the_fakes_error_replies_refuse_their_request_only(fake, driver):
    fake.error_replies(1, status=DEFAULT_REFUSAL)
    refused = driver.read(hmi.Register, 1)
    with pytest.raises(Exception, match=r"^HMI: Request refused by the controller \(status 05 F4\)$"):
        refused.wait_timeout(WAIT)
    assert driver.read(hmi.Register, 1).wait_timeout(WAIT) == 0 and driver.is_connected()


@pytest.mark.parametrize("status,as_error", REFUSALS[:3], ids=REFUSAL_IDS[:3])
def test_a_refused_clrasg_fails_connect_and_leaves_it_disconnected(fake, status, as_error):
    fake.refuse_requests(is_command("CLRASG"), status, as_error=as_error)
    d = hmi.HmiDriver(fake.address)
    with pytest.raises(Exception) as info:
        d.connect(timeout_secs=WAIT)
    assert type(info.value) is Exception and str(info.value) == refused_text(status)
    assert not d.is_connected() and fake.wait_for_disconnect()
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        d.read(hmi.Register, 1)
    d.connect(timeout_secs=WAIT)               # a connect that is not refused connects
    assert d.is_connected() and fake.connections_accepted == 2
    d.disconnect()
    fake.assert_no_protocol_errors()


def test_a_refused_setasg_while_connect_assigns_again_fails_connect(fake, driver):
    driver.register_asg(float, index=1, timeout_secs=WAIT)
    driver.register_asg(float, index=2, timeout_secs=WAIT)
    driver.disconnect()
    assert fake.wait_for_disconnect()
    fake.refuse_requests(is_command("SETASG 3 2 R[2] 0"), (0x05, 0xF4))
    with pytest.raises(Exception, match=r"^HMI: Request refused by the controller \(status 05 F4\)$"):
        driver.connect(timeout_secs=WAIT)
    assert not driver.is_connected() and fake.wait_for_disconnect()
    assert [a.var_name for a in fake.assignments] == ["R[1]"]
    driver.connect(timeout_secs=WAIT)
    assert [a.var_name for a in fake.assignments] == ["R[1]", "R[2]"]
