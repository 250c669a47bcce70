"""ASG variables end to end against the fake SNPX controller: every kind, arrays, ranges, reconnects, refusals."""

from __future__ import annotations

import math
import struct
import threading
import time
from pathlib import Path

import pytest

from fakes.snpx import FakeAlarm, FakePosition, FakeProgram, FakeSnpxController, build_reply

import _corvane_core as core
from _corvane_core import hmi

WAIT = 3.0
MALFORMED = "Malformed Response$"


def setasgs(fake):
    return [c for c in fake.commands if c.startswith("SETASG")]


def read(asg, driver):
    return asg.read(driver).wait_timeout(WAIT)


def write(asg, driver, value):
    return asg.write(driver, value).wait_timeout(WAIT)


SAMPLE_POSITION = FakePosition(x=1.5, y=-2.25, z=300.125, w=90.0, p=-45.5, r=180.0, e1=1.0, e2=2.0, e3=3.0,
                               flip=1, lr=1, ud=0, fb=1, turn4=-1, turn5=0, turn6=2, cartesian_valid=True,
                               joints=(0.5, -0.5, 1.0, -1.0, 2.0, -2.0, 3.0, -3.0, 4.0), joint_valid=True,
                               uf=3, ut=-4, reserved=(1, 2, 65535))


def assert_position(p, f: FakePosition):
    c, j, fr = p.cartesian, p.joint, p.frame
    assert [c.x, c.y, c.z, c.w, c.p, c.r, c.e1, c.e2, c.e3] == [f.x, f.y, f.z, f.w, f.p, f.r, f.e1, f.e2, f.e3]
    assert [int(c.flip), int(c.lr), int(c.ud), int(c.fb)] == [f.flip, f.lr, f.ud, f.fb]
    assert [c.turn4, c.turn5, c.turn6] == [f.turn4, f.turn5, f.turn6]
    assert c.is_valid is f.cartesian_valid and j.is_valid is f.joint_valid
    assert [j.j1, j.j2, j.j3, j.j4, j.j5, j.j6, j.j7, j.j8, j.j9] == list(f.joints)
    assert [fr.uf, fr.ut, fr.reserved] == [f.uf, f.ut, list(f.reserved)]


# ---- the class and the methods ------------------------------------------------------------------


def test_surface():
    assert hmi.__all__.index("AsgInterface") == hmi.__all__.index("HmiHandle") + 1
    assert not hmi.AsgInterface.__doc__
    with pytest.raises(TypeError):
        hmi.AsgInterface()
    assert hmi.AsgInterface.read.__text_signature__ == "($self, driver)"
    assert hmi.AsgInterface.write.__text_signature__ == "($self, driver, value)"
    names = [n for n in vars(hmi.HmiDriver) if not n.startswith("__")]
    assert names == ["connect", "disconnect", "is_connected", "register_asg", "register_sysvar_asg",
                     "register_asg_array", "register_sysvar_asg_array", "write", "write_unsafe", "read",
                     "clear_alarms"]
    for m in ("register_asg", "register_sysvar_asg", "register_asg_array", "register_sysvar_asg_array"):
        assert getattr(hmi.HmiDriver, m).__text_signature__ == "($self, *args, **kwargs)"


# ---- every kind, end to end -----------------------------------------------------------------------


def test_numeric_register_reads_and_writes_its_float(fake, driver):
    a = driver.register_asg(float, index=5, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 2 R[5] 0"]
    fake.set_variable("R[5]", 1.5)
    assert read(a, driver) == 1.5
    assert write(a, driver, 2.25) is None
    assert fake.get_variable("R[5]") == 2.25
    write(a, driver, 0.1)   # narrowed to 32 bits on the way
    assert read(a, driver) == struct.unpack("<f", struct.pack("<f", 0.1))[0]
    # the read asks for exactly the entry's block
    last = [r for r in fake.requests if r.is_read][-1]
    assert (last.segment, last.target_index, last.target_size) == (8, 0, 2)


def test_position_register_with_a_group(fake, driver):
    a = driver.register_asg(hmi.PositionData, False, index=5, group=2, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 50 PR[G2:5] 0"]
    fake.set_variable("PR[G2:5]", SAMPLE_POSITION)
    p = read(a, driver)
    assert type(p) is hmi.PositionData
    assert_position(p, SAMPLE_POSITION)
    c = p.cartesian
    c.x, c.flip, c.turn6 = -7.5, hmi.FlipState.Unflipped, -32768
    p.cartesian = c
    write(a, driver, p)
    got = fake.get_variable("PR[G2:5]")
    assert (got.x, got.flip, got.turn6, got.y, got.uf) == (-7.5, 0, -32768, -2.25, 3)
    assert_position(read(a, driver), got)


def test_current_position_is_read_only(fake, driver):
    a = driver.register_asg(hmi.PositionData, True, frame=-1, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 50 POS[-1] 0"]
    fake.set_variable("POS[-1]", SAMPLE_POSITION)
    assert_position(read(a, driver), SAMPLE_POSITION)
    before = fake.requests_received
    with pytest.raises(PermissionError, match="^This ASG variable is read-only$"):
        a.write(driver, "not even a position")   # refused before the value is looked at
    assert fake.requests_received == before
    # the current position has no item count: an array of it is still one item
    b = driver.register_asg(hmi.PositionData, True, frame=0, group=1, timeout_secs=WAIT)
    assert setasgs(fake)[-1] == "SETASG 51 50 POS[G1:0] 0"
    assert type(read(b, driver)) is hmi.PositionData


def test_string_register(fake, driver):
    a = driver.register_asg(str, index=3, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 40 SR[3] 1"]
    fake.set_variable("SR[3]", "héllo")
    assert read(a, driver) == "héllo"
    write(a, driver, "x" * 100)   # cut to the record's 80 bytes
    assert fake.get_variable("SR[3]") == "x" * 80
    write(a, driver, "")
    assert read(a, driver) == ""


def test_alarm(fake, driver):
    a = driver.register_asg(hmi.AlarmData, source=hmi.AlarmSource.History, line=1, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 100 ALM[E1] 1"]
    fake.set_variable("ALM[E1]", FakeAlarm(id=11, number=1, cause_id=2, cause_cnt=3, severity=38, year=2024, month=5,
                                           day=6, hour=7, minute=8, second=59, msg="SRVO-001 Operator panel E-stop",
                                           cause_msg="cause", severity_msg="STOP.G"))
    al = read(a, driver)
    assert type(al) is hmi.AlarmData
    assert (al.id, al.number, al.cause_id, al.cause_cnt) == (11, 1, 2, 3)
    assert al.severity is hmi.AlarmSeverity.StopGlobal
    t = al.time
    assert (t.year, t.month, t.day, t.hour, t.minute, t.second) == (2024, 5, 6, 7, 8, 59)
    assert (al.msg, al.cause_msg, al.severity_msg) == ("SRVO-001 Operator panel E-stop", "cause", "STOP.G")
    with pytest.raises(PermissionError, match="^This ASG variable is read-only$"):
        a.write(driver, al)


def test_alarm_with_a_bad_severity_is_malformed(fake, driver):
    a = driver.register_asg(hmi.AlarmData, source=hmi.AlarmSource.Active, line=1, timeout_secs=WAIT)
    fake.set_variable("ALM[1]", FakeAlarm(severity=1))
    h = a.read(driver)
    with pytest.raises(Exception, match=MALFORMED):
        h.wait_timeout(WAIT)
    with pytest.raises(Exception, match=MALFORMED):   # again: the result is converted at every call
        h.get()


def test_program_status(fake, driver):
    a = driver.register_asg(hmi.ProgramStatus, task=1, kind=hmi.ProgramStatusKind.MacroOrScript, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 18 PRG[MK1] 1"]
    fake.set_variable("PRG[MK1]", FakeProgram(name="MAIN", line_number=-12, state=2, parent_name="0123456789ABCDEF"))
    s = read(a, driver)
    assert (s.name, s.line_number, s.parent_name) == ("MAIN", -12, "0123456789ABCDEF")
    assert s.state is hmi.ProgramState.Running
    with pytest.raises(PermissionError):
        a.write(driver, s)


@pytest.mark.parametrize("signal,port,name", [
    (hmi.BoolIoSignal.DigitalOutput, "DigitalOutput", "DO[3]"),
    (hmi.BoolIoSignal.DigitalInput, "DigitalInput", "DI[3]"),
    (hmi.BoolIoSignal.RobotOutput, "RobotOutput", "RO[3]"),
    (hmi.BoolIoSignal.UopInput, "UopInput", "UI[3]"),
])
def test_bool_io_signals(fake, driver, signal, port, name):
    a = driver.register_asg(signal, index=3, simulation=False, range=(5, 9), timeout_secs=WAIT)  # I/O signals take no range
    assert setasgs(fake) == [f"SETASG 1 1 {name} 1"]
    assert read(a, driver) is False
    fake.set_bit(port, 3, True)
    assert read(a, driver) is True
    write(a, driver, False)
    assert fake.get_bit(port, 3) is False
    write(a, driver, True)
    assert fake.get_bit(port, 3) is True and fake.get_bit(port, 4) is False


def test_neighbouring_outputs_in_blocks_of_their_own(fake, driver):
    do5 = driver.register_asg(hmi.BoolIoSignal.DigitalOutput, index=5, simulation=False, timeout_secs=WAIT)
    do6 = driver.register_asg(hmi.BoolIoSignal.DigitalOutput, index=6, simulation=False, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 1 DO[5] 1", "SETASG 2 1 DO[6] 1"]
    fake.set_bit("DigitalOutput", 6, True)
    write(do5, driver, True)
    assert fake.get_bits("DigitalOutput", 5, 2) == [True, True]   # DO[6] kept its value
    sent = fake.requests[-1]
    assert (sent.segment, sent.target_index, sent.target_size, sent.data[:2]) == (8, 0, 1, b"\x01\x00")
    write(do6, driver, False)
    assert fake.get_bits("DigitalOutput", 5, 2) == [True, False]
    write(do5, driver, False)
    write(do6, driver, True)
    assert fake.get_bits("DigitalOutput", 4, 4) == [False, False, True, False]
    assert [read(do5, driver), read(do6, driver)] == [False, True]


def test_an_array_of_8_outputs_takes_8_registers_and_the_next_block_follows(fake, driver):
    outs = driver.register_asg_array(hmi.BoolIoSignal.DigitalOutput, 8, index=1, simulation=False, timeout_secs=WAIT)
    r = driver.register_asg(float, index=5, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 8 DO[1] 1", "SETASG 9 2 R[5] 0"]
    pattern = [True, False, False, True, True, False, True, False]
    fake.set_bits("DigitalOutput", 1, pattern)
    assert read(outs, driver) == pattern
    sent = fake.requests[-1]
    assert (sent.target_index, sent.target_size) == (0, 8)
    fake.set_variable("R[5]", 2.5)
    assert read(r, driver) == 2.5
    sent = fake.requests[-1]
    assert (sent.target_index, sent.target_size) == (8, 2)   # registers 9 and 10
    write(outs, driver, False)                               # an array interface writes its first item
    assert fake.get_bits("DigitalOutput", 1, 8) == [False] + pattern[1:]


@pytest.mark.parametrize("signal,reply,value", [
    (hmi.BoolIoSignal.DigitalInput, b"\x00\x01\x00\x00", True),    # a register of 256 is on
    (hmi.BoolIoSignal.DigitalInput, b"\x00\x00\xff\xff", False),   # the bytes after it are not the signal's
    (hmi.IntIoSignal.GroupInput, b"\xfe\xff\x05\x00", -2),
    (hmi.IntIoSignal.AnalogInput, b"\x00\x80\xff\xff", -32768),
])
def test_an_io_signal_reads_its_one_register(fake, driver, signal, reply, value):
    a = driver.register_asg(signal, index=1, simulation=False, timeout_secs=WAIT)
    fake.raw_replies(lambda req: build_reply(req.seq1, reply))
    got = read(a, driver)
    assert got == value and type(got) is type(value)
    assert fake.requests[-1].target_size == 1


def test_simulated_signal_name(fake, driver):
    driver.register_asg(hmi.BoolIoSignal.DigitalInput, index=12, simulation=True, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 1 DI[S12] 1"]


@pytest.mark.parametrize("signal,port,name", [
    (hmi.IntIoSignal.GroupInput, "GroupInput", "GI[2]"),
    (hmi.IntIoSignal.GroupOutput, "GroupOutput", "GO[2]"),
    (hmi.IntIoSignal.AnalogOutput, "AnalogOutput", "AO[2]"),
])
def test_int_io_signals(fake, driver, signal, port, name):
    a = driver.register_asg(signal, index=2, simulation=False, timeout_secs=WAIT)
    assert setasgs(fake) == [f"SETASG 1 1 {name} 1"]
    fake.set_word(port, 2, -2)
    assert read(a, driver) == -2
    write(a, driver, 32767)
    assert fake.get_word(port, 2) == 32767
    before = fake.requests_received
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        a.write(driver, 40000)
    with pytest.raises(TypeError):
        a.write(driver, 1.5)
    assert fake.requests_received == before


@pytest.mark.parametrize("kind,value,other,multiply", [
    (bool, True, False, "1"),
    (int, -123456789, 2**31 - 1, "0"),
    (float, -1e30, 0.5, "0"),
    (str, "$MCR text", "other", "1"),
])
def test_system_variables(fake, driver, kind, value, other, multiply):
    a = driver.register_sysvar_asg(kind, name="$MCR.$GENOVERRIDE", timeout_secs=WAIT)
    size = 40 if kind is str else 2
    assert setasgs(fake) == [f"SETASG 1 {size} $MCR.$GENOVERRIDE {multiply}"]
    fake.set_variable("$MCR.$GENOVERRIDE", value)
    got = read(a, driver)
    assert type(got) is kind and (got == value if kind is not float else math.isclose(got, value, rel_tol=1e-7))
    write(a, driver, other)
    assert fake.get_variable("$MCR.$GENOVERRIDE") == other


def test_system_variable_as_position(fake, driver):
    a = driver.register_sysvar_asg(hmi.PositionData, name="$POS_VAR", timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 50 $POS_VAR 0"]
    fake.set_variable("$POS_VAR", SAMPLE_POSITION)
    p = read(a, driver)
    assert_position(p, SAMPLE_POSITION)
    write(a, driver, p)
    assert fake.variable_image("$POS_VAR") == SAMPLE_POSITION.encode()


def test_integer_write_conversions(fake, driver):
    a = driver.register_sysvar_asg(int, name="$I", timeout_secs=WAIT)
    with pytest.raises(OverflowError):
        a.write(driver, 2**31)
    with pytest.raises(TypeError):
        a.write(driver, "1")
    write(a, driver, -(2**31))
    assert read(a, driver) == -(2**31)


def test_blocks_lie_end_to_end(fake, driver):
    driver.register_asg(hmi.PositionData, False, index=1, timeout_secs=WAIT)
    driver.register_asg(float, index=5, timeout_secs=WAIT)
    driver.register_asg(hmi.AlarmData, source=hmi.AlarmSource.Active, line=1, timeout_secs=WAIT)
    driver.register_asg_array(hmi.PositionData, 3, index=7, timeout_secs=WAIT)
    driver.register_asg(hmi.PositionData, False, index=2, range=(0, 10), timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 50 PR[1] 0", "SETASG 51 2 R[5] 0", "SETASG 53 100 ALM[1] 1",
                             "SETASG 153 150 PR[7] 0", "SETASG 303 10 PR[2]@0.10 0"]


# ---- arrays ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("count", [2, 3, 64, 65, 100])
def test_real_register_arrays(fake, driver, count):
    a = driver.register_asg_array(float, count, index=1, timeout_secs=WAIT)
    assert setasgs(fake) == [f"SETASG 1 {2 * count} R[1] 0"]
    for i in range(count):
        fake.set_variable(f"R[{i + 1}]", float(i) / 4)
    values = read(a, driver)
    assert type(values) is list and values == [float(i) / 4 for i in range(count)]
    # a write writes one value, at the first item
    write(a, driver, -1.0)
    assert fake.get_variable("R[1]") == -1.0 and fake.get_variable("R[2]") == 0.25
    with pytest.raises(TypeError):
        a.write(driver, [1.0, 2.0])


def test_position_array_of_three_in_register_order(fake, driver):
    a = driver.register_asg_array(hmi.PositionData, 3, index=7, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 150 PR[7] 0"]
    fake.set_variable("PR[8]", SAMPLE_POSITION)
    items = read(a, driver)
    assert len(items) == 3 and all(type(p) is hmi.PositionData for p in items)
    assert items[0].cartesian.x == 0.0 and items[2].cartesian.is_valid is False
    assert_position(items[1], SAMPLE_POSITION)


def test_arrays_of_alarms_programs_strings_and_signals(fake, driver):
    alarms = driver.register_asg_array(hmi.AlarmData, 2, source=hmi.AlarmSource.Motion, line=1, timeout_secs=WAIT)
    progs = driver.register_asg_array(hmi.ProgramStatus, 2, task=1, kind=hmi.ProgramStatusKind.Default, timeout_secs=WAIT)
    texts = driver.register_asg_array(str, 2, index=1, timeout_secs=WAIT)
    outs = driver.register_asg_array(hmi.BoolIoSignal.DigitalOutput, 4, index=1, simulation=False, timeout_secs=WAIT)
    groups = driver.register_sysvar_asg_array(int, 3, name="$ARR[1]", timeout_secs=WAIT)
    fake.set_variable("ALM[M2]", FakeAlarm(id=2, severity=128, msg="second"))
    fake.set_variable("PRG[1]", FakeProgram(name="A", state=1))
    fake.set_variable("PRG[2]", FakeProgram(name="B", state=2))
    fake.set_variable("SR[2]", "two")
    fake.set_bits("DigitalOutput", 2, [True, False, True])
    for i, v in enumerate([7, -8, 9]):
        fake.set_variable(f"$ARR[{i + 1}]", v)
    a = read(alarms, driver)
    assert [x.id for x in a] == [0, 2] and a[1].msg == "second" and a[0].severity is hmi.AlarmSeverity.Warning
    p = read(progs, driver)
    assert [(x.name, x.state) for x in p] == [("A", hmi.ProgramState.Paused), ("B", hmi.ProgramState.Running)]
    assert read(texts, driver) == ["", "two"]
    assert read(outs, driver) == [False, True, False, True]
    assert read(groups, driver) == [7, -8, 9]


def test_array_of_one_is_a_single_value(fake, driver):
    a = driver.register_asg_array(float, 1, index=9, timeout_secs=WAIT)
    fake.set_variable("R[9]", 4.0)
    assert read(a, driver) == 4.0


@pytest.mark.parametrize("count", [0, 101])
def test_counts_without_a_caster_are_refused_after_the_read(fake, driver, count):
    a = driver.register_asg_array(float, count, index=1, timeout_secs=WAIT)
    assert setasgs(fake) == [f"SETASG 1 {2 * count} R[1] 0"]
    before = fake.requests_received
    with pytest.raises(ValueError, match="^Unsupported array size for Asg array caster$"):
        a.read(driver)
    assert fake.wait_for_requests(before + 1)
    assert fake.requests[-1].is_read and fake.requests[-1].target_size == 2 * count


def test_a_short_reply_is_malformed(fake, driver):
    a = driver.register_asg_array(hmi.PositionData, 2, index=1, timeout_secs=WAIT)
    fake.raw_replies(lambda req: build_reply(req.seq1, bytes(198)))   # two bytes short of 2 x 100
    with pytest.raises(Exception, match=MALFORMED):
        read(a, driver)


# ---- ranges ----------------------------------------------------------------------------------------


def test_a_ranged_position_reads_its_registers_of_the_record(fake, driver):
    a = driver.register_asg(hmi.PositionData, False, index=2, range=(1, 45), timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 45 PR[2]@1.45 0"]
    f = FakePosition(x=1.1, y=2.0, z=3.0, e3=5.0, turn6=-3, cartesian_valid=True, joints=(9.0,) * 9, uf=7, ut=8)
    fake.set_variable("PR[2]", f)
    p = read(a, driver)
    # registers 1 .. 45 of the record: bytes 2 .. 92; the low half of x and everything after uf read as 0
    assert p.cartesian.x == struct.unpack("<f", b"\0\0" + struct.pack("<f", 1.1)[2:])[0]
    assert (p.cartesian.y, p.cartesian.e3, p.cartesian.turn6, p.joint.j9, p.frame.uf) == (2.0, 5.0, -3, 9.0, 7)
    assert p.frame.ut == 0 and p.cartesian.is_valid is True
    with pytest.raises(ValueError, match="does not fit the 45 registers"):
        a.write(driver, p)   # a whole record would run past the block


def test_ranged_arrays_and_upper_halves(fake, driver):
    a = driver.register_sysvar_asg_array(float, 2, name="$F[1]", range=(1, 1), timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 2 $F[1]@1.1 0"]
    fake.set_variable("$F[1]", 1.5)
    fake.set_variable("$F[2]", -2.0)
    assert read(a, driver) == [1.5, -2.0]   # their low halves are 0 for these values


def test_ranged_bool_reads_are_malformed(fake, driver):
    a = driver.register_sysvar_asg(bool, name="$B", range=(1, 1), timeout_secs=WAIT)
    with pytest.raises(Exception, match=MALFORMED):
        read(a, driver)


# ---- registering twice, time-outs, borrows ---------------------------------------------------------


def test_a_name_registered_twice_sends_nothing_and_keeps_its_entry(fake, driver):
    a = driver.register_sysvar_asg(int, name="$X", timeout_secs=WAIT)
    before = fake.requests_received
    b = driver.register_sysvar_asg(str, name="$X", timeout_secs=WAIT)          # another kind: the first entry stays
    c = driver.register_sysvar_asg_array(int, 3, name="$X", timeout_secs=WAIT)  # another count: only the count is this call's
    assert fake.requests_received == before
    fake.set_variable("$X", 5)
    assert read(a, driver) == 5 and read(b, driver) == 5
    with pytest.raises(Exception, match=MALFORMED):          # 3 items from a block of one
        read(c, driver)


def test_a_setasg_time_out_registers_no_name_but_keeps_its_block(fake, driver):
    fake.drop_replies(1)
    with pytest.raises(TimeoutError, match="^Timeout$"):
        driver.register_asg(float, index=1, timeout_secs=0.1)
    # The name can be registered again, on a block of its own after the one that timed out.
    a = driver.register_asg(float, index=1, timeout_secs=2.0)
    assert setasgs(fake) == ["SETASG 1 2 R[1] 0", "SETASG 3 2 R[1] 0"]
    fake.set_variable("R[1]", 3.0)
    assert read(a, driver) == 3.0


def test_a_zero_time_out_fails_unless_the_reply_is_there(fake, driver):
    fake.delay_next_replies(200)   # a fast reply could otherwise be there before the check
    with pytest.raises(TimeoutError):
        driver.register_asg(float, index=1, timeout_secs=0)
    assert fake.wait_for_command("SETASG 1 2 R[1] 0")   # it was sent all the same


def test_default_time_out_is_16_ms(fake, driver):
    fake.delay_next_replies(2000)
    with pytest.raises(TimeoutError):
        driver.register_asg(float, index=1, timeout_secs=None)
    gave_up = time.monotonic()
    # It gave up before the reply, 2 s after the request, left the fake.
    setasg = next(r for r in fake.requests if (r.command_text or "").startswith("SETASG"))
    assert fake.wait_until(lambda: fake.reply_sent_at(setasg) is not None, WAIT)
    assert fake.reply_sent_at(setasg) > gave_up


def test_registration_holds_the_driver_exclusively(fake, driver):
    a = driver.register_asg(float, index=1, timeout_secs=WAIT)
    fake.delay_next_replies(400)
    started = threading.Event()
    outcome = []

    def register():
        started.set()
        outcome.append(driver.register_asg(float, index=2, timeout_secs=2.0))

    t = threading.Thread(target=register)
    t.start()
    started.wait()
    # while the SETASG reply is delayed, the registration holds the driver
    assert fake.wait_for_command("SETASG 3 2 R[2] 0")
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        a.read(driver)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        driver.is_connected()
    t.join(5.0)
    assert len(outcome) == 1 and type(outcome[0]) is hmi.AsgInterface
    assert read(a, driver) == 0.0


def test_concurrent_reads_through_one_interface(fake, driver):
    a = driver.register_asg_array(float, 10, index=1, timeout_secs=WAIT)
    for i in range(10):
        fake.set_variable(f"R[{i + 1}]", float(i))
    errors = []

    def reader():
        try:
            for _ in range(50):
                assert read(a, driver) == [float(i) for i in range(10)]
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=reader) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not errors


def test_reading_through_another_driver_reads_that_controller(fake, driver):
    a = driver.register_asg(float, index=1, timeout_secs=WAIT)
    with FakeSnpxController(range_start_unit="word") as other:
        d2 = hmi.HmiDriver(other.address)
        d2.connect(timeout_secs=2.0)
        other.restore_factory_assignment()    # registers 1 and 2 are not d2's: show the register memory
        other.set_registers(1, [0, 0x4040])   # 3.0 as a float in registers 1 and 2
        assert read(a, d2) == 3.0
        d2.disconnect()


# ---- reconnect --------------------------------------------------------------------------------------


def test_reconnect_assigns_every_registered_variable_again(fake, driver):
    r = driver.register_asg(float, index=5, timeout_secs=WAIT)
    p = driver.register_asg_array(hmi.PositionData, 2, index=1, timeout_secs=WAIT)
    s = driver.register_sysvar_asg(str, name="$S", timeout_secs=WAIT)
    first = setasgs(fake)
    driver.disconnect()
    fake.wait_for_disconnect()
    fake.clear_log()
    driver.connect(timeout_secs=2.0)
    assert fake.commands == ["CLRASG"] + first
    assert [a.address for a in fake.assignments] == [1, 3, 103]
    fake.set_variable("R[5]", 6.5)
    fake.set_variable("PR[2]", SAMPLE_POSITION)
    fake.set_variable("$S", "still here")
    assert read(r, driver) == 6.5
    assert_position(read(p, driver)[1], SAMPLE_POSITION)
    assert read(s, driver) == "still here"
    write(r, driver, -1.0)
    assert fake.get_variable("R[5]") == -1.0
    # a registration after the reconnect goes after the old blocks
    driver.register_asg(float, index=6, timeout_secs=WAIT)
    assert setasgs(fake)[-1] == "SETASG 143 2 R[6] 0"


def test_a_failed_setasg_on_reconnect_fails_the_connect(fake, driver):
    driver.register_asg(float, index=5, timeout_secs=WAIT)
    driver.register_asg(float, index=6, timeout_secs=WAIT)
    driver.disconnect()
    fake.wait_for_disconnect()
    fake.delay_next_replies(0, 4)   # INIT, set-up, CLRASG, the first SETASG: answered
    fake.drop_replies(1)            # the second SETASG: never
    t0 = time.monotonic()
    with pytest.raises(TimeoutError, match="^Timeout$"):
        driver.connect(timeout_secs=0.5)
    assert 0.4 < time.monotonic() - t0 < 2.0
    assert not driver.is_connected()
    fake.wait_for_disconnect()
    fake.clear_faults()
    driver.connect(timeout_secs=2.0)
    assert setasgs(fake)[-2:] == ["SETASG 1 2 R[5] 0", "SETASG 3 2 R[6] 0"]


# ---- refusals ----------------------------------------------------------------------------------------


def test_a_write_never_runs_past_its_block(fake, driver):
    short = driver.register_sysvar_asg(float, name="$HALF", range=(0, 1), timeout_secs=WAIT)
    empty = driver.register_asg_array(float, 0, index=7, timeout_secs=WAIT)
    after = driver.register_asg(float, index=8, timeout_secs=WAIT)
    fake.set_variable("R[8]", 9.0)
    before = fake.requests_received
    with pytest.raises(ValueError, match=r"^ASG write of 2 registers does not fit the 1 registers of \$HALF@0.1"):
        short.write(driver, 1.0)
    with pytest.raises(ValueError, match=r"^ASG write of 2 registers does not fit the 0 registers of R\[7\]"):
        empty.write(driver, 1.0)
    assert fake.requests_received == before
    assert read(after, driver) == 9.0


@pytest.mark.parametrize("call", [
    lambda d: d.register_sysvar_asg_array(int, 32768, name="$BIG"),
    lambda d: d.register_sysvar_asg_array(int, 2**63, name="$BIG"),
    lambda d: d.register_asg_array(hmi.PositionData, 1311, index=1),
    lambda d: d.register_sysvar_asg(int, name="$BIG", range=(0, 65535)),
])
def test_a_block_beyond_the_register_space_is_refused_before_setasg(fake, driver, call):
    driver.register_asg(float, index=1, timeout_secs=WAIT)
    before = fake.requests_received
    with pytest.raises(ValueError, match="beyond the last register 65535"):
        call(driver)
    assert fake.requests_received == before
    # nothing was filed: the next block starts where it would have
    driver.register_asg(float, index=2, timeout_secs=WAIT)
    assert setasgs(fake)[-1] == "SETASG 3 2 R[2] 0"


def test_the_register_space_fills_up_to_65535(fake, driver):
    driver.register_sysvar_asg_array(int, 32767, name="$A", timeout_secs=WAIT)   # registers 1 .. 65534
    driver.register_sysvar_asg(int, name="$B", range=(0, 1), timeout_secs=WAIT)  # 65535
    assert setasgs(fake) == ["SETASG 1 65534 $A 0", "SETASG 65535 1 $B@0.1 0"]
    with pytest.raises(ValueError, match="from register 65536"):
        driver.register_sysvar_asg(int, name="$C", range=(0, 0), timeout_secs=WAIT)


@pytest.mark.parametrize("name", ["", "$A B", "$A\rCLRASG", "$A\n", "\t$A", "$A\x00", "$A\x7f", "$A\u0085",
                                  "$A\u009b[2J"])
def test_system_variable_names_with_blanks_or_controls_are_refused(fake, driver, name):
    before = fake.requests_received
    with pytest.raises(ValueError, match="^Invalid system variable name"):
        driver.register_sysvar_asg(int, name=name, timeout_secs=WAIT)
    with pytest.raises(ValueError, match="^Invalid system variable name"):
        driver.register_sysvar_asg_array(str, 2, name=name, timeout_secs=WAIT)
    assert fake.requests_received == before and setasgs(fake) == []


def test_the_command_port_stays_verbatim(fake, driver):
    driver.write(hmi.Command, 0, ["SETASG 1 2 $A B 0", "CLRALM"]).wait_timeout(WAIT)
    assert fake.commands[-1] == "SETASG 1 2 $A B 0\rCLRALM"


PD = hmi.PositionData


@pytest.mark.parametrize("method,args,kwargs,exc,text", [
    ("register_asg", (), {}, TypeError, "register_asg(PositionData) expects atleast one positional type argument"),
    ("register_asg", (PD, False, 1), {}, TypeError, "register_asg() expects at most two positional arguments"),
    ("register_asg", (float, True), {"index": 1}, TypeError,
     "Two positional arguments are only supported for PositionData type"),
    ("register_asg", (PD,), {"index": 1}, TypeError,
     "Second positional argument must be a boolean indicating whether to use current position"),
    ("register_asg", (PD, 1), {"index": 1}, TypeError,
     "Second positional argument must be a boolean indicating whether to use current position"),
    ("register_asg", (int,), {"index": 1}, TypeError, "Unsupported ASG type for register_asg"),
    ("register_asg", (1.5,), {"index": 1}, TypeError, "Unsupported ASG type for register_asg"),
    ("register_asg", (hmi.BoolIoSignal,), {"index": 1}, TypeError, "Unsupported ASG type for register_asg"),
    ("register_asg", (float,), {}, KeyError, "Missing required keyword argument 'index'"),
    ("register_asg", (float,), {"index": 70000}, OverflowError, "out of range integral type conversion attempted"),
    ("register_asg", (float,), {"index": -1}, OverflowError, "out of range integral type conversion attempted"),
    ("register_asg", (float,), {"index": "1"}, TypeError, None),
    ("register_asg", (float,), {"index": 1, "range": [0, 2]}, TypeError, None),
    ("register_asg", (float,), {"index": 1, "range": (1,)}, ValueError,
     "expected tuple of length 2, but got tuple of length 1"),
    ("register_asg", (float,), {"index": 1, "range": (0, 65536)}, OverflowError, None),
    ("register_asg", (float,), {"index": 1, "timeout_secs": -1.0}, ValueError, None),
    ("register_asg", (float,), {"index": 1, "timeout_secs": float("nan")}, ValueError, None),
    ("register_asg", (float,), {"index": 1, "timeout_secs": "soon"}, TypeError, None),
    ("register_asg", (int,), {"timeout_secs": -1.0}, ValueError, None),   # time-out read before the selector
    ("register_asg", (PD, True), {}, KeyError, "Missing required keyword argument 'frame'"),
    ("register_asg", (PD, True), {"frame": 128}, OverflowError, None),
    ("register_asg", (PD, False), {"index": 1, "group": 256}, OverflowError, None),
    ("register_asg", (hmi.AlarmData,), {"line": 1}, KeyError, "Missing required keyword argument 'source'"),
    ("register_asg", (hmi.AlarmData,), {"source": 1, "line": 1}, TypeError, None),
    ("register_asg", (hmi.AlarmData,), {"source": hmi.AlarmSource.Active}, KeyError,
     "Missing required keyword argument 'line'"),
    ("register_asg", (hmi.ProgramStatus,), {"kind": hmi.ProgramStatusKind.Default}, KeyError,
     "Missing required keyword argument 'task'"),
    ("register_asg", (hmi.ProgramStatus,), {"task": 1, "kind": hmi.AlarmSource.Active}, TypeError, None),
    ("register_asg", (hmi.BoolIoSignal.DigitalInput,), {"index": 1}, KeyError,
     "Missing required keyword argument 'simulation'"),
    ("register_asg", (hmi.IntIoSignal.GroupInput,), {"index": 1, "simulation": 1}, TypeError, None),
    ("register_asg_array", (float,), {"index": 1}, TypeError,
     "register_asg_array() expects exactly two positional arguments"),
    ("register_asg_array", (float, 1, 2), {"index": 1}, TypeError,
     "register_asg_array() expects exactly two positional arguments"),
    ("register_asg_array", (float, -1), {"index": 1}, OverflowError, None),
    ("register_asg_array", (float, 1.5), {"index": 1}, TypeError, None),
    ("register_asg_array", (int, 2), {"index": 1}, TypeError, "Unsupported ASG type for register_asg_array"),
    ("register_sysvar_asg", (), {"name": "$A"}, TypeError,
     "register_sysvar_asg() expects exactly one positional type argument"),
    ("register_sysvar_asg", (dict,), {"name": "$A"}, TypeError,
     "Unsupported system variable type for register_sysvar_asg"),
    ("register_sysvar_asg", (dict,), {}, KeyError, "Missing required keyword argument 'name'"),
    ("register_sysvar_asg", (int,), {"name": 5}, TypeError, None),
    ("register_sysvar_asg", (int,), {"name": "$A", "range": (1, 2, 3)}, ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    ("register_sysvar_asg_array", (int,), {"name": "$A"}, TypeError,
     "register_sysvar_asg_array() expects exactly two positional arguments"),
    ("register_sysvar_asg_array", (hmi.AlarmData, 2), {"name": "$A"}, TypeError,
     "Unsupported system variable type for register_sysvar_asg_array"),
    ("register_sysvar_asg_array", (int, -2), {"name": "$A"}, OverflowError, None),
])
def test_argument_refusals_send_nothing(fake, driver, method, args, kwargs, exc, text):
    before = fake.requests_received
    with pytest.raises(exc) as info:
        getattr(driver, method)(*args, **kwargs)
    if text is not None:
        got = info.value.args[0] if exc is KeyError else str(info.value)
        assert got == text
    assert fake.requests_received == before
    # the driver is free again: no borrow was left behind
    assert driver.is_connected()


def test_keywords_a_kind_does_not_use_are_ignored(fake, driver):
    driver.register_asg(float, index=1, group=3, frame=2, simulation=True, unknown="x", timeout_secs=WAIT)
    driver.register_asg(hmi.IntIoSignal.GroupOutput, index=1, simulation=False, range=(0, 50), group=1, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 2 R[1] 0", "SETASG 3 1 GO[1] 1"]


def test_item_count_by_the_index_protocol(fake, driver):
    class Index:
        def __index__(self):
            return 4

    a = driver.register_asg_array(float, Index(), index=1, timeout_secs=WAIT)
    assert setasgs(fake) == ["SETASG 1 8 R[1] 0"]
    assert len(read(a, driver)) == 4


def test_interface_calls_check_their_arguments(fake, driver):
    a = driver.register_asg(float, index=1, timeout_secs=WAIT)
    ro = driver.register_asg(hmi.ProgramStatus, task=1, kind=hmi.ProgramStatusKind.Default, timeout_secs=WAIT)
    with pytest.raises(TypeError, match="argument 'driver'"):
        a.read(5)
    with pytest.raises(TypeError, match="argument 'driver'"):
        ro.write("not a driver", 1)            # the driver is checked before the read-only refusal
    with pytest.raises(TypeError):
        a.read()
    with pytest.raises(TypeError):
        a.write(driver)
    with pytest.raises(TypeError):
        hmi.AsgInterface.read(driver, driver)  # receiver of another class


def test_unconnected_driver(fake):
    d = hmi.HmiDriver(fake.address)
    with pytest.raises(Exception, match="Not connected$"):
        d.register_asg(float, index=1, timeout_secs=WAIT)
    d.connect(timeout_secs=2.0)
    a = d.register_asg(float, index=1, timeout_secs=WAIT)
    d.disconnect()
    with pytest.raises(Exception, match="Not connected$"):
        a.read(d)
    with pytest.raises(Exception, match="Not connected$"):
        a.write(d, 1.0)
    # refused registrations are not filed: after connecting again nothing is re-sent for them
    fake.wait_for_disconnect()
    fake.clear_log()
    d.connect(timeout_secs=2.0)
    assert fake.commands == ["CLRASG", "SETASG 1 2 R[1] 0"]
    d.disconnect()


def test_log_lines(run_fresh):
    code = f"""
import sys
sys.path.insert(0, {str(Path(__file__).resolve().parents[1])!r})
from fakes.snpx import FakeSnpxController
import _corvane_core as core
from _corvane_core import hmi
core.config_logging(core.LoggingLevel.Trace)
with FakeSnpxController() as f:
    if not f.driver_reachable:
        print("SKIP")
        raise SystemExit(0)
    d = hmi.HmiDriver(f.address)
    d.connect(timeout_secs=2.0)
    a = d.register_asg_array(float, 2, index=5, timeout_secs=3.0)
    a.read(d).wait_timeout(3.0)
    d.disconnect()
"""
    rc, out, err = run_fresh(code, env={"NO_COLOR": "1", "CORVANE_LOG": ""})
    assert rc == 0, err
    if out.strip() == "SKIP":
        pytest.skip("port 60008 is taken on every loopback address")
    assert ("corvane::hmi::py: Making ASG interface for entry: AsgEntry { address: 0, size: 2, var_name: R[5], "
            "var_slice_range: (0, 2), multiply: 0, tag: Real }") in out
    assert "corvane::hmi: Sending ASG command: SETASG 1 4 R[5] 0" in out
    assert "corvane::hmi::proto::asg: Decoding 2 ASG items with 2 members each" in out
