"""The fake HSPO sender on its own: datagram layouts, faults, clock handling and its paced stream."""
import ipaddress
import socket
import struct
import time

import pytest

from fakes.hspo import (SIZES, TYPE_JOINTS, TYPE_TCP, TYPE_VARIABLES, FakeHspoSender, joint_datagram,
                        tcp_datagram, variables_datagram)
from fakes.loopback import next_host


@pytest.fixture
def sink():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((next_host(), 0))   # where no other process sends
    s.settimeout(2.0)
    yield s
    s.close()


@pytest.mark.parametrize("data, packet_type", [
    (tcp_datagram(5, version=2, index=3, motion_group=4, pose=(1, 2, 3, 4, 5, 6), status=7, io=8), TYPE_TCP),
    (joint_datagram(5, version=2, index=3, motion_group=4, joints=range(9), status=7, io=8), TYPE_JOINTS),
    (variables_datagram(5, version=2, index=3, data=range(10)), TYPE_VARIABLES),
])
def test_layouts_are_big_endian_with_the_type_at_byte_12(data, packet_type):
    assert len(data) == SIZES[packet_type]
    assert struct.unpack_from(">IIIH", data) == (2, 3, 5, packet_type)
    if packet_type == TYPE_TCP:
        assert struct.unpack_from(">H6fII", data, 14) == (4, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7, 8)
    elif packet_type == TYPE_JOINTS:
        assert struct.unpack_from(">H9fII", data, 14) == (4, *map(float, range(9)), 7, 8)
    else:
        assert struct.unpack_from(">10f", data, 14) == tuple(map(float, range(10)))


def test_sender_uses_its_own_loopback_address_and_moves_its_clock(sink):
    with FakeHspoSender(sink.getsockname(), clock=4294967000, clock_step=500) as f:
        assert ipaddress.ip_address(f.address).is_loopback and f.address != "127.0.0.1"
        clocks = []
        for _ in range(3):
            f.send(TYPE_VARIABLES)
            data, (host, _) = sink.recvfrom(4096)
            assert host == f.address
            clocks.append(struct.unpack_from(">I", data, 8)[0])
        assert clocks == [4294967000, 204, 704]   # wraps at 2^32


@pytest.mark.parametrize("fault, length", [
    (lambda f: f.send_short(TYPE_TCP, 1), 47),
    (lambda f: f.send_short(TYPE_JOINTS, 59), 1),
    (lambda f: f.send_long(TYPE_VARIABLES, 3000), 3000),
    (lambda f: f.send_wrong_type(2), 60),
])
def test_faults(sink, fault, length):
    with FakeHspoSender(sink.getsockname()) as f:
        fault(f)
        data, _ = sink.recvfrom(4096)
        assert len(data) == length


def test_jump_and_wrap(sink):
    with FakeHspoSender(sink.getsockname()) as f:
        f.jump_clock(10)
        f.send(TYPE_TCP)
        f.wrap_soon(16)
        f.send(TYPE_TCP)
        f.send(TYPE_TCP)
        got = [struct.unpack_from(">I", sink.recvfrom(4096)[0], 8)[0] for _ in range(3)]
        assert got == [10, 4294967280, 984]


def test_stream_sends_the_types_in_turn_at_its_rate(sink):
    with FakeHspoSender(sink.getsockname()) as f:
        t0 = time.monotonic()
        f.start_stream([TYPE_TCP, TYPE_JOINTS, TYPE_VARIABLES], rate_hz=500, count=60)
        f.wait_stream()
        elapsed = time.monotonic() - t0
        types = [struct.unpack_from(">H", sink.recvfrom(4096)[0], 12)[0] for _ in range(60)]
    assert types == [TYPE_TCP, TYPE_JOINTS, TYPE_VARIABLES] * 20
    assert elapsed >= 59 / 500
