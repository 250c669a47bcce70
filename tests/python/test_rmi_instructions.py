"""The RMI instruction packet classes, their responses, and the Instruction and InstructionResponse sums."""
import pytest

import _corvane_core as core
from _corvane_core import rmi

hooks = pytest.importorskip("_corvane_testhooks")

NAMES = ["WaitDIN", "SetUFrame", "SetUTool", "WaitTime", "SetPayLoad", "Call", "LinearMotion", "LinearRelative",
         "LinearRelativeJRep", "JointMotion", "JointRelative", "CircularMotion", "CircularRelative",
         "JointMotionJRep", "JointRelativeJRep", "LinearMotionJRep"]


def joints():
    return rmi.JointAngles(core.JointFormat.AbsDeg, core.JointTemplate.SIX, 1, 0, 0, 0, 0, 0)


def jrep(term_value):
    return rmi.FrcLinearRelativeJRep(joints(), rmi.SpeedType.MMSec, 10, rmi.TermType.FINE, term_value)


SIMPLE = [
    (rmi.FrcWaitDIN(3, rmi.OnOff.OFF),
     '{\n  "Instruction": "FRC_WaitDIN",\n  "SequenceID": null,\n  "PortNumber": 3,\n  "PortValue": "OFF"\n}'),
    (rmi.FrcSetUFrame(2), '{\n  "Instruction": "FRC_SetUFrame",\n  "SequenceID": null,\n  "FrameNumber": 2\n}'),
    (rmi.FrcSetUTool(255), '{\n  "Instruction": "FRC_SetUTool",\n  "SequenceID": null,\n  "ToolNumber": 255\n}'),
    (rmi.FrcSetPayLoad(0),
     '{\n  "Instruction": "FRC_SetPayLoad",\n  "SequenceID": null,\n  "ScheduleNumber": 0\n}'),
    (rmi.FrcCall('a"b\tc\r\n'),
     '{\n  "Instruction": "FRC_Call",\n  "SequenceID": null,\n  "ProgramName": "a\\"b\\tc\\r\\n"\n}'),
]


@pytest.mark.parametrize("packet, text", SIMPLE, ids=lambda v: type(v).__name__ if not isinstance(v, str) else "")
def test_str_of_new_instance(packet, text):
    assert str(packet) == text


@pytest.mark.parametrize("index, stem", list(enumerate(NAMES)), ids=NAMES)
def test_rows(index, stem):
    send, reply = getattr(rmi, "Frc" + stem), getattr(rmi, f"Frc{stem}Response")
    assert send.counterpart_typeinfo() is reply and reply.counterpart_typeinfo() is send
    for family in (rmi.Instruction, rmi.InstructionResponse):
        variant = getattr(family, "Frc" + stem)
        assert variant.__bases__ == (family,) and variant.__qualname__ == f"{family.__name__}.Frc{stem}"
    assert not hasattr(send, "sequence_id")


@pytest.mark.parametrize("given, held", [(0, 1), (1, 1), (99, 99), (100, 100), (150, 100), (255, 100)])
def test_jrep_constructor_clamps_term_value(given, held):
    assert jrep(given).term_value == held


def test_jrep_setter_and_packet_keep_term_value():
    p = jrep(5)
    p.term_value = 0
    assert p.term_value == 0 and '"TermValue": 0' in str(p)
    assert rmi.FrcLinearRelativeJRep.from_send_packet(p.into_send_packet()).term_value == 0
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        jrep(256)


@pytest.mark.parametrize("attr, ok, bad", [("accel_override", 255, 256), ("alim_reg", 65535, 65536),
                                           ("alim", 2147483647, 2147483648), ("alim", -2147483648, -2147483649),
                                           ("term_value", 255, 256)])
def test_integer_bounds(attr, ok, bad):
    p = rmi.FrcLinearMotionJRep(joints(), rmi.SpeedType.MMSec, 4294967295, rmi.TermType.CNT, 0)
    setattr(p, attr, ok)
    assert getattr(p, attr) == ok
    with pytest.raises(OverflowError):
        setattr(p, attr, bad)
    with pytest.raises(TypeError, match=f"argument '{attr}'"):
        setattr(p, attr, "1")


@pytest.mark.parametrize("value", [0, 1, None, "yes"])
def test_flags_refuse_non_bools(value):
    p = jrep(5)
    for flag in ("no_blend", "wrist_joint", "mrot"):
        with pytest.raises(TypeError, match="argument 'on'"):
            setattr(p, flag, value)
    assert p.mrot is False


def test_options_set_and_cleared():
    p = rmi.FrcLinearMotionJRep(joints(), rmi.SpeedType.MMSec, 1, rmi.TermType.FINE, 0)
    plain = str(p)
    p.accel_override, p.coord, p.alim, p.alim_reg = 50, rmi.OnOff.ON, -1, 7
    keys = [line.split(":")[0].strip().strip('"') for line in str(p).splitlines() if line.startswith('  "')]
    assert keys[-5:] == ["TermValue", "ACC", "Coord", "ALIM", "ALIMREG"]
    p.accel_override = p.coord = p.alim = p.alim_reg = None
    assert str(p) == plain
    with pytest.raises(AttributeError):
        p.wrist_joint = True


@pytest.mark.parametrize("packet", [s[0] for s in SIMPLE] + [jrep(0)], ids=lambda p: type(p).__name__)
def test_round_trip_and_mismatch(packet):
    cls = type(packet)
    wrapped = packet.into_send_packet()
    assert isinstance(wrapped, rmi.SendPacket.Instruction)
    assert str(cls.from_send_packet(wrapped)) == str(packet)
    other = rmi.FrcSetUTool if cls is not rmi.FrcSetUTool else rmi.FrcSetUFrame
    with pytest.raises(ValueError, match="Packet type mismatch"):
        other.from_send_packet(wrapped)
    inner = wrapped[0]
    assert isinstance(inner, getattr(rmi.Instruction, cls.__name__)) and inner.packet_name == "FRC_" + cls.__name__[3:]
    match inner:
        case rmi.Instruction.FrcSetUTool(x) if cls is rmi.FrcSetUTool:
            assert x.tool_number == packet.tool_number
        case _:
            assert str(inner[0]) == str(packet)


@pytest.mark.parametrize("index, stem", list(enumerate(NAMES)), ids=NAMES)
def test_response_line_gives_variant(index, stem):
    packet = hooks.rmi_response(f'{{"Instruction":"FRC_{stem}","ErrorID":7,"SequenceID":4294967295}}')
    value = packet[0]
    # The hook module's classes are its own copy: compared by name.
    assert type(value).__qualname__ == "InstructionResponse.Frc" + stem
    assert (value.error_id, value.sequence_id, value.packet_name) == (7, 4294967295, "FRC_" + stem)
    reply = value[0]
    assert type(reply).__name__ == f"Frc{stem}Response"
    assert (reply.error_id, reply.sequence_id) == (7, 4294967295)
    assert str(reply) == f'{{\n  "Instruction": "FRC_{stem}",\n  "ErrorID": 7,\n  "SequenceID": 4294967295\n}}'
    with pytest.raises(IndexError, match="tuple index out of range"):
        value[1]
