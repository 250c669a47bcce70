"""SendPacket and ResponsePacket with their variant classes, and the command and communication packet classes."""
import json
import subprocess
import sys
import threading

import pytest

from _corvane_core import rmi

# Each family's variants in order with their wire names; the class names follow from the wire names.
COMMANDS = ["Initialize", "Abort", "Pause", "ReadError", "Continue", "SetUFrameUTool", "ReadPositionRegister",
            "WritePositionRegister", "SetOverRide", "GetStatus", "GetUFrameUTool", "WriteUToolData", "ReadUFrameData",
            "WriteUFrameData", "ReadUToolData", "Reset", "ReadDIN", "WriteDOUT", "ReadCartesianPosition",
            "ReadJointAngles", "ReadTCPSpeed"]
COMMAND_RESPONSES = ["Initialize", "Abort", "Pause", "Continue", "ReadError", "SetUFrameUTool", "GetUFrameUTool",
                     "GetStatus", "ReadUFrameData", "WriteUFrameData", "ReadUToolData", "WriteUToolData", "ReadDIN",
                     "ReadCartesianPosition", "WriteDOUT", "ReadJointAngles", "SetOverRide", "ReadPositionRegister",
                     "WritePositionRegister", "Reset", "ReadTCPSpeed"]

# Arguments of every send class that Python can build; the frame and position records that the other three
# take come only from responses.
ARGS = {"SetUFrameUTool": (2, 3), "ReadPositionRegister": (4,), "SetOverRide": (50,), "ReadUFrameData": (1,),
        "ReadUToolData": (1,), "ReadDIN": (5,), "WriteDOUT": (6, rmi.OnOff.OFF)}
NEEDS_RECORDS = {"WriteUToolData", "WriteUFrameData", "WritePositionRegister"}


def example(name):
    return getattr(rmi, "Frc" + name)(*ARGS.get(name, ()))


@pytest.mark.parametrize("index, stem", list(enumerate(COMMANDS)), ids=COMMANDS)
def test_command_rows(index, stem):
    send = getattr(rmi, "Frc" + stem)
    variant = getattr(rmi.Command, "Frc" + stem)
    assert variant.__bases__ == (rmi.Command,) and variant.__qualname__ == "Command.Frc" + stem
    assert list(vars(rmi.Command))[list(vars(rmi.Command)).index("FrcInitialize") + index] == "Frc" + stem
    reply = send.counterpart_typeinfo()
    assert reply is getattr(rmi, f"Frc{stem}Response") and reply.counterpart_typeinfo() is send
    if stem in NEEDS_RECORDS:
        return
    packet = example(stem).into_send_packet()
    assert type(packet) is rmi.SendPacket.Command and len(packet) == 1
    inner = packet._0
    assert type(inner) is variant and inner.packet_name == "FRC_" + stem and inner is not packet._0
    again = send.from_send_packet(packet)
    assert type(again) is send and str(again) == str(example(stem))
    assert str(again).splitlines()[1] == f'  "Command": "FRC_{stem}"' + ("," if str(again).count("\n") > 2 else "")


@pytest.mark.parametrize("index, stem", list(enumerate(COMMAND_RESPONSES)), ids=COMMAND_RESPONSES)
def test_command_response_variant_order(index, stem):
    names = [k for k in vars(rmi.CommandResponse) if k.startswith("Frc")]
    assert names[index] == "Frc" + stem
    assert getattr(rmi.CommandResponse, "Frc" + stem).__qualname__ == "CommandResponse.Frc" + stem


def test_communication_rows():
    assert [k for k in vars(rmi.Communication) if k.startswith("Frc")] == ["FrcConnect", "FrcDisconnect"]
    assert [k for k in vars(rmi.CommunicationResponse) if k.startswith("Frc")] == [
        "FrcConnect", "FrcDisconnect", "FrcTerminate", "FrcSystemFault"]
    for stem in ("Connect", "Disconnect"):
        send = getattr(rmi, "Frc" + stem)
        packet = send().into_send_packet()
        assert type(packet) is rmi.SendPacket.Communication and packet._0.packet_name == "FRC_" + stem
        assert send.counterpart_typeinfo() is getattr(rmi, f"Frc{stem}Response")
        assert str(send()) == '{\n  "Communication": "FRC_%s"\n}' % stem
    assert str(rmi.FrcTerminateResponse()) == '{\n  "Communication": "FRC_Terminate"\n}'
    with pytest.raises(TypeError):
        rmi.FrcSystemFaultResponse()


def test_text_forms():
    assert str(rmi.FrcAbort()) == '{\n  "Command": "FRC_Abort"\n}'
    assert str(rmi.FrcReadDIN(5)) == '{\n  "Command": "FRC_ReadDIN",\n  "PortNumber": 5\n}'


def test_from_send_packet_refusals():
    with pytest.raises(ValueError, match="^Packet type mismatch$"):
        rmi.FrcReadDIN.from_send_packet(rmi.FrcAbort().into_send_packet())
    with pytest.raises(ValueError, match="^Packet type mismatch$"):
        rmi.FrcReadDIN.from_send_packet(rmi.FrcConnect().into_send_packet())
    with pytest.raises(TypeError, match="^argument 'packet': 'FrcReadDIN' object is not an instance of 'SendPacket'$"):
        rmi.FrcReadDIN.from_send_packet(rmi.FrcReadDIN(5))
    with pytest.raises(TypeError, match="argument 'packet'"):
        rmi.FrcReadDINResponse.from_response_packet(rmi.FrcReadDIN(5).into_send_packet())


def test_send_class_constructors_and_odd_rows():
    s = rmi.FrcSetUFrameUTool(2, 3)
    assert (s.u_tool_number, s.u_frame_number, s.group) == (2, 3, None)
    d = rmi.FrcWriteDOUT(port_num=7, port_val=rmi.OnOff.ON)
    assert (d.port_number, d.port_value) == (7, rmi.OnOff.ON)
    assert "congifuration" in vars(rmi.FrcWritePositionRegister)
    assert "configuration" not in vars(rmi.FrcWritePositionRegister)
    assert rmi.FrcWritePositionRegister.__text_signature__ == "(register_number, configuration, position, group=None)"
    i = rmi.FrcInitialize(rtsa=True, application=rmi.ApplicationType.Spot)
    assert i.rtsa is True and i.application is rmi.ApplicationType.Spot and i.palletizing_mode is None
    with pytest.raises(TypeError, match="^argument 'rtsa': "):
        rmi.FrcInitialize(rtsa=1)
    with pytest.raises(TypeError, match="^argument 'on': "):
        i.rtsa = 1
    with pytest.raises(TypeError, match="^argument 'application': "):
        i.application = rmi.OnOff.ON
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        rmi.FrcReadDIN(65536)
    with pytest.raises(TypeError, match=r"FrcReadDIN\.__new__\(\)"):
        rmi.FrcReadDIN()


@pytest.mark.parametrize("cls, attribute, width", [
    (rmi.FrcReadDIN, "port_number", (0, 65535)),
    (rmi.FrcSetOverRide, "value", (0, 255)),
    (rmi.FrcReadUFrameData, "frame_number", (-128, 127)),
    (rmi.FrcReadError, "count", (0, 255)),
])
def test_field_limits(cls, attribute, width):
    obj = example(cls.__name__[3:])
    low, high = width
    for good in (low, high):
        setattr(obj, attribute, good)
        assert getattr(obj, attribute) == good
    for bad in (low - 1, high + 1):
        with pytest.raises(OverflowError):
            setattr(obj, attribute, bad)
        assert getattr(obj, attribute) == high


def test_variant_classes():
    v = rmi.Command.FrcReadDIN(rmi.FrcReadDIN(5))
    assert v._0.port_number == 5
    inner = v._0
    inner.port_number = 7
    assert v._0.port_number == 5 and v._0 is not v._0
    assert len(v) == 1 and v[0].port_number == 5 and v[False].port_number == 5
    for bad, error in ((1, IndexError), (True, IndexError), (2 ** 63, IndexError), (-1, OverflowError),
                       ("0", TypeError)):
        with pytest.raises(error) as info:
            v[bad]
        if error is IndexError:
            assert str(info.value) == "tuple index out of range"
        if error is TypeError:
            assert str(info.value).startswith("argument 'idx': ")
    assert [p.port_number for p in v] == [5]
    assert rmi.Command.FrcReadDIN(_0=rmi.FrcReadDIN(1))._0.port_number == 1
    with pytest.raises(TypeError, match="^argument '_0': 'FrcAbort' object is not an instance of 'FrcReadDIN'$"):
        rmi.Command.FrcReadDIN(rmi.FrcAbort())
    with pytest.raises(TypeError):
        rmi.Command.FrcReadDIN()
    with pytest.raises(TypeError):
        type("Sub", (rmi.Command.FrcReadDIN,), {})
    type("Sub", (rmi.Command,), {})
    match v:
        case rmi.Command.FrcReadDIN(payload):
            assert type(payload) is rmi.FrcReadDIN and payload.port_number == 5
        case _:
            pytest.fail("the class pattern did not match")


def test_send_packet_variants():
    packet = rmi.FrcReadDIN(5).into_send_packet()
    assert isinstance(packet, rmi.SendPacket) and type(packet) is rmi.SendPacket.Command
    assert rmi.SendPacket.Command is rmi.SendPacket.Command and rmi.SendPacket.Command is not rmi.ResponsePacket.Command
    assert rmi.SendPacket.Command.__name__ == rmi.ResponsePacket.Command.__name__ == "Command"
    assert rmi.SendPacket.Command.__qualname__ == "SendPacket.Command"
    assert [k for k in vars(rmi.SendPacket) if not k.startswith("__")] == ["Communication", "Command", "Instruction",
                                                                          "Never"]
    rebuilt = rmi.SendPacket.Command(packet._0)
    assert rebuilt._0.packet_name == "FRC_ReadDIN" and rmi.SendPacket.Command(_0=packet._0)._0._0.port_number == 5
    with pytest.raises(TypeError, match="^argument '_0': 'FrcReadDIN' object is not an instance of 'Command'$"):
        rmi.SendPacket.Command(rmi.FrcReadDIN(5))
    with pytest.raises(TypeError, match="argument '_0'"):
        rmi.SendPacket.Command(packet)
    with pytest.raises(TypeError, match=r"Command\.__new__\(\)"):
        rmi.SendPacket.Command()
    for never in (rmi.SendPacket.Never, rmi.ResponsePacket.Never):
        for arg in (None, 0, packet, rmi.FrcAbort()):
            with pytest.raises(TypeError):
                never(arg)
    with pytest.raises(TypeError, match="not an instance of 'Instruction'"):
        rmi.SendPacket.Instruction(packet)
    match packet:
        case rmi.SendPacket.Command(inner):
            assert type(inner) is rmi.Command.FrcReadDIN
        case _:
            pytest.fail("the class pattern did not match")
    with pytest.raises(AttributeError):
        packet._0 = None
    with pytest.raises(TypeError):
        rmi.SendPacket()


def test_response_classes_refuse_foreign_packets():
    with pytest.raises(TypeError, match="^argument 'packet': 'None' is not an instance of 'ResponsePacket'$"):
        rmi.FrcReadErrorResponse.from_response_packet(None)
    with pytest.raises(TypeError):
        rmi.FrcReadDINResponse()
    terminate = rmi.FrcTerminateResponse()
    assert type(rmi.CommunicationResponse.FrcTerminate(terminate)._0) is rmi.FrcTerminateResponse


FIRST_USE = """
import threading
from _corvane_core import rmi
barrier = threading.Barrier(8)
def use():
    barrier.wait()
    try:
        rmi.FrcInitialize().palletizing_mode = 0
    except TypeError as e:
        assert "PalletizingMode" in str(e), e
threads = [threading.Thread(target=use) for _ in range(8)]
for t in threads: t.start()
for t in threads: t.join()
# A thread that lost the race to create the class may leave its unfinished copy behind; only one is complete.
complete = [c for c in object.__subclasses__() if c.__name__ == "PalletizingMode" and "ZERODN" in vars(c)]
packet = rmi.FrcInitialize(palletizing_mode=complete[0].MSPIUP)
print(len(complete), packet.palletizing_mode is complete[0].MSPIUP)
"""


def test_class_made_on_first_use_is_made_once_under_concurrent_first_use():
    # A fresh interpreter: PalletizingMode, which no module holds, is made by the first refused write.
    out = subprocess.run([sys.executable, "-c", FIRST_USE], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["1", "True"]


# Every integer field of the send classes that Python can build: (class, constructor arguments, attribute,
# JSON key, lowest, highest, optional).
FIELDS = [
    ("FrcInitialize", (), "group_mask", "GroupMask", 0, 255, True),
    ("FrcInitialize", (), "equipment", "Equipment", 0, 255, True),
    ("FrcReadError", (), "count", "Count", 0, 255, True),
    ("FrcSetUFrameUTool", (2, 3), "u_frame_number", "UFrameNumber", 0, 255, False),
    ("FrcSetUFrameUTool", (2, 3), "u_tool_number", "UToolNumber", 0, 255, False),
    ("FrcSetUFrameUTool", (2, 3), "group", "Group", 0, 255, True),
    ("FrcReadPositionRegister", (4,), "register_number", "RegisterNumber", 0, 65535, False),
    ("FrcReadPositionRegister", (4,), "group", "Group", 0, 255, True),
    ("FrcSetOverRide", (50,), "value", "Value", 0, 255, False),
    ("FrcGetUFrameUTool", (), "group", "Group", 0, 255, True),
    ("FrcReadUFrameData", (1,), "frame_number", "FrameNumber", -128, 127, False),
    ("FrcReadUFrameData", (1,), "group", "Group", 0, 255, True),
    ("FrcReadUToolData", (1,), "frame_number", "ToolNumber", -128, 127, False),
    ("FrcReadUToolData", (1,), "group", "Group", 0, 255, True),
    ("FrcReadDIN", (5,), "port_number", "PortNumber", 0, 65535, False),
    ("FrcWriteDOUT", (6, rmi.OnOff.OFF), "port_number", "PortNumber", 0, 65535, False),
    ("FrcReadCartesianPosition", (), "group", "Group", 0, 255, True),
    ("FrcReadJointAngles", (), "group", "Group", 0, 255, True),
]


def keys_of(obj):
    return list(json.loads(str(obj)))


@pytest.mark.parametrize("name, args, attribute, key, low, high, optional", FIELDS,
                         ids=[f"{f[0]}.{f[2]}" for f in FIELDS])
def test_field_limits_and_none(name, args, attribute, key, low, high, optional):
    obj = getattr(rmi, name)(*args)
    for good in (low, high):
        setattr(obj, attribute, good)
        assert getattr(obj, attribute) == good and json.loads(str(obj))[key] == good
        assert getattr(type(obj).from_send_packet(obj.into_send_packet()), attribute) == good
    for bad in (low - 1, high + 1):
        with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
            setattr(obj, attribute, bad)
        assert getattr(obj, attribute) == high
    with pytest.raises(TypeError, match=f"^argument '{attribute}': "):
        setattr(obj, attribute, "1")
    if optional:
        setattr(obj, attribute, None)
        assert getattr(obj, attribute) is None and key not in keys_of(obj)
        assert getattr(type(obj)(*args, **{attribute: high}), attribute) == high
    else:
        with pytest.raises(TypeError, match=f"^argument '{attribute}': "):
            setattr(obj, attribute, None)
        assert getattr(obj, attribute) == high


def palletizing_mode():
    # No module holds the class: a refused write makes it, and it is found by name.
    with pytest.raises(TypeError, match="argument 'palletizing_mode'"):
        rmi.FrcInitialize().palletizing_mode = 1
    return next(c for c in object.__subclasses__() if c.__name__ == "PalletizingMode" and c.__module__ == "builtins")


def test_initialize_key_order_with_every_option_set_and_cleared():
    mode = palletizing_mode()
    assert "PalletizingMode" not in vars(rmi)
    i = rmi.FrcInitialize(group_mask=1, application=rmi.ApplicationType.Spot, equipment=2, rtsa=True,
                          palletizing_mode=mode.MSPIUP)
    assert keys_of(i) == ["Command", "GroupMask", "Application", "Equipment", "RTSA", "PLTZMODE"]
    assert json.loads(str(i))["RTSA"] == "ON" and i.palletizing_mode is mode.MSPIUP and int(mode.MSPIUP) == 5
    i.group_mask = i.application = i.equipment = i.palletizing_mode = None
    i.rtsa = False
    assert keys_of(i) == ["Command"]
    assert keys_of(rmi.FrcSetUFrameUTool(2, 3, 1)) == ["Command", "UFrameNumber", "UToolNumber", "Group"]
    assert keys_of(rmi.FrcWriteDOUT(1, rmi.OnOff.ON)) == ["Command", "PortNumber", "PortValue"]


@pytest.mark.parametrize("cls, key", [(rmi.FrcReadUFrameData, "FrameNumber"), (rmi.FrcReadUToolData, "ToolNumber")])
def test_frame_and_tool_reads_show_their_wire_keys(cls, key):
    # The attribute and the constructor argument are `frame_number` for both; only the wire key differs.
    packet = cls(frame_number=-5, group=2)
    assert packet.frame_number == -5
    assert str(packet).splitlines() == ["{", f'  "Command": "FRC_{cls.__name__[3:]}",', f'  "{key}": -5,',
                                        '  "Group": 2', "}"]
    assert str(cls.from_send_packet(packet.into_send_packet())) == str(packet)
