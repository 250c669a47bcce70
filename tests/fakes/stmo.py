"""A fake Stream Motion controller in a child process on loopback, recording everything, with fault injection."""

from __future__ import annotations

import builtins
import collections
import heapq
import itertools
import os
import pickle
import selectors
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import weakref
from typing import Any, Callable, Iterable, Sequence

from fakes.loopback import bind_in_pool, ipv6_turn, next_pool_index, note_pool_index, region_fd
from fakes.wait import HANG_GUARD, wait_until

__all__ = [
    "STMO_PORT",
    "THRESHOLD_SPARE",
    "Datagram",
    "FakeStreamMotionController",
    "build_position_response",
    "build_status",
    "build_threshold_reply",
    "build_version_reply",
    "default_threshold_table",
    "status_byte",
]

STMO_PORT = 60015

# ---------------------------------------------------------------------------------------------
# Wire layout. Every field is big-endian; a packet's size follows from its type.

# Client to controller.
START, MOTION_SINGLE, STOP, THRESHOLD_REQUEST, POSITION_REQUEST, MOTION_DOUBLE, VERSION_REQUEST = range(7)
REQUEST_SIZES = {START: 8, MOTION_SINGLE: 64, STOP: 8, THRESHOLD_REQUEST: 16, POSITION_REQUEST: 8,
                 MOTION_DOUBLE: 104, VERSION_REQUEST: 8}
REQUEST_KINDS = {START: "start", MOTION_SINGLE: "motion", STOP: "stop", THRESHOLD_REQUEST: "threshold_request",
                 POSITION_REQUEST: "position_request", MOTION_DOUBLE: "motion",
                 VERSION_REQUEST: "version_request"}

# Controller to client.
STATUS, THRESHOLD_REPLY, POSITION_RESPONSE, VERSION_REPLY = 0, 3, 4, 6
REPLY_SIZES = {STATUS: 132, THRESHOLD_REPLY: 184, POSITION_RESPONSE: 84, VERSION_REPLY: 8}
REPLY_KINDS = {STATUS: "status", THRESHOLD_REPLY: "threshold_reply", POSITION_RESPONSE: "position_response",
               VERSION_REPLY: "version_reply"}

_HEADER = struct.Struct(">II")
_STATUS = struct.Struct(">IIIBBHHHI9f9f9f")
_THRESHOLD_REPLY = struct.Struct(">IIIIII20f20f")
_POSITION_RESPONSE = struct.Struct(">III9f9f")
_THRESHOLD_REQUEST = struct.Struct(">IIII")
# type, version, seq, last_command, read_io_type/index/mask, joint_format, write_io_type/index/mask/value
_MOTION_FIXED = struct.Struct(">IIIBBHHBBHHH")
_MOTION_SINGLE_TAIL = struct.Struct(">H9f")
_MOTION_DOUBLE_TAIL = struct.Struct(">3H9d")
assert _STATUS.size == 132 and _THRESHOLD_REPLY.size == 184 and _POSITION_RESPONSE.size == 84
assert _MOTION_FIXED.size + _MOTION_SINGLE_TAIL.size == 64 and _MOTION_FIXED.size + _MOTION_DOUBLE_TAIL.size == 104

# The uninterpreted word at offset 20 of a threshold-table reply; not zero, so that a reader that
# takes it for vmax (offset 16) is caught.
THRESHOLD_SPARE = 0x5A5A5A5A

_MAX_DATAGRAM = 65507
_RECENT_STATUS = 1024


def _nine(values: Iterable[float] | None) -> tuple[float, ...]:
    """Up to nine numbers, padded with zeros to nine."""
    out = [] if values is None else [float(v) for v in values]
    if len(out) > 9:
        raise ValueError(f"at most 9 values, got {len(out)}")
    return tuple(out + [0.0] * (9 - len(out)))


def _f32(values: Iterable[float]) -> tuple[float, ...]:
    """The values as single-precision numbers read back, which is what the wire carries."""
    vals = _nine(values)
    return struct.unpack(">9f", struct.pack(">9f", *vals))


def status_byte(ready: bool = False, received: bool = False, sysrdy: bool = False, in_motion: bool = False,
                packet_rate: int = 0) -> int:
    """The status bit field: bit 0 ready for commands, 1 command received, 2 sysrdy, 3 in motion,
    bits 4-7 the packet rate."""
    if not 0 <= packet_rate <= 15:
        raise ValueError("packet_rate must be 0..15")
    return int(bool(ready)) | int(bool(received)) << 1 | int(bool(sysrdy)) << 2 | int(bool(in_motion)) << 3 \
        | packet_rate << 4


def build_status(seq: int, status: int, *, read_io_type: int = 0, read_io_index: int = 0, read_io_mask: int = 0,
                 read_io_value: int = 0, time_stamp: int = 0, pose: Iterable[float] | None = None,
                 joints: Iterable[float] | None = None, motor_current: Iterable[float] | None = None,
                 version: int = 0) -> bytes:
    """A 132-byte status packet (type 0)."""
    return _STATUS.pack(STATUS, version, seq & 0xFFFFFFFF, status, read_io_type, read_io_index, read_io_mask,
                        read_io_value, time_stamp & 0xFFFFFFFF, *_nine(pose), *_nine(joints), *_nine(motor_current))


def build_threshold_reply(axis: int, kind: int, vmax: int, no_payload: Sequence[float],
                          max_payload: Sequence[float], *, spare: int = THRESHOLD_SPARE, version: int = 0) -> bytes:
    """A 184-byte threshold-table reply (type 3) carrying two 20-entry tables."""
    if len(no_payload) != 20 or len(max_payload) != 20:
        raise ValueError("threshold tables have exactly 20 entries")
    return _THRESHOLD_REPLY.pack(THRESHOLD_REPLY, version, axis, kind, vmax, spare, *map(float, no_payload),
                                 *map(float, max_payload))


def build_position_response(timestamp: int, position: Iterable[float] | None, joints: Iterable[float] | None, *,
                            version: int = 0) -> bytes:
    """An 84-byte command-position response (type 4)."""
    return _POSITION_RESPONSE.pack(POSITION_RESPONSE, version, timestamp & 0xFFFFFFFF, *_nine(position),
                                   *_nine(joints))


def build_version_reply(version: int) -> bytes:
    """The 8-byte version reply: the header alone, its version field the controller's version."""
    return _HEADER.pack(VERSION_REPLY, version)


def default_threshold_table(axis: int, kind: int) -> tuple[list[float], list[float]]:
    """The tables the fake serves unless told otherwise: entry k is 1000*axis + 100*kind + k
    without payload and half a unit more at maximum payload (all exact in single precision)."""
    base = 1000.0 * axis + 100.0 * kind
    return [base + k for k in range(20)], [base + k + 0.5 for k in range(20)]


def _decode_request(data: bytes) -> dict[str, Any]:
    """The fields of a client datagram, by its type; {} when it is shorter than its layout."""
    if len(data) < 8:
        return {}
    t, version = _HEADER.unpack_from(data)
    out: dict[str, Any] = {"type": t, "version": version}
    if t in (MOTION_SINGLE, MOTION_DOUBLE) and len(data) >= REQUEST_SIZES[t]:
        (_t, _v, seq, last, rio_t, rio_i, rio_m, jf, wio_t, wio_i, wio_m, wio_v) = _MOTION_FIXED.unpack_from(data)
        out.update(seq=seq, last_command=last, read_io_type=rio_t, read_io_index=rio_i, read_io_mask=rio_m,
                   joint_format=jf, write_io_type=wio_t, write_io_index=wio_i, write_io_mask=wio_m,
                   write_io_value=wio_v)
        if t == MOTION_SINGLE:
            fixed, *vals = _MOTION_SINGLE_TAIL.unpack_from(data, _MOTION_FIXED.size)
            out.update(reserved=(fixed,), values=tuple(vals))
        else:
            r0, r1, r2, *vals = _MOTION_DOUBLE_TAIL.unpack_from(data, _MOTION_FIXED.size)
            out.update(reserved=(r0, r1, r2), values=tuple(vals))
    elif t == THRESHOLD_REQUEST and len(data) >= 16:
        _t, _v, axis, kind = _THRESHOLD_REQUEST.unpack_from(data)
        out.update(axis=axis, kind=kind)
    return out


def _decode_reply(data: bytes) -> dict[str, Any]:
    """The fields of a controller datagram, by its type; {} when it is shorter than its layout."""
    if len(data) < 8:
        return {}
    t, version = _HEADER.unpack_from(data)
    out: dict[str, Any] = {"type": t, "version": version}
    if t == STATUS and len(data) >= _STATUS.size:
        v = _STATUS.unpack_from(data)
        out.update(seq=v[2], status=v[3], read_io_type=v[4], read_io_index=v[5], read_io_mask=v[6],
                   read_io_value=v[7], time_stamp=v[8], pose=v[9:18], joints=v[18:27], motor_current=v[27:36])
    elif t == THRESHOLD_REPLY and len(data) >= _THRESHOLD_REPLY.size:
        v = _THRESHOLD_REPLY.unpack_from(data)
        out.update(axis=v[2], kind=v[3], vmax=v[4], spare=v[5], no_payload=v[6:26], max_payload=v[26:46])
    elif t == POSITION_RESPONSE and len(data) >= _POSITION_RESPONSE.size:
        v = _POSITION_RESPONSE.unpack_from(data)
        out.update(timestamp=v[2], position=v[3:12], joints=v[12:21])
    return out


class Datagram:
    """One datagram as the fake saw it: received from a client ("in") or sent by the fake ("out").

    `time` is time.monotonic() when it was read off (or handed to) the socket; the clock is
    system-wide, so it compares with time.monotonic() in the test process."""

    __slots__ = ("time", "peer", "data", "direction", "_fields")

    def __init__(self, time_: float, peer: tuple[str, int], data: bytes, direction: str):
        self.time = time_
        self.peer = peer
        self.data = data
        self.direction = direction
        self._fields: dict[str, Any] | None = None

    def __repr__(self) -> str:
        return f"Datagram({self.direction} {self.kind}, {len(self.data)} bytes at {self.time:.6f})"

    @property
    def size(self) -> int:
        return len(self.data)

    @property
    def type_code(self) -> int | None:
        return struct.unpack_from(">I", self.data)[0] if len(self.data) >= 4 else None

    @property
    def version(self) -> int | None:
        return struct.unpack_from(">I", self.data, 4)[0] if len(self.data) >= 8 else None

    @property
    def kind(self) -> str:
        """By type code: "start", "motion", "stop", "threshold_request", "position_request",
        "version_request" for what clients send; "status", "threshold_reply", "position_response",
        "version_reply" for what the fake sends; "unknown" for anything else or under 8 bytes."""
        names = REQUEST_KINDS if self.direction == "in" else REPLY_KINDS
        return names.get(self.type_code, "unknown") if len(self.data) >= 8 else "unknown"

    @property
    def well_formed(self) -> bool:
        """The size is exactly that of the type's layout."""
        sizes = REQUEST_SIZES if self.direction == "in" else REPLY_SIZES
        return len(self.data) >= 8 and sizes.get(self.type_code) == len(self.data)

    @property
    def fields(self) -> dict[str, Any]:
        """Every field of the type's layout by name ({} when the datagram is too short for it)."""
        if self._fields is None:
            self._fields = (_decode_request if self.direction == "in" else _decode_reply)(self.data)
        return self._fields

    @property
    def seq(self) -> int | None:
        return self.fields.get("seq")

    @property
    def double(self) -> bool:
        """A motion command in double precision (type 5)."""
        return self.direction == "in" and self.type_code == MOTION_DOUBLE

    @property
    def last_command(self) -> bool | None:
        v = self.fields.get("last_command")
        return None if v is None else v == 1

    @property
    def values(self) -> tuple[float, ...] | None:
        """The nine data values of a motion command (joints or pose, as joint_format says)."""
        return self.fields.get("values")

    @property
    def joint_format(self) -> bool | None:
        """The data style of a motion command: True for joint angles, False for a Cartesian pose."""
        v = self.fields.get("joint_format")
        return None if v is None else v == 1

    @property
    def joints(self) -> tuple[float, ...] | None:
        """Joints of a status packet or command-position response."""
        return self.fields.get("joints")

    @property
    def status(self) -> int | None:
        return self.fields.get("status")

    @property
    def axis(self) -> int | None:
        return self.fields.get("axis")

    @property
    def table_kind(self) -> int | None:
        """The kind of a threshold-table request or reply: 0 velocity, 1 acceleration, 2 jerk."""
        return self.fields.get("kind")


# ---------------------------------------------------------------------------------------------
# The control link: length-prefixed pickles over a socket pair. Both ends are this module.

_FRAME = struct.Struct(">I")


def _send_frame(sock: socket.socket, obj: Any) -> None:
    blob = pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL)
    sock.sendall(_FRAME.pack(len(blob)) + blob)


def _recv_exact(sock: socket.socket, n: int, deadline: float | None) -> bytes:
    buf = bytearray()
    while len(buf) < n:
        if deadline is not None:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no answer from the fake Stream Motion controller process")
            sock.settimeout(remaining)
        try:
            chunk = sock.recv(n - len(buf))
        except socket.timeout:
            raise TimeoutError("no answer from the fake Stream Motion controller process") from None
        if not chunk:
            raise EOFError("control link closed")
        buf += chunk
    return bytes(buf)


def _recv_frame(sock: socket.socket, deadline: float | None) -> Any:
    (n,) = _FRAME.unpack(_recv_exact(sock, _FRAME.size, deadline))
    return pickle.loads(_recv_exact(sock, n, deadline))


# ---------------------------------------------------------------------------------------------
# The controller, run by the child process.

_STATE_KEYS = {"ready", "received", "sysrdy", "in_motion", "packet_rate", "status", "read_io_type",
               "read_io_index", "read_io_mask", "read_io_value", "pose", "joints", "motor_current"}
_CONFIG_KEYS = {"version", "period_ms", "vmax", "axes", "follow_commands", "answer_version", "strict", "next_seq",
                "lag_cycles", "step_bound"}
_FAULT_FIELDS = {
    "status": {"seq", "status", "read_io_type", "read_io_index", "read_io_mask", "read_io_value", "time_stamp",
               "pose", "joints", "motor_current", "version"},
    "threshold_reply": {"axis", "kind", "vmax", "no_payload", "max_payload", "spare", "version"},
    "position_response": {"timestamp", "position", "joints", "version"},
    "version_reply": {"version"},
}
_STYLES = {0: "pose", 1: "joint"}
_BUILDERS: dict[str, Callable[..., bytes]] = {
    "status": build_status, "threshold_reply": build_threshold_reply,
    "position_response": build_position_response, "version_reply": build_version_reply,
}

def _bind_udp(host: str, port: int) -> socket.socket:
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    try:
        # No SO_REUSEADDR: for UDP it would let two fakes share one address.
        sock.bind((host, port))
        sock.setblocking(False)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        except OSError:
            pass
    except BaseException:
        sock.close()
        raise
    return sock


def _check_u(name: str, value: Any, bits: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < (1 << bits):
        raise ValueError(f"{name} must be an integer 0..{(1 << bits) - 1}")
    return value


def _shape_fault(target: str, drop: bool = False, length: int | None = None, type_code: int | None = None,
                 fields: dict[str, Any] | None = None, copies: int = 1, delay_ms: float = 0.0) -> dict[str, Any]:
    if target not in _BUILDERS:
        raise ValueError(f"unknown fault target {target!r}; one of {sorted(_BUILDERS)}")
    if length is not None and not 0 <= length <= _MAX_DATAGRAM:
        raise ValueError(f"length must be 0..{_MAX_DATAGRAM}")
    if type_code is not None:
        _check_u("type_code", type_code, 32)
    if not 1 <= copies <= 10000:
        raise ValueError("copies must be 1..10000")
    if not 0 <= delay_ms <= 60000:
        raise ValueError("delay_ms must be 0..60000")
    fields = dict(fields or {})
    unknown = set(fields) - _FAULT_FIELDS[target]
    if unknown:
        raise ValueError(f"fields {sorted(unknown)} do not belong to a {target}")
    return {"drop": bool(drop), "length": length, "type_code": type_code, "fields": fields, "copies": copies,
            "delay_s": delay_ms / 1000.0}


def _reshape(data: bytes, fault: dict[str, Any] | None) -> bytes:
    if fault is None:
        return data
    if fault["type_code"] is not None and len(data) >= 4:
        data = struct.pack(">I", fault["type_code"]) + data[4:]
    if fault["length"] is not None:
        n = fault["length"]
        data = data[:n] if n <= len(data) else data + bytes(n - len(data))
    return data


class _Controller:
    """The controller model and its event loop; lives in the child process only."""

    def __init__(self, ctl: socket.socket, sock: socket.socket, config: dict[str, Any]):
        self.ctl = ctl
        self.sock = sock
        self.t0 = time.monotonic()
        self.stopping = False
        self._reset(config)

    def _reset(self, config: dict[str, Any]) -> None:
        """Everything back to `config`, which names every option (the test side keeps it)."""
        if set(config) != _CONFIG_KEYS:
            raise ValueError(f"the configuration must name exactly {sorted(_CONFIG_KEYS)}")
        self.period: float | None = None
        self.state: dict[str, Any] = {"ready": True, "received": False, "sysrdy": True, "in_motion": False,
                                      "packet_rate": 0, "status": None, "read_io_type": 0, "read_io_index": 0,
                                      "read_io_mask": 0, "read_io_value": 0, "pose": _nine(None),
                                      "joints": _nine(None), "motor_current": _nine(None)}
        self.tables: dict[tuple[int, int], tuple[list[float], list[float]]] = {}
        self.faults: dict[str, collections.deque[dict[str, Any]]] = {t: collections.deque() for t in _BUILDERS}
        self.silent = False
        self.streaming = False
        # Where status packets and explicit sends go: the sender of the last start packet, or
        # before any start the sender of the last datagram.
        self.peer: tuple[Any, ...] | None = None
        self.peer_from_start = False
        self.next_due = 0.0
        self.scheduled: list[tuple[float, int, bytes, tuple[Any, ...], str]] = []
        self.order = itertools.count()
        self.received: list[tuple[float, tuple[Any, ...], bytes]] = []
        self.sent: list[tuple[float, tuple[Any, ...], bytes]] = []
        self.errors: list[str] = []
        self.counts: collections.Counter[str] = collections.Counter()
        # seq -> [status datagrams sent with it, of which with the ready bit, motion commands that
        # answered it], since the last start packet
        self.status_seqs: dict[int, list[int]] = {}
        # The newest status datagrams sent (a copy sent twice counts once), which resend_status
        # sends again.
        self.recent_status: collections.deque[bytes] = collections.deque(maxlen=_RECENT_STATUS)
        self.announced: set[int] = set()
        self.lag_cycles = 0
        # The commanded (pose, joints) at each of the last lag_cycles + 1 status packets built; the
        # oldest is what a status packet reports.
        self.trail: collections.deque[tuple[tuple[float, ...], tuple[float, ...]]] = collections.deque(maxlen=1)
        # What the last status packet sent reported: (pose, joints); None before the first.
        self.reported: tuple[tuple[float, ...], tuple[float, ...]] | None = None
        # The data style and values of the last motion command since the last start packet.
        self.last_command: tuple[int, tuple[float, ...]] | None = None
        self.rpc_configure(**config)

    # -- remote calls -------------------------------------------------------------------------

    def rpc_configure(self, **options: Any) -> None:
        unknown = set(options) - _CONFIG_KEYS
        if unknown:
            raise ValueError(f"unknown options {sorted(unknown)}")
        new: dict[str, Any] = {}
        for name in ("version", "vmax", "axes", "next_seq"):
            if name in options:
                new[name] = _check_u(name, options[name], 32)
        if "period_ms" in options:
            p = options["period_ms"]
            if p is not None and (isinstance(p, bool) or not isinstance(p, (int, float)) or not 0.5 <= p <= 60000):
                raise ValueError("period_ms must be None or 0.5..60000")
            new["period"] = None if p is None else p / 1000.0
        if "lag_cycles" in options:
            lag = options["lag_cycles"]
            if isinstance(lag, bool) or not isinstance(lag, int) or not 0 <= lag <= 1000:
                raise ValueError("lag_cycles must be an integer 0..1000")
            new["lag_cycles"] = lag
        if "step_bound" in options:
            b = options["step_bound"]
            if b is not None and (isinstance(b, bool) or not isinstance(b, (int, float)) or not b >= 0):
                raise ValueError("step_bound must be None or a number >= 0")
            new["step_bound"] = None if b is None else float(b)
        for flag in ("follow_commands", "answer_version", "strict"):
            if flag in options:
                new[flag] = bool(options[flag])
        for name, value in new.items():  # all checked first, so a refused call changes nothing
            setattr(self, name, value)
        if "period" in new and self.period is not None:
            self.next_due = time.monotonic() + self.period
        if "lag_cycles" in new:
            self.trail = collections.deque(maxlen=self.lag_cycles + 1)

    def rpc_set_state(self, **fields: Any) -> None:
        unknown = set(fields) - _STATE_KEYS
        if unknown:
            raise ValueError(f"unknown state fields {sorted(unknown)}")
        new = dict(self.state)
        for k, v in fields.items():
            if k in ("pose", "joints", "motor_current"):
                new[k] = _nine(v)
            elif k in ("ready", "received", "sysrdy", "in_motion"):
                new[k] = bool(v)
            elif k == "packet_rate":
                new[k] = _check_u(k, v, 4)
            elif k == "status":
                new[k] = None if v is None else _check_u(k, v, 8)
            elif k == "read_io_type":
                new[k] = _check_u(k, v, 8)
            else:
                new[k] = _check_u(k, v, 16)
        self.state = new
        if "pose" in fields or "joints" in fields:
            self.trail.clear()  # the robot is there now, whatever was commanded before

    def rpc_set_threshold_table(self, axis: int, kind: int, no_payload: Sequence[float],
                                max_payload: Sequence[float]) -> None:
        no, mx = [float(v) for v in no_payload], [float(v) for v in max_payload]
        if len(no) != 20 or len(mx) != 20:
            raise ValueError("threshold tables have exactly 20 entries")
        self.tables[(_check_u("axis", axis, 32), _check_u("kind", kind, 32))] = (no, mx)

    def rpc_inject(self, target: str, k: int, **shape: Any) -> None:
        if not 1 <= k <= 100000:
            raise ValueError("k must be 1..100000")
        fault = _shape_fault(target, **shape)
        self.faults[target].extend([fault] * k)

    def rpc_clear_faults(self) -> None:
        for q in self.faults.values():
            q.clear()
        self.silent = False

    def rpc_set_silent(self, on: bool) -> None:
        self.silent = bool(on)
        if not on and self.period is not None:
            self.next_due = max(self.next_due, time.monotonic())

    def rpc_send_status(self, count: int, **shape: Any) -> None:
        if not 1 <= count <= 10000:
            raise ValueError("count must be 1..10000")
        peer = self._require_peer()
        fault = _shape_fault("status", **shape)
        for _ in range(count):
            self._emit_status(peer, fault)

    def rpc_resend_status(self, backs: Sequence[int]) -> None:
        if not backs or any(isinstance(b, bool) or not isinstance(b, int) or not 0 <= b < len(self.recent_status)
                            for b in backs):
            raise ValueError(f"each of backs must be an integer 0..{len(self.recent_status) - 1} "
                             "(that many status datagrams back from the newest)")
        peer = self._require_peer()
        again = [self.recent_status[-1 - b] for b in backs]
        for data in again:
            self._send(data, peer, again=True)
            self.counts["resent"] += 1

    def rpc_send_raw(self, data: bytes, count: int) -> None:
        if not 1 <= count <= 10000 or len(data) > _MAX_DATAGRAM:
            raise ValueError("count must be 1..10000 and data at most 65507 bytes")
        peer = self._require_peer()
        for _ in range(count):
            self._send(bytes(data), peer)

    def rpc_log(self, rx_from: int, tx_from: int, err_from: int) -> tuple[list, list, list]:
        return self.received[rx_from:], self.sent[tx_from:], self.errors[err_from:]

    def rpc_clear_log(self) -> None:
        self.received.clear()
        self.sent.clear()
        self.errors.clear()

    def rpc_info(self) -> dict[str, Any]:
        return {
            "streaming": self.streaming, "peer": self.peer, "next_seq": self.next_seq, "silent": self.silent,
            "period_ms": None if self.period is None else self.period * 1000.0, "version": self.version,
            "stops": self.counts["stop"], "starts": self.counts["start"], "dropped": self.counts["dropped"],
            "suppressed": self.counts["suppressed"], "send_errors": self.counts["send_error"],
            "receive_errors": self.counts["receive_error"], "unanswered": self.counts["unanswered"],
            "pending_faults": {t: len(q) for t, q in self.faults.items()},
            "state": dict(self.state), "pid": os.getpid(), "lag_cycles": self.lag_cycles,
            "step_bound": self.step_bound, "reported": self.reported, "resent": self.counts["resent"],
        }

    def rpc_reset(self, config: dict[str, Any]) -> None:
        # What an earlier client left queued belongs to nobody now.
        while True:
            try:
                self.sock.recvfrom(_MAX_DATAGRAM + 1)
            except OSError:
                break
        self._reset(config)

    def rpc_close(self) -> None:
        self.stopping = True

    # -- sending ------------------------------------------------------------------------------

    def _require_peer(self) -> tuple[Any, ...]:
        if self.peer is None:
            raise ValueError("no client has sent a datagram yet, so there is nobody to send to")
        return self.peer

    def _send(self, data: bytes, peer: tuple[Any, ...], again: bool = False) -> None:
        for _attempt in range(20):
            try:
                self.sock.sendto(data, peer)
            except (BlockingIOError, InterruptedError):
                _wait_writable(self.sock, 0.005)
                continue
            except OSError:
                self.counts["send_error"] += 1
                return
            now = time.monotonic()
            self.sent.append((now, peer[:2], data))
            if len(data) >= _STATUS.size and _HEADER.unpack_from(data)[0] == STATUS:
                seq, status = struct.unpack_from(">IB", data, 8)
                rec = self.status_seqs.setdefault(seq, [0, 0, 0])
                rec[0] += 1
                rec[1] += status & 1
                if not again:   # what the network delivers again, the controller reported before
                    f = _decode_reply(data)
                    self.reported = (f["pose"], f["joints"])
                    if not self.recent_status or self.recent_status[-1] != data:
                        self.recent_status.append(data)
            elif len(data) >= 8 and _HEADER.unpack_from(data)[0] == VERSION_REPLY:
                self.announced.add(_HEADER.unpack_from(data)[1])
            return
        self.counts["send_error"] += 1

    def _emit(self, target: str, kwargs: dict[str, Any], peer: tuple[Any, ...],
              fault: dict[str, Any] | None) -> None:
        if fault is not None:
            if fault["drop"]:
                self.counts["dropped"] += 1
                return
            kwargs.update(fault["fields"])
        data = _reshape(_BUILDERS[target](**kwargs), fault)
        copies = 1 if fault is None else fault["copies"]
        delay = 0.0 if fault is None else fault["delay_s"]
        for _ in range(copies):
            if delay > 0:
                heapq.heappush(self.scheduled, (time.monotonic() + delay, next(self.order), data, peer, target))
            else:
                self._send(data, peer)

    def _reply(self, target: str, kwargs: dict[str, Any], peer: tuple[Any, ...]) -> None:
        """A reply or periodic packet: suppressed while silent, else shaped by the next queued fault."""
        if self.silent:
            self.counts["suppressed"] += 1
            return
        q = self.faults[target]
        self._emit(target, kwargs, peer, q.popleft() if q else None)

    def _status_kwargs(self) -> dict[str, Any]:
        s = self.state
        byte = s["status"]
        if byte is None:
            byte = status_byte(s["ready"], s["received"], s["sysrdy"], s["in_motion"], s["packet_rate"])
        seq = self.next_seq
        self.next_seq = (self.next_seq + 1) & 0xFFFFFFFF
        self.trail.append((s["pose"], s["joints"]))
        pose, joints = self.trail[0]
        return {"seq": seq, "status": byte, "read_io_type": s["read_io_type"], "read_io_index": s["read_io_index"],
                "read_io_mask": s["read_io_mask"], "read_io_value": s["read_io_value"],
                "time_stamp": self._ms(), "pose": pose, "joints": joints,
                "motor_current": s["motor_current"], "version": self.version}

    def _emit_status(self, peer: tuple[Any, ...], fault: dict[str, Any] | None) -> None:
        self._emit("status", self._status_kwargs(), peer, fault)

    def _ms(self) -> int:
        return int((time.monotonic() - self.t0) * 1000.0) & 0xFFFFFFFF

    # -- receiving ----------------------------------------------------------------------------

    def _on_readable(self) -> None:
        for _ in range(4096):
            try:
                data, peer = self.sock.recvfrom(_MAX_DATAGRAM + 1)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                self.counts["receive_error"] += 1
                return
            now = time.monotonic()
            self.received.append((now, peer[:2], data))
            if not self.peer_from_start:
                self.peer = peer
            if self.strict:
                for problem in self._problems(data):
                    self.errors.append(f"datagram {len(self.received) - 1} ({len(data)} bytes): {problem}")
            self._act(data, peer)

    def _act(self, data: bytes, peer: tuple[Any, ...]) -> None:
        if len(data) < 8:
            return
        t = _HEADER.unpack_from(data)[0]
        if REQUEST_SIZES.get(t) != len(data):
            return  # a controller does not act on a malformed packet
        self.counts[REQUEST_KINDS[t]] += 1
        if t == START:
            self.streaming = True
            self.last_command = None
            self.status_seqs.clear()   # a new stream numbers its status packets anew
            self.peer, self.peer_from_start = peer, True
            if self.period is not None:
                self.next_due = time.monotonic() + self.period
        elif t == STOP:
            self.streaming = False
        elif t == VERSION_REQUEST:
            if self.answer_version:
                self._reply("version_reply", {"version": self.version}, peer)
        elif t == THRESHOLD_REQUEST:
            _t, _v, axis, kind = _THRESHOLD_REQUEST.unpack(data)
            if 1 <= axis <= self.axes and kind <= 2:
                no, mx = self.tables.get((axis, kind)) or default_threshold_table(axis, kind)
                self._reply("threshold_reply", {"axis": axis, "kind": kind, "vmax": self.vmax, "no_payload": no,
                                                "max_payload": mx, "version": self.version}, peer)
            else:
                self.counts["unanswered"] += 1
        elif t == POSITION_REQUEST:
            self._reply("position_response", {"timestamp": self._ms(), "position": self.state["pose"],
                                              "joints": self.state["joints"], "version": self.version}, peer)
        else:  # a motion command
            f = _decode_request(data)
            rec = self.status_seqs.get(f["seq"])
            answered_before = rec is not None and rec[2] > 0
            if rec is not None:
                rec[2] += 1
            if not self.streaming or answered_before:
                return  # one command per seq, and none once stopped
            if self.step_bound is not None:
                self._check_step(f["joint_format"], f["values"])
            self.last_command = (f["joint_format"], f["values"])
            if self.follow_commands:
                self.state = dict(self.state, **{"joints" if f["joint_format"] == 1 else "pose": _f32(f["values"])})

    def _check_step(self, style: int, values: tuple[float, ...]) -> None:
        """Records an error for a motion command further than step_bound, in any of its nine values,
        from the command before it, or (the first since the start packet) from the reported position."""
        n = len(self.received) - 1
        if self.last_command is not None:
            before_style, before = self.last_command
            what = "the command before"
        elif self.reported is not None:
            before_style, before = style, self.reported[1 if style == 1 else 0]
            what = "the reported position"
        else:
            return
        if before_style != style:
            self.errors.append(f"datagram {n}: motion command switches from {_STYLES[before_style]} to "
                               f"{_STYLES[style]} data")
            return
        step = max(abs(a - b) for a, b in zip(values, before))
        if step > self.step_bound:
            self.errors.append(f"datagram {n}: motion command steps {step:.6g} from {what}, "
                               f"above the bound {self.step_bound:g}")

    def _problems(self, data: bytes) -> list[str]:
        """What in a client datagram no correct client sends."""
        n = len(data)
        if n < 8:
            return ["shorter than the 8-byte header"]
        t, v = _HEADER.unpack_from(data)
        if t not in REQUEST_SIZES:
            return [f"unknown packet type {t}"]
        name = REQUEST_KINDS[t]
        if n != REQUEST_SIZES[t]:
            return [f"{name} (type {t}) of {n} bytes, expected {REQUEST_SIZES[t]}"]
        p: list[str] = []
        if t in (START, VERSION_REQUEST):
            if v != 3:
                p.append(f"{name} carries version {v}, expected 3")
        elif v != 0 and v not in self.announced:
            p.append(f"{name} carries version {v}, which no version reply announced")
        if t == THRESHOLD_REQUEST:
            f = _decode_request(data)
            if f["axis"] < 1:
                p.append("threshold_request for axis 0")
            if f["kind"] > 2:
                p.append(f"threshold_request of kind {f['kind']}")
        elif t in (MOTION_SINGLE, MOTION_DOUBLE):
            f = _decode_request(data)
            if f["last_command"] > 1:
                p.append(f"last_command byte {f['last_command']}")
            if f["joint_format"] > 1:
                p.append(f"joint_format byte {f['joint_format']}")
            if t == MOTION_SINGLE:
                if f["reserved"] != (0xFFFF,):
                    p.append(f"single-precision motion command has 0x{f['reserved'][0]:04x} at offset 26")
                if f["joint_format"] == 1 and v >= 2:
                    p.append(f"joint data in single precision at version {v}")
            else:
                if v < 2:
                    p.append(f"double-precision motion command at version {v}")
                if f["joint_format"] != 1:
                    p.append(f"double-precision motion command with joint_format {f['joint_format']}")
                if f["reserved"] != (0xFFFF, 0x3333, 0x3333):
                    p.append("double-precision motion command reserved words "
                             + " ".join(f"{r:04x}" for r in f["reserved"]))
            rec = self.status_seqs.get(f["seq"])
            if rec is None:
                p.append(f"motion command seq {f['seq']} answers no status packet")
            elif rec[1] == 0:
                p.append(f"motion command answers status seq {f['seq']}, whose ready bit was clear")
            elif rec[2] > 0:
                p.append(f"another motion command answers status seq {f['seq']}")
        return p

    # -- control link -------------------------------------------------------------------------

    def _on_control(self, buf: bytearray) -> bool:
        """Serves every whole request in the buffer; False when the link has closed."""
        try:
            chunk = self.ctl.recv(1 << 16)
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return False
        if not chunk:
            return False
        buf += chunk
        while len(buf) >= _FRAME.size:
            (n,) = _FRAME.unpack_from(buf)
            if len(buf) < _FRAME.size + n:
                break
            name, args, kwargs = pickle.loads(bytes(buf[_FRAME.size:_FRAME.size + n]))
            del buf[:_FRAME.size + n]
            try:
                result = ("ok", getattr(self, "rpc_" + name)(*args, **kwargs))
            except Exception as exc:  # handed back to the test process
                result = ("err", type(exc).__name__, str(exc))
            self.ctl.setblocking(True)
            try:
                _send_frame(self.ctl, result)
            except OSError:
                return False
            finally:
                self.ctl.setblocking(False)
        return True

    # -- loop ---------------------------------------------------------------------------------

    def run(self) -> None:
        sel = selectors.DefaultSelector()
        sel.register(self.ctl, selectors.EVENT_READ, "ctl")
        sel.register(self.sock, selectors.EVENT_READ, "udp")
        self.ctl.setblocking(False)
        buf = bytearray()
        try:
            while not self.stopping:
                now = time.monotonic()
                timeout = 0.5
                if self.streaming and self.period is not None and not self.silent:
                    timeout = min(timeout, max(0.0, self.next_due - now))
                if self.scheduled:
                    timeout = min(timeout, max(0.0, self.scheduled[0][0] - now))
                for key, _mask in sel.select(timeout):
                    if key.data == "ctl":
                        if not self._on_control(buf):
                            return  # the test process is gone
                    else:
                        self._on_readable()
                self._tick()
        finally:
            sel.close()
            self.sock.close()
            self.ctl.close()

    def _tick(self) -> None:
        now = time.monotonic()
        while self.scheduled and self.scheduled[0][0] <= now:
            _due, _order, data, peer, _target = heapq.heappop(self.scheduled)
            self._send(data, peer)
        if self.streaming and self.period is not None and self.peer is not None and now >= self.next_due:
            if not self.silent:
                q = self.faults["status"]
                self._emit_status(self.peer, q.popleft() if q else None)
            self.next_due += self.period
            if self.next_due <= now:
                self.next_due = now + self.period  # a late tick is not made up with a burst


def _wait_writable(sock: socket.socket, timeout: float) -> None:
    with selectors.DefaultSelector() as sel:
        sel.register(sock, selectors.EVENT_WRITE)
        sel.select(timeout)


def _child_main(fd: int) -> None:
    """Entry of the fake's process: binds, reports the address, then serves until told to stop."""
    # Ctrl-C belongs to the test process, which closes the link; the fake ends on that.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    ctl = socket.socket(fileno=fd)
    ctl.setblocking(True)
    host, port, first, config = _recv_frame(ctl, time.monotonic() + 30.0)
    try:
        if host is None:
            sock, index = bind_in_pool(_bind_udp, port, first)
        else:
            sock, index = _bind_udp(host, port), first
        controller = _Controller(ctl, sock, config)
    except Exception as exc:
        _send_frame(ctl, ("err", type(exc).__name__, str(exc)))
        return
    _send_frame(ctl, ("ok", (sock.getsockname()[:2], index, os.getpid())))
    controller.run()


# ---------------------------------------------------------------------------------------------
# The test-side handle.

_TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_CHILD_CODE = ("import sys; sys.path.insert(0, {!r}); from fakes.stmo import _child_main; "
               "_child_main(int(sys.argv[1]))").format(_TESTS_DIR)
_alloc_lock = threading.Lock()


def _reap(proc: subprocess.Popen, ctl: socket.socket) -> None:
    try:
        ctl.close()
    except OSError:
        pass
    try:
        proc.wait(2.0)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(2.0)


class FakeStreamMotionController:
    """A loopback Stream Motion controller served by a child process.

    FakeStreamMotionController() starts the process, which binds UDP port 60015 on the next free
    address of this process's loopback region (fakes.loopback; pass `host` to choose one) and serves
    at once. The test process talks to it over a private control link; every call waits at most
    `rpc_timeout` seconds. Use it as a context manager, or call close(); a forgotten fake is reaped
    when it is garbage collected, and the process also ends when the test process goes away.

    The controller model: a start packet makes it stream status packets to the sender every
    `period_ms` (None: only on send_status); a stop packet ends the stream. Replies go to the
    sender of each request. A version request is
    answered with a version reply carrying `version` (unless answer_version is off), a
    threshold-table request for axis 1..`axes` and kind 0..2 with that table (set_threshold_table,
    else default_threshold_table) and `vmax`, a command-position request with the current pose and
    joints. With follow_commands, a motion command's nine values become the commanded joints (joint
    format) or pose, in single precision; a status packet reports the position commanded
    `lag_cycles` status packets before it (0: the current one), as a servo delay would, while
    command-position responses carry the commanded one; set_state(joints=..., pose=...) puts the
    robot there at once. Like a controller, the fake takes one motion command per status sequence
    number, and only while it streams: a second command for a number already answered since the
    last start packet (however many status datagrams carried it), or one that arrives after a stop,
    is recorded but not acted on, so a robot moved with set_state between a stop and the next start
    stays there. Malformed datagrams are recorded but not acted on. Status packets start out with
    the ready and sysrdy bits set (set_state changes them); their seq numbers count up from
    `next_seq`, one per status packet built, and their time stamps are milliseconds since the
    process started. inject("status", copies=2) or send_status(copies=2) sends a status packet
    twice, as a network may duplicate a datagram; resend_status(back, ...) sends earlier status
    datagrams again after newer ones, as a network may delay or reorder them.

    Strict mode records a protocol error for whatever no correct client sends: an unknown type or
    wrong size, a start or version request not at version 3, another packet at a version no version
    reply announced, a double-precision command below version 2 or joint data in single precision
    from version 2 on, wrong fixed words, a motion command whose seq was never sent in a status
    packet (since the last start packet, which begins a new numbering), answers a status whose ready
    bit was clear, or answers a seq that a command answered already.

    With `step_bound` set (whatever `strict` says), a motion command that it acts on is a protocol
    error when one of its nine values lies further than the bound from the motion command it acted on
    before, or, for the first since the start packet, from the position the last status packet
    reported; so is a switch of data style between consecutive commands. `commands` lists every
    motion command received.
    """

    def __init__(self, host: str | None = None, port: int = STMO_PORT, *, version: int = 3,
                 period_ms: float | None = 8.0, vmax: int = 2000, axes: int = 9, next_seq: int = 1,
                 follow_commands: bool = True, answer_version: bool = True, strict: bool = True,
                 lag_cycles: int = 0, step_bound: float | None = None,
                 rpc_timeout: float = 5.0, start_timeout: float = 120.0):
        self.rpc_timeout = rpc_timeout
        self._lock = threading.RLock()
        self._rx: list[Datagram] = []
        self._tx: list[Datagram] = []
        self._errors: list[str] = []
        parent, child = socket.socketpair()
        # The child holds the region's lock (and the turn at ::1) for as long as it binds there.
        turn = -1
        try:
            turn = -1 if host is None else ipv6_turn(host, port)
            held = (region_fd(),) if turn < 0 else (region_fd(), turn)
            self._proc = subprocess.Popen([sys.executable, "-S", "-c", _CHILD_CODE, str(child.fileno())],
                                          pass_fds=(child.fileno(), *held), stdin=subprocess.DEVNULL, close_fds=True)
        except BaseException:
            parent.close()
            raise
        finally:
            child.close()
            if turn >= 0:
                os.close(turn)
        self._ctl = parent
        self._finalizer = weakref.finalize(self, _reap, self._proc, parent)
        self._config = config = {
            "version": version, "period_ms": period_ms, "vmax": vmax, "axes": axes, "next_seq": next_seq,
            "follow_commands": follow_commands, "answer_version": answer_version, "strict": strict,
            "lag_cycles": lag_cycles, "step_bound": step_bound}
        with _alloc_lock:
            try:
                _send_frame(parent, (host, port, next_pool_index(), config))
                (addr, index, pid) = self._result(_recv_frame(parent, time.monotonic() + start_timeout))
            except BaseException:
                self._finalizer()
                raise
            if host is None:
                note_pool_index(index)
        self.host: str = addr[0]
        self.port: int = addr[1]
        self.pid: int = pid

    # -- life cycle ---------------------------------------------------------------------------

    def __enter__(self) -> "FakeStreamMotionController":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"FakeStreamMotionController({self.host}:{self.port}, pid {self.pid})"

    def close(self, timeout: float = 2.0) -> None:
        """Stops the process and waits for it (killing it after `timeout`). Idempotent."""
        with self._lock:
            if not self._finalizer.alive:
                return
            try:
                self._call("close", _timeout=timeout)
            except (OSError, EOFError, TimeoutError, RuntimeError):
                pass
            self._finalizer()

    def reset(self) -> None:
        """Back to the state just after construction (settings, model, faults, logs; no client
        known, not streaming), without a new process. Datagrams already queued are discarded."""
        with self._lock:
            self._call("reset", self._config)
            self._rx.clear()
            self._tx.clear()
            self._errors.clear()

    @property
    def alive(self) -> bool:
        """The process is running."""
        return self._proc.poll() is None

    @property
    def address(self) -> str:
        """The IP text to hand to StreamMotionDriver(addr); the driver sends to it at port 60015."""
        return self.host

    @property
    def endpoint(self) -> tuple[str, int]:
        return (self.host, self.port)

    @property
    def driver_reachable(self) -> bool:
        """False when the fake had to fall back to a port other than 60015."""
        return self.port == STMO_PORT

    # -- control link -------------------------------------------------------------------------

    @staticmethod
    def _result(reply: Any) -> Any:
        if reply[0] == "ok":
            return reply[1]
        kind = getattr(builtins, reply[1], None)
        if not (isinstance(kind, type) and issubclass(kind, Exception)):
            kind = RuntimeError
        raise kind(reply[2])

    def _call(self, name: str, *args: Any, _timeout: float | None = None, **kwargs: Any) -> Any:
        with self._lock:
            if not self._finalizer.alive:
                raise RuntimeError(f"{self!r} is closed")
            try:
                _send_frame(self._ctl, (name, args, kwargs))
                reply = _recv_frame(self._ctl, time.monotonic() + (_timeout or self.rpc_timeout))
            except (EOFError, BrokenPipeError, ConnectionResetError):
                raise RuntimeError(f"{self!r}: the process ended (exit code {self._proc.poll()})") from None
            return self._result(reply)

    # -- controller settings ------------------------------------------------------------------

    def configure(self, **options: Any) -> None:
        """Changes any of version, period_ms, vmax, axes, next_seq, follow_commands,
        answer_version, strict, lag_cycles (which also forgets the positions commanded so far),
        step_bound."""
        self._call("configure", **options)

    def set_state(self, **fields: Any) -> None:
        """What later status packets report: ready, received, sysrdy, in_motion (bits 0-3),
        packet_rate (bits 4-7), status (a whole status byte that overrides the bits; None to go back
        to them), read_io_type, read_io_index, read_io_mask, read_io_value, pose, joints,
        motor_current (up to nine values each, padded with zeros). pose and joints are also what
        command-position responses carry."""
        self._call("set_state", **fields)

    def set_bits(self, ready: bool | None = None, received: bool | None = None) -> None:
        """Sets the ready-for-commands and command-received bits of later status packets."""
        self.set_state(**{k: v for k, v in (("ready", ready), ("received", received)) if v is not None})

    def set_threshold_table(self, axis: int, kind: int, no_payload: Sequence[float],
                            max_payload: Sequence[float]) -> None:
        self._call("set_threshold_table", axis, kind, list(no_payload), list(max_payload))

    def info(self) -> dict[str, Any]:
        """A snapshot: streaming, peer, next_seq, silent, period_ms, version, starts, stops,
        dropped (replies a fault dropped), suppressed (lost to silence), unanswered (threshold
        requests out of range), send_errors, receive_errors, pending_faults, state (the commanded
        position among it), reported (the (pose, joints) the last status packet carried), lag_cycles,
        step_bound, pid."""
        return self._call("info")

    # -- fault injection ----------------------------------------------------------------------

    def inject(self, target: str, k: int = 1, *, drop: bool = False, length: int | None = None,
               type_code: int | None = None, fields: dict[str, Any] | None = None, copies: int = 1,
               delay_ms: float = 0.0) -> None:
        """Shapes the next k packets of one target ("status" for periodic status packets,
        "version_reply", "threshold_reply", "position_response"): drop loses them; fields overrides
        packet fields (e.g. {"axis": 12}, {"seq": 7}, {"version": 1}); type_code rewrites the type
        word; length cuts the datagram short or pads it with zeros; copies sends it that many times;
        delay_ms sends it later."""
        self._call("inject", target, k, drop=drop, length=length, type_code=type_code, fields=fields,
                   copies=copies, delay_ms=delay_ms)

    def drop(self, target: str, k: int = 1) -> None:
        self.inject(target, k, drop=True)

    def clear_faults(self) -> None:
        """Forgets queued faults and ends silence."""
        self._call("clear_faults")

    def set_silent(self, on: bool = True) -> None:
        """While silent the fake sends nothing on its own (no status packets, no replies) but
        records everything; send_status and send_raw still send."""
        self._call("set_silent", on)

    def send_status(self, count: int = 1, *, length: int | None = None, type_code: int | None = None,
                    fields: dict[str, Any] | None = None, copies: int = 1, delay_ms: float = 0.0) -> None:
        """Sends `count` status packets at once to the client (a burst), with consecutive seqs
        and the current state, each shaped as inject describes."""
        self._call("send_status", count, length=length, type_code=type_code, fields=fields, copies=copies,
                   delay_ms=delay_ms)

    def resend_status(self, *backs: int) -> None:
        """Sends status datagrams sent before once more, in the order given, as a network that delays
        or reorders datagrams delivers them after newer ones: 0 is the newest status datagram sent,
        1 the one before it, and so on, among the newest 1024 (a datagram sent twice counts once)."""
        self._call("resend_status", list(backs))

    def send_raw(self, data: bytes, count: int = 1) -> None:
        """Sends these bytes as a datagram, `count` times, to the client: the sender of the last
        start packet, or before any start the sender of the last datagram."""
        self._call("send_raw", bytes(data), count)

    # -- observation --------------------------------------------------------------------------

    def _sync(self) -> None:
        with self._lock:
            rx, tx, errs = self._call("log", len(self._rx), len(self._tx), len(self._errors))
            self._rx.extend(Datagram(t, p, d, "in") for t, p, d in rx)
            self._tx.extend(Datagram(t, p, d, "out") for t, p, d in tx)
            self._errors.extend(errs)

    @property
    def received(self) -> list[Datagram]:
        """Every datagram received, in arrival order."""
        self._sync()
        return list(self._rx)

    @property
    def sent(self) -> list[Datagram]:
        """Every datagram sent, in order."""
        self._sync()
        return list(self._tx)

    def received_of(self, kind: str) -> list[Datagram]:
        return [d for d in self.received if d.kind == kind]

    @property
    def commands(self) -> list[Datagram]:
        """Every motion command received (set-points and holds alike), in arrival order: each with its
        type_code, joint_format (the data style), values and last_command."""
        return self.received_of("motion")

    def sent_of(self, kind: str) -> list[Datagram]:
        return [d for d in self.sent if d.kind == kind]

    @property
    def protocol_errors(self) -> list[str]:
        self._sync()
        return list(self._errors)

    def assert_no_protocol_errors(self) -> None:
        errors = self.protocol_errors
        if errors:
            raise AssertionError("Stream Motion protocol errors:\n  " + "\n  ".join(errors))

    def clear_log(self) -> None:
        """Forgets the recorded datagrams and protocol errors."""
        with self._lock:
            self._call("clear_log")
            self._rx.clear()
            self._tx.clear()
            self._errors.clear()

    def wait_until(self, predicate: Callable[[], bool], timeout: float = HANG_GUARD, poll_s: float = 0.002) -> bool:
        """Re-checks predicate() (which may read received, sent, info() ...) until it holds or
        `timeout` seconds have passed."""
        return wait_until(predicate, timeout, poll_s)

    def wait_for(self, kind: str, count: int = 1, timeout: float = HANG_GUARD, direction: str = "in") -> bool:
        """Waits until `count` datagrams of this kind were received ("in") or sent ("out")."""
        log = (lambda: self.received) if direction == "in" else (lambda: self.sent)
        return self.wait_until(lambda: sum(d.kind == kind for d in log()) >= count, timeout)
