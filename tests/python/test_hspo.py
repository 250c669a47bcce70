"""HSPO end to end on loopback: broker lifecycle, fan-out, buffers, clock, connection state and the packet classes."""
import math
import os
import signal
import socket
import struct
import threading
import time

import pytest

from _corvane_core import JointFormat, JointTemplate, hspo
from fakes.hspo import (SIZES, TYPE_JOINTS, TYPE_TCP, TYPE_VARIABLES, FakeHspoSender, broker_endpoint,
                        free_udp_port, joint_datagram, tcp_datagram, variables_datagram)
from helpers import PythonChild, wait_until

NOT_INITIALIZED = "HSPO server not initialized. Please initialize the server before creating a driver."
PROBE_HOST = "127.0.0.254"


def taken_in(target):
    """Returns once the broker has taken in every receiver made so far and handled every datagram sent
    before: it takes queued receivers and datagrams in order, so a probe receiver made after them
    getting a packet sent after them shows it."""
    probe = hspo.HspoReceiver(PROBE_HOST, 1)
    with FakeHspoSender(target, PROBE_HOST) as s:
        for _ in range(500):
            s.send(TYPE_VARIABLES)
            if probe.wait_for_var_packet(0.01) is not None:
                return
    raise AssertionError("the broker took no receiver in")


def receiver_for(sender, size=128):
    r = hspo.HspoReceiver(sender.address, size)
    taken_in(sender.target)
    return r


# ---- the broker's lifecycle ----

@pytest.mark.parametrize("text", ["localhost:5000", "127.0.0.1", "[::1]", "127.0.0.1:65536", "", "01.2.3.4:5",
                                  "[::1%x]:5", "::1:5000", "127.0.0.1:5000 ", "1.2.3:5"])
def test_malformed_listen_on_is_refused_with_or_without_a_broker(text):
    with pytest.raises(ValueError) as info:
        hspo.initialize_broker(text)
    assert str(info.value) == "Invalid SocketAddr format for listen_on"
    hspo.initialize_broker("%s:%d" % broker_endpoint())
    try:
        with pytest.raises(ValueError, match="^Invalid SocketAddr format for listen_on$"):
            hspo.initialize_broker(text)
    finally:
        hspo.destroy_broker()


def test_argument_types_are_checked():
    with pytest.raises(TypeError, match="^argument 'listen_on': "):
        hspo.initialize_broker(5000)
    with pytest.raises(TypeError, match="^argument 'thread_config': "):
        hspo.initialize_broker("127.0.0.1:5000", thread_config=3)


def test_receiver_needs_a_broker():
    with pytest.raises(RuntimeError) as info:
        hspo.HspoReceiver("127.0.0.1")
    assert str(info.value) == NOT_INITIALIZED


def test_second_initialize_is_a_no_op(broker, sender):
    hspo.initialize_broker("0.0.0.0:5000")
    r = receiver_for(sender)
    sender.send(TYPE_TCP)
    assert r.wait_for_tcp_packet(2.0) is not None


def test_bind_failure_raises_and_leaves_no_broker():
    taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    taken.bind(("127.0.0.1", 0))
    try:
        with pytest.raises(OSError) as info:
            hspo.initialize_broker(f"127.0.0.1:{taken.getsockname()[1]}")
        assert str(info.value).startswith("Failed to bind UDP socket: ")
        assert "(os error 98)" in str(info.value)
        with pytest.raises(RuntimeError, match="^HSPO server not initialized"):
            hspo.HspoReceiver("127.0.0.1")
    finally:
        taken.close()
    hspo.initialize_broker("%s:%d" % broker_endpoint())
    hspo.HspoReceiver("127.0.0.1")
    hspo.destroy_broker()


def test_destroy_without_a_broker_does_nothing_and_a_fresh_start_works():
    assert hspo.destroy_broker() is None
    assert hspo.destroy_broker() is None
    assert hspo.initialize_broker("%s:%d" % broker_endpoint(), thread_config=None) is None
    hspo.destroy_broker()


def test_after_destroy_buffered_packets_stay_and_waits_end_at_once(broker, sender):
    r = receiver_for(sender)
    sent = [sender.send(TYPE_JOINTS) for _ in range(3)]
    assert wait_until(lambda: r.clock_micros() == 3000)
    connected, clock = r.is_connected(), r.clock_pair_micros()
    hspo.destroy_broker()
    got = [r.try_recv_joint_packet() for _ in range(3)]
    assert [p.clock for p in got] == [struct.unpack_from(">I", d, 8)[0] for d in sent]
    t0 = time.monotonic()
    assert r.wait_for_joint_packet(10.0) is None
    assert time.monotonic() - t0 < 5.0   # at once, not at its time-out
    assert r.try_recv_joint_packet() is None and r.recv_all_joint_packets() == []
    assert r.clock_pair_micros() == clock and r.is_connected() in (connected, False)
    # A new broker does not revive the receiver.
    hspo.initialize_broker(f"{broker[0]}:{broker[1]}")
    fresh = receiver_for(sender)
    sender.send(TYPE_JOINTS)
    assert fresh.wait_for_joint_packet(2.0) is not None
    assert r.try_recv_joint_packet() is None


# ---- fan-out ----

def test_two_receivers_of_one_address_each_get_every_packet(broker, sender):
    a, b = receiver_for(sender), receiver_for(sender)
    for _ in range(30):
        sender.send(TYPE_VARIABLES)
    for r in (a, b):
        got = [r.wait_for_var_packet(2.0) for _ in range(30)]
        assert [p.clock for p in got] == [1000 * (i + 1) for i in range(30)]
        assert r.clock_micros() == 30000
        assert r.try_recv_tcp_packet() is None and r.try_recv_joint_packet() is None


def test_a_foreign_source_changes_nothing(broker, sender):
    r = receiver_for(sender)
    with FakeHspoSender(broker) as foreign:
        assert foreign.address != sender.address
        for t in (TYPE_TCP, TYPE_JOINTS, TYPE_VARIABLES):
            foreign.send(t)
        taken_in(broker)  # the broker handles datagrams in order: these are done with
    assert not r.is_connected()
    assert r.clock_pair_micros() == (0, 0) and r.clock_ms() == 0.0
    assert r.recv_all_tcp_packets() == [] and r.recv_all_joint_packets() == [] and r.recv_all_var_packets() == []


def test_receiver_accepts_address_objects(broker, sender):
    import ipaddress

    r = hspo.HspoReceiver(ipaddress.ip_address(sender.address))
    taken_in(sender.target)
    sender.send(TYPE_TCP)
    assert r.wait_for_tcp_packet(2.0) is not None


@pytest.mark.parametrize("ip, error", [("not an address", "invalid IP address syntax"),
                                       ("127.0.0.1:80", "invalid IP address syntax")])
def test_bad_ip_of_interest(broker, ip, error):
    with pytest.raises(ValueError) as info:
        hspo.HspoReceiver(ip)
    assert str(info.value) == error


def test_bad_packed_length(broker):
    class Odd:
        packed = b"\x01\x02\x03"

    with pytest.raises(ValueError, match="^invalid packed length$"):
        hspo.HspoReceiver(Odd())


@pytest.mark.parametrize("size, error", [(-1, OverflowError), (2 ** 64, OverflowError), ("3", TypeError)])
def test_bad_packet_buffer_size(broker, size, error):
    with pytest.raises(error):
        hspo.HspoReceiver("127.0.0.1", size)


# ---- lengths ----

@pytest.mark.parametrize("packet_type, length, accepted", [
    (TYPE_TCP, 13, False), (TYPE_TCP, 47, False), (TYPE_TCP, 48, True), (TYPE_TCP, 100, True),
    (TYPE_JOINTS, 59, False), (TYPE_JOINTS, 60, True), (TYPE_JOINTS, 61, True),
    (TYPE_VARIABLES, 53, False), (TYPE_VARIABLES, 54, True), (TYPE_VARIABLES, 55, True),
    (TYPE_TCP, 2048, True), (TYPE_TCP, 2049, False), (TYPE_JOINTS, 9000, False),
])
def test_datagram_lengths(broker, sender, packet_type, length, accepted):
    r = receiver_for(sender)
    sender.jump_clock(7000)
    if length < SIZES[packet_type]:
        sender.send_short(packet_type, SIZES[packet_type] - length)
    else:
        sender.send_long(packet_type, length)
    # A marker packet from the same controller: it is the first packet the clock saw unless the
    # datagram above was accepted.
    marker = TYPE_JOINTS if packet_type == TYPE_TCP else TYPE_TCP
    sender.jump_clock(500)
    sender.send(marker)
    waits = {TYPE_TCP: r.wait_for_tcp_packet, TYPE_JOINTS: r.wait_for_joint_packet}
    assert waits[marker](2.0).clock == 500
    take = {TYPE_TCP: r.recv_all_tcp_packets, TYPE_JOINTS: r.recv_all_joint_packets,
            TYPE_VARIABLES: r.recv_all_var_packets}[packet_type]
    got = take()
    if accepted:
        assert [p.clock for p in got] == [7000]
        # 7000 first, then 500 lies behind it: a small step back adds nothing.
        assert r.clock_micros() == 7000
    else:
        assert got == []
        assert r.clock_micros() == 500


@pytest.mark.parametrize("wrong_type", [0, 2, 3, 5, 17, 0x0100, 0xFFFF])
def test_other_packet_types_are_discarded(broker, sender, wrong_type):
    r = receiver_for(sender)
    sender.send_wrong_type(wrong_type)
    taken_in(sender.target)
    assert not r.is_connected() and r.clock_micros() == 0


# ---- each packet type ----

def test_tcp_packet(broker, sender):
    r = receiver_for(sender)
    sender.send_raw(tcp_datagram(5000, version=3, index=9, motion_group=2, pose=(100.0, -0.5, 1e-7, 0.0, -0.0, 12.25),
                                 status=4294967295, io=17))
    p = r.wait_for_tcp_packet(2.0)
    assert type(p) is hspo.TcpCartesianPositionPacket
    assert (p.version, p.index, p.clock, p.motion_group, p.status, p.io) == (3, 9, 5000, 2, 4294967295, 17)
    assert (p.x, p.y, p.z, p.yaw, p.roll) == (100.0, -0.5, struct.unpack(">f", struct.pack(">f", 1e-7))[0], 0.0, 12.25)
    assert math.copysign(1.0, p.pitch) == -1.0
    assert str(p) == ("TcpCartesianPositionPacket { version: 3, index: 9, clock: 5000, type: 1, motion_group: 2, "
                      "x: 100, y: -0.5, z: 0.0000001, yaw: 0, pitch: -0, roll: 12.25, status: 4294967295, io: 17 }")


def test_joint_packet(broker, sender):
    r = receiver_for(sender)
    sender.send_raw(joint_datagram(6000, version=1, index=2, motion_group=1, joints=(1.0,) * 9, status=5, io=6))
    p = r.wait_for_joint_packet(2.0)
    assert type(p) is hspo.JointAnglesPacket
    assert (p.version, p.index, p.clock, p.motion_group, p.status, p.io) == (1, 2, 6000, 1, 5, 6)
    assert str(p) == ("JointAnglesPacket { version: 1, index: 2, clock: 6000, type: 4, motion_group: 1, joints: "
                      "[1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0], status: 5, io: 6 }")


def test_variables_packet(broker, sender):
    r = receiver_for(sender)
    sender.send_raw(variables_datagram(5000, version=1, index=7, data=(1.5,) + (0.0,) * 8 + (1.5e-5,)))
    p = r.wait_for_var_packet(2.0)
    assert type(p) is hspo.VariablesPacket
    assert (p.version, p.index, p.clock) == (1, 7, 5000)
    assert p.data[0] == 1.5 and len(p.data) == 10
    assert str(p) == ("VariablesPacket { version: 1, index: 7, clock: 5000, type: 16, "
                      "data: [1.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.5e-5] }")
    p.data[0] = 99.0
    assert p.data[0] == 1.5


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


@pytest.mark.parametrize("fmt, template, joints, expected", [
    (JointFormat.AbsRad, JointTemplate.SIX, (0.0,) * 9, [0.0] * 9),
    (JointFormat.AbsDeg, JointTemplate.SIX_LINEAR_TRACK, (0.0,) * 9, [0.0] * 9),
    (JointFormat.ControllerRad, JointTemplate.SIX, (0.1, 0.2, 0.3) + (0.0,) * 6,
     [f32(0.1), f32(0.2), f32(0.3)] + [0.0] * 6),
    (JointFormat.AbsRad, JointTemplate.SIX, (0.1, 0.2, 0.3) + (0.0,) * 6,
     [f32(0.1), f32(0.2), f32(f32(0.3) + f32(0.2))] + [0.0] * 6),
    (JointFormat.ControllerDeg, JointTemplate.SIX_LINEAR_TRACK, (1.0,) * 9,
     [f32(f32(180.0) / f32(math.pi))] * 6 + [1.0, 1.0, 1.0]),
    (JointFormat.ControllerDeg, JointTemplate.FOUR, (1.0,) * 9, [f32(f32(180.0) / f32(math.pi))] * 4 + [1.0] * 5),
])
def test_joints_conversion(broker, sender, fmt, template, joints, expected):
    r = receiver_for(sender)
    sender.send_raw(joint_datagram(1, joints=joints))
    p = r.wait_for_joint_packet(2.0)
    assert p.joints(fmt, template) == expected
    assert p.joints(format=fmt, template=template) == expected


def test_joints_arguments_are_checked(broker, sender):
    r = receiver_for(sender)
    sender.send(TYPE_JOINTS)
    p = r.wait_for_joint_packet(2.0)
    with pytest.raises(TypeError, match="^argument 'format': "):
        p.joints(1, JointTemplate.SIX)
    with pytest.raises(TypeError, match="^argument 'template': "):
        p.joints(JointFormat.AbsRad, [1, 1])


# ---- the clock ----

@pytest.mark.parametrize("clocks, accumulated", [
    ([5000], 5000),
    ([1000, 1500], 1500),
    ([1000, 1000], 1000),
    ([4294967280, 16], 4294967312),
    ([1000, 999], 1000),                     # a step back by one adds nothing
    ([1000, 3000, 2000, 4000], 4000),        # a reordered datagram adds nothing and is not counted twice
    ([4294967000, 4294967290, 100, 200], 4294967496),
    ([5_000_000, 4_000_000, 5_500_000], 5_500_000),        # 1 s back is still a reordered datagram
    ([5_000_000, 3_999_999, 4_000_999], 5_001_000),        # just over 1 s back: counted on from there
])
def test_clock_accumulates(broker, sender, clocks, accumulated):
    r = receiver_for(sender)
    for c in clocks:
        sender.jump_clock(c)
        sender.send(TYPE_VARIABLES)
    got = [r.wait_for_var_packet(2.0) for _ in clocks]
    assert [p.clock for p in got] == clocks
    assert r.clock_micros() == accumulated
    assert r.clock_ms() == accumulated / 1000.0
    hspo_micros, system_micros = r.clock_pair_micros()
    assert hspo_micros == accumulated
    assert abs(system_micros - time.time() * 1e6) < 5e6


@pytest.mark.parametrize("clocks, running", [
    # A restarted controller: its clock starts again near 0, and counting follows it.
    ([1_000_000_000, 1000, 2000, 5000], [1_000_000_000, 1_000_000_000, 1_000_001_000, 1_000_004_000]),
    # A restart from past half the range steps forward through the wrap: more than the time since
    # the packet before bears out, so it adds nothing either.
    ([2_200_000_000, 1000, 2000], [2_200_000_000, 2_200_000_000, 2_200_001_000]),
    ([3_000_004_000, 1000, 2000], [3_000_004_000, 3_000_004_000, 3_000_005_000]),
    ([4_000_000_000, 1000, 2000], [4_000_000_000, 4_000_000_000, 4_000_001_000]),
    # So does any jump forward that the arrivals do not bear out: 1000 s, or past half the range.
    ([1000, 1_000_001_000, 1_000_002_000], [1000, 1000, 2000]),
    ([1000, 1000 + 2 ** 31 + 10, 1000 + 2 ** 31 + 20], [1000, 1000, 1010]),
    # After a restart, a datagram 1000 us late still adds nothing, and the next counts from the newest.
    ([1_000_000_000, 1000, 3000, 2000, 4000],
     [1_000_000_000, 1_000_000_000, 1_000_002_000, 1_000_002_000, 1_000_003_000]),
])
def test_clock_goes_on_after_a_restart(broker, sender, clocks, running):
    r = receiver_for(sender)
    seen = []
    for c in clocks:
        sender.jump_clock(c)
        sender.send(TYPE_TCP)
        assert r.wait_for_tcp_packet(2.0).clock == c   # the clock moves before the packet is buffered
        seen.append(r.clock_micros())
    assert seen == running
    assert r.clock_pair_micros()[0] == running[-1]


@pytest.mark.parametrize("before, after", [(1000, 1_501_000), (4294967000, 1_499_704)])   # the second wraps
def test_a_pause_with_the_clock_running_on_counts_in_full(broker, sender, before, after):
    r = receiver_for(sender)
    sender.jump_clock(before)
    sender.send(TYPE_JOINTS)
    assert r.wait_for_joint_packet(2.0).clock == before
    time.sleep(1.5)
    sender.jump_clock(after)
    sender.send(TYPE_JOINTS)
    assert r.wait_for_joint_packet(2.0).clock == after
    assert r.clock_micros() == before + 1_500_000


# A child process owns the broker, so that the test can stop it (SIGSTOP) while the stream goes on
# into its socket. It reports the clock at each checkpoint (a TCP packet) and ends after two.
STOPPED_BROKER = """
    import sys
    sys.path.insert(0, {tests!r})
    from _corvane_core import hspo
    from fakes.hspo import TYPE_VARIABLES, FakeHspoSender
    hspo.initialize_broker("{broker}:{port}")
    r = hspo.HspoReceiver({host!r}, 1)
    probe = hspo.HspoReceiver({probe!r}, 1)   # taken in after r: once it gets a packet, so has r
    with FakeHspoSender(({broker!r}, {port}), {probe!r}) as s:
        for _ in range(500):
            s.send(TYPE_VARIABLES)
            if probe.wait_for_var_packet(0.01) is not None:
                break
    print("ready", flush=True)
    for _ in range(2):
        p = r.wait_for_tcp_packet({bound})
        print(p.clock, r.clock_micros(), flush=True)
    hspo.destroy_broker()
"""
STOP_BOUND = 30.0          # a guard against a hang only
STOP_SECS = 4.0
# 50 Hz: the stop queues some 200 datagrams, which even the kernel's default receive limit holds.
STREAM_PERIOD_US = 20_000


def _stopped(pid):
    """Whether every thread of the process is stopped."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
        states = [open(f"/proc/{pid}/task/{t}/stat").read().rsplit(")", 1)[1].split()[0] for t in tasks]
    except OSError:
        return False
    return bool(states) and all(s in ("T", "t") for s in states)


def _checkpoint(child, sender):
    """Sends a checkpoint and gives (the child's clock, its clock at that packet's arrival)."""
    clock = struct.unpack_from(">I", sender.send(TYPE_TCP), 8)[0]
    line = child.read_line(STOP_BOUND)
    got, accumulated = (int(x) for x in line.split())
    assert got == clock, line
    return clock, accumulated


def _stream_until(sender, until):
    """Joint packets every period, the clock one period on each, until `until` (monotonic)."""
    due = time.monotonic()
    while due < until:
        time.sleep(max(0.0, due - time.monotonic()))
        sender.send(TYPE_JOINTS)
        due += STREAM_PERIOD_US / 1e6


@pytest.mark.parametrize("streamed, pause, jump, counts", [
    # The stream pauses for 1.5 s while the controller's clock runs on: the pause counts in full,
    # though the broker reads the packets on both sides of it at once.
    (1.0, 1.5, 1_500_000, True),
    # A restart 0.2 s after the packet before, whose clock reads 3 s further on, adds nothing,
    # though the broker reads it 4 s after that packet.
    (0.0, 0.2, 3_000_000, False),
], ids=["pause", "restart"])
def test_a_stopped_process_judges_the_clock_by_arrival(streamed, pause, jump, counts):
    broker, port = broker_endpoint()
    with FakeHspoSender((broker, port), clock_step=STREAM_PERIOD_US) as sender:
        tests = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        code = STOPPED_BROKER.format(tests=tests, broker=broker, port=port, host=sender.address, probe=PROBE_HOST,
                                     bound=STOP_BOUND)
        failure = None
        with PythonChild(code) as child:   # killed on leaving, stopped or not
            try:
                assert child.read_line(STOP_BOUND) == "ready\n"
                first = _checkpoint(child, sender)
                assert first[1] == first[0]
                child.proc.send_signal(signal.SIGSTOP)
                assert wait_until(lambda: _stopped(child.proc.pid), STOP_BOUND), "the child did not stop"
                t0 = time.monotonic()
                _stream_until(sender, t0 + streamed)
                time.sleep(pause)
                step = sender.clock_step + jump   # the step of the first packet after the pause
                sender.jump_clock(sender.clock + jump)
                _stream_until(sender, t0 + STOP_SECS)
                child.proc.send_signal(signal.SIGCONT)
                last = _checkpoint(child, sender)
                assert child.proc.wait(STOP_BOUND) == 0
            except (AssertionError, ValueError) as e:
                failure = e
        assert failure is None, f"{failure}\nthe child's stderr:\n{child.err}"
    # The sender's clock ran on by last - first; a restart's step is not counted.
    expected = first[1] + (last[0] - first[0]) - (0 if counts else step)
    assert abs(last[1] - expected) <= STREAM_PERIOD_US, (last[1] - expected, counts)


def test_before_any_packet():
    hspo.initialize_broker("%s:%d" % broker_endpoint())
    try:
        r = hspo.HspoReceiver("127.0.0.9")
        assert not r.is_connected()
        assert (r.clock_micros(), r.clock_ms(), r.clock_pair_micros()) == (0, 0.0, (0, 0))
        assert (r.try_recv_tcp_packet(), r.try_recv_joint_packet(), r.try_recv_var_packet()) == (None, None, None)
        assert (r.recv_all_tcp_packets(), r.recv_all_joint_packets(), r.recv_all_var_packets()) == ([], [], [])
        t0 = time.monotonic()
        assert r.wait_for_tcp_packet(0) is None
        assert r.wait_for_var_packet(0.05) is None
        assert 0.04 <= time.monotonic() - t0 < 1.0
    finally:
        hspo.destroy_broker()


# ---- connection state ----

def test_connected_on_a_packet_and_false_soon_after(broker, sender):
    r = receiver_for(sender)
    assert not r.is_connected()
    for _ in range(3):
        sender.send(TYPE_TCP)
        assert r.wait_for_tcp_packet(2.0) is not None
        t0 = time.monotonic()
        assert wait_until(lambda: not r.is_connected(), timeout=2.0)
        # The first upkeep after 10 ms of silence clears it; a loaded machine may run it late.
        assert time.monotonic() - t0 < 1.0


# ---- buffers ----

def test_capacity_three_keeps_the_newest_three_in_order(broker, sender):
    r = receiver_for(sender, 3)
    for _ in range(5):
        sender.send(TYPE_TCP)
    assert wait_until(lambda: r.clock_micros() == 5000)
    assert [p.clock for p in r.recv_all_tcp_packets()] == [3000, 4000, 5000]
    assert r.recv_all_tcp_packets() == []


def test_capacity_zero_without_a_waiter_keeps_nothing(broker, sender):
    r = receiver_for(sender, 0)
    for t in (TYPE_TCP, TYPE_JOINTS, TYPE_VARIABLES):
        sender.send(t)
    assert wait_until(lambda: r.clock_micros() == 3000)
    assert (r.try_recv_tcp_packet(), r.try_recv_joint_packet(), r.try_recv_var_packet()) == (None, None, None)
    assert r.wait_for_var_packet(0) is None


def test_capacity_zero_hands_packets_to_a_blocked_waiter(broker, sender):
    r = receiver_for(sender, 0)
    got = []
    waiter = threading.Thread(target=lambda: got.append(r.wait_for_joint_packet(5.0)))
    waiter.start()
    while waiter.is_alive() and sender.sent < 1000:
        sender.send(TYPE_JOINTS)
        time.sleep(0.005)
    waiter.join(5.0)
    assert len(got) == 1 and got[0] is not None
    assert got[0].clock <= sender.clock
    assert r.try_recv_joint_packet() is None


def test_two_waiters_get_different_packets(broker, sender):
    r = receiver_for(sender, 1000)
    seen = [[], []]

    def take(k):
        while (p := r.wait_for_var_packet(1.0)) is not None:
            seen[k].append(p.clock)

    threads = [threading.Thread(target=take, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    for i in range(300):
        sender.send(TYPE_VARIABLES)
        if i % 20 == 0:
            time.sleep(0.002)
    for t in threads:
        t.join(10.0)
    everything = sorted(seen[0] + seen[1])
    assert everything == [1000 * (i + 1) for i in range(300)]
    assert seen[0] and seen[1]


@pytest.mark.parametrize("polled_from_the_same_source", [True, False])
def test_a_waiting_thread_and_a_polling_thread_each_get_every_packet(broker, sender, polled_from_the_same_source):
    waited = receiver_for(sender, 1000)
    with FakeHspoSender(broker) as other:
        polled = receiver_for(sender if polled_from_the_same_source else other, 1000)
        seen = []

        def wait():
            while len(seen) < 300 and (p := waited.wait_for_var_packet(2.0)) is not None:
                seen.append(p.clock)

        waiter = threading.Thread(target=wait)
        waiter.start()
        for i in range(300):
            sender.send(TYPE_VARIABLES)
            other.send(TYPE_VARIABLES)
            if i % 20 == 0:
                time.sleep(0.002)
        waiter.join(10.0)
        polled_clocks = []   # taken without waiting: the waiter read them off the socket for it

        def take_polled():
            while (p := polled.try_recv_var_packet()) is not None:
                polled_clocks.append(p.clock)
            return len(polled_clocks) >= 300

        wait_until(take_polled)
    expected = [1000 * (i + 1) for i in range(300)]
    assert seen == expected
    assert polled_clocks == expected
    assert waited.try_recv_var_packet() is None and polled.try_recv_var_packet() is None


def test_clear_discards_only_its_buffer(broker, sender):
    r = receiver_for(sender)
    for t in (TYPE_TCP, TYPE_TCP, TYPE_JOINTS, TYPE_VARIABLES):
        sender.send(t)
    assert wait_until(lambda: r.clock_micros() == 4000)
    assert r.clear_tcp_packet_buffer() is None
    assert r.try_recv_tcp_packet() is None
    assert r.try_recv_joint_packet() is not None and r.try_recv_var_packet() is not None


NEGATIVE = "cannot convert float seconds to Duration: value is negative"
NAN_OR_HUGE = "cannot convert float seconds to Duration: value is either too big or NaN"
WAITS = [("wait_for_tcp_packet", TYPE_TCP), ("wait_for_joint_packet", TYPE_JOINTS),
         ("wait_for_var_packet", TYPE_VARIABLES)]


@pytest.mark.parametrize("wait, packet_type", WAITS, ids=[w for w, _ in WAITS])
@pytest.mark.parametrize("timeout, text", [
    (-1.0, NEGATIVE), (-1e-10, NEGATIVE), (float("-inf"), NEGATIVE),
    (float("nan"), NAN_OR_HUGE), (float("inf"), NAN_OR_HUGE), (2.0 ** 64, NAN_OR_HUGE), (1e30, NAN_OR_HUGE),
])
def test_bad_time_outs_raise_value_error_and_leave_the_receiver_and_broker_working(broker, sender, wait,
                                                                                   packet_type, timeout, text):
    r = receiver_for(sender)
    sender.send(packet_type)   # buffered: the refusal comes before any look at the buffer
    assert wait_until(lambda: r.clock_micros() > 0)
    with pytest.raises(ValueError) as info:
        getattr(r, wait)(timeout)
    assert type(info.value) is ValueError and info.value.args == (text,)
    assert getattr(r, wait)(2.0) is not None
    sender.send(packet_type)
    assert getattr(r, wait)(2.0) is not None
    taken_in(sender.target)   # and the broker takes new receivers in as before


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer keeps freed memory in quarantine")
def test_create_and_release_cycles_keep_memory_flat(broker):
    def rss_kib():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024

    for _ in range(2000):
        hspo.HspoReceiver("127.0.0.1", 16)
    time.sleep(0.05)
    before = rss_kib()
    for _ in range(10000):
        hspo.HspoReceiver("127.0.0.1", 16)
    time.sleep(0.05)
    assert rss_kib() - before < 4096


# ---- the class surface ----

@pytest.mark.parametrize("cls", [hspo.TcpCartesianPositionPacket, hspo.JointAnglesPacket, hspo.VariablesPacket])
def test_packet_classes_cannot_be_made_or_changed(broker, sender, cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    r = receiver_for(sender)
    kind = {hspo.TcpCartesianPositionPacket: TYPE_TCP, hspo.JointAnglesPacket: TYPE_JOINTS,
            hspo.VariablesPacket: TYPE_VARIABLES}[cls]
    sender.send(kind)
    p = {TYPE_TCP: r.wait_for_tcp_packet, TYPE_JOINTS: r.wait_for_joint_packet,
         TYPE_VARIABLES: r.wait_for_var_packet}[kind](2.0)
    with pytest.raises(AttributeError):
        p.clock = 1
    assert not hasattr(p, "packet_type")


def test_surface_texts():
    assert hspo.HspoReceiver.__text_signature__ == "(ip_of_interest, packet_buffer_size=128)"
    assert hspo.HspoReceiver.__doc__ == (
        "Receives HSPO (High Speed Position Output) packets from a specific controller.\n\nCreated via "
        "[`initialize_broker`] followed by [`try_new`](Self::try_new). Packets are buffered internally\nand can be "
        "consumed with blocking or non-blocking methods.")
    assert hspo.HspoReceiver.wait_for_tcp_packet.__text_signature__ == "($self, timeout_secs)"
    assert hspo.HspoReceiver.clock_pair_micros.__doc__ == (
        "Returns a pair of `(hspo_clock_micros, system_time_micros)` for correlating controller time with system "
        "time.")
    assert hspo.initialize_broker.__text_signature__ == "(listen_on, thread_config=None)"
    assert hspo.initialize_broker.__module__ == "hspo"
    assert hspo.destroy_broker.__doc__ == "Shuts down the global HSPO broker and joins its background thread."
    assert hspo.JointAnglesPacket.joints.__text_signature__ == "($self, format, template)"
    assert hspo.VariablesPacket.__doc__ == "A packet from a controller containing up to 10 user-configured variable values."
    methods = [m for m in dir(hspo.HspoReceiver) if not m.startswith("_")]
    assert len(methods) == 16
    assert hspo.HspoReceiver.__str__ is object.__str__


def test_receiver_str_is_the_default(broker):
    r = hspo.HspoReceiver("127.0.0.1")
    assert str(r).startswith("<builtins.HspoReceiver object at 0x")


# ---- waits and the interpreter ----

def test_ctrl_c_ends_a_wait(run_fresh):
    rc, out, err = run_fresh(f"""
        import os, signal, threading, time
        signal.signal(signal.SIGINT, signal.default_int_handler)   # whatever this process inherited
        from _corvane_core import hspo
        hspo.initialize_broker("{'%s:%d' % broker_endpoint()}")
        r = hspo.HspoReceiver("127.0.0.1")
        threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        t0 = time.monotonic()
        try:
            r.wait_for_var_packet(30.0)
            print("returned")
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - t0 < 5)
        hspo.destroy_broker()
    """)
    assert (rc, out.strip()) == (0, "interrupted True"), err


def test_a_daemon_thread_waiting_at_exit_does_not_abort(run_fresh):
    rc, out, err = run_fresh(f"""
        import threading, time
        from _corvane_core import hspo
        hspo.initialize_broker("{'%s:%d' % broker_endpoint()}")
        r = hspo.HspoReceiver("127.0.0.1")
        for _ in range(4):
            threading.Thread(target=r.wait_for_joint_packet, args=(30.0,), daemon=True).start()
        time.sleep(0.2)
        print("exiting")
    """)
    assert (rc, out.strip()) == (0, "exiting"), err
    assert "terminate" not in err and "Fatal" not in err


@pytest.mark.parametrize("listen, sender_host, registered, delivered", [
    ("[::]", "127.0.0.1", "127.0.0.1", True),             # dual stack: IPv4 sources match as IPv4
    ("[::]", "127.0.0.1", "::ffff:127.0.0.1", False),     # a mapped registration does not match them
    ("[::1]", "::1", "::1", True),
])
def test_ipv6_listen_addresses(listen, sender_host, registered, delivered):
    port = free_udp_port("::")
    hspo.initialize_broker(f"{listen}:{port}")
    try:
        r = hspo.HspoReceiver(registered)
        # A receiver that must get the packets shows when the broker has taken both in.
        witness = r if delivered else hspo.HspoReceiver(sender_host)
        target = ("127.0.0.1" if ":" not in sender_host else sender_host, port)
        with FakeHspoSender(target, sender_host) as s:
            for _ in range(500):
                s.send(TYPE_TCP)
                if witness.wait_for_tcp_packet(0.01) is not None:
                    break
            else:
                raise AssertionError("nothing arrived")
        assert (r is witness) == delivered
        if not delivered:
            assert r.try_recv_tcp_packet() is None and r.clock_micros() == 0
    finally:
        hspo.destroy_broker()
