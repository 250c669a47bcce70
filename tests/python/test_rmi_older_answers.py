"""RMI answers as older controllers write them, through the fake switched to their forms: numbers without
the 0 before the point wherever a number stands, and the joint record under "JointAngles"."""

from __future__ import annotations

import json
import math
import struct

import pytest

from _corvane_core import rmi
from fakes.rmi import number_text

CONFIG = {"UToolNumber": 1, "UFrameNumber": 0, "Front": 1, "Up": 1, "Left": 0, "Flip": 0, "Turn4": 0, "Turn5": 0,
          "Turn6": 0}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


@pytest.fixture
def driver(make_driver):
    d = make_driver(buffer_cnt=8)
    d.connect()
    return d


# The number form, the value, and the text the fake writes for it.
FORMS = [("short", 0.5, ".5"), ("short", -0.05, "-.05"), ("fixed", 0.0, " .000000"), ("fixed", -0.0, "-.000000")]


def position(fake, v):
    fake.update_state(position={"X": 500.0, "Y": v, "Z": 300.0, "W": 180.0, "P": 0.0, "R": v, "Ext1": 0.0,
                                "Ext2": 0.0, "Ext3": 0.0})
    return rmi.FrcReadCartesianPosition(), lambda d: tuple(d["Position"][k] for k in "XYR")


def joints(fake, v):
    fake.update_state(joints={f"J{i}": (v if i in (2, 5) else 10.0 * i) for i in range(1, 10)})
    return rmi.FrcReadJointAngles(), lambda d: tuple(d["JointAngle"][k] for k in ("J1", "J2", "J5"))


def register(fake, v):
    fake.update_state(position_registers={"3": {"Configuration": CONFIG, "Position": {
        "X": v, "Y": 1.5, "Z": 0.0, "W": 0.0, "P": 0.0, "R": v, "Ext1": 0.0, "Ext2": 0.0, "Ext3": 0.0}}})
    return rmi.FrcReadPositionRegister(3), lambda d: tuple(d["Position"][k] for k in "XYR")


def status(fake, v):
    # The status answer's own fields are integers; the number stands in a key the reader skips.
    fake.on_next(name="FRC_GetStatus", patch={"Override": v, "NumberUTool": 4})
    return rmi.FrcGetStatus(), lambda d: (d["ServoReady"], d["NumberUTool"], d["NumberUFrame"])


def speed(fake, v):
    fake.update_state(tcp_speed=v)
    return rmi.FrcReadTCPSpeed(), lambda d: (d["Speed"],)


PLACES = {"position": (position, lambda v: (500.0, v, v)), "joints": (joints, lambda v: (10.0, v, v)),
          "register": (register, lambda v: (v, 1.5, v)), "status": (status, lambda v: (1, 4, 0)),
          "tcp speed": (speed, lambda v: (v,))}


@pytest.mark.parametrize("form, value, text", FORMS, ids=[t.strip() for _, _, t in FORMS])
@pytest.mark.parametrize("place", list(PLACES))
def test_numbers_without_the_digit_before_the_point_reach_their_request(fake_rmi, driver, form, value, text, place):
    assert number_text(value, form) == text
    fake_rmi.configure(numbers=form)
    setup, expected = PLACES[place]
    request, values_of = setup(fake_rmi, value)
    answer = driver.send(request)
    abort = driver.send(rmi.FrcAbort())   # goes out as soon as the read has its answer
    # The values as the response shows them: each float in its shortest 32-bit digits.
    got = values_of(json.loads(str(answer.wait_timeout(5.0))))
    want = expected(value)
    assert got == want
    assert [math.copysign(1.0, g) for g in got] == [math.copysign(1.0, w) for w in want]   # -0.0 stays -0.0
    assert abort.wait_timeout(10.0).error_id == 0   # well before the 60 s reply deadline
    assert driver.is_connected()
    assert [r.name for r in fake_rmi.requests()] == ["FRC_" + type(request).__name__[3:], "FRC_Abort"]
    fake_rmi.assert_no_protocol_errors()


@pytest.mark.parametrize("numbers", ["json", "fixed"])
def test_the_joints_under_the_older_key_read_as_under_today_s(fake_rmi, driver, numbers):
    values = {f"J{i}": float(i) * 10.5 - 40.0 for i in range(1, 10)}
    fake_rmi.update_state(joints=values)
    today = driver.send(rmi.FrcReadJointAngles()).wait_timeout(5.0)
    fake_rmi.configure(joint_key="JointAngles", numbers=numbers)
    older = driver.send(rmi.FrcReadJointAngles()).wait_timeout(5.0)
    expected = [f32(values[f"J{i}"]) for i in range(1, 10)]
    for r in (today, older):
        assert [getattr(r.joint_angles, f"j{i}") for i in range(1, 10)] == expected
        assert r.group == 1
    assert '"JointAngle": {' in str(older) and '"JointAngles"' not in str(older)   # shown in today's key
    assert driver.is_connected()
