"""The Stream Motion packet classes of stmo: PoseData, MotionCommandPacket, IoType and the received packets."""
import math
import struct

import pytest

import _corvane_core as core
import _corvane_testhooks as hooks

stmo = core.stmo
JointFormat, JointTemplate = core.JointFormat, core.JointTemplate
RANGE = "out of range integral type conversion attempted"

# ---- PoseData ----


def test_pose_constructor_defaults_rounding_and_text():
    p = stmo.PoseData(1, 0.5, -90, 0.1, 0, 6)
    assert p.to_array() == [1.0, 0.5, -90.0, 0.10000000149011612, 0.0, 6.0, 0.0, 0.0, 0.0]
    assert p.x == 1.0 and p.w == 0.10000000149011612 and p.e3 == 0.0
    assert str(p) == "PoseData { x: 1, y: 0.5, z: -90, w: 0.1, p: 0, r: 6, e1: 0, e2: 0, e3: 0 }"
    assert stmo.PoseData.__text_signature__ == "(x, y, z, w, p, r, e1=0.0, e2=0.0, e3=0.0)"
    q = stmo.PoseData(x=1, y=2, z=3, w=4, p=5, r=6, e3=9)
    assert q.to_array()[-3:] == [0.0, 0.0, 9.0]


@pytest.mark.parametrize("args, name", [((None, 0, 0, 0, 0, 0), "x"), ((0, 0, 0, 0, 0, "6"), "r"),
                                        ((0, 0, 0, 0, 0, 0, 0, object()), "e2")])
def test_pose_refuses_non_floats_naming_the_argument(args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        stmo.PoseData(*args)


def test_pose_attributes_read_write():
    p = stmo.PoseData(0, 0, 0, 0, 0, 0)
    for i, name in enumerate(["x", "y", "z", "w", "p", "r", "e1", "e2", "e3"]):
        setattr(p, name, i + 0.25)
    assert p.to_array() == [i + 0.25 for i in range(9)]
    p.e1 = 1e40   # rounds to single precision: infinity
    assert p.e1 == math.inf
    with pytest.raises(TypeError, match="argument 'x'"):
        p.x = "a"
    with pytest.raises(AttributeError, match="property has no deleter"):
        del p.y
    a = p.to_array()
    a[0] = 99
    assert p.x == 0.25   # to_array is a copy


# ---- IoType ----

IO_TYPES = [("None", 0), ("DI", 1), ("DO", 2), ("RI", 8), ("RO", 9), ("SI", 11), ("SO", 12), ("WI", 16), ("WO", 17),
            ("UI", 20), ("UO", 21), ("WSI", 26), ("WSO", 27), ("F", 35), ("M", 36)]


def test_io_type_members_in_order():
    assert [k for k in vars(stmo.IoType) if not k.startswith("_")] == [n for n, _ in IO_TYPES]
    for name, number in IO_TYPES:
        m = getattr(stmo.IoType, name)
        assert (str(m), repr(m), int(m)) == (name, f"IoType.{name}", number)
        assert m is getattr(stmo.IoType, name)
    with pytest.raises(TypeError):
        stmo.IoType()


# ---- MotionCommandPacket ----

def command_text(last="false", rtype="None", rindex=0, rmask=0, joint="true", wtype="None", windex=0, wmask=0,
                 wvalue=0, joints="[0.0, 0.0, 0.0, 0.0, -90.0, 0.0, 0.0, 0.0, 0.0]"):
    return (f"MotionCommandPacketDouble {{ seq: 0, last_command: {last}, read_io_type: {rtype}, "
            f"read_io_index: {rindex}, read_io_mask: {rmask}, joint_format: {joint}, write_io_type: {wtype}, "
            f"write_io_index: {windex}, write_io_mask: {wmask}, write_io_value: {wvalue}, joints: {joints} }}")


def six_command():
    return stmo.MotionCommandPacket.try_from_joints(JointFormat.ControllerDeg, JointTemplate.SIX, [0, 0, 0, 0, -90, 0])


def test_command_has_no_constructor():
    with pytest.raises(TypeError):
        stmo.MotionCommandPacket()


@pytest.mark.parametrize("fmt, template, values, joints", [
    (JointFormat.ControllerDeg, JointTemplate.SIX, [0, 0, 0, 0, -90, 0], "[0.0, 0.0, 0.0, 0.0, -90.0, 0.0, 0.0, 0.0, 0.0]"),
    (JointFormat.ControllerDeg, JointTemplate.SIX, (0, 0, 0, 0, -90, 0, 7), "[0.0, 0.0, 0.0, 0.0, -90.0, 0.0, 0.0, 0.0, 0.0]"),
    (JointFormat.AbsDeg, JointTemplate.FOUR, [10, 20, 30.5, 1], "[10.0, 20.0, 10.5, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]"),
    (JointFormat.AbsRad, JointTemplate.SIX_LINEAR_TRACK, [math.pi, 0, 0, 0, 0, 0, 1500],
     "[180.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1500.0, 0.0, 0.0]"),
    (JointFormat.ControllerDeg, JointTemplate([core.JointType.Rotary] * 9), range(1, 10),
     "[1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0]"),
])
def test_try_from_joints_converts_and_pads(fmt, template, values, joints):
    c = stmo.MotionCommandPacket.try_from_joints(fmt, template, values)
    assert str(c) == command_text(joints=joints)


@pytest.mark.parametrize("count, values, message", [
    (3, 6, "StreamMotionError: Invalid Joint Count: 3"),
    (10, 10, "StreamMotionError: Invalid Joint Count: 10"),
    (6, 5, "StreamMotionError: Joint data len is too small: 5"),
    (4, 0, "StreamMotionError: Joint data len is too small: 0"),
])
def test_try_from_joints_errors(count, values, message):
    template = JointTemplate([core.JointType.Rotary] * count)
    with pytest.raises(Exception) as info:
        stmo.MotionCommandPacket.try_from_joints(JointFormat.ControllerDeg, template, [0.0] * values)
    assert type(info.value) is Exception and str(info.value) == message


NON_FINITE = [(math.nan, "nan"), (math.inf, "inf"), (-math.inf, "-inf")]
FORMATS = [JointFormat.ControllerDeg, JointFormat.AbsDeg, JointFormat.AbsRad, JointFormat.ControllerRad]


def not_finite(text):
    return f"StreamMotionError: Set-point value is not finite: {text}"


@pytest.mark.parametrize("value, text", NON_FINITE)
@pytest.mark.parametrize("joint", range(6))
@pytest.mark.parametrize("fmt", FORMATS, ids=str)
def test_try_from_joints_refuses_a_non_finite_joint(fmt, joint, value, text):
    values = [10.0, 20.0, 30.0, 0.0, -90.0, 0.0]
    values[joint] = value
    with pytest.raises(Exception) as info:
        stmo.MotionCommandPacket.try_from_joints(fmt, JointTemplate.SIX, values)
    assert type(info.value) is Exception and str(info.value) == not_finite(text)


@pytest.mark.parametrize("fmt, values, outcome", [
    (JointFormat.AbsRad, [1e308, 0, 0, 0, 0, 0], not_finite("inf")),      # finite, but not in degrees
    (JointFormat.ControllerDeg, [0, 0, 0, 0, 0, 0, math.nan], None),      # past the template: not sent
    (JointFormat.ControllerDeg, [1e300, -1e300, 0, 0, 0, 0], None),       # range checks are the controller's
])
def test_try_from_joints_judges_the_values_it_would_send(fmt, values, outcome):
    if outcome is None:
        assert "joint_format: true" in str(stmo.MotionCommandPacket.try_from_joints(fmt, JointTemplate.SIX, values))
        return
    with pytest.raises(Exception, match=f"^{outcome}$"):
        stmo.MotionCommandPacket.try_from_joints(fmt, JointTemplate.SIX, values)


@pytest.mark.parametrize("value, text", NON_FINITE)
@pytest.mark.parametrize("field", ["x", "y", "z", "w", "p", "r", "e1", "e2", "e3"])
def test_from_pose_refuses_a_non_finite_field(field, value, text):
    pose = stmo.PoseData(1, 2, 3, 4, 5, 6)
    setattr(pose, field, value)
    with pytest.raises(Exception) as info:
        stmo.MotionCommandPacket.from_pose(pose)
    assert type(info.value) is Exception and str(info.value) == not_finite(text)


@pytest.mark.parametrize("args, name", [
    ((3, JointTemplate.SIX, [0] * 6), "format"),
    ((JointFormat.AbsDeg, [1] * 6, [0] * 6), "template"),
    ((JointFormat.AbsDeg, JointTemplate.SIX, "000000"), "joints"),
    ((JointFormat.AbsDeg, JointTemplate.SIX, [0, 0, None, 0, 0, 0]), "joints"),
])
def test_try_from_joints_argument_errors(args, name):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        stmo.MotionCommandPacket.try_from_joints(*args)


def test_from_pose_is_pose_data_unconverted():
    c = stmo.MotionCommandPacket.from_pose(stmo.PoseData(1, 2, 3, 4, 5, 6))
    assert str(c) == command_text(joint="false", joints="[1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.0, 0.0, 0.0]")
    with pytest.raises(TypeError, match="argument 'pose'"):
        stmo.MotionCommandPacket.from_pose((1, 2, 3, 4, 5, 6))


def test_setters_store_all_or_nothing():
    c = six_command()
    assert c.set_read_io(stmo.IoType.DI, 3, 0xFF) is None
    c.set_write_io(stmo.IoType.WSO, 65535, 1, 2)
    c.set_last_command(True)
    done = command_text(last="true", rtype="DI", rindex=3, rmask=255, wtype="WSO", windex=65535, wmask=1, wvalue=2)
    assert str(c) == done
    with pytest.raises(OverflowError, match=RANGE):
        c.set_write_io(stmo.IoType.DO, 1, 65535, 65536)
    with pytest.raises(OverflowError):
        c.set_read_io(stmo.IoType.DO, -1, 0)
    with pytest.raises(TypeError, match="argument 'io_type'"):
        c.set_read_io(2, 0, 0)
    with pytest.raises(TypeError, match="argument 'last'"):
        c.set_last_command(1)
    assert str(c) == done


@pytest.mark.parametrize("cls, method, signature", [
    (stmo.MotionCommandPacket, "try_from_joints", "(format, template, joints)"),
    (stmo.MotionCommandPacket, "from_pose", "(pose)"),
    (stmo.MotionCommandPacket, "set_write_io", "($self, io_type, index, mask, value)"),
    (stmo.MotionCommandPacket, "set_last_command", "($self, last)"),
    (stmo.PoseData, "to_array", "($self)"),
    (stmo.RobotStatusPacket, "joints", "($self, format, template)"),
    (stmo.StatusBitfield, "packet_rate", "($self)"),
])
def test_text_signatures(cls, method, signature):
    assert getattr(cls, method).__text_signature__ == signature


# ---- received packets (decoded by the hooks extension, which owns its own copies of the classes) ----

def status_datagram(status=0x35, read_io_type=8, extra=b""):
    head = struct.pack(">IIIBBHHHI", 0, 3, 258, status, read_io_type, 9, 15, 16, 0x11223344)
    pose = struct.pack(">9f", 1, 2, 3, 4, 5, 6, 7, 8, 9)
    joints = struct.pack(">9f", 10, 20, 5, 0, -90, 0, 0, 0, 0.1)
    current = struct.pack(">9f", 1.5, 0, 0, 0, 0, 0, 0, 0, 1e-5)
    return head + pose + joints + current + extra


def test_status_packet_properties():
    s = hooks.stmo_decode(status_datagram())
    assert type(s).__name__ == "RobotStatusPacket"
    assert (s.seq, s.status, s.read_io_type, s.read_io_index, s.read_io_mask, s.read_io_value, s.time_stamp) == \
        (258, 0x35, 8, 9, 15, 16, 0x11223344)
    assert type(s.read_io_type) is int
    assert s.pose.to_array() == [1, 2, 3, 4, 5, 6, 7, 8, 9]
    assert s.motor_current == [1.5, 0, 0, 0, 0, 0, 0, 0, struct.unpack(">f", struct.pack(">f", 1e-5))[0]]
    assert s.pose is not s.pose
    for name in ("seq", "pose", "motor_current"):
        with pytest.raises(AttributeError):
            setattr(s, name, 1)
    with pytest.raises(TypeError):
        type(s)()


def test_status_packet_joints_and_bits():
    s = hooks.stmo_decode(status_datagram())
    f32 = struct.unpack(">f", struct.pack(">f", 0.1))[0]
    assert s.joints(hooks.JointFormat.ControllerDeg, hooks.JointTemplate.SIX) == [10, 20, 5, 0, -90, 0, 0, 0, f32]
    # J3 back to absolute (5 + 20); only the template's joints are scaled
    assert s.joints(hooks.JointFormat.AbsDeg, hooks.JointTemplate.FOUR)[:6] == [10, 20, 25, 0, -90, 0]
    rad = s.joints(hooks.JointFormat.ControllerRad, hooks.JointTemplate.FOUR)
    assert rad[1] == pytest.approx(math.radians(20), rel=1e-6) and rad[4] == -90
    with pytest.raises(TypeError, match="argument 'format'"):
        s.joints(0, hooks.JointTemplate.SIX)
    bits = s.status_bits()
    assert (bits.ready_for_commands(), bits.command_received(), bits.sysrdy(), bits.in_motion(), bits.packet_rate()) \
        == (True, False, True, False, 3)
    assert str(hooks.stmo_decode(status_datagram(status=0x01)).status_bits()) == (
        "StatusBitfield(ready_for_commands: true, command_received: false, sysrdy: false, in_motion: false, "
        "packet_rate: 0)")


def test_status_packet_text():
    s = hooks.stmo_decode(status_datagram(status=0xF2, read_io_type=200, extra=b"\0" * 10))
    assert str(s) == (
        "RobotStatePacket ( seq: 258, status: StatusBitfield(ready_for_commands: false, command_received: true, "
        "sysrdy: false, in_motion: false, packet_rate: 15), read_io_type: 200, read_io_index: 9, read_io_mask: 15, "
        "read_io_value: 16, time_stamp: 287454020, pose: PoseData { x: 1, y: 2, z: 3, w: 4, p: 5, r: 6, e1: 7, "
        "e2: 8, e3: 9 }, joints: [10.0, 20.0, 5.0, 0.0, -90.0, 0.0, 0.0, 0.0, 0.1], motor_current: [1.5, 0.0, 0.0, "
        "0.0, 0.0, 0.0, 0.0, 0.0, 1e-5] )")


def test_command_position_packet():
    d = struct.pack(">III", 4, 0, 99) + struct.pack(">9f", 1, 2, 3, 4, 5, 6, 0, 0, 0) + \
        struct.pack(">9f", 0, 45, 45, 0, 0, 0, 0, 0, 0)
    c = hooks.stmo_decode(d)
    assert type(c).__name__ == "CommandPositionResponsePacket"
    assert c.timestamp == 99 and c.position.to_array()[:6] == [1, 2, 3, 4, 5, 6]
    assert c.joints(hooks.JointFormat.AbsDeg, hooks.JointTemplate.SIX)[:3] == [0, 45, 90]
    assert str(c).startswith("<builtins.CommandPositionResponsePacket object at 0x")
    with pytest.raises(AttributeError):
        c.timestamp = 1
    assert hooks.stmo_decode(d[:-1]) is None
