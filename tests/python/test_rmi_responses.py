"""The RMI command and communication response classes, reached through response lines read as the runner reads them."""
import json
import struct
import threading

import pytest

from _corvane_core import JointFormat, JointTemplate

hooks = pytest.importorskip("_corvane_testhooks")

READ_ERROR = ('{"Command":"FRC_ReadError","ErrorID":7,"Count":2,"ErrorData":"first \\u00e9","ErrorData3":"third"}')
JOINTS = ('{"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":9,"JointAngle":{"J1":90.0,"J2":10.5,"J3":20.25,'
          '"J4":-45.0,"J5":0.0,"J6":180.0,"J7":0.0,"J8":0.0,"J9":0.0},"Group":1}')
CONNECT = '{"Communication":"FRC_Connect","ErrorID":0,"PortNumber":16002,"MajorVersion":7,"MinorVersion":1}'


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


DEG_TO_RAD = struct.unpack("<f", bytes.fromhex("35fa8e3c"))[0]


def hook_copy(cls):
    # The hook module links its own copy of the library, whose classes are distinct from the core module's;
    # a refused call made the copy's class, found here by name.
    found = [c for c in object.__subclasses__() if c.__name__ == cls.__name__ and c is not cls]
    assert len(found) == 1, found
    return found[0]


def response(line):
    packet = hooks.rmi_response(line)
    return type(packet._0._0).from_response_packet(packet)


def test_read_error_strings_are_deep_copies():
    packet = hooks.rmi_response(READ_ERROR)
    r = type(packet._0._0).from_response_packet(packet)
    assert (r.error, r.count, r.error_data, r.error_data2, r.error_data3, r.error_data4, r.error_data5) == (
        7, 2, "first \u00e9", None, "third", None, None)
    assert packet._0.error_id == 0   # the read-error response keeps its number in `error`
    r.error_data = "changed"
    r.error_data2 = "second"
    again = type(r).from_response_packet(packet)
    assert (again.error_data, again.error_data2) == ("first \u00e9", None)
    rewrapped = r.into_response_packet()
    del r
    assert (rewrapped._0._0.error_data, rewrapped._0._0.error_data2) == ("changed", "second")
    variant = type(packet._0)(rewrapped._0._0)
    assert variant._0.error_data3 == "third" and variant._0 is not variant._0


@pytest.mark.parametrize("fmt, expected", [
    (JointFormat.ControllerDeg, [90.0, 10.5, 20.25, -45.0, 0.0, 180.0]),
    (JointFormat.AbsDeg, [90.0, 10.5, 30.75, -45.0, 0.0, 180.0]),
    (JointFormat.ControllerRad, [f32(v * DEG_TO_RAD) for v in (90.0, 10.5, 20.25, -45.0, 0.0, 180.0)]),
    (JointFormat.AbsRad, [f32(v * DEG_TO_RAD) for v in (90.0, 10.5, 30.75, -45.0, 0.0, 180.0)]),
])
def test_joints_in_each_format(fmt, expected):
    r = response(JOINTS)
    with pytest.raises(TypeError, match="argument 'format'"):
        r.joints(fmt, JointTemplate.SIX)
    fmt_copy = getattr(hook_copy(JointFormat), fmt.__repr__().split(".")[1])
    with pytest.raises(TypeError, match="argument 'template'"):
        r.joints(fmt_copy, JointTemplate.SIX)
    j = r.joints(fmt_copy, hook_copy(JointTemplate).SIX)
    assert [j.j1, j.j2, j.j3, j.j4, j.j5, j.j6] == expected
    assert (r.joint_angles.j3, r.time_tag, r.group) == (20.25, 9, 1)


def test_communication_responses_refuse_assignment():
    r = response(CONNECT)
    assert (r.error_id, r.port_number, r.major_version, r.minor_version) == (0, 16002, 7, 1)
    for attribute in ("error_id", "port_number", "major_version", "minor_version"):
        with pytest.raises(AttributeError):
            setattr(r, attribute, 1)
    assert str(r).splitlines() == ["{", '  "Communication": "FRC_Connect",', '  "ErrorID": 0,',
                                   '  "PortNumber": 16002,', '  "MajorVersion": 7,', '  "MinorVersion": 1', "}"]
    assert type(r).counterpart_typeinfo().__name__ == "FrcConnect"


def test_from_response_packet_mismatch_and_error_widths():
    packet = hooks.rmi_response('{"Command":"FRC_SetOverRide","ErrorID":2556933}')
    r = type(packet._0._0).from_response_packet(packet)
    assert r.error_id == 2556933 and packet._0.packet_name == "FRC_SetOverRide"
    r.error_id = 4294967295
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        r.error_id = 4294967296
    assert r.error_id == 4294967295 and json.loads(str(r))["ErrorID"] == 4294967295
    read_error = response('{"Command":"FRC_ReadError","ErrorID":2556985,"ErrorData":"e"}')
    assert read_error.error == 2556985 and json.loads(str(read_error))["ErrorID"] == 2556985
    read_error.error = 4294967295
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        read_error.error = 4294967296
    assert read_error.error == 4294967295
    other = response('{"Command":"FRC_Abort","ErrorID":4294967295}')
    assert other.error_id == 4294967295
    with pytest.raises(ValueError, match="^Packet type mismatch$"):
        type(r).from_response_packet(other.into_response_packet())
    with pytest.raises(ValueError, match="^Packet type mismatch$"):
        type(r).from_response_packet(hooks.rmi_response(CONNECT))


def test_concurrent_setters_and_getters_only_report_borrow_errors():
    r = response('{"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":1,"PortValue":0}')
    errors, bad = [], []
    stop = threading.Event()

    def writer(value):
        while not stop.is_set():
            try:
                r.port_number = value
            except RuntimeError as e:
                errors.append(str(e))

    def reader():
        for _ in range(20000):
            try:
                if r.port_number not in (1, 40000):
                    bad.append(r.port_number)
                str(r)
            except RuntimeError as e:
                errors.append(str(e))
        stop.set()

    threads = [threading.Thread(target=writer, args=(v,)) for v in (1, 40000)] + [threading.Thread(target=reader)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads) and bad == []
    assert set(errors) <= {"Already borrowed", "Already mutably borrowed"}


POSITION_REGISTER = ('{"Command":"FRC_ReadPositionRegister","ErrorID":0,"RegisterNumber":-3,"Configuration":'
                     '{"UToolNumber":1,"UFrameNumber":2,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,'
                     '"Turn6":0},"Position":{"X":1.5,"Y":2.0,"Z":3.0,"W":0.0,"P":0.0,"R":0.0,"Ext1":0.0,"Ext2":0.0,'
                     '"Ext3":0.0},"Group":1}')


def test_record_fields_are_copies_and_assigning_back_stores_them():
    read = response(POSITION_REGISTER)
    assert read.register_number == -3
    assert read.position is not read.position and read.config is not read.config
    write_class = response('{"Command":"FRC_WritePositionRegister","ErrorID":0}').counterpart_typeinfo()
    assert write_class.__name__ == "FrcWritePositionRegister"
    packet = write_class(9, read.config, read.position, group=1)
    assert json.loads(str(packet))["Position"]["X"] == 1.5
    assert list(json.loads(str(packet))) == ["Command", "RegisterNumber", "Configuration", "Position", "Group"]
    moved = response(POSITION_REGISTER.replace('"X":1.5', '"X":-7.25'))
    position = packet.position
    packet.position = moved.position
    assert json.loads(str(packet))["Position"]["X"] == -7.25
    assert json.loads(str(write_class.from_send_packet(packet.into_send_packet())))["Position"]["X"] == -7.25
    del position
    packet.congifuration = moved.config
    with pytest.raises(TypeError, match="^argument 'congifuration': "):
        packet.congifuration = moved.position
    with pytest.raises(TypeError, match="^argument 'configuration': "):
        write_class(9, read.position, read.position)


FRAME_NEW = '{"X":1.5,"Y":-2.0,"Z":3.25,"W":90.0,"P":0.0,"R":-180.0}'
FRAME_OLD = '{"x":1.5,"y":-2.0,"z":3.25,"w":90.0,"p":0.0,"r":-180.0}'
FRAME_SHOWN = {"X": 1.5, "Y": -2.0, "Z": 3.25, "W": 90.0, "P": 0.0, "R": -180.0}


# (answer line, number attribute, shown number key, write answer line, write number key)
FRAME_ANSWERS = [
    ('{"Command":"FRC_ReadUFrameData","ErrorID":0,"FrameNumber":3,"Frame":%s,"Group":1}' % FRAME_NEW,
     "u_frame_number", "FrameNumber", "FRC_WriteUFrameData", "FrameNumber"),
    ('{"Command":"FRC_ReadUFrameData","ErrorID":0,"UFrameNumber":3,"Frame":%s,"Group":1}' % FRAME_OLD,
     "u_frame_number", "FrameNumber", "FRC_WriteUFrameData", "FrameNumber"),
    ('{"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":3,"Frame":%s,"Group":1}' % FRAME_NEW,
     "utool_number", "ToolNumber", "FRC_WriteUToolData", "ToolNumber"),
    ('{"Command":"FRC_ReadUToolData","ErrorID":0,"UToolNumber":3,"Frame":%s,"Group":1}' % FRAME_OLD,
     "utool_number", "ToolNumber", "FRC_WriteUToolData", "ToolNumber"),
]


@pytest.mark.parametrize("line, attribute, key, write_name, write_key", FRAME_ANSWERS,
                         ids=["uframe", "uframe-older-keys", "utool", "utool-older-keys"])
def test_frame_answers_show_and_send_back_the_controller_keys(line, attribute, key, write_name, write_key):
    r = response(line)
    assert (getattr(r, attribute), r.group) == (3, 1)
    shown = json.loads(str(r))
    assert list(shown) == ["Command", "ErrorID", key, "Frame", "Group"]
    assert shown[key] == 3 and shown["Frame"] == FRAME_SHOWN
    assert list(shown["Frame"]) == ["X", "Y", "Z", "W", "P", "R"]
    # The frame read is the frame a write sends back, under the same keys.
    write_class = response('{"Command":"%s","ErrorID":0}' % write_name).counterpart_typeinfo()
    packet = write_class(-4, r.frame, group=2)
    sent = json.loads(str(packet))
    assert list(sent) == ["Command", write_key, "Frame", "Group"]
    assert (sent[write_key], sent["Frame"], sent["Group"]) == (-4, FRAME_SHOWN, 2)
    assert json.loads(str(write_class.from_send_packet(packet.into_send_packet()))) == sent
