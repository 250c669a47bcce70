"""A fake HSPO controller on loopback: pushes TCP position, joint and variables datagrams at a set rate, with faults."""

from __future__ import annotations

import itertools
import socket
import struct
import threading
import time
from typing import Sequence

from .loopback import next_host

__all__ = [
    "TYPE_TCP",
    "TYPE_JOINTS",
    "TYPE_VARIABLES",
    "SIZES",
    "free_udp_port",
    "broker_endpoint",
    "tcp_datagram",
    "joint_datagram",
    "variables_datagram",
    "FakeHspoSender",
]

# Every field is big-endian, nothing is padded; a datagram carries one packet.
TYPE_TCP, TYPE_JOINTS, TYPE_VARIABLES = 1, 4, 16
_HEADER = struct.Struct(">IIIH")  # version, index, clock, packet type
_TCP = struct.Struct(">IIIHH6fII")  # + motion group, x y z yaw pitch roll, status, io
_JOINTS = struct.Struct(">IIIHH9fII")  # + motion group, J1..J9 (radians, J3 relative to J2), status, io
_VARIABLES = struct.Struct(">IIIH10f")  # + ten values
SIZES = {TYPE_TCP: _TCP.size, TYPE_JOINTS: _JOINTS.size, TYPE_VARIABLES: _VARIABLES.size}
assert SIZES == {TYPE_TCP: 48, TYPE_JOINTS: 60, TYPE_VARIABLES: 54}

_U32 = 1 << 32


def free_udp_port(host: str = "127.0.0.1") -> int:
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def broker_endpoint() -> tuple[str, int]:
    """Where a test's broker listens: an address of this process's loopback region, which no other
    process sends to, and a port free there."""
    host = next_host()
    return host, free_udp_port(host)


def tcp_datagram(clock: int, *, version: int = 1, index: int = 0, motion_group: int = 1,
                 pose: Sequence[float] = (0.0,) * 6, status: int = 0, io: int = 0) -> bytes:
    return _TCP.pack(version, index, clock % _U32, TYPE_TCP, motion_group, *pose, status, io)


def joint_datagram(clock: int, *, version: int = 1, index: int = 0, motion_group: int = 1,
                   joints: Sequence[float] = (0.0,) * 9, status: int = 0, io: int = 0) -> bytes:
    return _JOINTS.pack(version, index, clock % _U32, TYPE_JOINTS, motion_group, *joints, status, io)


def variables_datagram(clock: int, *, version: int = 1, index: int = 0,
                       data: Sequence[float] = (0.0,) * 10) -> bytes:
    return _VARIABLES.pack(version, index, clock % _U32, TYPE_VARIABLES, *data)


_BUILDERS = {TYPE_TCP: tcp_datagram, TYPE_JOINTS: joint_datagram, TYPE_VARIABLES: variables_datagram}


class FakeHspoSender:
    """A controller on an address of its own (of this process's loopback region, or one given) pushing
    HSPO datagrams to `target`.

    The controller clock starts at `clock` and moves by `clock_step` microseconds per datagram
    (mod 2^32). Faults: short and long datagrams, foreign packet types, clock jumps and wraps.
    """

    def __init__(self, target: tuple[str, int], host: str | None = None, *, clock: int = 1000,
                 clock_step: int = 1000, version: int = 1, index: int = 0):
        if host is None:
            host = next_host()
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.address = host
        self.target = target
        self.clock = clock % _U32
        self.clock_step = clock_step
        self.version, self.index = version, index
        self.sent = 0
        self._stream: threading.Thread | None = None
        self._stop = threading.Event()

    def close(self) -> None:
        self.stop_stream()
        self.sock.close()

    def __enter__(self) -> "FakeHspoSender":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # ---- single datagrams ----

    def datagram(self, packet_type: int, **fields) -> bytes:
        """The next packet of a type with the current clock; the clock then moves on."""
        fields.setdefault("version", self.version)
        fields.setdefault("index", self.index)
        data = _BUILDERS[packet_type](self.clock, **fields)
        self.index = (self.index + 1) % _U32
        self.clock = (self.clock + self.clock_step) % _U32
        return data

    def send_raw(self, data: bytes) -> None:
        self.sock.sendto(data, self.target)
        self.sent += 1

    def send(self, packet_type: int, **fields) -> bytes:
        data = self.datagram(packet_type, **fields)
        self.send_raw(data)
        return data

    # ---- faults ----

    def send_short(self, packet_type: int, missing: int = 1) -> None:
        """A datagram `missing` bytes shorter than its type needs."""
        self.send_raw(self.datagram(packet_type)[:SIZES[packet_type] - missing])

    def send_long(self, packet_type: int, total: int) -> bytes:
        """A packet padded with 0xEE bytes to `total` bytes."""
        data = self.datagram(packet_type)
        self.send_raw(data + b"\xee" * (total - len(data)))
        return data

    def send_wrong_type(self, packet_type: int, length: int = 60) -> None:
        """A well-sized datagram whose type field holds a value that is no packet type."""
        self.send_raw(_HEADER.pack(self.version, self.index, self.clock, packet_type).ljust(length, b"\0"))

    def jump_clock(self, to: int) -> None:
        """The next datagram carries clock `to` (a controller restart, a jump, or a step back)."""
        self.clock = to % _U32

    def wrap_soon(self, before: int) -> None:
        """The clock stands `before` microseconds ahead of its 32-bit wrap."""
        self.clock = (_U32 - before) % _U32

    # ---- a stream at a set rate ----

    def start_stream(self, types: Sequence[int], rate_hz: float, count: int | None = None) -> None:
        """Sends the types in turn at `rate_hz` datagrams per second, `count` in all (None: until stopped)."""
        self.stop_stream()
        self._stop.clear()
        period = 1.0 / rate_hz

        def run():
            start = time.monotonic()
            for n in itertools.count():
                if self._stop.is_set() or (count is not None and n >= count):
                    return
                due = start + n * period
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                self.send(types[n % len(types)])

        self._stream = threading.Thread(target=run, name="fake-hspo-stream", daemon=True)
        self._stream.start()

    def wait_stream(self, timeout: float = 10.0) -> None:
        if self._stream is not None:
            self._stream.join(timeout)

    def stop_stream(self) -> None:
        self._stop.set()
        if self._stream is not None:
            self._stream.join(5.0)
            self._stream = None
