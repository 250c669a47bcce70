"""A fake SNPX HMI controller on loopback, with a memory model, ASG variables and fault injection, for end-to-end tests."""

from __future__ import annotations

import collections
import heapq
import itertools
import math
import os
import re
import selectors
import socket
import struct
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, Sequence

from .loopback import allocate_listener, bind_listener, ipv6_turn
from .wait import HANG_GUARD, wait_until

__all__ = [
    "HMI_PORT",
    "SETUP_REQUEST",
    "GARBAGE_FRAME",
    "INIT_ACK",
    "build_init_reply",
    "build_reply",
    "build_refusal",
    "DEFAULT_REFUSAL",
    "FakeSnpxController",
    "SnpxRequest",
    "Assignment",
    "FakePosition",
    "FakeAlarm",
    "FakeProgram",
    "encode_asg_image",
    "decode_asg_image",
]

HMI_PORT = 60008

# The status bytes of the fake's own refusals (a read past the last register, a SETASG naming no
# variable), unless the test gives others.
DEFAULT_REFUSAL = (0x05, 0xF4)

# ---------------------------------------------------------------------------------------------
# Wire layout. Every integer is little-endian and nothing is padded.

_HEADER = struct.Struct("<HHHHIIIIH3sBBBIIBB")  # 42 bytes
_REQ_BODY = struct.Struct("<BBHH6sH")  # service, segment, index, size, payload, unk
_RESP_BODY = struct.Struct("<H6sBBHH")  # unk1, payload, ctrl_prog_num, priv_lvl, last_sweep, flags
_EXT_BODY = struct.Struct("<6sBBBBHH")  # unk, pkt_num, total, service, segment, index|unk2, size|flags
HEADER_LEN = _HEADER.size
FRAME_LEN = HEADER_LEN + _REQ_BODY.size  # 56: header and the fixed part of every body
assert HEADER_LEN == 42 and FRAME_LEN == 56

PKT_INIT_TX, PKT_INIT_RX, PKT_TRANSMIT, PKT_RECEIVE, PKT_UNKNOWN = 0, 1, 2, 3, 8
OP_INIT, OP_INIT_FINISH, OP_WRITING, OP_READING = 0, 1, 0x100, 0x200
MSG_INIT, MSG_EXT_REQ, MSG_EXT_RESP, MSG_REQ, MSG_ERROR, MSG_RESP = 0x00, 0x80, 0x94, 0xC0, 0xD1, 0xD4
SVC_READ_SYS_MEMORY, SVC_WRITE_SYS_MEMORY, SVC_MAGIC = 0x04, 0x07, 0x4F
SEG_MAGIC, SEG_REGISTERS, SEG_ANALOG_INPUT, SEG_ANALOG_OUTPUT = 1, 8, 10, 12
SEG_GLOBAL_BYTE, SEG_INPUT_BIT, SEG_OUTPUT_BIT = 56, 70, 72
MBOX_CONTROLLER = 0x0E10

BIT_SEGMENTS = (SEG_INPUT_BIT, SEG_OUTPUT_BIT)
WORD_SEGMENTS = (SEG_REGISTERS, SEG_ANALOG_INPUT, SEG_ANALOG_OUTPUT)
_ADDRESS_SPACE = 1 << 16  # bit or word addresses per segment

# The fixed set-up request that follows INIT.
SETUP_REQUEST = bytes.fromhex(
    "0800010000000000" "0001000000000000" "0001000000000000" "00000000000001C0"
    "00000000100E0000" "01014F0100000000" "0000000000000000"
)

# Default garbage reply: a whole frame whose text_len is 0 (so a reader does not wait for more)
# and whose msg_type 0x42 is no message type at all.
GARBAGE_FRAME = bytes([0xA5] * 4) + b"\x00\x00" + bytes([0xA5] * 25) + b"\x42" + bytes([0xA5] * 24)
assert len(GARBAGE_FRAME) == FRAME_LEN


# The acknowledgement of INIT: InitRx, InitFinish, every other field 0.
INIT_ACK = _HEADER.pack(PKT_INIT_RX, 0, 0, 0, OP_INIT_FINISH, 0, 0, 0, 0, b"\x00" * 3, 0, 0, MSG_INIT,
                        0, 0, 0, 0) + bytes(14)


_HEADER_FIELDS = ("pkt_type", "seq1", "text_len", "unk1", "operation1", "unk2", "operation2", "unk3", "unk4", "time",
                  "unk5", "seq2", "msg_type", "mbox_src", "mbox_dst", "pkt_num", "total_pkt_num")


def build_init_reply(**fields: Any) -> bytes:
    """An answer to INIT: INIT_ACK with the named header fields changed (e.g. pkt_type=0, seq1=5,
    msg_type=MSG_RESP), as a controller that acknowledges wrongly sends; the body stays zero."""
    values = dict(zip(_HEADER_FIELDS, _HEADER.unpack_from(INIT_ACK, 0)))
    unknown = set(fields) - set(values)
    if unknown:
        raise TypeError(f"no header field {sorted(unknown)}")
    values.update(fields)
    return _HEADER.pack(*(values[name] for name in _HEADER_FIELDS)) + INIT_ACK[HEADER_LEN:]


def build_reply(seq1: int, data: bytes = b"", *, extended: bool | None = None, msg_type: int | None = None,
                operation: int = OP_READING, service: int = SVC_READ_SYS_MEMORY, segment: int = 0,
                plc_flags: int = 0, seq2: int | None = None, status: tuple[int, int] = (0, 0)) -> bytes:
    """A controller reply frame: a Resp (data padded to its 6 inline bytes) when the data fits and
    extended is not forced, else an ExtResp of exactly the data. msg_type overrides the type byte
    only, for replies of a wrong kind (MSG_ERROR: a refusal, laid out as a Resp); seq2 defaults to
    the low byte of seq1. status: the two status bytes at message offsets 42 and 43 (the Resp's
    unk1, the first two of the ExtResp's unk), (0, 0) in every success."""
    seq2 = seq1 & 0xFF if seq2 is None else seq2
    ext = len(data) > 6 if extended is None else extended
    kind = (MSG_EXT_RESP if ext else MSG_RESP) if msg_type is None else msg_type
    header = _HEADER.pack(PKT_RECEIVE, seq1 & 0xFFFF, len(data) if ext else 0, 0, operation, 0, operation, 0,
                          0, b"\x00" * 3, 0, seq2 & 0xFF, kind, MBOX_CONTROLLER, 0, 1, 1)
    if ext:
        return header + _EXT_BODY.pack(bytes(status) + bytes(4), 1, 1, service, segment, 0, plc_flags) + bytes(data)
    return header + _RESP_BODY.pack(status[0] | (status[1] << 8), bytes(data[:6]).ljust(6, b"\x00"), 0, 0, 0,
                                    plc_flags)


def build_refusal(seq1: int, status: tuple[int, int], *, operation: int = OP_READING,
                  seq2: int | None = None) -> bytes:
    """The controller's refusal of a request: an Error (0xD1) message carrying its number and the
    two status bytes."""
    return build_reply(seq1, extended=False, msg_type=MSG_ERROR, operation=operation, seq2=seq2, status=status)


@dataclass(frozen=True)
class _PortSpec:
    name: str
    kind: int
    segment: int
    base: int
    minus_one: bool

    @property
    def is_bit(self) -> bool:
        return self.segment in BIT_SEGMENTS

    @property
    def is_word(self) -> bool:
        return self.segment in WORD_SEGMENTS


# name, kind number, segment, base, wire index is index - 1. Every signal is named by its own number,
# from 1 (DI[x] and DO[x] at address x - 1 of their range); the Command port has no memory.
_PORT_TABLE = [
    ("DigitalInput", 0, SEG_OUTPUT_BIT, 0, True),
    ("DigitalOutput", 1, SEG_INPUT_BIT, 0, True),
    ("RobotInput", 2, SEG_OUTPUT_BIT, 5000, True),
    ("RobotOutput", 3, SEG_INPUT_BIT, 5000, True),
    ("UopInput", 4, SEG_OUTPUT_BIT, 6000, True),
    ("UopOutput", 5, SEG_INPUT_BIT, 6000, True),
    ("SopInput", 6, SEG_OUTPUT_BIT, 7000, True),
    ("SopOutput", 7, SEG_INPUT_BIT, 7000, True),
    ("WeldInput", 8, SEG_OUTPUT_BIT, 8000, True),
    ("WeldOutput", 9, SEG_INPUT_BIT, 8000, True),
    ("WireStickInput", 10, SEG_OUTPUT_BIT, 8400, True),
    ("WireStickOutput", 11, SEG_INPUT_BIT, 8400, True),
    ("GroupInput", 12, SEG_ANALOG_OUTPUT, 0, True),
    ("GroupOutput", 13, SEG_ANALOG_INPUT, 0, True),
    ("AnalogInput", 14, SEG_ANALOG_OUTPUT, 1000, True),
    ("AnalogOutput", 15, SEG_ANALOG_INPUT, 1000, True),
    ("Register", 16, SEG_REGISTERS, 0, True),
    ("Command", 17, SEG_GLOBAL_BYTE, 0, False),
]
PORTS: dict[str, _PortSpec] = {row[0]: _PortSpec(*row) for row in _PORT_TABLE}
_PORTS_BY_KIND = {spec.kind: spec for spec in PORTS.values()}
_PORT_NAME_RE = re.compile(r"\b(" + "|".join(sorted(PORTS, key=len, reverse=True)) + r")\b")


def _port_spec(port: Any) -> _PortSpec:
    """Accepts a kind name, a kind number, or an object whose int() or text names a kind."""
    if isinstance(port, _PortSpec):
        return port
    if isinstance(port, str):
        try:
            return PORTS[port]
        except KeyError:
            raise ValueError(f"unknown port kind {port!r}") from None
    if isinstance(port, int) and not isinstance(port, bool):
        try:
            return _PORTS_BY_KIND[port]
        except KeyError:
            raise ValueError(f"unknown port kind number {port}") from None
    try:
        return _PORTS_BY_KIND[int(port)]
    except (TypeError, ValueError, KeyError):
        pass
    names = set(_PORT_NAME_RE.findall(f"{port!r} {port!s}"))
    if len(names) == 1:
        return PORTS[names.pop()]
    raise ValueError(f"cannot tell the port kind of {port!r}")


def _wire_address(spec: _PortSpec, index: int) -> int:
    if spec.name == "Command":
        raise ValueError("the Command port has no memory")
    if index < 0:
        raise ValueError("index must not be negative")
    if spec.minus_one:
        if index == 0:
            raise ValueError(f"{spec.name} counts from 1")
        index -= 1
    return index + spec.base


def _s16(word: int) -> int:
    word &= 0xFFFF
    return word - 0x10000 if word & 0x8000 else word


# ---------------------------------------------------------------------------------------------
# Requests as received.


@dataclass(frozen=True)
class SnpxRequest:
    """One message received from the client, with the fields that matter decoded."""

    connection: int  # 1 for the first accepted connection, 2 for the next ...
    arrival: float  # time.monotonic() when the whole frame was in
    raw: bytes
    pkt_type: int
    seq1: int
    text_len: int
    operation1: int
    operation2: int
    seq2: int
    msg_type: int
    mbox_src: int
    mbox_dst: int
    service: int
    segment: int
    target_index: int
    target_size: int
    data: bytes  # the 6 inline payload bytes of a Req, the text_len bytes of an ExtReq, b"" otherwise

    @property
    def seq(self) -> int:
        return self.seq1 & 0xFF

    @property
    def extended(self) -> bool:
        return self.msg_type == MSG_EXT_REQ

    @property
    def is_init(self) -> bool:
        return self.msg_type == MSG_INIT

    @property
    def is_setup(self) -> bool:
        return not self.is_init and self.service == SVC_MAGIC

    @property
    def is_read(self) -> bool:
        return not self.is_init and self.service == SVC_READ_SYS_MEMORY

    @property
    def is_write(self) -> bool:
        return not self.is_init and self.service == SVC_WRITE_SYS_MEMORY

    @property
    def command_text(self) -> str | None:
        if not self.is_write or self.segment != SEG_GLOBAL_BYTE:
            return None
        return self.data[: self.target_size].decode("utf-8", "replace")


def _parse_request(frame: bytes, connection: int, arrival: float) -> SnpxRequest:
    (pkt_type, seq1, text_len, _u1, op1, _u2, op2, _u3, _u4, _time, _u5, seq2, msg_type,
     mbox_src, mbox_dst, _pn, _tpn) = _HEADER.unpack_from(frame, 0)
    service = segment = index = size = 0
    data = b""
    if msg_type == MSG_REQ:
        service, segment, index, size, data, _unk = _REQ_BODY.unpack_from(frame, HEADER_LEN)
    elif msg_type == MSG_EXT_REQ:
        _unk, _bpn, _btpn, service, segment, index, size = _EXT_BODY.unpack_from(frame, HEADER_LEN)
        data = frame[FRAME_LEN:FRAME_LEN + text_len]
    return SnpxRequest(connection, arrival, frame, pkt_type, seq1, text_len, op1, op2, seq2, msg_type,
                       mbox_src, mbox_dst, service, segment, index, size, bytes(data))


def _frame_problems(frame: bytes, req: SnpxRequest, ordinal: int) -> list[str]:
    """Everything in a received frame that the library's encoders must never produce."""
    (pkt_type, seq1, text_len, u1, op1, u2, op2, u3, u4, tm, u5, seq2, msg_type,
     mbox_src, mbox_dst, pkt_num, total) = _HEADER.unpack_from(frame, 0)
    p: list[str] = []
    if msg_type == MSG_INIT:
        if frame != bytes(FRAME_LEN):
            p.append("INIT is not 56 zero bytes")
        if ordinal != 0:
            p.append("INIT sent again on an initialised connection")
        return p
    if ordinal == 0:
        p.append("first message on the connection is not INIT")
    if req.service == SVC_MAGIC:
        if frame != SETUP_REQUEST:
            p.append("set-up request differs from the fixed 56 bytes")
        if ordinal != 1:
            p.append("set-up request is not the second message")
        return p
    if ordinal == 1:
        p.append("second message on the connection is not the set-up request")
    if pkt_type != PKT_TRANSMIT:
        p.append(f"pkt_type {pkt_type}, expected 2")
    if seq1 > 0xFF:
        p.append(f"seq1 0x{seq1:04x} has a non-zero high byte")
    if (seq1 & 0xFF) != seq2:
        p.append(f"seq1 {seq1} and seq2 {seq2} differ")
    if op1 != op2:
        p.append(f"operation1 0x{op1:x} and operation2 0x{op2:x} differ")
    if any((u1, u2, u3, u4, u5, mbox_src)) or tm != b"\x00\x00\x00":
        p.append("an uninterpreted header field, time or mbox_src is not 0")
    if mbox_dst != MBOX_CONTROLLER:
        p.append(f"mbox_dst 0x{mbox_dst:x}, expected 0xe10")
    if (pkt_num, total) != (1, 1):
        p.append(f"header packet {pkt_num} of {total}, expected 1 of 1")
    if msg_type == MSG_REQ:
        if text_len != 0:
            p.append(f"Req with text_len {text_len}")
        if _REQ_BODY.unpack_from(frame, HEADER_LEN)[5] != 0:
            p.append("Req body unk is not 0")
    elif msg_type == MSG_EXT_REQ:
        unk, bpn, btpn = _EXT_BODY.unpack_from(frame, HEADER_LEN)[:3]
        if unk != bytes(6) or (bpn, btpn) != (1, 1):
            p.append("ExtReq body unk is not 0 or its packet is not 1 of 1")
    else:
        p.append(f"msg_type 0x{msg_type:02x} in a request")
        return p

    seg, ti, ts, data = req.segment, req.target_index, req.target_size, req.data
    if req.service == SVC_READ_SYS_MEMORY:
        if op1 != OP_READING:
            p.append(f"read with operation 0x{op1:x}")
        if msg_type != MSG_REQ:
            p.append("read sent as an extended request")
        elif data != bytes(6):
            p.append("read with a non-zero payload")
        if seg in BIT_SEGMENTS:
            if ti % 8:
                p.append(f"bit read at unaligned target_index {ti}")
            if ts != 1 and (ts == 0 or ts % 8):
                p.append(f"bit read with target_size {ts}, neither 1 nor whole bytes")
        elif seg not in WORD_SEGMENTS:
            p.append(f"read of segment {seg}")
    elif req.service == SVC_WRITE_SYS_MEMORY:
        if op1 != OP_WRITING:
            p.append(f"write with operation 0x{op1:x}")
        if seg in BIT_SEGMENTS:
            o = ti & 7
            need = (o + ts + 7) // 8
            bits = int.from_bytes(data[:need], "little")
            if bits & ~(((1 << ts) - 1) << o):
                p.append("bit write sets bits outside the written range")
        elif seg in WORD_SEGMENTS:
            need = 2 * ts
        elif seg == SEG_GLOBAL_BYTE:
            need = ts
        else:
            p.append(f"write to segment {seg}")
            return p
        if need <= 6:
            if msg_type != MSG_REQ:
                p.append(f"write of {need} payload bytes sent extended")
            elif data[need:] != bytes(6 - need):
                p.append("inline write payload has non-zero bytes after its data")
        else:
            if msg_type != MSG_EXT_REQ:
                p.append(f"write of {need} payload bytes sent inline")
            elif len(data) != need:
                p.append(f"extended write carries {len(data)} payload bytes, expected {need}")
    else:
        p.append(f"service request 0x{req.service:02x}")
    if seg in BIT_SEGMENTS + WORD_SEGMENTS and ti + ts > _ADDRESS_SPACE:
        p.append(f"request runs past address 65535 (target_index {ti}, target_size {ts})")
    return p


# ---------------------------------------------------------------------------------------------
# ASG value images.

@dataclass
class FakePosition:
    """A position record as the controller holds it (100 bytes on the registers)."""

    x: float = 0.0
    y: float = 0.0
    z: float = 0.0
    w: float = 0.0
    p: float = 0.0
    r: float = 0.0
    e1: float = 0.0
    e2: float = 0.0
    e3: float = 0.0
    flip: int = 0
    lr: int = 0
    ud: int = 0
    fb: int = 0
    turn4: int = 0
    turn5: int = 0
    turn6: int = 0
    cartesian_valid: bool = False
    joints: tuple[float, ...] = (0.0,) * 9
    joint_valid: bool = False
    uf: int = 0
    ut: int = 0
    reserved: tuple[int, int, int] = (0, 0, 0)

    _S = struct.Struct("<9f4H3hxB9fxBhh3H")

    def encode(self) -> bytes:
        joints = tuple(self.joints) + (0.0,) * (9 - len(self.joints))
        return self._S.pack(self.x, self.y, self.z, self.w, self.p, self.r, self.e1, self.e2, self.e3,
                            self.flip, self.lr, self.ud, self.fb, self.turn4, self.turn5, self.turn6,
                            1 if self.cartesian_valid else 0, *joints[:9], 1 if self.joint_valid else 0,
                            self.uf, self.ut, *self.reserved)

    @classmethod
    def decode(cls, image: bytes) -> "FakePosition":
        v = cls._S.unpack(bytes(image[:100]).ljust(100, b"\x00"))
        return cls(*v[0:16], cartesian_valid=v[16] != 0, joints=tuple(v[17:26]), joint_valid=v[26] != 0,
                   uf=v[27], ut=v[28], reserved=tuple(v[29:32]))


def _text(raw: bytes) -> str:
    return raw.split(b"\x00", 1)[0].decode("utf-8", "replace")


def _text_field(text: str, width: int) -> bytes:
    return text.encode("utf-8")[:width].ljust(width, b"\x00")


@dataclass
class FakeAlarm:
    """An alarm record as the controller holds it (200 bytes on the registers)."""

    id: int = 0
    number: int = 0
    cause_id: int = 0
    cause_cnt: int = 0
    severity: int = 0
    year: int = 0
    month: int = 0
    day: int = 0
    hour: int = 0
    minute: int = 0
    second: int = 0
    msg: str = ""
    cause_msg: str = ""
    severity_msg: str = ""

    _S = struct.Struct("<4hH6h80s80s18s")

    def encode(self) -> bytes:
        return self._S.pack(self.id, self.number, self.cause_id, self.cause_cnt, self.severity, self.year,
                            self.month, self.day, self.hour, self.minute, self.second,
                            _text_field(self.msg, 80), _text_field(self.cause_msg, 80),
                            _text_field(self.severity_msg, 18))

    @classmethod
    def decode(cls, image: bytes) -> "FakeAlarm":
        v = cls._S.unpack(bytes(image[:200]).ljust(200, b"\x00"))
        return cls(*v[:11], msg=_text(v[11]), cause_msg=_text(v[12]), severity_msg=_text(v[13]))


@dataclass
class FakeProgram:
    """A program-status record as the controller holds it (36 bytes on the registers)."""

    name: str = ""
    line_number: int = 0
    state: int = 0
    parent_name: str = ""

    _S = struct.Struct("<16shH16s")

    def encode(self) -> bytes:
        return self._S.pack(_text_field(self.name, 16), self.line_number, self.state,
                            _text_field(self.parent_name, 16))

    @classmethod
    def decode(cls, image: bytes) -> "FakeProgram":
        v = cls._S.unpack(bytes(image[:36]).ljust(36, b"\x00"))
        return cls(_text(v[0]), v[1], v[2], _text(v[3]))


# Registers per item when a variable is assigned without a range; an I/O signal takes one register
# (the controller maps one register per signal with multiply 1).
_NATURAL_WORDS = {"Integer": 2, "Short": 2, "Byte": 2, "Real": 2, "Bool": 2, "String": 40,
                  "Position": 50, "Alarm": 100, "Program": 18}
_NAME_KINDS = {"PR": "Position", "POS": "Position", "R": "Real", "SR": "String", "ALM": "Alarm",
               "PRG": "Program"}
_IO_SIGNALS = {"DI": "DigitalInput", "DO": "DigitalOutput", "RI": "RobotInput", "RO": "RobotOutput",
               "UI": "UopInput", "UO": "UopOutput", "SI": "SopInput", "SO": "SopOutput",
               "WI": "WeldInput", "WO": "WeldOutput", "WSI": "WireStickInput", "WSO": "WireStickOutput",
               "GI": "GroupInput", "GO": "GroupOutput", "AI": "AnalogInput", "AO": "AnalogOutput"}
_IO_NAME_RE = re.compile(r"^(" + "|".join(_IO_SIGNALS) + r")\[(S?)(\d+)\]$")
_PREFIX_RE = re.compile(r"^([A-Z]+)\[")
_RANGE_RE = re.compile(r"^(.*)@(\d+)\.(\d+)$")
_ITEM_INDEX_RE = re.compile(r"^(.*\[(?:[A-Z]+\d*:)?[A-Z]*)(-?\d+)(\][^\[]*)$")


def _kind_of_value(value: Any) -> str:
    if isinstance(value, bool):
        return "Bool"
    if isinstance(value, int):
        return "Integer"
    if isinstance(value, float):
        return "Real"
    if isinstance(value, str):
        return "String"
    if isinstance(value, FakePosition):
        return "Position"
    if isinstance(value, FakeAlarm):
        return "Alarm"
    if isinstance(value, FakeProgram):
        return "Program"
    if isinstance(value, (bytes, bytearray, memoryview)):
        return "Raw"
    raise TypeError(f"no ASG image for a value of type {type(value).__name__}")


def encode_asg_image(kind: str, value: Any) -> bytes:
    """The register image of one value: Integer/Short/Byte/Bool/Real 4 bytes, String 80, Position 100,
    Alarm 200, Program 36, Raw as given."""
    if kind in ("Integer", "Short", "Byte"):
        return struct.pack("<I", int(value) & 0xFFFFFFFF)
    if kind == "Bool":
        return struct.pack("<i", 1 if value else 0)
    if kind == "Real":
        return struct.pack("<f", float(value))
    if kind == "String":
        return _text_field(str(value), 80)
    if kind in ("Position", "Alarm", "Program"):
        return value.encode()
    if kind == "Raw":
        return bytes(value)
    raise ValueError(f"unknown ASG kind {kind!r}")


def decode_asg_image(kind: str, image: bytes) -> Any:
    """The inverse of encode_asg_image; Short and Byte keep their low 16 and 8 bits, signed."""
    image = bytes(image)
    if kind in ("Integer", "Short", "Byte", "Bool"):
        v = struct.unpack("<i", image[:4].ljust(4, b"\x00"))[0]
        if kind == "Short":
            return _s16(v)
        if kind == "Byte":
            return (v & 0xFF) - 0x100 if v & 0x80 else v & 0xFF
        return v != 0 if kind == "Bool" else v
    if kind == "Real":
        return struct.unpack("<f", image[:4].ljust(4, b"\x00"))[0]
    if kind == "String":
        return _text(image[:80])
    if kind == "Position":
        return FakePosition.decode(image)
    if kind == "Alarm":
        return FakeAlarm.decode(image)
    if kind == "Program":
        return FakeProgram.decode(image)
    if kind == "Raw":
        return image
    raise ValueError(f"unknown ASG kind {kind!r}")


def _image_len(kind: str) -> int:
    return {"String": 80, "Position": 100, "Alarm": 200, "Program": 36}.get(kind, 4)


@dataclass(frozen=True)
class Assignment:
    """One SETASG received: registers address .. address + size - 1 (counted from 1) mirror var_name."""

    address: int
    size: int
    var_name: str  # as sent, range suffix included
    multiply: str  # as sent
    base_name: str  # var_name without the range suffix
    range: tuple[int, int] | None  # (start, len) of the "@start.len" suffix


def _item_name(base: str, i: int) -> str:
    if i == 0:
        return base
    m = _ITEM_INDEX_RE.match(base)
    if m is None:
        return f"{base}#{i}"
    return f"{m.group(1)}{int(m.group(2)) + i}{m.group(3)}"


# ---------------------------------------------------------------------------------------------


@dataclass
class _Fault:
    kind: str
    arg: Any = None


@dataclass
class _Connection:
    number: int
    sock: socket.socket
    inbuf: bytearray = field(default_factory=bytearray)
    out: bytearray = field(default_factory=bytearray)
    close_after_flush: bool = False
    messages: int = 0
    events: int = 0
    split: int | None = None  # the split reply whose pieces are going out; others wait behind it
    held: list[tuple[bytes, bool, tuple[int, bool] | None, SnpxRequest | None]] = field(default_factory=list)
    queued: int = 0  # bytes put into `out` so far, and of those, bytes the socket took
    sent: int = 0
    # The replies in `out`: where each ends in the stream, and the request it answers.
    unsent: collections.deque[tuple[int, SnpxRequest | None]] = field(default_factory=collections.deque)


class FakeSnpxController:
    """A loopback SNPX HMI controller served by one background thread.

    FakeSnpxController() binds port 60008 on the next free address of this process's loopback region
    (fakes.loopback) and starts serving at once; pass `host` to bind one address of your choice.
    Connections are served one at a time; a new one is accepted when the previous one has ended, and
    the memory, the variables and the ASG assignments outlive connections. Use it as a context
    manager, or call close().

    Addressing: every data-port kind but Command names a signal by its own number, from 1: DI[x]
    and DO[x] lie at the 0-based address x - 1 of their range, GI[x] at word x - 1, AI[x] at word
    1000 + x - 1.

    ASG blocks: an assignment of `size` registers holds consecutive items of the variable, each
    `len` registers of a "@start.len" suffix or the kind's natural size (Integer, Short, Byte, Real,
    Bool 2, String 40, Position 50, Alarm 100, Program 18; an I/O signal one register, 0 or 1 for a
    bit, the word itself for GI/GO/AI/AO); item i is named by adding i to the last index in the name
    (PR[G2:7] -> PR[G2:8], DO[S3] -> DO[S4], ALM[E1] -> ALM[E2]). An item of a ranged assignment is
    bytes 2*start .. 2*(start + len) of the variable's image: start counts registers, as the library
    counts it (range_start_unit="byte" counts bytes instead).

    The assignment table is shared by every client of the controller. At start it holds the factory
    entry, which maps the registers to the fake's register memory (set_registers / get_registers).
    CLRASG empties the table, the factory entry included: from then on a register that no
    assignment covers reads 0 and a write to it goes nowhere, until restore_factory_assignment().

    Refusals: a read of registers past `last_register`, a SETASG whose name names no variable (none
    of PR[..], POS[..], R[..], SR[..], ALM[..], PRG[..], an I/O signal, or a system variable
    starting with "$"), and the requests that refuse_requests() names are answered with an Error
    (0xD1) message carrying `refusal_status` (or the status given) in its two status bytes, and are
    not carried out.
    """

    def __init__(self, host: str | None = None, port: int = HMI_PORT, *, strict: bool = True,
                 force_extended_replies: bool = False, range_start_unit: str = "word",
                 plc_status_flags: int = 0, last_register: int = _ADDRESS_SPACE - 1,
                 refusal_status: tuple[int, int] = DEFAULT_REFUSAL):
        if range_start_unit not in ("byte", "word"):
            raise ValueError("range_start_unit must be 'byte' or 'word'")
        self._ipv6_turn = -1 if host is None else ipv6_turn(host, port)
        try:
            self._listener = allocate_listener(port) if host is None else bind_listener(host, port)
        except BaseException:
            if self._ipv6_turn >= 0:
                os.close(self._ipv6_turn)
            raise
        addr = self._listener.getsockname()
        self.host: str = addr[0]
        self.port: int = addr[1]
        self.strict = strict
        self.range_start_unit = range_start_unit
        self.last_register = last_register
        self.refusal_status = tuple(refusal_status)

        self._lock = threading.RLock()
        self._cond = threading.Condition(self._lock)
        self._bits = {seg: bytearray(_ADDRESS_SPACE // 8) for seg in BIT_SEGMENTS}
        self._words = {seg: [0] * _ADDRESS_SPACE for seg in WORD_SEGMENTS}
        self._variables: dict[str, Any] = {}
        self._assignments: list[Assignment] = []
        self._factory_assignment = True  # the factory entry: registers map to the register memory
        self._refusals: list[list[Any]] = []  # [match, status, as_error, remaining]
        # [match, seconds | seconds(request) | None (never), remaining, an Event the reply waits for or None]
        self._late: list[list[Any]] = []
        self._requests: list[SnpxRequest] = []
        self._sent: list[tuple[float, SnpxRequest | None]] = []  # (when it had left in full, what it answers)
        self._commands: list[str] = []
        self._protocol_errors: list[str] = []
        self._faults: collections.deque[_Fault] = collections.deque()
        self._injections: list[Any] = []
        self._delay_s = 0.0
        self._stalled = False
        self._force_ext = force_extended_replies
        self._plc_flags = plc_status_flags & 0xFFFF
        self._received = 0
        self._served = 0
        self._accepted = 0
        self._alarm_clears = 0
        self._connected = False
        self._disconnects: list[str] = []
        self._stopping = False
        self.command_hook: Callable[[str], None] | None = None

        self._conn: _Connection | None = None  # owned by the server thread
        # (due, order, connection, bytes, close after, split piece, the request answered, its gate)
        self._scheduled: list[tuple[Any, ...]] = []
        self._gated: list[tuple[Any, ...]] = []  # due, but waiting for their gate (delay_replies_to's after)
        self._order = itertools.count()
        self._splits = itertools.count()
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self._thread = threading.Thread(target=self._run, name=f"fake-snpx-{self.host}", daemon=True)
        self._thread.start()

    # -- life cycle ---------------------------------------------------------------------------

    def __enter__(self) -> "FakeSnpxController":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"FakeSnpxController({self.host}:{self.port})"

    def close(self, timeout: float = 2.0) -> None:
        """Stops the thread, closes the connection and the listening socket. Idempotent."""
        with self._lock:
            self._stopping = True
        self._wake()
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise RuntimeError(f"{self!r} did not stop within {timeout} s")

    @property
    def address(self) -> str:
        """The IP text to hand to HmiDriver(addr); the driver dials it at port 60008."""
        return self.host

    @property
    def endpoint(self) -> tuple[str, int]:
        return (self.host, self.port)

    @property
    def driver_reachable(self) -> bool:
        """False when the fake had to fall back to a port other than 60008."""
        return self.port == HMI_PORT

    # -- observation --------------------------------------------------------------------------

    @property
    def requests(self) -> list[SnpxRequest]:
        with self._lock:
            return list(self._requests)

    @property
    def replies_sent(self) -> list[tuple[float, SnpxRequest | None]]:
        """Every reply that has left, in order: when the socket had taken its last byte
        (time.monotonic()), and the request it answers (None for bytes from send_raw)."""
        with self._lock:
            return list(self._sent)

    def reply_sent_at(self, request: SnpxRequest) -> float | None:
        """When the reply to `request` (one of `requests`) had left in full, or None if it has not."""
        with self._lock:
            return next((at for at, req in self._sent if req is request), None)

    @property
    def commands(self) -> list[str]:
        """Every Command-port text received, as sent (several texts joined by carriage returns)."""
        with self._lock:
            return list(self._commands)

    @property
    def protocol_errors(self) -> list[str]:
        with self._lock:
            return list(self._protocol_errors)

    def assert_no_protocol_errors(self) -> None:
        errors = self.protocol_errors
        if errors:
            raise AssertionError("SNPX protocol errors:\n  " + "\n  ".join(errors))

    @property
    def requests_received(self) -> int:
        with self._lock:
            return self._received

    @property
    def requests_served(self) -> int:
        """Requests to which some reply bytes were sent (right, wrong or garbage)."""
        with self._lock:
            return self._served

    @property
    def connections_accepted(self) -> int:
        with self._lock:
            return self._accepted

    @property
    def connected(self) -> bool:
        with self._lock:
            return self._connected

    @property
    def disconnect_reasons(self) -> list[str]:
        """Why each ended connection ended: "peer closed", "closed mid-request", "closed by the
        test", "receive error", "send error" or "fake stopped"."""
        with self._lock:
            return list(self._disconnects)

    @property
    def alarm_clears(self) -> int:
        with self._lock:
            return self._alarm_clears

    @property
    def assignments(self) -> list[Assignment]:
        with self._lock:
            return list(self._assignments)

    def clear_log(self) -> None:
        """Forgets the recorded requests, replies sent, commands and protocol errors."""
        with self._lock:
            self._requests.clear()
            self._sent.clear()
            self._commands.clear()
            self._protocol_errors.clear()

    def wait_until(self, predicate: Callable[[], bool], timeout: float = HANG_GUARD) -> bool:
        """Waits until predicate() holds; re-checked after every event of the server thread."""
        with self._cond:
            return wait_until(predicate, timeout, interval=0.05, pause=self._cond.wait)

    def wait_for_requests(self, n: int, timeout: float = HANG_GUARD) -> bool:
        return self.wait_until(lambda: self._received >= n, timeout)

    def wait_for_connection(self, n: int = 1, timeout: float = HANG_GUARD) -> bool:
        return self.wait_until(lambda: self._accepted >= n and self._connected, timeout)

    def wait_for_command(self, text: str, timeout: float = HANG_GUARD) -> bool:
        return self.wait_until(lambda: text in self._commands, timeout)

    def wait_for_disconnect(self, timeout: float = HANG_GUARD) -> bool:
        return self.wait_until(lambda: not self._connected, timeout)

    # -- memory model -------------------------------------------------------------------------

    def get_bits(self, port: Any, index: int, count: int) -> list[bool]:
        spec = _port_spec(port)
        if not spec.is_bit:
            raise ValueError(f"{spec.name} is not a bit port")
        with self._lock:
            return self.get_wire_bits(spec.segment, _wire_address(spec, index), count)

    def get_bit(self, port: Any, index: int) -> bool:
        return self.get_bits(port, index, 1)[0]

    def set_bits(self, port: Any, index: int, values: Iterable[bool]) -> None:
        spec = _port_spec(port)
        if not spec.is_bit:
            raise ValueError(f"{spec.name} is not a bit port")
        self.set_wire_bits(spec.segment, _wire_address(spec, index), values)

    def set_bit(self, port: Any, index: int, value: bool) -> None:
        self.set_bits(port, index, [value])

    def get_words(self, port: Any, index: int, count: int) -> list[int]:
        """Signed 16-bit values; Register words that an ASG assignment covers show the variable."""
        spec = _port_spec(port)
        if not spec.is_word:
            raise ValueError(f"{spec.name} is not a word port")
        return self.get_wire_words(spec.segment, _wire_address(spec, index), count)

    def get_word(self, port: Any, index: int) -> int:
        return self.get_words(port, index, 1)[0]

    def set_words(self, port: Any, index: int, values: Iterable[int]) -> None:
        """Values -32768 .. 65535; writes to ASG-covered registers update the variables."""
        spec = _port_spec(port)
        if not spec.is_word:
            raise ValueError(f"{spec.name} is not a word port")
        self.set_wire_words(spec.segment, _wire_address(spec, index), values)

    def set_word(self, port: Any, index: int, value: int) -> None:
        self.set_words(port, index, [value])

    def get_registers(self, index: int, count: int = 1) -> list[int]:
        return self.get_words("Register", index, count)

    def set_registers(self, index: int, values: Iterable[int]) -> None:
        self.set_words("Register", index, values)

    def get_wire_bits(self, segment: int, address: int, count: int) -> list[bool]:
        with self._lock:
            return [self._get_bit(segment, address + k) for k in range(count)]

    def set_wire_bits(self, segment: int, address: int, values: Iterable[bool]) -> None:
        with self._lock:
            for k, v in enumerate(values):
                self._set_bit(segment, address + k, bool(v))

    def get_wire_words(self, segment: int, address: int, count: int) -> list[int]:
        with self._lock:
            raw = self._read_words(segment, address, count)
        return [_s16(w) for w in struct.unpack(f"<{count}H", raw)]

    def set_wire_words(self, segment: int, address: int, values: Iterable[int]) -> None:
        words = list(values)
        for v in words:
            if not -0x8000 <= v <= 0xFFFF:
                raise ValueError(f"word value {v} does not fit 16 bits")
        with self._lock:
            self._write_words(segment, address, struct.pack(f"<{len(words)}H", *(v & 0xFFFF for v in words)))

    # -- ASG variables ------------------------------------------------------------------------

    def set_variable(self, name: str, value: Any) -> None:
        """Sets a controller variable (name without range suffix, e.g. "R[5]", "PR[G2:5]",
        "$MCR.$GENOVERRIDE"). int, float, bool and str give the Integer, Real, Bool and String
        images, FakePosition/FakeAlarm/FakeProgram their records, bytes an exact image. I/O signal
        names (DI[3], GO[2], DO[S1] ...) are the data-port memory itself."""
        _kind_of_value(value)
        with self._lock:
            io = self._io_signal(name)
            if io is not None:
                spec, addr = io
                if spec.is_bit:
                    self._set_bit(spec.segment, addr, bool(value))
                else:
                    self._write_words(spec.segment, addr, struct.pack("<H", int(value) & 0xFFFF))
                return
            self._variables[name] = bytes(value) if isinstance(value, (bytearray, memoryview)) else value

    def get_variable(self, name: str) -> Any:
        """The variable's value; a variable never set gives the zero value of its kind by name,
        or None when the name tells no kind."""
        with self._lock:
            io = self._io_signal(name)
            if io is not None:
                return decode_asg_image("Bool" if io[0].is_bit else "Short", self._variable_image(name))
            if name in self._variables:
                return self._variables[name]
            kind = self._name_kind(name)
            return None if kind is None else decode_asg_image(kind, bytes(_image_len(kind)))

    def variable_image(self, name: str) -> bytes:
        with self._lock:
            return self._variable_image(name)

    def clear_assignments(self) -> None:
        with self._lock:
            self._assignments.clear()

    @property
    def factory_assignment(self) -> bool:
        """Whether the factory entry (registers mapped to the register memory) is in the table."""
        with self._lock:
            return self._factory_assignment

    def restore_factory_assignment(self) -> None:
        """Puts the factory entry back into the assignment table, as the controller's own set-up
        would after a CLRASG: registers outside the ASG blocks show the register memory again."""
        with self._lock:
            self._factory_assignment = True

    # -- fault injection ----------------------------------------------------------------------

    def set_reply_delay(self, ms: float) -> None:
        """Delays every later reply by ms milliseconds (0 turns it off): a lag, the replies still
        leaving in the order of their requests."""
        with self._lock:
            self._delay_s = max(0.0, ms) / 1000.0

    def delay_replies_to(self, match: Callable[[SnpxRequest], bool],
                         ms: float | None | Callable[[SnpxRequest], float | None], *,
                         k: float = 1, after: threading.Event | None = None) -> None:
        """The replies to the next k requests for which match(request) holds (k=math.inf: every
        one) leave ms milliseconds after the request came, or ms(request) milliseconds, and, given
        `after`, not before it is set; the replies to other requests do not wait behind them, so
        they come out of order. None: the request is carried out and never answered."""
        def seconds(value: float | None) -> float | None:
            return None if value is None else max(0.0, value) / 1000.0

        delay = (lambda r: seconds(ms(r))) if callable(ms) else seconds(ms)
        with self._lock:
            self._late.append([match, delay, k, after])

    def never_reply_to(self, match: Callable[[SnpxRequest], bool], *, k: float = 1) -> None:
        """The next k requests for which match(request) holds (k=math.inf: every one) are carried
        out and never answered."""
        self.delay_replies_to(match, None, k=k)

    def delay_next_replies(self, ms: float, k: int = 1) -> None:
        self._push_faults(_Fault("delay", max(0.0, ms) / 1000.0), k)

    def drop_replies(self, k: int = 1) -> None:
        """The next k requests are carried out but get no reply."""
        self._push_faults(_Fault("drop"), k)

    def close_on_next_request(self, partial_reply_bytes: int = 0) -> None:
        """On the next request, sends the first partial_reply_bytes of its reply and closes the
        connection; the request itself is not carried out."""
        self._push_faults(_Fault("close", partial_reply_bytes), 1)

    def garbage_replies(self, k: int = 1, data: bytes = GARBAGE_FRAME) -> None:
        """The next k requests are carried out and answered with `data` instead of a reply."""
        self._push_faults(_Fault("raw", bytes(data)), k)

    def error_replies(self, k: int = 1, status: tuple[int, int] = (0, 0)) -> None:
        """The next k requests are carried out and answered with an Error (0xD1) message carrying
        their number and these status bytes."""
        self._push_faults(_Fault("error", tuple(status)), k)

    def refuse_requests(self, match: Callable[[SnpxRequest], bool], status: tuple[int, int] | None = None, *,
                        k: int = 1, as_error: bool = True) -> None:
        """The next k requests for which match(request) holds are refused and not carried out: with
        an Error (0xD1) message carrying `status` (default refusal_status), or, as_error=False, with
        a reply of the usual kind whose status bytes are `status`."""
        with self._lock:
            self._refusals.append([match, tuple(status or self.refusal_status), as_error, k])

    def wrong_seq_replies(self, k: int = 1, seq1: int | None = None) -> None:
        """The next k replies carry seq1 (16 bits; seq2 gets its low byte) instead of the request's
        number; by default the request's number with its top bit flipped."""
        self._push_faults(_Fault("seq", seq1), k)

    def raw_replies(self, reply: bytes | Callable[[SnpxRequest], bytes], k: int = 1) -> None:
        """The next k requests are answered with these bytes, or with reply(request)."""
        self._push_faults(_Fault("raw", reply), k)

    def duplicate_replies(self, k: int = 1) -> None:
        self._push_faults(_Fault("duplicate"), k)

    def split_replies(self, chunks: Sequence[int] = (20,), gap_ms: float = 20.0, k: int = 1) -> None:
        """The next k replies leave in pieces of these sizes (the rest last), gap_ms apart."""
        self._push_faults(_Fault("split", (tuple(chunks), gap_ms / 1000.0)), k)

    def stall(self) -> None:
        """From now on requests are recorded but neither carried out nor answered."""
        with self._lock:
            self._stalled = True

    def unstall(self) -> None:
        with self._lock:
            self._stalled = False

    def clear_faults(self) -> None:
        with self._lock:
            self._faults.clear()
            self._late.clear()
            self._stalled = False
            self._delay_s = 0.0

    def send_raw(self, data: bytes) -> None:
        """Writes bytes on the current connection now (e.g. a reply nothing waits for)."""
        with self._lock:
            self._injections.append(bytes(data))
        self._wake()

    def close_connection(self) -> None:
        """Closes the current connection now, from the controller's side."""
        with self._lock:
            self._injections.append(None)
        self._wake()

    def _push_faults(self, fault: _Fault, k: int) -> None:
        with self._lock:
            self._faults.extend([fault] * k)

    # -- memory internals (lock held) ---------------------------------------------------------

    def _get_bit(self, segment: int, addr: int) -> bool:
        if not 0 <= addr < _ADDRESS_SPACE:
            return False
        return bool((self._bits[segment][addr >> 3] >> (addr & 7)) & 1)

    def _set_bit(self, segment: int, addr: int, value: bool) -> None:
        if not 0 <= addr < _ADDRESS_SPACE:
            return
        if value:
            self._bits[segment][addr >> 3] |= 1 << (addr & 7)
        else:
            self._bits[segment][addr >> 3] &= ~(1 << (addr & 7)) & 0xFF

    def _read_bits(self, segment: int, addr: int, nbits: int) -> bytes:
        """Bytes whose bit k of byte b is the bit at addr + 8b + k."""
        nbytes = (nbits + 7) // 8
        value = 0
        for k in range(nbytes * 8):
            if self._get_bit(segment, addr + k):
                value |= 1 << k
        return value.to_bytes(nbytes, "little")

    def _read_words(self, segment: int, addr: int, count: int) -> bytes:
        mem = self._words[segment]
        out = bytearray(2 * count)
        # Registers show the register memory only through the factory entry; unassigned ones read 0.
        mapped = segment != SEG_REGISTERS or self._factory_assignment
        for k in range(count):
            a = addr + k
            if mapped and 0 <= a < _ADDRESS_SPACE:
                struct.pack_into("<H", out, 2 * k, mem[a])
        if segment == SEG_REGISTERS:
            for asg in self._assignments:
                a0 = asg.address - 1
                lo, hi = max(addr, a0), min(addr + count, a0 + asg.size)
                if lo < hi:
                    block = self._assignment_block(asg)
                    out[2 * (lo - addr):2 * (hi - addr)] = block[2 * (lo - a0):2 * (hi - a0)]
        return bytes(out)

    def _write_words(self, segment: int, addr: int, data: bytes) -> None:
        count = len(data) // 2
        mem = self._words[segment]
        mapped = segment != SEG_REGISTERS or self._factory_assignment
        for k in range(count):
            a = addr + k
            if mapped and 0 <= a < _ADDRESS_SPACE:
                mem[a] = data[2 * k] | (data[2 * k + 1] << 8)
        if segment == SEG_REGISTERS:
            for asg in self._assignments:
                a0 = asg.address - 1
                lo, hi = max(addr, a0), min(addr + count, a0 + asg.size)
                if lo < hi:
                    block = bytearray(self._assignment_block(asg))
                    block[2 * (lo - a0):2 * (hi - a0)] = data[2 * (lo - addr):2 * (hi - addr)]
                    self._store_block(asg, bytes(block))

    # -- ASG internals (lock held) ------------------------------------------------------------

    def _io_signal(self, name: str) -> tuple[_PortSpec, int] | None:
        m = _IO_NAME_RE.match(name)
        if m is None:
            return None
        spec = PORTS[_IO_SIGNALS[m.group(1)]]
        index = int(m.group(3))
        if spec.minus_one and index == 0:
            return None
        return spec, _wire_address(spec, index)

    def _name_kind(self, name: str) -> str | None:
        m = _PREFIX_RE.match(name)
        return _NAME_KINDS.get(m.group(1)) if m else None

    def _variable_kind(self, name: str) -> str | None:
        io = self._io_signal(name)
        if io is not None:
            return "Bool" if io[0].is_bit else "Short"
        if name in self._variables:
            return _kind_of_value(self._variables[name])
        return self._name_kind(name)

    def _variable_image(self, name: str) -> bytes:
        io = self._io_signal(name)
        if io is not None:
            spec, addr = io
            if spec.is_bit:
                return struct.pack("<H", 1 if self._get_bit(spec.segment, addr) else 0)
            return self._read_words(spec.segment, addr, 1)
        if name in self._variables:
            value = self._variables[name]
            return encode_asg_image(_kind_of_value(value), value)
        kind = self._name_kind(name)
        return bytes(_image_len(kind)) if kind else b""

    def _store_image(self, name: str, image: bytes) -> None:
        io = self._io_signal(name)
        if io is not None:
            spec, addr = io
            word = bytes(image[:2]).ljust(2, b"\x00")
            if spec.is_bit:
                self._set_bit(spec.segment, addr, word != b"\x00\x00")
            else:
                self._write_words(spec.segment, addr, word)
            return
        kind = self._variable_kind(name)
        if kind is None or kind == "Raw":
            self._variables[name] = bytes(image)
        else:
            self._variables[name] = decode_asg_image(kind, image[:_image_len(kind)])

    def _item_words(self, asg: Assignment) -> int:
        if asg.range is not None:
            return asg.range[1]
        if self._io_signal(asg.base_name) is not None:
            return 1
        kind = self._variable_kind(asg.base_name)
        if kind == "Raw":
            return (len(self._variables[asg.base_name]) + 1) // 2
        return _NATURAL_WORDS.get(kind, asg.size) if kind else asg.size

    def _assignment_items(self, asg: Assignment) -> list[tuple[str, int, int]]:
        """(variable name, start byte in its image, bytes) of every item of the block."""
        words = self._item_words(asg)
        if words == 0 or asg.size == 0:
            return []
        start = 0
        if asg.range is not None:
            start = asg.range[0] * (2 if self.range_start_unit == "word" else 1)
        return [(_item_name(asg.base_name, i), start, 2 * words) for i in range(math.ceil(asg.size / words))]

    def _assignment_block(self, asg: Assignment) -> bytes:
        out = bytearray()
        for name, start, width in self._assignment_items(asg):
            out += self._variable_image(name)[start:start + width].ljust(width, b"\x00")
        return bytes(out[:2 * asg.size]).ljust(2 * asg.size, b"\x00")

    def _store_block(self, asg: Assignment, block: bytes) -> None:
        for i, (name, start, width) in enumerate(self._assignment_items(asg)):
            current = self._variable_image(name)
            window = bytearray(current[start:start + width].ljust(width, b"\x00"))
            part = block[i * width:(i + 1) * width]
            window[:len(part)] = part
            if bytes(window) == current[start:start + width].ljust(width, b"\x00"):
                continue
            full = bytearray(current.ljust(start + width, b"\x00"))
            full[start:start + width] = window
            self._store_image(name, bytes(full))

    def _apply_command(self, text: str, conn: int) -> None:
        self._commands.append(text)
        for part in text.split("\r"):
            if part == "CLRASG":
                self._assignments.clear()
                self._factory_assignment = False
            elif part == "CLRALM":
                self._alarm_clears += 1
            elif part.startswith("SETASG "):
                self._setasg(part, conn)
        if self.command_hook is not None:
            self.command_hook(text)

    def _setasg(self, text: str, conn: int) -> None:
        tokens = text.split(" ")
        try:
            if len(tokens) < 5 or not tokens[3]:
                raise ValueError
            address, size = int(tokens[1]), int(tokens[2])
            multiply = tokens[-1]
            float(multiply)
            if address < 1 or size < 0:
                raise ValueError
        except ValueError:
            self._protocol_errors.append(f"conn {conn}: malformed SETASG text {text!r}")
            return
        name = " ".join(tokens[3:-1])
        base, rng = name, None
        m = _RANGE_RE.match(name)
        if m:
            base, rng = m.group(1), (int(m.group(2)), int(m.group(3)))
        self._assignments.append(Assignment(address, size, name, multiply, base, rng))

    # -- request handling (server thread) -----------------------------------------------------

    def _carry_out(self, req: SnpxRequest) -> bytes:
        """Applies a request to the model and returns the data its reply carries."""
        if req.is_read:
            if req.segment in BIT_SEGMENTS:
                return self._read_bits(req.segment, req.target_index, req.target_size)
            if req.segment in WORD_SEGMENTS:
                return self._read_words(req.segment, req.target_index, req.target_size)
            return b""
        if req.is_write:
            seg, ti, ts, data = req.segment, req.target_index, req.target_size, req.data
            if seg in BIT_SEGMENTS:
                o = ti & 7
                bits = int.from_bytes(data, "little")
                for k in range(ts):
                    if (o + k) >> 3 < len(data):
                        self._set_bit(seg, ti + k, bool((bits >> (o + k)) & 1))
            elif seg in WORD_SEGMENTS:
                self._write_words(seg, ti, data[:2 * ts])
            elif seg == SEG_GLOBAL_BYTE:
                self._apply_command(req.command_text or "", req.connection)
        return b""

    def _reply(self, req: SnpxRequest, data: bytes) -> bytes:
        if req.is_init:
            return INIT_ACK
        if len(data) > 0xFFFF:
            self._protocol_errors.append(f"conn {req.connection} seq {req.seq}: reply of {len(data)} "
                                         "bytes does not fit text_len; cut to 65535")
            data = data[:0xFFFF]
        return build_reply(req.seq1, data, extended=True if self._force_ext else None,
                           operation=req.operation1, service=req.service, segment=req.segment,
                           plc_flags=self._plc_flags, seq2=req.seq2)

    def _process(self, conn: _Connection, frame: bytes) -> None:
        now = time.monotonic()
        with self._lock:
            req = _parse_request(frame, conn.number, now)
            ordinal = conn.messages
            conn.messages += 1
            self._requests.append(req)
            self._received += 1
            if self.strict:
                for problem in _frame_problems(frame, req, ordinal):
                    self._protocol_errors.append(f"conn {conn.number} seq {req.seq}: {problem}")
            if self._stalled:
                self._cond.notify_all()
                return
            fault = self._faults.popleft() if self._faults else None
            delay = self._delay_s
            gate = None
            for entry in self._late:
                if entry[0](req):
                    delay = entry[1](req) if callable(entry[1]) else entry[1]
                    gate = entry[3]
                    entry[2] -= 1
                    if entry[2] <= 0:
                        self._late.remove(entry)
                    break
            if delay is None:  # never answered, but carried out
                self._carry_out(req)
                self._cond.notify_all()
                return
            if fault is not None and fault.kind == "close":
                partial = self._reply(req, b"" if not req.is_read else self._read_only_data(req))
                partial = partial[:fault.arg]
                if partial:
                    self._served += 1
                self._schedule(now + delay, conn.number, partial, close=True)
                self._cond.notify_all()
                return
            refusal = self._refusal_of(req)
            if refusal is not None:
                status, as_error = refusal
                # As an Error message, or as the reply the request would get (a read's data, nothing
                # carried out) with its status bytes set.
                reply = (build_refusal(req.seq1, status, operation=req.operation1, seq2=req.seq2) if as_error
                         else build_reply(req.seq1, self._read_only_data(req) if req.is_read else b"",
                                          operation=req.operation1, service=req.service, segment=req.segment,
                                          seq2=req.seq2, status=status))
            else:
                reply = self._reply(req, self._carry_out(req))
            sends: list[tuple[float, bytes]] = [(0.0, reply)]
            if fault is not None:
                if fault.kind == "delay":
                    delay = fault.arg
                elif fault.kind == "drop":
                    sends = []
                elif fault.kind == "raw":
                    sends = [(0.0, bytes(fault.arg(req) if callable(fault.arg) else fault.arg))]
                elif fault.kind == "error":
                    sends = [(0.0, build_refusal(req.seq1, fault.arg, operation=req.operation1, seq2=req.seq2))]
                elif fault.kind == "seq":
                    seq1 = (req.seq ^ 0x80) if fault.arg is None else fault.arg & 0xFFFF
                    patched = bytearray(reply)
                    struct.pack_into("<H", patched, 2, seq1)
                    patched[30] = seq1 & 0xFF
                    sends = [(0.0, bytes(patched))]
                elif fault.kind == "duplicate":
                    sends = [(0.0, reply), (0.0, reply)]
                elif fault.kind == "split":
                    chunks, gap = fault.arg
                    pieces, pos = [], 0
                    for i, size in enumerate(list(chunks) + [len(reply)]):
                        piece = reply[pos:pos + size]
                        pos += len(piece)
                        if piece:
                            pieces.append((i * gap, piece))
                    # The pieces of one reply leave back to back on the stream: nothing else may
                    # get between them, as a controller writes one frame at a time.
                    split = next(self._splits)
                    for i, (offset, data) in enumerate(pieces):
                        self._schedule(now + delay + offset, conn.number, data, piece=(split, i == len(pieces) - 1),
                                       req=req, gate=gate)
                    sends = []
                    self._served += 1
            if sends:
                self._served += 1
            for offset, data in sends:
                self._schedule(now + delay + offset, conn.number, data, req=req, gate=gate)
            self._cond.notify_all()

    def _refusal_of(self, req: SnpxRequest) -> tuple[tuple[int, int], bool] | None:
        """(status bytes, as an Error message) when the controller refuses the request."""
        if req.is_init or req.is_setup:
            return None
        for entry in self._refusals:
            match, status, as_error, remaining = entry
            if match(req):
                entry[3] = remaining - 1
                if entry[3] <= 0:
                    self._refusals.remove(entry)
                return status, as_error
        if req.is_read and req.segment == SEG_REGISTERS and req.target_index + req.target_size > self.last_register:
            return self.refusal_status, True
        text = req.command_text
        if text is not None:
            for part in text.split("\r"):
                tokens = part.split(" ")
                if tokens[0] == "SETASG" and len(tokens) >= 5 and not self._names_variable(" ".join(tokens[3:-1])):
                    return self.refusal_status, True
        return None

    def _names_variable(self, name: str) -> bool:
        m = _RANGE_RE.match(name)
        base = m.group(1) if m else name
        if base.startswith("$") or _IO_NAME_RE.match(base):
            return True
        return self._name_kind(base) is not None and base.endswith("]")

    def _read_only_data(self, req: SnpxRequest) -> bytes:
        if req.segment in BIT_SEGMENTS:
            return self._read_bits(req.segment, req.target_index, req.target_size)
        if req.segment in WORD_SEGMENTS:
            return self._read_words(req.segment, req.target_index, req.target_size)
        return b""

    def _schedule(self, due: float, conn: int, data: bytes, close: bool = False,
                  piece: tuple[int, bool] | None = None, req: SnpxRequest | None = None,
                  gate: threading.Event | None = None) -> None:
        heapq.heappush(self._scheduled, (due, next(self._order), conn, data, close, piece, req, gate))

    # -- server thread ------------------------------------------------------------------------

    def _wake(self) -> None:
        try:
            self._wake_w.send(b"\x01")
        except (BlockingIOError, OSError):
            pass  # already woken, or closed

    def _run(self) -> None:
        sel = selectors.DefaultSelector()
        listening = False
        try:
            sel.register(self._wake_r, selectors.EVENT_READ, "wake")
            while True:
                with self._lock:
                    if self._stopping:
                        break
                    injections, self._injections = self._injections, []
                conn = self._conn
                for item in injections:
                    if conn is None:
                        continue
                    if item is None:
                        self._drop_connection(sel, "closed by the test")
                        conn = None
                    else:
                        self._queue_out(conn, item, None)
                if self._conn is None and not listening:
                    sel.register(self._listener, selectors.EVENT_READ, "listen")
                    listening = True
                self._run_due()
                self._flush(sel)
                self._update_events(sel)
                timeout = 0.05
                if self._scheduled:
                    timeout = min(timeout, max(0.0, self._scheduled[0][0] - time.monotonic()))
                for key, mask in sel.select(timeout):
                    if key.data == "wake":
                        try:
                            while self._wake_r.recv(512):
                                pass
                        except (BlockingIOError, OSError):
                            pass
                    elif key.data == "listen":
                        if self._accept(sel):
                            sel.unregister(self._listener)
                            listening = False
                    elif key.data == "conn" and self._conn is not None:
                        if mask & selectors.EVENT_READ:
                            self._on_readable(sel)
                        if self._conn is not None and mask & selectors.EVENT_WRITE:
                            self._flush(sel)
        finally:
            if self._conn is not None:
                self._drop_connection(sel, "fake stopped")
            for s in (self._listener, self._wake_r, self._wake_w):
                try:
                    s.close()
                except OSError:
                    pass
            if self._ipv6_turn >= 0:
                os.close(self._ipv6_turn)
            sel.close()
            with self._lock:
                self._cond.notify_all()

    def _accept(self, sel: selectors.BaseSelector) -> bool:
        try:
            sock, _peer = self._listener.accept()
        except (BlockingIOError, InterruptedError):
            return False
        sock.setblocking(False)
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        with self._lock:
            self._accepted += 1
            self._connected = True
            self._conn = _Connection(self._accepted, sock)
            self._cond.notify_all()
        sel.register(sock, selectors.EVENT_READ, "conn")
        self._conn.events = selectors.EVENT_READ
        return True

    def _drop_connection(self, sel: selectors.BaseSelector, why: str) -> None:
        conn = self._conn
        if conn is None:
            return
        try:
            sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        try:
            conn.sock.close()
        except OSError:
            pass
        self._scheduled = [s for s in self._scheduled if s[2] != conn.number]
        heapq.heapify(self._scheduled)
        self._gated = [s for s in self._gated if s[2] != conn.number]
        with self._lock:
            self._conn = None
            self._connected = False
            self._disconnects.append(why)
            self._cond.notify_all()

    def _on_readable(self, sel: selectors.BaseSelector) -> None:
        conn = self._conn
        assert conn is not None
        try:
            data = conn.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self._drop_connection(sel, "receive error")
            return
        if not data:
            self._drop_connection(sel, "peer closed")
            return
        conn.inbuf += data
        while len(conn.inbuf) >= HEADER_LEN and self._conn is conn:
            text_len = conn.inbuf[4] | (conn.inbuf[5] << 8)
            size = FRAME_LEN + text_len
            if len(conn.inbuf) < size:
                break
            frame = bytes(conn.inbuf[:size])
            del conn.inbuf[:size]
            self._process(conn, frame)
        self._run_due()

    def _run_due(self) -> None:
        now = time.monotonic()
        while self._scheduled and self._scheduled[0][0] <= now:
            self._gated.append(heapq.heappop(self._scheduled))
        waiting = []
        for item in self._gated:
            _due, _order, number, data, close, piece, req, gate = item
            if gate is not None and not gate.is_set():
                waiting.append(item)
                continue
            conn = self._conn
            if conn is None or conn.number != number:
                continue
            self._emit(conn, data, close, piece, req)
        self._gated = waiting

    def _emit(self, conn: _Connection, data: bytes, close: bool, piece: tuple[int, bool] | None,
              req: SnpxRequest | None) -> None:
        """Appends due bytes to the connection's output, holding back whatever is not the rest of
        a split reply that has started to go out; piece is (split number, last piece)."""
        if conn.split is not None and (piece is None or piece[0] != conn.split):
            conn.held.append((data, close, piece, req))
            return
        if conn.close_after_flush:
            return
        self._queue_out(conn, data, req, ends=piece is None or piece[1])
        if close:
            conn.close_after_flush = True
            # Whatever was scheduled or held behind the close never leaves.
            self._scheduled = [s for s in self._scheduled if s[2] != conn.number]
            heapq.heapify(self._scheduled)
            conn.held.clear()
            return
        if piece is not None:
            split, last = piece
            conn.split = None if last else split
            if last:
                held, conn.held = conn.held, []
                for item in held:
                    self._emit(conn, *item)

    def _queue_out(self, conn: _Connection, data: bytes, req: SnpxRequest | None, ends: bool = True) -> None:
        """Puts bytes on their way: the reply to `req` (None: bytes of no request's, from send_raw),
        or, with `ends` false, a piece of it that the rest follows."""
        conn.out += data
        conn.queued += len(data)
        if ends:
            conn.unsent.append((conn.queued, req))

    def _flush(self, sel: selectors.BaseSelector) -> None:
        conn = self._conn
        if conn is None:
            return
        while conn.out:
            try:
                n = conn.sock.send(conn.out)
            except (BlockingIOError, InterruptedError):
                break
            except OSError:
                self._drop_connection(sel, "send error")
                return
            del conn.out[:n]
            conn.sent += n
            if conn.unsent and conn.unsent[0][0] <= conn.sent:
                now = time.monotonic()
                with self._lock:
                    while conn.unsent and conn.unsent[0][0] <= conn.sent:
                        self._sent.append((now, conn.unsent.popleft()[1]))
        if not conn.out and conn.close_after_flush:
            self._drop_connection(sel, "closed mid-request")
        else:
            with self._lock:
                self._cond.notify_all()

    def _update_events(self, sel: selectors.BaseSelector) -> None:
        conn = self._conn
        if conn is None:
            return
        want = selectors.EVENT_READ | (selectors.EVENT_WRITE if conn.out else 0)
        if want != conn.events:
            sel.modify(conn.sock, want, "conn")
            conn.events = want
