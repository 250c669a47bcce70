"""Self-tests of the fake RMI controller, driven by a plain-socket client that writes every line by hand."""

from __future__ import annotations

import gc
import json
import os
import socket
import time

import pytest

from fakes.rmi import (CONNECT_PORT, CONNECT_REQUEST, FakeRmiController, deep_nesting_line, long_line,
                       response_line, system_fault_line, terminate_line)

CONFIG = {"UToolNumber": 1, "UFrameNumber": 2, "Front": 1, "Up": 1, "Left": 0, "Flip": -1, "Turn4": 0,
          "Turn5": 0, "Turn6": 1}
POSITION = {"X": 1.5, "Y": -2.0, "Z": 3.0, "W": 180.0, "P": 0.0, "R": -90.0, "Ext1": 0.0, "Ext2": 0.0, "Ext3": 0.0}
FRAME = {"X": 1.0, "Y": 2.0, "Z": 3.0, "W": 0.0, "P": 0.0, "R": 45.0}
JOINTS = {f"J{i}": float(i) for i in range(1, 10)}
MOTION = {"SpeedType": "mmSec", "Speed": 100, "TermType": "FINE", "TermValue": 0}
# The controller spells these two answers with a lower-case t.
ANSWER_NAMES = {"FRC_GetUFrameUTool": "FRC_GetUFrameUtool", "FRC_SetUTool": "FRC_SetUtool"}

# A well-formed request of every command, and the keys its answer carries, in order.
COMMANDS = [
    ({"Command": "FRC_Initialize", "GroupMask": 1}, ["Command", "ErrorID", "GroupMask"]),
    ({"Command": "FRC_Abort"}, ["Command", "ErrorID"]),
    ({"Command": "FRC_Pause"}, ["Command", "ErrorID"]),
    ({"Command": "FRC_ReadError", "Count": 1}, ["Command", "ErrorID", "Count", "ErrorData"]),
    ({"Command": "FRC_Continue"}, ["Command", "ErrorID"]),
    ({"Command": "FRC_SetUFrameUTool", "UFrameNumber": 3, "UToolNumber": 2}, ["Command", "ErrorID", "Group"]),
    ({"Command": "FRC_ReadPositionRegister", "RegisterNumber": 5},
     ["Command", "ErrorID", "RegisterNumber", "Configuration", "Position", "Group"]),
    ({"Command": "FRC_WritePositionRegister", "RegisterNumber": 5, "Configuration": CONFIG, "Position": POSITION},
     ["Command", "ErrorID"]),
    ({"Command": "FRC_SetOverRide", "Value": 50}, ["Command", "ErrorID"]),
    ({"Command": "FRC_GetStatus"}, ["Command", "ErrorID", "ServoReady", "TPMode", "RMIMotionStatus",
                                    "ProgramStatus", "SingleStepMode", "NumberUTool", "NumberUFrame"]),
    ({"Command": "FRC_GetUFrameUTool", "Group": 1}, ["Command", "UFrameNumber", "UToolNumber", "ErrorID", "Group"]),
    ({"Command": "FRC_WriteUToolData", "ToolNumber": 2, "Frame": FRAME}, ["Command", "ErrorID", "Group"]),
    ({"Command": "FRC_ReadUFrameData", "FrameNumber": 1}, ["Command", "ErrorID", "FrameNumber", "Frame", "Group"]),
    ({"Command": "FRC_WriteUFrameData", "FrameNumber": 1, "Frame": FRAME}, ["Command", "ErrorID", "Group"]),
    ({"Command": "FRC_ReadUToolData", "ToolNumber": 2}, ["Command", "ErrorID", "ToolNumber", "Frame", "Group"]),
    ({"Command": "FRC_Reset"}, ["Command", "ErrorID"]),
    ({"Command": "FRC_ReadDIN", "PortNumber": 7}, ["Command", "ErrorID", "PortNumber", "PortValue"]),
    ({"Command": "FRC_WriteDOUT", "PortNumber": 7, "PortValue": "ON"}, ["Command", "ErrorID"]),
    ({"Command": "FRC_ReadCartesianPosition"},
     ["Command", "ErrorID", "TimeTag", "Configuration", "Position", "Group"]),
    ({"Command": "FRC_ReadJointAngles"}, ["Command", "ErrorID", "TimeTag", "JointAngle", "Group"]),
    ({"Command": "FRC_ReadTCPSpeed"}, ["Command", "ErrorID", "TimeTag", "Speed"]),
]

# The keys of every instruction after "Instruction" and "SequenceID", minimal forms.
INSTRUCTIONS = [
    ("FRC_WaitDIN", {"PortNumber": 70000, "PortValue": "ON"}),
    ("FRC_SetUFrame", {"FrameNumber": 2}),
    ("FRC_SetUTool", {"ToolNumber": 3}),
    ("FRC_WaitTime", {"Time": 0.5}),
    ("FRC_SetPayLoad", {"ScheduleNumber": 1}),
    ("FRC_Call", {"ProgramName": "PICK"}),
    ("FRC_LinearMotion", {"Configuration": CONFIG, "Position": POSITION, **MOTION}),
    ("FRC_LinearRelative", {"Configuration": CONFIG, "Position": POSITION, **MOTION}),
    ("FRC_LinearRelativeJRep", {"JointAngle": JOINTS, **MOTION}),
    ("FRC_JointMotion", {"Configuration": CONFIG, "Position": POSITION, **MOTION}),
    ("FRC_JointRelative", {"Configuration": CONFIG, "Position": POSITION, **MOTION}),
    ("FRC_CircularMotion", {"Configuration": CONFIG, "Position": POSITION, "ViaConfiguration": CONFIG,
                            "ViaPosition": POSITION, **MOTION}),
    ("FRC_CircularRelative", {"Configuration": CONFIG, "Position": POSITION, "ViaConfiguration": CONFIG,
                              "ViaPosition": POSITION, **MOTION}),
    ("FRC_JointMotionJRep", {"JointAngle": JOINTS, **MOTION}),
    ("FRC_JointRelativeJRep", {"JointAngle": JOINTS, **MOTION}),
    ("FRC_LinearMotionJRep", {"JointAngle": JOINTS, **MOTION}),
]


def line(obj) -> bytes:
    return json.dumps(obj, separators=(",", ":")).encode() + b"\r\n"


def instruction(name: str, seq: int, **fields) -> dict:
    body = dict(INSTRUCTIONS)[name] if not fields else fields
    return {"Instruction": name, "SequenceID": seq, **body}


class RawClient:
    """The connect exchange and one packet connection, by hand."""

    def __init__(self, fake: FakeRmiController, *, close_connect: bool = True):
        self.connect_sock = socket.create_connection(fake.connect_endpoint, timeout=2.0)
        self.connect_sock.sendall(CONNECT_REQUEST)
        self.reply = json.loads(self._read_until_crlf(self.connect_sock))
        self.sock = socket.create_connection((fake.host, self.reply["PortNumber"]), timeout=2.0)
        if close_connect:
            self.connect_sock.close()
        self.buf = b""
        self.seq = 0

    @staticmethod
    def _read_until_crlf(sock: socket.socket) -> bytes:
        data = b""
        while not data.endswith(b"\r\n"):
            chunk = sock.recv(4096)
            if not chunk:
                raise ConnectionError(f"closed after {data!r}")
            data += chunk
        return data

    def close(self):
        self.sock.close()
        self.connect_sock.close()

    def send(self, obj) -> None:
        self.sock.sendall(obj if isinstance(obj, bytes) else line(obj))

    def send_instruction(self, name: str, **fields) -> int:
        self.seq += 1
        self.send(instruction(name, self.seq, **fields))
        return self.seq

    def recv_line(self, timeout: float = 2.0) -> bytes:
        """The next line with its CR LF."""
        deadline = time.monotonic() + timeout
        while b"\r\n" not in self.buf:
            self.sock.settimeout(max(0.001, deadline - time.monotonic()))
            chunk = self.sock.recv(1 << 17)
            if not chunk:
                raise ConnectionError(f"closed with {self.buf!r} unread")
            self.buf += chunk
        head, _, self.buf = self.buf.partition(b"\r\n")
        return head + b"\r\n"

    def recv_json(self, timeout: float = 2.0):
        return json.loads(self.recv_line(timeout))

    def recv_bytes(self, n: int, timeout: float = 2.0) -> tuple[bytes, list[float]]:
        """Exactly n bytes, with the time each recv returned."""
        deadline, times = time.monotonic() + timeout, []
        while len(self.buf) < n:
            self.sock.settimeout(max(0.001, deadline - time.monotonic()))
            chunk = self.sock.recv(1 << 17)
            if not chunk:
                raise ConnectionError(f"closed after {len(self.buf)} bytes")
            self.buf += chunk
            times.append(time.monotonic())
        data, self.buf = self.buf[:n], self.buf[n:]
        return data, times

    def nothing_within(self, timeout: float) -> bool:
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(1)
        except socket.timeout:
            return True
        self.buf += data
        return False

    def at_eof(self, timeout: float = 2.0) -> bytes:
        """Reads until the peer closes; returns what came before the end."""
        self.sock.settimeout(timeout)
        data = self.buf
        while chunk := self.sock.recv(4096):
            data += chunk
        self.buf = b""
        return data


@pytest.fixture
def fake(fake_rmi):
    return fake_rmi


@pytest.fixture
def client(fake):
    c = RawClient(fake)
    assert fake.wait_for_packet_connection()
    yield c
    c.close()


def test_instances_run_in_their_own_processes_on_distinct_addresses_at_the_connect_port():
    a, b = FakeRmiController(), FakeRmiController()
    with a:
        assert a.address != b.address and a.address.startswith("127.")
        assert a.connect_port == b.connect_port == CONNECT_PORT and a.driver_reachable
        assert len({a.pid, b.pid, os.getpid()}) == 3
        assert a.packet_endpoint[0] == a.host and a.packet_port not in (0, CONNECT_PORT)
    assert not a.alive and b.alive
    pids = (a.pid, b.pid)
    del a, b  # b was never closed: collecting it kills its process
    gc.collect()
    for pid in pids:
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)


def test_ipv6_loopback_host():
    try:
        f = FakeRmiController(host="::1", connect_port=0)
    except RuntimeError as exc:
        pytest.skip(f"no IPv6 loopback here: {exc}")
    with f:
        c = RawClient(f)
        try:
            assert c.reply["PortNumber"] == f.packet_port and c.sock.getpeername()[0] == "::1"
            c.send({"Command": "FRC_Abort"})
            assert c.recv_json() == {"Command": "FRC_Abort", "ErrorID": 0}
        finally:
            c.close()


def test_connect_exchange_hands_over_the_packet_port(fake):
    c = RawClient(fake, close_connect=False)
    try:
        assert c.reply == {"Communication": "FRC_Connect", "ErrorID": 0, "PortNumber": fake.packet_port,
                           "MajorVersion": 7, "MinorVersion": 0}
        assert fake.wait_for_packet_connection()
        c.connect_sock.close()
        assert fake.wait_until(lambda s: s["connect_open"] == 0)
    finally:
        c.close()
    assert fake.connect_requests() == [CONNECT_REQUEST]
    events = [e["event"] for e in fake.events()]
    assert events[:5] == ["connect-accepted", "connect-request", "connect-replied", "packet-accepted",
                          "connect-closed"]
    fake.assert_no_protocol_errors()


def _connect_reply(fake, size: int | None = None, quiet: float = 0.05) -> tuple[bytes, list[float]]:
    """The raw reply of one connect exchange: `size` bytes (or up to the first CR LF), then whatever
    else arrives before the peer goes quiet for `quiet` seconds; with the time each piece came."""
    s = socket.create_connection(fake.connect_endpoint, timeout=2.0)
    try:
        s.sendall(CONNECT_REQUEST)
        data, times = b"", []
        while (len(data) < size) if size is not None else not data.endswith(b"\r\n"):
            chunk = s.recv(4096)
            if not chunk:
                return data, times
            data += chunk
            times.append(time.monotonic())
        s.settimeout(quiet)
        try:
            data += s.recv(4096)
        except socket.timeout:
            pass
        return data, times
    finally:
        s.close()


@pytest.mark.parametrize("settings,expected", [
    (dict(error_id=2556954), {"ErrorID": 2556954}),
    (dict(major_version=6, minor_version=9), {"MajorVersion": 6, "MinorVersion": 9}),
    (dict(major_version=263), {"MajorVersion": 263}),
    (dict(port=1), {"PortNumber": 1}),
])
def test_connect_reply_fields(fake, settings, expected):
    fake.set_connect_reply(**settings)
    data, _ = _connect_reply(fake)
    reply = json.loads(data)
    assert data.endswith(b"\r\n") and data.count(b"\r\n") == 1
    assert list(reply) == ["Communication", "ErrorID", "PortNumber", "MajorVersion", "MinorVersion"]
    assert {k: reply[k] for k in expected} == expected


@pytest.mark.parametrize("raw", [b"", b'{"a":1}\r\n{"b":2}\r\n', b"\xff\xfe\r\n", b'{"ErrorID":0}'])
def test_connect_reply_raw_bytes(fake, raw):
    fake.set_connect_reply(raw=raw)
    assert _connect_reply(fake, len(raw))[0] == raw


def test_connect_reply_split_arrives_in_pieces(fake):
    fake.set_connect_reply(split=[20], gap_ms=150)
    data, times = _connect_reply(fake, quiet=0.01)
    assert json.loads(data)["PortNumber"] == fake.packet_port
    assert len(times) >= 2 and times[-1] - times[0] >= 0.1


@pytest.mark.parametrize("action", ["close", "reset", "silent"])
def test_connect_refusals(fake, action):
    fake.set_connect_reply(action)
    s = socket.create_connection(fake.connect_endpoint, timeout=2.0)
    try:
        s.sendall(CONNECT_REQUEST)
        s.settimeout(0.1 if action == "silent" else 2.0)
        if action == "close":
            assert s.recv(4096) == b""
        elif action == "reset":
            with pytest.raises(ConnectionResetError):
                s.recv(4096)
        else:
            with pytest.raises(socket.timeout):
                s.recv(4096)
    finally:
        s.close()
    assert fake.stats()["connect_requests"] == 1


def test_black_hole_port_never_completes_a_connect(fake):
    port = fake.black_hole_port()
    fake.set_connect_reply(port=port)
    assert json.loads(_connect_reply(fake)[0])["PortNumber"] == port
    s = socket.socket()
    s.settimeout(0.2)
    try:
        with pytest.raises(socket.timeout):
            s.connect((fake.host, port))
    finally:
        s.close()
    fake.reset()
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((fake.host, port), timeout=2.0).close()


def test_connect_reply_at_accept_comes_before_any_request(fake):
    fake.set_connect_reply(when="accept")
    s = socket.create_connection(fake.connect_endpoint, timeout=2.0)
    try:
        assert json.loads(RawClient._read_until_crlf(s))["ErrorID"] == 0
    finally:
        s.close()


def test_connect_request_text_is_checked(fake):
    s = socket.create_connection(fake.connect_endpoint, timeout=2.0)
    try:
        s.sendall(b'{"Communication": "FRC_Connect"}\r\n')
        assert json.loads(RawClient._read_until_crlf(s))["ErrorID"] == 0
    finally:
        s.close()
    (error,) = fake.protocol_errors
    assert "FRC_Connect" in error and "instead of" in error


@pytest.mark.parametrize("request_obj,keys", COMMANDS, ids=[c[0]["Command"] for c in COMMANDS])
def test_default_answer_of_every_command(fake, client, request_obj, keys):
    client.send(request_obj)
    raw = client.recv_line()
    answer = json.loads(raw)
    assert list(answer) == keys
    name = request_obj["Command"]
    assert answer["Command"] == ANSWER_NAMES.get(name, name) and answer["ErrorID"] == 0
    assert b" " not in raw
    for key, record in (("Configuration", CONFIG), ("Position", POSITION), ("Frame", FRAME), ("JointAngle", JOINTS)):
        if key in answer:
            assert list(answer[key]) == list(record)
    (req,) = fake.requests()
    assert (req.family, req.name, req.sequence_id, req.keys) == ("Command", request_obj["Command"], None,
                                                                 list(request_obj))
    fake.assert_no_protocol_errors()


def test_every_command_and_instruction_is_covered():
    from fakes.rmi import COMMAND_NAMES, INSTRUCTION_NAMES
    assert [c[0]["Command"] for c in COMMANDS] == list(COMMAND_NAMES)
    assert [name for name, _ in INSTRUCTIONS] == list(INSTRUCTION_NAMES)


@pytest.mark.parametrize("name,fields", INSTRUCTIONS, ids=[i[0] for i in INSTRUCTIONS])
def test_default_answer_of_every_instruction_echoes_its_sequence_id(fake, client, name, fields):
    for seq in (1, 2):
        client.send(instruction(name, seq))
        raw = client.recv_line()
        answered = ANSWER_NAMES.get(name, name)
        assert raw == b'{"Instruction":"%s","ErrorID":0,"SequenceID":%d}\r\n' % (answered.encode(), seq)
    assert fake.sequence_ids() == [1, 2]
    first = fake.requests()[0]
    assert first.keys == ["Instruction", "SequenceID", *fields]
    for key, value in fields.items():
        if isinstance(value, dict):  # nested records keep their wire key order
            assert list(first.obj[key]) == list(value)
    fake.assert_no_protocol_errors()


def test_disconnect_is_answered_and_optionally_closes(fake, client):
    client.send({"Communication": "FRC_Disconnect"})
    assert client.recv_json() == {"Communication": "FRC_Disconnect", "ErrorID": 0}
    assert client.nothing_within(0.05)
    fake.configure(close_after_disconnect=True)
    client.send({"Communication": "FRC_Disconnect"})
    assert client.at_eof() == line({"Communication": "FRC_Disconnect", "ErrorID": 0})
    assert fake.wait_for_packet_close()
    fake.assert_no_protocol_errors()


def test_model_follows_writes_and_motions(fake, client):
    def ask(obj):
        client.send(obj)
        return client.recv_json()

    fake.update_state(din={7: 1}, errors=["first", "second"], tcp_speed=12.5)
    assert ask({"Command": "FRC_ReadDIN", "PortNumber": 7})["PortValue"] == 1
    assert ask({"Command": "FRC_ReadDIN", "PortNumber": 8})["PortValue"] == 0
    assert ask({"Command": "FRC_ReadError", "Count": 5})["ErrorData2"] == "second"
    assert ask({"Command": "FRC_ReadTCPSpeed"})["Speed"] == 12.5
    ask({"Command": "FRC_WritePositionRegister", "RegisterNumber": 9, "Configuration": CONFIG, "Position": POSITION})
    pr = ask({"Command": "FRC_ReadPositionRegister", "RegisterNumber": 9, "Group": 2})
    assert (pr["RegisterNumber"], pr["Configuration"], pr["Position"], pr["Group"]) == (9, CONFIG, POSITION, 2)
    ask({"Command": "FRC_SetUFrameUTool", "UFrameNumber": 4, "UToolNumber": 6})
    got = ask({"Command": "FRC_GetUFrameUTool"})
    assert (got["UFrameNumber"], got["UToolNumber"]) == (4, 6)
    ask({"Command": "FRC_WriteUToolData", "ToolNumber": 6, "Frame": FRAME})
    assert ask({"Command": "FRC_ReadUToolData", "ToolNumber": 6})["Frame"] == FRAME
    ask({"Command": "FRC_WriteUFrameData", "FrameNumber": 3, "Frame": dict(FRAME, X=-7.5)})
    assert ask({"Command": "FRC_ReadUFrameData", "FrameNumber": 3})["Frame"] == dict(FRAME, X=-7.5)

    client.send(instruction("FRC_LinearMotion", 1))
    client.send(instruction("FRC_LinearRelative", 2, Configuration=CONFIG,
                            Position=dict(POSITION, X=1.0, Y=0.0, Z=0.0, W=0.0, R=0.0), **MOTION))
    client.recv_line(), client.recv_line()
    pos = ask({"Command": "FRC_ReadCartesianPosition"})
    assert pos["Position"] == dict(POSITION, X=2.5) and pos["Configuration"] == CONFIG
    client.send(instruction("FRC_JointMotionJRep", 3))
    client.recv_line()
    assert ask({"Command": "FRC_ReadJointAngles"})["JointAngle"] == JOINTS
    ask({"Command": "FRC_WriteDOUT", "PortNumber": 3, "PortValue": "OFF"})
    client.send(instruction("FRC_Call", 4))
    client.recv_line()
    state = fake.state()
    assert state["dout"] == {"3": "OFF"} and state["calls"] == ["PICK"]
    fake.assert_no_protocol_errors()


@pytest.mark.parametrize("raw,problem", [
    (b'{"Command": "FRC_Abort"}', "not compact"),
    (b'{"Command":"FRC_SetUFrameUTool","UToolNumber":2,"UFrameNumber":3}', "out of order"),
    (b'{"Command":"FRC_ReadDIN"}', "missing key 'PortNumber'"),
    (b'{"Command":"FRC_ReadDIN","PortNumber":70000}', "outside"),
    (b'{"Command":"FRC_SetOverRide","Value":5.0}', "not an integer"),
    (b'{"Command":"FRC_Abort","Group":1}', "unexpected key 'Group'"),
    (b'{"Command":"FRC_Abort","Command":"FRC_Abort"}', "duplicate keys"),
    (b'{"Command":"FRC_Nothing"}', "unknown command"),
    (b'{"ErrorID":0,"Command":"FRC_Abort"}', "not the first key"),
    (b'{"Instruction":"FRC_WaitTime","SequenceID":null,"Time":1.0}', "SequenceID null"),
    (b'{"Instruction":"FRC_WaitTime","Time":1.0,"SequenceID":1}', "not the second key"),
    (b'{"Instruction":"FRC_Call","SequenceID":1,"ProgramName":7}', "not a string"),
    (b'{"Instruction":"FRC_JointMotionJRep","SequenceID":1,"JointAngle":{"J1":0.0},"SpeedType":"mmSec",'
     b'"Speed":1,"TermType":"FINE","TermValue":0}', "keys ['J1'] instead of"),
    (b'{"Instruction":"FRC_LinearRelativeJRep","SequenceID":1,"JointAngle":' + json.dumps(JOINTS).replace(" ", "")
     .encode() + b',"SpeedType":"mmSec","Speed":70000,"TermType":"FINE","TermValue":0}', "Speed: 70000 is outside"),
    (b'{"Instruction":"FRC_JointMotion","SequenceID":1,"Configuration":' + json.dumps(CONFIG).replace(" ", "")
     .encode() + b',"Position":' + json.dumps(POSITION).replace(" ", "").encode()
     + b',"SpeedType":"mmSec","Speed":1,"TermType":"FINE","TermValue":0,"LCBType":"TB"}', "incomplete local condition"),
    (b'{"Instruction":"FRC_JointMotion","SequenceID":1,"Configuration":' + json.dumps(CONFIG).replace(" ", "")
     .encode() + b',"Position":' + json.dumps(POSITION).replace(" ", "").encode()
     + b',"SpeedType":"Fast","Speed":1,"TermType":"FINE","TermValue":0}', "no speedtype text"),
    (b'{"Command":"FRC_Abort"', "not JSON"),
    (b'{"Command":"FRC_\xc3"}', "not UTF-8"),
    (b'[1,2]', "not a JSON object"),
])
def test_malformed_requests_are_recorded_as_protocol_errors(fake, client, raw, problem):
    client.send(raw + b"\r\n")
    assert fake.wait_for_requests(1)
    errors = fake.protocol_errors
    assert errors and any(problem in e for e in errors), errors
    assert any(problem in p for p in fake.requests()[0].problems)


def test_well_formed_optional_keys_pass(fake, client):
    lcb = {"LCBType": "TB", "LCBValue": 10, "PortType": 2, "portNumber": 3, "portValue": "ON"}
    client.send(instruction("FRC_LinearMotion", 1, Configuration=CONFIG, Position=POSITION, **MOTION, ACC=50,
                            **lcb, Coord="OFF", ALIM=-5, ALIMREG=2, NoBlend="ON", WristJoint="ON", MROT="OFF"))
    client.send(instruction("FRC_CircularRelative", 2, Configuration=CONFIG, Position=POSITION,
                            ViaConfiguration=CONFIG, ViaPosition=dict(POSITION, X=None), **MOTION, NoBlend="ON",
                            WristJoint="ON", MROT="ON"))
    client.send({"Command": "FRC_Initialize", "GroupMask": 1, "Application": "Arc", "Equipment": 2, "RTSA": "ON",
                 "PLTZMODE": "ZEROUP"})
    for _ in range(3):
        assert client.recv_json()["ErrorID"] == 0
    fake.assert_no_protocol_errors()


def test_lines_are_reassembled_across_segments_and_recorded_in_wire_order(fake, client):
    wire = line(instruction("FRC_WaitDIN", 1))
    client.send(wire[:10])
    assert client.nothing_within(0.05)
    client.send(wire[10:-1])
    assert client.nothing_within(0.05)
    client.send(wire[-1:] + line({"Command": "FRC_GetStatus"}))
    assert client.recv_json()["SequenceID"] == 1
    assert client.recv_json()["Command"] == "FRC_GetStatus"
    first, second = fake.requests()
    assert first.raw == wire[:-2] and first.keys == ["Instruction", "SequenceID", "PortNumber", "PortValue"]
    assert (first.index, second.index, first.conn) == (0, 1, second.conn) and first.t <= second.t
    fake.assert_no_protocol_errors()


def test_sequence_ids_restart_on_each_packet_connection(fake):
    for _ in range(2):
        c = RawClient(fake)
        try:
            for _ in range(3):
                c.send_instruction("FRC_WaitTime")
                c.recv_line()
        finally:
            c.close()
    assert fake.sequence_ids() == [1, 2, 3, 1, 2, 3]
    assert len({r.conn for r in fake.requests()}) == 2
    fake.assert_no_protocol_errors()


def test_held_instructions_fill_the_window_while_commands_are_answered(fake, client):
    fake.hold("instructions")
    seqs = [client.send_instruction("FRC_WaitTime") for _ in range(3)]
    assert fake.wait_for_held(3)
    assert client.nothing_within(0.05)
    stats = fake.stats()
    assert (stats["outstanding"], stats["max_outstanding"]) == (3, 3)
    client.send({"Command": "FRC_GetStatus"})
    assert client.recv_json()["Command"] == "FRC_GetStatus"
    assert [h["sequence_id"] for h in fake.held()] == seqs
    assert fake.release(sequence_ids=[2]) == 1
    assert client.recv_json()["SequenceID"] == 2
    assert fake.release(1) == 1
    assert client.recv_json()["SequenceID"] == 1
    assert fake.release(error_id=2556948) == 1
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "ErrorID": 2556948, "SequenceID": 3}
    stats = fake.stats()
    assert (stats["outstanding"], stats["answered"], stats["held"]) == (0, 4, 0)
    fake.assert_no_protocol_errors()


def test_hold_all_holds_commands_too_and_release_can_fault(fake, client):
    fake.hold("all")
    client.send({"Command": "FRC_GetStatus"})
    client.send_instruction("FRC_WaitTime")
    assert fake.wait_for_held(2) and client.nothing_within(0.05)
    fake.hold("none")
    client.send({"Command": "FRC_Abort"})  # the held command is still unanswered
    assert client.recv_json() == {"Command": "FRC_Abort", "ErrorID": 2556955}
    assert fake.release(sequence_ids=[1], reply="system_fault") == 1
    assert client.recv_json() == {"Communication": "FRC_SystemFault", "SequenceID": 1}
    assert fake.release() == 1
    assert client.recv_json()["Command"] == "FRC_GetStatus"
    with pytest.raises(RuntimeError, match="SequenceID"):
        fake.release(sequence_ids=[9])


@pytest.mark.parametrize("error_id", [2556930, 2556981, 12345, 0xFFFFFFFF])
def test_error_injection_hits_only_the_named_packet(fake, client, error_id):
    fake.error_next(error_id, name="FRC_WaitTime")
    client.send({"Command": "FRC_GetStatus"})
    assert client.recv_json()["ErrorID"] == 0
    client.send_instruction("FRC_WaitTime")
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "ErrorID": error_id, "SequenceID": 1}
    client.send_instruction("FRC_WaitTime")
    assert client.recv_json()["ErrorID"] == 0


def test_rules_patch_replace_and_count(fake, client):
    fake.on_next(family="Command", count=2, patch={"ServoReady": 0, "Extra": [1, {"a": None}], "TPMode": None})
    for _ in range(2):
        client.send({"Command": "FRC_GetStatus"})
        answer = client.recv_json()
        assert answer["ServoReady"] == 0 and answer["Extra"] == [1, {"a": None}] and "TPMode" not in answer
    client.send({"Command": "FRC_GetStatus"})
    assert client.recv_json()["ServoReady"] == 1
    fake.on_next(raw=b"garbage\r\n", before=b"\r\n", after=b"  \r\n")
    client.send({"Command": "FRC_Reset"})
    assert client.recv_line() == b"\r\n" and client.recv_line() == b"garbage\r\n" and client.recv_line() == b"  \r\n"
    fake.on_next(duplicate=True)
    client.send({"Command": "FRC_Reset"})
    assert client.recv_line() == client.recv_line() == line({"Command": "FRC_Reset", "ErrorID": 0})
    fake.on_next(reply="none")
    client.send({"Command": "FRC_Reset"})
    assert client.nothing_within(0.05) and fake.stats()["outstanding"] == 1
    fake.on_next(reply="terminate")
    client.send_instruction("FRC_WaitTime")
    assert client.recv_json() == {"Communication": "FRC_Terminate"}
    with pytest.raises(RuntimeError, match="unknown reply"):
        fake.on_next(reply="explode")


@pytest.mark.parametrize("rules,abort_error", [(True, 2556955), (False, 0)])
def test_delayed_answer_does_not_hold_back_a_later_answer(fake, client, rules, abort_error):
    fake.configure(rules=rules)
    fake.on_next(name="FRC_Pause", delay_ms=150)
    t0 = time.monotonic()
    client.send({"Command": "FRC_Pause"})
    client.send({"Command": "FRC_Abort"})  # refused while the pause is unanswered, unless the rules are off
    assert client.recv_json() == {"Command": "FRC_Abort", "ErrorID": abort_error}
    assert client.recv_json()["Command"] == "FRC_Pause"
    assert time.monotonic() - t0 >= 0.14


RAW_INJECTIONS = {
    "unsolicited": line({"Command": "FRC_GetStatus", "ErrorID": 0}),
    "terminate": terminate_line(),
    "system_fault": system_fault_line(42),
    "garbage": b"\x00\xff not json {{{\r\n",
    "deep_nesting": deep_nesting_line(10000),
    "long_line": long_line(100 * 1024),
}


@pytest.mark.parametrize("kind", list(RAW_INJECTIONS))
def test_raw_injection_arrives_byte_for_byte(fake, client, kind):
    data = RAW_INJECTIONS[kind]
    assert fake.send_raw(data)
    got, _ = client.recv_bytes(len(data))
    assert got == data and client.nothing_within(0.02)


def test_raw_line_helpers():
    assert terminate_line() == b'{"Communication":"FRC_Terminate"}\r\n'
    assert system_fault_line(42) == b'{"Communication":"FRC_SystemFault","SequenceID":42}\r\n'
    big = long_line(100 * 1024)
    pad = len(big) - len(b'{"Command":"FRC_Abort","ErrorID":0,"Pad":""}\r\n')
    assert len(big) == 100 * 1024 and json.loads(big) == {"Command": "FRC_Abort", "ErrorID": 0, "Pad": "a" * pad}
    deep = deep_nesting_line(3)
    assert json.loads(deep)["Deep"] == [[[]]] and deep.endswith(b"}\r\n")
    assert response_line({"ErrorData": "é"}) == '{"ErrorData":"é"}\r\n'.encode()


ACCENTED = response_line({"Command": "FRC_ReadError", "ErrorID": 0, "ErrorData": "Fehler é"})


@pytest.mark.parametrize("data,cut", [
    (line({"Command": "FRC_GetStatus", "ErrorID": 0}), 17),  # a line split between reads
    (ACCENTED, ACCENTED.index("é".encode()) + 1),  # between the two bytes of the character
])
def test_split_injection_leaves_in_pieces(fake, client, data, cut):
    assert fake.send_raw(data, split=[cut], gap_ms=150)
    got, times = client.recv_bytes(len(data))
    assert got == data and times[-1] - times[0] >= 0.1


def test_split_answer_of_a_request(fake, client):
    fake.on_next(split=[5, 5], gap_ms=60)
    client.send({"Command": "FRC_GetStatus"})
    t0 = time.monotonic()
    assert client.recv_json()["Command"] == "FRC_GetStatus"
    assert time.monotonic() - t0 >= 0.1


def assert_closed(client, reset):
    """The fake closed the client's connection: with a reset, or after all it had sent."""
    if reset:
        with pytest.raises(ConnectionResetError):
            client.at_eof()
    else:
        assert client.at_eof() == b""


@pytest.mark.parametrize("reset", [False, True])
def test_abrupt_close_and_reset_now(fake, client, reset):
    assert fake.close_connections(reset=reset) == 1
    assert_closed(client, reset)
    assert fake.wait_for_packet_close()
    assert fake.events()[-1]["why"] == ("reset by the test" if reset else "closed by the test")


@pytest.mark.parametrize("reply,partial", [("close", 0), ("close", 10), ("reset", 0)])
def test_close_or_reset_instead_of_an_answer(fake, client, reply, partial):
    fake.on_next(name="FRC_GetStatus", reply=reply, partial=partial)
    client.send({"Command": "FRC_GetStatus"})
    if reply == "reset":
        with pytest.raises(ConnectionResetError):
            client.at_eof()
    else:
        assert client.at_eof() == line(default_status())[:partial]
    assert fake.wait_for_packet_close()


def default_status():
    return {"Command": "FRC_GetStatus", "ErrorID": 0, "ServoReady": 1, "TPMode": 0, "RMIMotionStatus": 0,
            "ProgramStatus": 0, "SingleStepMode": 0, "NumberUTool": 1, "NumberUFrame": 0}


def test_send_raw_then_close(fake, client):
    assert fake.send_raw(terminate_line(), then="close")
    assert client.at_eof() == terminate_line()
    assert fake.wait_for_packet_close()
    assert fake.send_raw(b"x") is False  # no packet connection left


def test_reset_restores_defaults(fake, client):
    fake.hold("all")
    fake.error_next(1)
    fake.update_state(tcp_speed=3.0)
    fake.set_connect_reply("close")
    fake.configure(major_version=9)
    client.send({"Command": "FRC_Abort"})
    assert fake.wait_for_held(1)
    fake.reset()
    assert client.at_eof() == b""
    assert fake.stats()["requests"] == 0 and fake.held() == [] and fake.state()["tcp_speed"] == 0.0
    c = RawClient(fake)
    try:
        assert c.reply["MajorVersion"] == 7
        c.send({"Command": "FRC_Abort"})
        assert c.recv_json() == {"Command": "FRC_Abort", "ErrorID": 0}
    finally:
        c.close()


def test_control_errors_do_not_break_the_fake(fake):
    with pytest.raises(RuntimeError, match="unknown control operation"):
        fake._call("nonsense")
    with pytest.raises(RuntimeError, match="no state field"):
        fake.update_state(nonsense=1)
    with pytest.raises(RuntimeError, match="unknown connect action"):
        fake.set_connect_reply("explode")
    assert fake._call("ping") == "pong"


def test_non_strict_fake_records_no_protocol_errors(fake, client):
    fake.configure(strict=False)
    client.send(b'{"Command": "FRC_Abort"}\r\n')
    assert client.recv_json()["ErrorID"] == 0
    assert fake.protocol_errors == [] and fake.requests()[0].problems


def test_release_by_request_id_with_answer_options(fake, client):
    fake.hold("all")
    client.send({"Command": "FRC_ReadDIN", "PortNumber": 5})
    client.send_instruction("FRC_WaitTime")
    assert fake.wait_for_held(2)
    first, second = (h["id"] for h in fake.held())
    stray = line({"Command": "FRC_Pause", "ErrorID": 0})
    assert fake.release(ids=[second], before=stray, duplicate=True) == 1
    assert [client.recv_json() for _ in range(4)] == [
        {"Command": "FRC_Pause", "ErrorID": 0}, {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 1},
    ] * 2
    assert fake.release(ids=[first], then="close") == 1
    assert json.loads(client.at_eof())["PortNumber"] == 5
    with pytest.raises(RuntimeError, match="no held request"):
        fake.release(ids=[first])


@pytest.mark.parametrize("reset", [False, True])
def test_answer_then_close_sends_the_first_answers_in_one_write(fake, client, reset):
    fake.answer_then_close(2, reset=reset)
    client.send({"Command": "FRC_ReadDIN", "PortNumber": 5})
    assert client.nothing_within(0.1)
    client.send_instruction("FRC_WaitTime")
    client.sock.settimeout(2.0)
    got = client.sock.recv(4096)   # one write of the fake: both answers together
    assert got.count(b"\r\n") == 2, got
    assert [json.loads(x) for x in got.split(b"\r\n")[:2]] == [
        {"Command": "FRC_ReadDIN", "ErrorID": 0, "PortNumber": 5, "PortValue": 0},
        {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 1}]
    assert_closed(client, reset)
    assert fake.wait_for_packet_close()
    assert fake.stats()["answered"] == 2


def test_chaos_draws_the_same_faults_for_the_same_seed(fake):
    def run(seed):
        fake.reset()
        fake.configure(rules=False)  # 20 instructions go out at once, more than the window takes
        fake.chaos(seed, drop=0.2, duplicate=0.2, wrong_seq=0.3, stray=0.2, reorder_ms=5)
        c = RawClient(fake)
        try:
            for k in range(40):
                if k % 2:
                    c.send({"Command": "FRC_GetStatus"})
                else:
                    c.send_instruction("FRC_WaitTime")
            assert fake.wait_for_requests(40)
            assert fake.wait_until(lambda s: s["unsent"] == 0)
            time.sleep(0.05)
            lines = []
            while b"\r\n" in c.buf or not c.nothing_within(0.05):
                lines.append(c.recv_json())
        finally:
            c.close()
        fake.chaos(None)
        return fake.requests(), lines

    requests, lines = run(11)
    faults = [r.fault for r in requests]
    assert faults == [r.fault for r in run(11)[0]]
    assert {"drop", "duplicate", "wrong_seq"} <= set(faults) and any(r.stray for r in requests)
    assert "wrong_seq" not in [r.fault for r in requests if r.family == "Command"]
    seqs = [x["SequenceID"] for x in lines if x.get("Instruction") == "FRC_WaitTime"]
    expected = []
    for r in requests:
        if r.family == "Instruction" and r.fault != "drop":
            seq = r.sequence_id + 1_000_000 if r.fault == "wrong_seq" else r.sequence_id
            expected += [seq] * (2 if r.fault == "duplicate" else 1)
    assert sorted(seqs) == sorted(expected)
    stamps = [x["NumberUTool"] * 100 + x["NumberUFrame"] for x in lines if x.get("Command") == "FRC_GetStatus"]
    assert sorted(stamps) == sorted(r.index for r in requests if r.name == "FRC_GetStatus" and r.fault != "drop"
                                    for _ in range(2 if r.fault == "duplicate" else 1))
    strays = [x for x in lines if x.get("Command") in ("FRC_Pause", "FRC_Continue") or "SequenceID" in x
              and x["SequenceID"] >= 2_000_000]
    assert len(strays) == sum(r.stray for r in requests)


def test_flow_rules_off_record_a_wrong_sequence_id_as_a_protocol_error(fake, client):
    fake.configure(rules=False)
    fake.hold("commands")
    client.send(instruction("FRC_WaitTime", 2))
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 2}
    for port in (5, 7):
        client.send({"Command": "FRC_ReadDIN", "PortNumber": port})
    assert fake.wait_for_held(2)  # two commands in flight, neither refused
    assert any("SequenceID 2 where 1 was due" in e for e in fake.protocol_errors)
    assert fake.refusals() == []


# -- the controller's answer forms --------------------------------------------------------------

ZERO_FRAME = {k: 0.0 for k in "XYZWPR"}


@pytest.mark.parametrize("request_obj,answer", [
    ({"Command": "FRC_ReadUFrameData", "FrameNumber": 2, "Group": 1},
     {"Command": "FRC_ReadUFrameData", "ErrorID": 0, "FrameNumber": 2, "Frame": ZERO_FRAME, "Group": 1}),
    ({"Command": "FRC_ReadUToolData", "ToolNumber": 3},
     {"Command": "FRC_ReadUToolData", "ErrorID": 0, "ToolNumber": 3, "Frame": ZERO_FRAME, "Group": 1}),
    ({"Command": "FRC_ReadUToolData", "ToolNumber": -1}, {"Command": "FRC_ReadUToolData", "ErrorID": 2556930}),
    ({"Command": "FRC_ReadPositionRegister", "RegisterNumber": 0},
     {"Command": "FRC_ReadPositionRegister", "ErrorID": 2556932}),
    ({"Command": "FRC_GetUFrameUTool"},
     {"Command": "FRC_GetUFrameUtool", "UFrameNumber": 0, "UToolNumber": 1, "ErrorID": 0, "Group": 1}),
    (instruction("FRC_SetUTool", 1), {"Instruction": "FRC_SetUtool", "ErrorID": 0, "SequenceID": 1}),
    ({"Command": "FRC_WriteUFrameData", "FrameNumber": 1, "Frame": FRAME, "Group": 2},
     {"Command": "FRC_WriteUFrameData", "ErrorID": 0, "Group": 2}),
], ids=["uframe-read", "utool-read", "utool-refused", "register-refused", "lower-case-t-command",
        "lower-case-t-instruction", "uframe-write"])
def test_answer_forms(fake, client, request_obj, answer):
    client.send(request_obj)
    raw = client.recv_line()
    assert json.loads(raw) == answer and list(json.loads(raw)) == list(answer)
    fake.assert_no_protocol_errors()
    assert fake.refusals() == []


# Older controllers: floats without the 0 before the point, the joint record under "JointAngles".
@pytest.mark.parametrize("numbers, value, text", [
    ("json", 0.5, "0.5"), ("json", -0.0, "-0.0"),
    ("short", 0.5, ".5"), ("short", -0.05, "-.05"), ("short", 0.0, ".0"), ("short", -0.0, "-.0"),
    ("short", 500.25, "500.25"),
    ("fixed", 0.5, " .500000"), ("fixed", -0.05, "-.050000"), ("fixed", 0.0, " .000000"), ("fixed", -0.0, "-.000000"),
    ("fixed", 500.25, " 500.250000"), ("fixed", -90.0, "-90.000000"),
])
def test_number_forms_of_older_controllers(fake, client, numbers, value, text):
    fake.configure(numbers=numbers)
    fake.update_state(position={"X": value})
    client.send({"Command": "FRC_ReadCartesianPosition"})
    raw = client.recv_line()
    assert b'"Position":{"X":' + text.encode() + b',"Y":' in raw, raw
    assert raw.startswith(b'{"Command":"FRC_ReadCartesianPosition","ErrorID":0,"TimeTag":')   # integers as they are
    assert b'"UToolNumber":1,' in raw


def test_older_joint_key_and_reset_back_to_today_s_forms(fake, client):
    fake.configure(joint_key="JointAngles", numbers="short")
    client.send({"Command": "FRC_ReadJointAngles"})
    raw = client.recv_line()
    assert b'"JointAngles":{"J1":.0,' in raw and b'"JointAngle":' not in raw
    fake.send_record(1, "Joint")
    assert b'"JointAngles":{"J1":.0,' in client.recv_line()
    fake.reset(close_connections=False)
    client.send({"Command": "FRC_ReadJointAngles"})
    assert list(client.recv_json()) == ["Command", "ErrorID", "TimeTag", "JointAngle", "Group"]
    with pytest.raises(RuntimeError, match="unknown number form 'hex'"):
        fake.configure(numbers="hex")
    with pytest.raises(RuntimeError, match="unknown joint key 'Joints'"):
        fake.configure(joint_key="Joints")


ERROR_ANSWERS = [
    # rule, request, the answer's keys
    (dict(error_id=2556967), {"Command": "FRC_ReadCartesianPosition"}, ["Command", "ErrorID"]),
    (dict(error_id=2556967, with_data=True), {"Command": "FRC_ReadCartesianPosition"},
     ["Command", "ErrorID", "TimeTag", "Configuration", "Position", "Group"]),
    (dict(error_id=2556930, patch={"Extra": 1}), {"Command": "FRC_ReadDIN", "PortNumber": 3},
     ["Command", "ErrorID", "Extra"]),
    (dict(error_id=2556930), instruction("FRC_SetUTool", 1), ["Instruction", "ErrorID", "SequenceID"]),
    (dict(patch={"ErrorID": 0}), {"Command": "FRC_ReadUToolData", "ToolNumber": -1},
     ["Command", "ErrorID", "ToolNumber", "Frame", "Group"]),
]


@pytest.mark.parametrize("rule,request_obj,keys", ERROR_ANSWERS)
def test_error_answers_carry_no_data_unless_asked(fake, client, rule, request_obj, keys):
    fake.on_next(**rule)
    client.send(request_obj)
    answer = client.recv_json()
    assert list(answer) == keys
    assert answer["ErrorID"] == rule.get("error_id", 0)


def test_released_error_answer_with_and_without_data(fake, client):
    fake.hold("all")
    client.send({"Command": "FRC_ReadJointAngles"})
    client.send_instruction("FRC_WaitTime")
    assert fake.wait_for_held(2)
    fake.release(ids=[fake.held()[0]["id"]], error_id=2556929, with_data=True)
    assert list(client.recv_json()) == ["Command", "ErrorID", "TimeTag", "JointAngle", "Group"]
    fake.release(error_id=2556929)
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "ErrorID": 2556929, "SequenceID": 1}


UNKNOWN_COMMAND = {"Command": "Unknown", "ErrorID": 2556941}
LOWER_FRAME = {k.lower(): v for k, v in FRAME.items()}


@pytest.mark.parametrize("raw,answer", [
    (b"hello", UNKNOWN_COMMAND),
    (b'{"Command":"FRC_Abort"', UNKNOWN_COMMAND),
    (b'{"ErrorID":0}', UNKNOWN_COMMAND),
    (b'{"Command":"FRC_Nothing"}', UNKNOWN_COMMAND),
    (b'{"Command":"FRC_ReadDIN"}', UNKNOWN_COMMAND),
    (b'{"Command":"FRC_SetOverRide","Value":"50"}', UNKNOWN_COMMAND),
    (line({"Command": "FRC_ReadUToolData", "FrameNumber": 2})[:-2], UNKNOWN_COMMAND),
    (line({"Command": "FRC_WriteUToolData", "ToolNumber": 2, "Frame": LOWER_FRAME})[:-2], UNKNOWN_COMMAND),
    (b'{"Communication":"FRC_Hello"}', UNKNOWN_COMMAND),
    (b'{"Instruction":"FRC_WaitTime","Time":1.0}', UNKNOWN_COMMAND),
    (b'{"Instruction":"FRC_Jump","SequenceID":1}', {"Instruction": "Unknown", "SequenceID": 1, "ErrorID": 2556948}),
    (b'{"Instruction":"FRC_WaitTime","SequenceID":1,"Time":"1"}',
     {"Instruction": "Unknown", "SequenceID": 1, "ErrorID": 2556948}),
], ids=["text", "cut", "no-family", "unknown-command", "missing-key", "mistyped", "tool-read-by-frame-number",
        "lower-case-frame", "unknown-communication", "no-sequence-id", "unknown-instruction", "mistyped-instruction"])
def test_unreadable_lines_are_answered_unknown(fake, client, raw, answer):
    client.send(raw + b"\r\n")
    assert client.recv_json() == answer
    assert fake.protocol_errors and fake.refusals() == []
    (req,) = fake.requests()
    assert req.unreadable
    client.send(instruction("FRC_WaitTime", 1))  # an unread instruction took no SequenceID
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 1}


@pytest.mark.parametrize("representation,two_groups", [("Cartesian", False), ("Joint", False), ("Cartesian", True),
                                                       ("Joint", True)])
def test_record_notice(fake, client, representation, two_groups):
    fake.update_state(joints=JOINTS, position=POSITION)
    assert fake.send_record(7, representation, two_groups=two_groups)
    notice = client.recv_json()
    body = {"Configuration": fake.state()["configuration"], "Position": POSITION} if representation == "Cartesian" \
        else {"JointAngle": JOINTS}
    expected = {"Command": "FRC_Record", "PositionID": 7, "Representation": representation,
                **({"G1": body, "G2": body} if two_groups else body)}
    assert notice == expected and list(notice) == list(expected)
    assert client.nothing_within(0.02) and fake.requests() == []
    with pytest.raises(RuntimeError, match="representation"):
        fake.send_record(1, "Polar")


# -- the flow rules ------------------------------------------------------------------------------

@pytest.mark.parametrize("second,refusal", [
    ({"Command": "FRC_SetOverRide", "Value": 20}, {"Command": "FRC_SetOverRide", "ErrorID": 2556955}),
    ({"Command": "FRC_GetUFrameUTool"}, {"Command": "FRC_GetUFrameUtool", "ErrorID": 2556955}),
    ({"Communication": "FRC_Disconnect"}, {"Communication": "FRC_Disconnect", "ErrorID": 2556955}),
])
def test_command_while_a_command_is_unanswered_is_refused(fake, client, second, refusal):
    fake.configure(close_after_disconnect=True)
    fake.hold("commands")
    client.send({"Command": "FRC_SetOverRide", "Value": 50})
    assert fake.wait_for_held(1)
    client.send(second)
    assert client.recv_json() == refusal
    client.send_instruction("FRC_WaitTime")  # instructions do not wait for commands
    assert client.recv_json()["SequenceID"] == 1
    assert fake.state()["override"] == 50 and fake.stats()["held"] == 1  # the refused one did nothing
    (refused,) = fake.refusals()
    assert (refused["error_id"], refused["name"], refused["line"]) == (2556955, list(second.values())[0],
                                                                      line(second)[:-2].decode())
    assert "FRC_SetOverRide" in refused["reason"]
    fake.hold("none")
    assert fake.release() == 1
    assert client.recv_json() == {"Command": "FRC_SetOverRide", "ErrorID": 0}
    client.send({"Command": "FRC_SetOverRide", "Value": 30})
    assert client.recv_json() == {"Command": "FRC_SetOverRide", "ErrorID": 0}
    assert fake.state()["override"] == 30 and len(fake.refusals()) == 1
    fake.assert_no_protocol_errors()
    with pytest.raises(AssertionError, match="2556955"):
        fake.assert_no_refusals()


def test_command_delay_keeps_the_command_unanswered(fake, client):
    fake.set_command_delay(0.15, name="FRC_GetStatus")
    t0 = time.monotonic()
    client.send({"Command": "FRC_GetStatus"})
    client.send({"Command": "FRC_ReadTCPSpeed"})
    assert client.recv_json() == {"Command": "FRC_ReadTCPSpeed", "ErrorID": 2556955}
    assert client.recv_json()["Command"] == "FRC_GetStatus"
    assert time.monotonic() - t0 >= 0.14
    client.send({"Command": "FRC_ReadTCPSpeed"})  # another name: answered without the delay
    assert client.recv_json()["ErrorID"] == 0
    fake.set_command_delay(0.1)
    t0 = time.monotonic()
    client.send({"Command": "FRC_Reset"})
    assert client.recv_json() == {"Command": "FRC_Reset", "ErrorID": 0} and time.monotonic() - t0 >= 0.09
    with pytest.raises(RuntimeError, match="negative"):
        fake.set_command_delay(-1.0)


def test_ninth_instruction_in_flight_is_refused(fake, client):
    fake.hold("instructions")
    for _ in range(8):
        client.send_instruction("FRC_WaitTime")
    client.send(instruction("FRC_SetUTool", 9))
    assert client.recv_json() == {"Instruction": "FRC_SetUtool", "SequenceID": 9, "ErrorID": 2556956}
    assert fake.stats()["in_flight"] == 8 and len(fake.held()) == 8
    assert fake.release(1) == 1
    assert client.recv_json()["SequenceID"] == 1
    client.send(instruction("FRC_SetUTool", 9))  # the refused one took no number: sent again, it is taken
    assert fake.wait_for_held(8) and client.nothing_within(0.02)
    assert [r["error_id"] for r in fake.refusals()] == [2556956]
    fake.assert_no_protocol_errors()


def test_wrong_sequence_id_puts_the_controller_in_hold_until_reset(fake, client):
    answers = []
    for seq in (1, 3, 2):
        client.send(instruction("FRC_WaitTime", seq))
        answers.append(client.recv_json())
    assert answers == [{"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 1},
                       {"Instruction": "FRC_WaitTime", "SequenceID": 3, "ErrorID": 2556957},
                       {"Instruction": "FRC_WaitTime", "SequenceID": 2, "ErrorID": 2556952}]
    client.send({"Command": "FRC_GetStatus"})  # commands still work in HOLD
    assert client.recv_json()["ErrorID"] == 0
    client.send({"Command": "FRC_Reset"})
    assert client.recv_json() == {"Command": "FRC_Reset", "ErrorID": 0}
    client.send(instruction("FRC_WaitTime", 2))  # the number after the last accepted one
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 2}
    assert [(r["sequence_id"], r["error_id"]) for r in fake.refusals()] == [(3, 2556957), (2, 2556952)]
    fake.assert_no_protocol_errors()


def end_program_over_held_instructions(fake, client, n, command):
    """n instructions held, then `command`: its answer, after which nothing is held and nothing more
    comes (the instructions were dropped unanswered)."""
    fake.hold("instructions")
    for _ in range(n):
        client.send_instruction("FRC_WaitTime")
    assert fake.wait_for_held(n)
    client.send({"Command": command})
    answer = client.recv_json()
    assert fake.held() == [] and client.nothing_within(0.05)
    return answer


def test_abort_drops_instructions_unanswered_and_refuses_instructions_until_initialize(fake, client):
    assert end_program_over_held_instructions(fake, client, 3, "FRC_Abort") == {"Command": "FRC_Abort", "ErrorID": 0}
    with pytest.raises(RuntimeError, match="SequenceID"):
        fake.release(sequence_ids=[1])
    stats = fake.stats()
    assert (stats["flushed"], stats["in_flight"], stats["outstanding"]) == (3, 0, 0)
    assert [r.flushed for r in fake.requests()] == [True, True, True, False]
    client.send(instruction("FRC_WaitTime", 4))
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "SequenceID": 4, "ErrorID": 2556937}
    client.send(instruction("FRC_WaitTime", 1))
    assert client.recv_json()["ErrorID"] == 2556937
    client.send({"Command": "FRC_Initialize", "GroupMask": 1})
    assert client.recv_json()["ErrorID"] == 0
    fake.hold("none")
    client.send(instruction("FRC_WaitTime", 1))
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 1}
    assert [r["error_id"] for r in fake.refusals()] == [2556937, 2556937]


def test_initialize_drops_an_earlier_programs_instructions_and_numbers_from_one(fake, client):
    assert end_program_over_held_instructions(fake, client, 2, "FRC_Initialize") == {
        "Command": "FRC_Initialize", "ErrorID": 0, "GroupMask": 1}
    client.send(instruction("FRC_WaitTime", 3))
    assert client.recv_json()["ErrorID"] == 2556957
    client.send({"Command": "FRC_Reset"})
    client.recv_json()
    fake.release()
    client.send(instruction("FRC_WaitTime", 1))
    assert fake.wait_for_held(1) and fake.held()[0]["sequence_id"] == 1


def test_an_initialize_refused_without_acting_keeps_the_program_and_its_numbering(fake, client):
    fake.hold("instructions")
    for _ in range(2):
        client.send_instruction("FRC_WaitTime")
    assert fake.wait_for_held(2)
    fake.set_command_delay(0.1, name="FRC_Initialize")
    fake.error_next(2556936, name="FRC_Initialize", act=False)
    client.send({"Command": "FRC_Initialize", "GroupMask": 3})
    client.send({"Command": "FRC_GetStatus"})  # while the refusal is still to come: one command at a time
    assert client.recv_json() == {"Command": "FRC_GetStatus", "ErrorID": 2556955}
    assert client.recv_json() == {"Command": "FRC_Initialize", "ErrorID": 2556936}
    assert [h["sequence_id"] for h in fake.held()] == [1, 2] and fake.state()["group_mask"] == 1
    client.send(instruction("FRC_WaitTime", 3))
    assert fake.wait_for_held(3)
    assert fake.release() == 3
    assert [client.recv_json()["SequenceID"] for _ in range(3)] == [1, 2, 3]
    assert [r["error_id"] for r in fake.refusals()] == [2556955]   # the chosen answer is no refusal
    with pytest.raises(RuntimeError, match="needs an error_id"):
        fake.on_next(name="FRC_Initialize", act=False)


def test_pause_stops_execution_until_continue_and_abort_drops_what_waits(fake, client):
    fake.set_instruction_time(0.2)
    client.send(line(instruction("FRC_WaitTime", 1)) + line(instruction("FRC_WaitTime", 2))
                + line({"Command": "FRC_Pause"}))
    assert client.recv_json() == {"Command": "FRC_Pause", "ErrorID": 0}  # at once, not after a motion
    assert client.nothing_within(0.3)
    client.send({"Command": "FRC_Continue"})
    assert client.recv_json() == {"Command": "FRC_Continue", "ErrorID": 0}
    assert [client.recv_json()["SequenceID"] for _ in range(2)] == [1, 2]  # one at a time, in order
    fake.set_instruction_time(0.0)
    client.send(line(instruction("FRC_WaitTime", 3)) + line({"Command": "FRC_Pause"}))
    answers = [client.recv_json() for _ in range(2)]
    assert {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 3} in answers  # done before the pause
    client.send(instruction("FRC_WaitTime", 4))
    client.send(instruction("FRC_WaitTime", 5))
    assert client.nothing_within(0.05)
    assert fake.wait_until(lambda s: s["in_flight"] == 2)
    client.send({"Command": "FRC_Abort"})
    assert client.recv_json() == {"Command": "FRC_Abort", "ErrorID": 0}
    assert client.nothing_within(0.05) and fake.stats()["flushed"] == 2
    client.send({"Command": "FRC_Initialize"})
    client.recv_json()
    client.send(instruction("FRC_WaitTime", 1))  # a new program runs: not paused
    assert client.recv_json() == {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 1}
    fake.assert_no_refusals()
    fake.assert_no_protocol_errors()
