"""Self-tests of the fake Stream Motion controller, driven by a plain UDP client that packs every field by offset."""

from __future__ import annotations

import os
import socket
import statistics
import struct
import time

import pytest

from fakes.stmo import FakeStreamMotionController, default_threshold_table
from helpers import task_stat, wait_until

START, SINGLE, STOP, TABLE, POSITION, DOUBLE, VERSION = range(7)


def header(type_code: int, version: int = 0) -> bytes:
    return struct.pack(">II", type_code, version)


def table_request(axis: int, kind: int, version: int = 0) -> bytes:
    return header(TABLE, version) + struct.pack(">II", axis, kind)


def motion(seq: int, values, *, double: bool = True, joint: bool = True, last: bool = False, version: int = 3,
           reserved=(0xFFFF, 0x3333, 0x3333)) -> bytes:
    m = bytearray(104 if double else 64)
    struct.pack_into(">III", m, 0, DOUBLE if double else SINGLE, version, seq)
    m[12] = 1 if last else 0
    m[18] = 1 if joint else 0
    if double:
        struct.pack_into(">3H9d", m, 26, *reserved, *values)
    else:
        struct.pack_into(">H9f", m, 26, 0xFFFF, *values)
    return bytes(m)


def f32(values):
    return struct.unpack(">9f", struct.pack(">9f", *values))


def status_fields(d: bytes) -> dict:
    assert len(d) >= 132 and struct.unpack_from(">I", d)[0] == 0, d[:8].hex()
    return {
        "seq": struct.unpack_from(">I", d, 8)[0], "status": d[12], "read_io_type": d[13],
        "read_io": struct.unpack_from(">HHH", d, 14), "time_stamp": struct.unpack_from(">I", d, 20)[0],
        "pose": struct.unpack_from(">9f", d, 24), "joints": struct.unpack_from(">9f", d, 60),
        "motor_current": struct.unpack_from(">9f", d, 96),
    }


class Client:
    """A plain UDP socket connected to the fake."""

    def __init__(self, endpoint):
        family = socket.AF_INET6 if ":" in endpoint[0] else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
        self.sock.connect(endpoint)

    def close(self):
        self.sock.close()

    def send(self, data: bytes):
        self.sock.send(data)

    def recv(self, timeout: float = 1.0) -> bytes | None:
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(70000)
        except socket.timeout:
            return None

    def recv_type(self, type_code: int, timeout: float = 1.0) -> bytes:
        """The next datagram of this type; others are skipped."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            d = self.recv(left)
            if d is not None and len(d) >= 4 and struct.unpack_from(">I", d)[0] == type_code:
                return d
        pytest.fail(f"no datagram of type {type_code} within {timeout} s")

    def collect(self, duration: float) -> list[tuple[float, bytes]]:
        out = []
        deadline = time.monotonic() + duration
        while (left := deadline - time.monotonic()) > 0:
            d = self.recv(left)
            if d is not None:
                out.append((time.monotonic(), d))
        return out

    def drain(self) -> int:
        """Discards what is queued now; the fake has sent it before its last call returned."""
        self.sock.setblocking(False)
        try:
            for n in range(100000):
                try:
                    self.sock.recv(70000)
                except BlockingIOError:
                    return n
        finally:
            self.sock.setblocking(True)
        pytest.fail("datagrams keep coming")

    def start(self):
        self.send(header(START, 3))
        self.send(header(VERSION, 3))


@pytest.fixture(scope="module")
def shared():
    with FakeStreamMotionController() as f:
        yield f


@pytest.fixture
def fake(shared):
    shared.reset()
    return shared


@pytest.fixture
def client(fake):
    c = Client(fake.endpoint)
    yield c
    c.close()


@pytest.fixture
def manual(fake, client):
    """Started, version known, no periodic stream: status packets go out only on send_status."""
    fake.configure(period_ms=None)
    client.start()
    assert client.recv_type(VERSION) == header(VERSION, 3)
    return client


def test_each_instance_is_its_own_process_on_its_own_address(shared):
    other = FakeStreamMotionController()
    try:
        assert other.address != shared.address and other.address.startswith("127.")
        assert other.port == shared.port == 60015 and other.driver_reachable
        assert other.alive and other.pid not in (shared.pid, os.getpid())
        assert other.info()["pid"] == other.pid
    finally:
        other.close()
    assert not other.alive
    other.close()  # idempotent
    with pytest.raises(RuntimeError, match="closed"):
        other.info()


def test_process_ends_when_the_test_process_goes_away(run_fresh):
    code, out, err = run_fresh("""
        import os, sys
        from fakes.stmo import FakeStreamMotionController
        f = FakeStreamMotionController()
        print(f.pid, flush=True)
        os._exit(0)  # no close(), no finalizers
    """, env={"PYTHONPATH": os.path.dirname(os.path.dirname(os.path.abspath(__file__)))})
    assert code == 0, err
    pid = int(out.split()[0])

    def ended():
        fields = task_stat(pid, pid)
        return fields is None or fields[0] in ("Z", "X")

    if not wait_until(ended, 5.0, interval=0.02):
        pytest.fail(f"fake process {pid} still runs after its test process ended")


@pytest.mark.parametrize("version", [1, 2, 3, 0x01020304])
def test_start_and_version_request_are_answered_and_recorded(fake, client, version):
    fake.configure(version=version)
    before = time.monotonic()
    client.start()
    assert client.recv_type(VERSION) == header(VERSION, version)
    first = client.recv_type(0)
    assert len(first) == 132 and struct.unpack_from(">I", first, 4)[0] == version
    assert fake.wait_for("version_reply", direction="out")
    rx = fake.received
    assert [d.kind for d in rx] == ["start", "version_request"]
    assert before <= rx[0].time <= rx[1].time <= time.monotonic()
    assert rx[0].data == header(START, 3) and rx[1].version == 3 and rx[0].well_formed
    assert rx[0].peer == client.sock.getsockname()[:2]
    assert fake.info()["streaming"]
    fake.assert_no_protocol_errors()


def test_version_request_goes_unanswered_when_switched_off(fake, client):
    fake.configure(answer_version=False)
    client.start()
    got = client.collect(0.1)
    assert got and all(struct.unpack_from(">I", d)[0] == 0 for _, d in got)
    assert fake.received_of("version_request") and not fake.sent_of("version_reply")


def test_status_stream_keeps_its_period_and_counts_seq_across_the_wrap(fake, client):
    fake.configure(period_ms=10, next_seq=0xFFFFFFFE)
    client.start()
    got = [(t, d) for t, d in client.collect(0.25) if struct.unpack_from(">I", d)[0] == 0]
    assert len(got) >= 10
    seqs = [status_fields(d)["seq"] for _, d in got]
    assert seqs[:4] == [0xFFFFFFFE, 0xFFFFFFFF, 0, 1]
    assert seqs == [(0xFFFFFFFE + i) & 0xFFFFFFFF for i in range(len(seqs))]
    gaps = [b - a for (a, _), (b, _) in zip(got, got[1:])]
    assert 0.006 <= statistics.median(gaps) <= 0.02
    stamps = [status_fields(d)["time_stamp"] for _, d in got]
    assert all(b >= a for a, b in zip(stamps, stamps[1:])) and stamps[-1] > stamps[0]
    sent = fake.sent_of("status")
    assert [d.seq for d in sent[:len(seqs)]] == seqs


@pytest.mark.parametrize("state,byte", [
    ({}, 0x05),  # ready and sysrdy by default
    ({"ready": False, "received": True}, 0x06),
    ({"ready": True, "received": True, "in_motion": True, "packet_rate": 3}, 0x3F),
    ({"ready": False, "sysrdy": False}, 0x00),
    ({"status": 0x35}, 0x35),
    ({"status": 0xFF, "ready": False}, 0xFF),  # a whole byte overrides the bits
])
def test_status_bits_are_under_test_control(fake, manual, state, byte):
    fake.set_state(**state)
    fake.send_status()
    assert status_fields(manual.recv_type(0))["status"] == byte


def test_status_packet_carries_the_state_at_its_offsets(fake, manual):
    fake.set_state(read_io_type=9, read_io_index=513, read_io_mask=0xF0F0, read_io_value=0x1234,
                   pose=[1.5, -2.25, 3, 0.1], joints=range(1, 10), motor_current=[-0.5] * 9)
    fake.send_status()
    f = status_fields(manual.recv_type(0))
    assert (f["read_io_type"], f["read_io"]) == (9, (513, 0xF0F0, 0x1234))
    assert f["pose"] == f32([1.5, -2.25, 3, 0.1, 0, 0, 0, 0, 0])
    assert f["joints"] == tuple(float(v) for v in range(1, 10)) and f["motor_current"] == (-0.5,) * 9


def test_bits_change_in_the_running_stream(fake, client):
    fake.configure(period_ms=5)
    client.start()
    client.recv_type(0)
    fake.set_bits(ready=False, received=True)
    client.drain()
    assert status_fields(client.recv_type(0))["status"] & 0x03 == 0x02
    fake.set_bits(ready=True)
    client.drain()
    assert status_fields(client.recv_type(0))["status"] & 0x03 == 0x03


@pytest.mark.parametrize("double,joint,version,field", [
    (True, True, 3, "joints"),
    (False, True, 0, "joints"),  # single precision before a version is known
    (False, False, 3, "pose"),
])
def test_motion_commands_are_recorded_with_arrival_times_and_followed(fake, manual, double, joint, version, field):
    fake.send_status()
    seq = status_fields(manual.recv_type(0))["seq"]
    values = [0.1 * (k + 1) for k in range(9)]
    before = time.monotonic()
    manual.send(motion(seq, values, double=double, joint=joint, last=True, version=version))
    assert fake.wait_for("motion")
    (cmd,) = fake.received_of("motion")
    assert before <= cmd.time <= time.monotonic()
    assert (cmd.seq, cmd.last_command, cmd.double, cmd.fields["joint_format"]) == (seq, True, double, int(joint))
    assert cmd.values == (tuple(values) if double else f32(values)) and cmd.well_formed
    fake.send_status()
    assert status_fields(manual.recv_type(0))[field] == f32(values)
    fake.assert_no_protocol_errors()


def answer_next_status(fake, client, values, **kw) -> dict:
    """Has the fake send one status packet, answers it with a motion command of `values`, waits
    until the fake has it and returns the status's fields."""
    n = len(fake.commands)
    fake.send_status()
    st = status_fields(client.recv_type(0))
    client.send(motion(st["seq"], values, **kw))
    assert fake.wait_for("motion", n + 1)
    return st


def test_reported_position_lags_the_commanded_one_by_lag_cycles(fake, manual):
    fake.configure(lag_cycles=2)
    fake.set_state(joints=[5.0])
    commanded = [[5.0 + 0.25 * k] for k in range(1, 6)]
    reported = [answer_next_status(fake, manual, c + [0] * 8)["joints"][0] for c in commanded]
    # Status packet k reports what was commanded when packet k - 2 was built: command k - 3.
    assert reported == [5.0, 5.0, 5.0, 5.25, 5.5]
    fake.send_status()
    assert status_fields(manual.recv_type(0))["joints"][0] == 5.75
    # The commanded position itself is what a command-position response carries ...
    manual.send(header(POSITION, 3))
    assert struct.unpack_from(">f", manual.recv_type(POSITION), 48)[0] == 6.25
    # ... and a position the test sets is reported at once.
    fake.set_state(joints=[-1.0])
    fake.send_status()
    assert status_fields(manual.recv_type(0))["joints"][0] == -1.0
    assert fake.info()["reported"][1][0] == -1.0
    fake.assert_no_protocol_errors()


def test_commands_lists_every_motion_command_with_its_style_type_values_and_last_flag(fake, manual):
    answer_next_status(fake, manual, [1.5] * 9, double=True, joint=True)
    answer_next_status(fake, manual, [2.5] * 9, double=False, joint=False, last=True)
    manual.send(header(POSITION, 3))
    assert fake.wait_for("motion", 2) and fake.wait_for("position_request")
    got = [(c.type_code, c.joint_format, c.values, c.last_command) for c in fake.commands]
    assert got == [(DOUBLE, True, (1.5,) * 9, False), (SINGLE, False, (2.5,) * 9, True)]


# Motion commands (joint format, J1) after a start, with the fake reporting J1 = 10 and a bound of
# 0.5, and the step errors each sequence gets.
STEP_CASES = [
    ([(1, 10.25), (1, 10.5), (1, 11.0), (1, 11.0)], []),
    ([(1, 10.75)], ["steps 0.75 from the reported position"]),
    ([(1, 10.25), (1, 11.0)], ["steps 0.75 from the command before"]),
    ([(1, 10.25), (1, 9.5), (1, 9.25)], ["steps 0.75 from the command before"]),
    ([(1, 10.0), (0, 10.0)], ["switches from joint to pose data"]),
]


@pytest.mark.parametrize("commands,expected", STEP_CASES)
def test_step_bound_flags_commands_too_far_from_the_one_before(fake, manual, commands, expected):
    fake.configure(step_bound=0.5, strict=False)
    fake.set_state(joints=[10.0])
    for joint, j1 in commands:
        answer_next_status(fake, manual, [j1] + [0] * 8, joint=bool(joint))
    errors = fake.protocol_errors
    assert len(errors) == len(expected), errors
    for text, error in zip(expected, errors):
        assert text in error, errors


def test_a_start_packet_measures_the_next_first_command_from_the_reported_position(fake, manual):
    fake.configure(step_bound=0.5)
    fake.set_state(joints=[10.0])
    answer_next_status(fake, manual, [10.25] + [0] * 8)
    manual.send(header(STOP, 3))
    fake.set_state(joints=[20.0])           # moved while not streaming
    manual.send(header(START, 3))
    assert fake.wait_for("start", 2)
    answer_next_status(fake, manual, [20.25] + [0] * 8)   # far from 10.25, near the robot
    answer_next_status(fake, manual, [21.0] + [0] * 8)
    errors = fake.protocol_errors
    assert len(errors) == 1 and "steps 0.75 from the command before" in errors[0], errors


@pytest.mark.parametrize("axis,kind", [(1, 0), (6, 2), (9, 1)])
def test_threshold_requests_are_answered_with_the_default_tables(fake, manual, axis, kind):
    manual.send(table_request(axis, kind, version=3))
    r = manual.recv_type(TABLE)
    assert len(r) == 184
    assert struct.unpack_from(">IIIIII", r) == (TABLE, 3, axis, kind, 2000, 0x5A5A5A5A)
    no, mx = default_threshold_table(axis, kind)
    assert struct.unpack_from(">20f", r, 24) == tuple(no) and struct.unpack_from(">20f", r, 104) == tuple(mx)
    assert no[0] == 1000 * axis + 100 * kind and mx[19] == no[19] + 0.5
    fake.assert_no_protocol_errors()


def test_threshold_tables_and_vmax_can_be_set(fake, manual):
    fake.configure(vmax=1500)
    no, mx = [float(-k) for k in range(20)], [k / 4 for k in range(20)]
    fake.set_threshold_table(7, 2, no, mx)
    manual.send(table_request(7, 2))
    r = manual.recv_type(TABLE)
    assert struct.unpack_from(">I", r, 16)[0] == 1500
    assert struct.unpack_from(">20f", r, 24) == tuple(no) and struct.unpack_from(">20f", r, 104) == tuple(mx)


@pytest.mark.parametrize("axes,axis,kind,error", [
    (9, 10, 0, None), (6, 7, 1, None), (9, 1, 3, "kind 3"), (9, 0, 0, "axis 0"),
])
def test_threshold_requests_out_of_range_go_unanswered(fake, manual, axes, axis, kind, error):
    fake.configure(axes=axes)
    manual.send(table_request(axis, kind))
    assert fake.wait_until(lambda: fake.info()["unanswered"] == 1)
    assert manual.recv(0.05) is None
    errors = fake.protocol_errors
    assert (errors == []) if error is None else (len(errors) == 1 and error in errors[0])


def test_command_position_requests_are_answered(fake, manual):
    fake.set_state(pose=[10, 20, 30, 180, 0, -90], joints=[1, 2, 3, 4, 5, 6, 7])
    manual.send(header(POSITION, 3))
    r = manual.recv_type(POSITION)
    assert len(r) == 84 and struct.unpack_from(">I", r, 4)[0] == 3
    assert struct.unpack_from(">9f", r, 12) == (10, 20, 30, 180, 0, -90, 0, 0, 0)
    assert struct.unpack_from(">9f", r, 48) == (1, 2, 3, 4, 5, 6, 7, 0, 0)
    first = struct.unpack_from(">I", r, 8)[0]
    time.sleep(0.02)
    manual.send(header(POSITION, 3))
    assert struct.unpack_from(">I", manual.recv_type(POSITION), 8)[0] >= first + 10
    assert [d.kind for d in fake.received][-2:] == ["position_request"] * 2
    fake.assert_no_protocol_errors()


def test_stop_ends_the_stream_and_start_resumes_it(fake, client):
    fake.configure(period_ms=5)
    client.start()
    last = status_fields(client.recv_type(0))["seq"]
    client.send(header(STOP))
    assert fake.wait_until(lambda: not fake.info()["streaming"])
    client.drain()
    assert client.recv(0.05) is None
    info = fake.info()
    assert info["stops"] == 1 and info["starts"] == 1
    client.send(header(START, 3))
    assert status_fields(client.recv_type(0))["seq"] > last
    assert [d.kind for d in fake.received] == ["start", "version_request", "stop", "start"]
    fake.assert_no_protocol_errors()


def test_a_new_client_takes_the_stream_and_each_request_is_answered_to_its_sender(fake, client):
    fake.configure(period_ms=5)
    client.start()
    client.recv_type(0)
    other = Client(fake.endpoint)
    try:
        other.start()
        assert other.recv_type(VERSION) == header(VERSION, 3)
        other.recv_type(0)
        client.drain()
        assert client.recv(0.05) is None  # the stream follows the latest start
        client.send(header(POSITION, 3))
        assert len(client.recv_type(POSITION)) == 84
        assert client.recv(0.05) is None and other.recv_type(0)  # a request does not take the stream
        assert fake.info()["peer"] == other.sock.getsockname()[:2]
        assert {d.peer for d in fake.received} == {client.sock.getsockname()[:2], other.sock.getsockname()[:2]}
    finally:
        other.close()


def test_malformed_packets_are_recorded_but_not_acted_on(fake, client):
    client.send(header(START, 3) + b"\x00")  # a start packet one byte too long
    client.send(header(VERSION, 3)[:7])
    assert fake.wait_for("unknown")
    assert client.recv(0.05) is None and not fake.info()["streaming"]
    rx = fake.received
    assert [(d.kind, d.well_formed, d.size) for d in rx] == [("start", False, 9), ("unknown", False, 7)]


def test_silence_sends_nothing_but_keeps_recording(fake, client):
    fake.configure(period_ms=5)
    client.start()
    client.recv_type(0)
    fake.set_silent()
    client.drain()
    client.send(header(VERSION, 3))
    client.send(table_request(1, 0))
    assert client.recv(0.08) is None
    assert [d.kind for d in fake.received][-2:] == ["version_request", "threshold_request"]
    assert fake.info()["suppressed"] >= 2
    fake.set_silent(False)
    client.recv_type(0, timeout=0.5)


def _answers(fake, client: Client, request: bytes) -> list[bytes]:
    """What the fake sent in answer to one request: it has answered once the request is in its log."""
    n = len(fake.received)
    client.send(request)
    assert fake.wait_until(lambda: len(fake.received) > n)
    out = []
    while (d := client.recv(0.02)) is not None:
        out.append(d)
    return out


def _types(datagrams):
    return [(struct.unpack_from(">I", d)[0] if len(d) >= 4 else None, len(d)) for d in datagrams]


# target, request that triggers it, inject() shape, expected (type, size) of what arrives
REPLY_FAULTS = [
    ("version_reply", header(VERSION, 3), {"drop": True}, []),
    ("version_reply", header(VERSION, 3), {"copies": 3}, [(VERSION, 8)] * 3),
    ("version_reply", header(VERSION, 3), {"fields": {"version": 1}}, [(VERSION, 8)]),
    ("threshold_reply", table_request(2, 1), {"fields": {"axis": 12}}, [(TABLE, 184)]),
    ("threshold_reply", table_request(2, 1), {"length": 183}, [(TABLE, 183)]),
    ("threshold_reply", table_request(2, 1), {"length": 190}, [(TABLE, 190)]),
    ("position_response", header(POSITION, 3), {"type_code": 9}, [(9, 84)]),
    ("position_response", header(POSITION, 3), {"length": 3}, [(None, 3)]),
    ("status", None, {"length": 7}, [(0, 7)]),
    ("status", None, {"length": 200}, [(0, 200)]),
    ("status", None, {"length": 3000}, [(0, 3000)]),
    ("status", None, {"type_code": 77}, [(77, 132)]),
]


@pytest.mark.parametrize("target,trigger,shape,expected", REPLY_FAULTS)
def test_injected_fault_shapes_only_the_next_packet_of_its_target(fake, manual, target, trigger, shape, expected):
    fake.inject(target, **shape)
    if target == "status":
        fake.configure(period_ms=20)
        got = [manual.recv(0.5) for _ in range(3)]
        assert all(d is not None for d in got)
        assert _types(got) == expected + [(0, 132)] * 2  # the stream carries on unfaulted
        n = min(len(got[0]), 132)
        if n >= 12:  # the same state under the seq before the next one
            assert struct.unpack_from(">I", got[0], 8)[0] + 1 == status_fields(got[1])["seq"]
        assert got[0][12:min(n, 20)] == got[1][12:min(n, 20)] and got[0][24:n] == got[1][24:n]
        assert got[0][132:] == bytes(max(0, len(got[0]) - 132))
        return
    assert _types(_answers(fake, manual, trigger)) == expected
    second = _answers(fake, manual, trigger)
    normal = fake.sent[-1]
    assert second == [normal.data] and normal.well_formed and normal.kind == target  # the next one is normal
    if "fields" in shape:
        key, value = next(iter(shape["fields"].items()))
        faulted = fake.sent[-2]
        assert (faulted.version if key == "version" else faulted.fields[key]) == value
        assert (normal.version if key == "version" else normal.fields[key]) != value


def test_faults_queue_per_target_and_count_down(fake, manual):
    fake.drop("version_reply", k=2)
    fake.inject("threshold_reply", delay_ms=60)
    assert fake.info()["pending_faults"] == {"status": 0, "threshold_reply": 1, "position_response": 0,
                                             "version_reply": 2}
    assert [_answers(fake, manual, header(VERSION, 3)) for _ in range(3)] == [[], [], [header(VERSION, 3)]]
    t0 = time.monotonic()
    manual.send(table_request(3, 0))
    r = manual.recv_type(TABLE)
    assert time.monotonic() - t0 >= 0.05 and len(r) == 184
    assert fake.info()["dropped"] == 2
    fake.inject("version_reply", drop=True)
    fake.clear_faults()
    manual.send(header(VERSION, 3))
    assert manual.recv_type(VERSION) == header(VERSION, 3)


def test_burst_of_status_packets_has_consecutive_seqs(fake, manual):
    fake.send_status(count=50)
    got = [manual.recv(0.5) for _ in range(50)]
    seqs = [status_fields(d)["seq"] for d in got]
    assert seqs == list(range(seqs[0], seqs[0] + 50))
    fake.send_status(count=2, length=140, fields={"seq": 7})
    assert [(len(d), struct.unpack_from(">I", d, 8)[0]) for d in (manual.recv(0.5), manual.recv(0.5))] == \
        [(140, 7)] * 2


def test_resend_status_sends_earlier_status_datagrams_again_after_newer_ones(fake, manual):
    fake.send_status(count=4)
    fake.set_state(joints=[1.0] * 9)
    fake.send_status(copies=2)        # a duplicate counts once
    got = [manual.recv(0.5) for _ in range(6)]
    assert got[4] == got[5]
    fake.resend_status(0, 1, 4)
    assert [manual.recv(0.5) for _ in range(3)] == [got[5], got[3], got[0]]
    with pytest.raises(ValueError, match="backs"):
        fake.resend_status(5)
    info = fake.info()
    # What the controller last reported is still the newest it sent, not what came again.
    assert info["resent"] == 3 and info["reported"][1] == (1.0,) * 9


def test_raw_datagrams_go_out_verbatim(fake, manual):
    fake.send_raw(b"\x00\x00\x00\x09", count=2)
    fake.send_raw(b"")
    assert [manual.recv(0.5), manual.recv(0.5), manual.recv(0.5)] == [b"\x00\x00\x00\x09"] * 2 + [b""]


def test_raw_send_needs_a_client(fake):
    with pytest.raises(ValueError, match="no client"):
        fake.send_raw(b"\x00" * 8)


# Datagrams that no correct client sends, with the protocol errors each gets. `seq` is that of a
# status packet with the ready bit set that nobody answered yet.
BAD_DATAGRAMS = [
    (lambda seq: b"\x00\x00\x00", ["shorter than the 8-byte header"]),
    (lambda seq: header(9), ["unknown packet type 9"]),
    (lambda seq: header(STOP) + b"\x00" * 4, ["stop (type 2) of 12 bytes, expected 8"]),
    (lambda seq: header(START, 0), ["start carries version 0, expected 3"]),
    (lambda seq: header(VERSION, 2), ["version_request carries version 2, expected 3"]),
    (lambda seq: header(POSITION, 5), ["position_request carries version 5, which no version reply announced"]),
    (lambda seq: motion(seq + 100, [0] * 9), ["motion command seq {} answers no status packet"]),
    (lambda seq: motion(seq, [0] * 9, version=1),
     ["motion carries version 1, which no version reply announced", "double-precision motion command at version 1"]),
    (lambda seq: motion(seq, [0] * 9, joint=False), ["double-precision motion command with joint_format 0"]),
    (lambda seq: motion(seq, [0] * 9, reserved=(0xFFFF, 0, 0)), ["reserved words ffff 0000 0000"]),
    (lambda seq: motion(seq, [0] * 9, double=False, version=3), ["joint data in single precision at version 3"]),
    (lambda seq: motion(seq, [0] * 9, double=False, version=0)[:26] + b"\x00\x00" + bytes(36),
     ["has 0x0000 at offset 26"]),
]


@pytest.mark.parametrize("make,expected", BAD_DATAGRAMS)
def test_strict_mode_flags_what_no_client_sends(fake, manual, make, expected):
    fake.send_status()
    seq = status_fields(manual.recv_type(0))["seq"]
    manual.send(make(seq))
    assert fake.wait_until(lambda: len(fake.received) == 3)
    errors = fake.protocol_errors
    assert len(errors) == len(expected), errors
    for text, error in zip(expected, errors):
        assert text.format(seq + 100) in error and error.startswith("datagram 2 ")


def test_strict_mode_flags_answers_to_unready_or_already_answered_status(fake, manual):
    fake.send_status()
    ready = status_fields(manual.recv_type(0))["seq"]
    fake.set_bits(ready=False)
    fake.send_status()
    unready = status_fields(manual.recv_type(0))["seq"]
    manual.send(motion(ready, [0] * 9))
    manual.send(motion(unready, [0] * 9))
    manual.send(motion(ready, [0] * 9))
    assert fake.wait_for("motion", 3)
    errors = fake.protocol_errors
    assert len(errors) == 2
    assert f"answers status seq {unready}, whose ready bit was clear" in errors[0]
    assert f"another motion command answers status seq {ready}" in errors[1]
    fake.set_bits(ready=True)
    fake.send_status(copies=2)  # a duplicated datagram: its seq still takes one command
    dup = status_fields(manual.recv_type(0))["seq"]
    manual.send(motion(dup, [1.0] * 9))
    manual.send(motion(dup, [2.0] * 9))
    assert fake.wait_for("motion", 5)
    errors = fake.protocol_errors
    assert len(errors) == 3 and f"another motion command answers status seq {dup}" in errors[2], errors
    manual.drain()              # the duplicate's second copy
    fake.send_status()
    assert status_fields(manual.recv_type(0))["joints"] == (1.0,) * 9   # the second was not taken


def test_commands_after_a_stop_are_recorded_but_move_nothing(fake, manual):
    fake.configure(step_bound=0.5)
    fake.set_state(joints=[10.0])
    fake.send_status(2)
    first, crossing = (status_fields(manual.recv_type(0))["seq"] for _ in range(2))
    manual.send(motion(first, [10.25] + [0] * 8))
    manual.send(header(STOP, 3))
    assert fake.wait_for("stop")
    fake.set_state(joints=[30.0])           # moved while not streaming
    manual.send(motion(crossing, [10.5] + [0] * 8))   # an answer that crossed the stop
    assert fake.wait_for("motion", 2)
    assert fake.info()["state"]["joints"][0] == 30.0
    manual.send(header(START, 3))
    assert fake.wait_for("start", 2)
    # The robot is where it was put, and the next first command is measured from there.
    assert answer_next_status(fake, manual, [30.25] + [0] * 8)["joints"][0] == 30.0
    fake.assert_no_protocol_errors()


def test_a_start_packet_begins_a_new_numbering(fake, manual):
    fake.configure(next_seq=5)
    answer_next_status(fake, manual, [0] * 9)
    manual.send(header(STOP, 3))
    manual.send(header(START, 3))
    assert fake.wait_for("start", 2)
    fake.configure(next_seq=5)              # the controller numbers the new stream from 5 again
    st = answer_next_status(fake, manual, [0] * 9)
    assert st["seq"] == 5
    fake.assert_no_protocol_errors()


def test_non_strict_mode_records_without_judging(fake, client):
    fake.configure(strict=False)
    client.send(header(9))
    client.send(header(START, 0))
    assert fake.wait_for("start")
    assert fake.protocol_errors == [] and fake.info()["streaming"]


@pytest.mark.parametrize("call,message", [
    (lambda f: f.configure(period_ms=0), "period_ms"),
    (lambda f: f.configure(nonsense=1), "unknown options"),
    (lambda f: f.set_state(bogus=1), "unknown state fields"),
    (lambda f: f.set_state(joints=range(10)), "at most 9 values"),
    (lambda f: f.set_state(packet_rate=16), "packet_rate"),
    (lambda f: f.inject("stop"), "unknown fault target"),
    (lambda f: f.inject("version_reply", fields={"axis": 1}), "do not belong"),
    (lambda f: f.set_threshold_table(1, 0, [0] * 19, [0] * 20), "exactly 20"),
    (lambda f: f.configure(lag_cycles=-1), "lag_cycles"),
    (lambda f: f.configure(step_bound=-0.1, period_ms=3), "step_bound"),
])
def test_bad_settings_raise_in_the_test_process_and_change_nothing(fake, call, message):
    with pytest.raises(ValueError, match=message):
        call(fake)
    info = fake.info()
    assert info["period_ms"] == 8.0 and info["state"]["packet_rate"] == 0
    assert info["state"]["joints"] == (0.0,) * 9 and sum(info["pending_faults"].values()) == 0
    assert (info["lag_cycles"], info["step_bound"]) == (0, None)


def test_reset_forgets_settings_faults_and_logs(fake, client):
    fake.configure(period_ms=3, version=1)
    fake.drop("version_reply")
    client.start()
    assert fake.wait_for("version_request")
    fake.reset()
    info = fake.info()
    assert (info["streaming"], info["peer"], info["period_ms"], info["version"], info["next_seq"]) == \
        (False, None, 8.0, 3, 1)
    assert sum(info["pending_faults"].values()) == 0 and fake.received == [] and fake.sent == []


def test_wait_for_gives_up_at_its_timeout(fake):
    t0 = time.monotonic()
    assert not fake.wait_for("stop", timeout=0.1)
    assert 0.1 <= time.monotonic() - t0 < 1.0


def test_serves_ipv6_loopback():
    try:
        fake = FakeStreamMotionController(host="::1")
    except OSError as exc:
        pytest.skip(f"no IPv6 loopback: {exc}")
    with fake:
        c = Client(fake.endpoint)
        try:
            c.start()
            assert c.recv_type(VERSION) == header(VERSION, 3) and len(c.recv_type(0)) == 132
        finally:
            c.close()
        assert fake.received[0].peer[0] == "::1"
