"""Self-tests of the fake SNPX controller, driven by a raw-socket client that packs every field by offset."""

from __future__ import annotations

import math
import socket
import struct
import time

import pytest

from fakes.snpx import DEFAULT_REFUSAL, FakeAlarm, FakePosition, FakeProgram, FakeSnpxController, build_reply

SETUP = bytes.fromhex(
    "08 00 01 00 00 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
    "00 00 00 00 00 00 01 C0  00 00 00 00 10 0E 00 00  01 01 4F 01 00 00 00 00"
    "00 00 00 00 00 00 00 00"
)
assert len(SETUP) == 56

READ, WRITE = 4, 7
OP_READ, OP_WRITE = 0x200, 0x100
REQ, EXT_REQ, RESP, EXT_RESP, ERROR = 0xC0, 0x80, 0xD4, 0x94, 0xD1


def build(seq: int, op: int, service: int, segment: int, index: int, size: int, payload: bytes = b"",
          extended: bool = False, mbox_dst: int = 0x0E10) -> bytes:
    m = bytearray(56)
    struct.pack_into("<H", m, 0, 2)  # pkt_type Transmit
    struct.pack_into("<H", m, 2, seq)  # seq1
    struct.pack_into("<H", m, 4, len(payload) if extended else 0)  # text_len
    struct.pack_into("<I", m, 8, op)  # operation1
    struct.pack_into("<I", m, 16, op)  # operation2
    m[30] = seq & 0xFF  # seq2
    m[31] = EXT_REQ if extended else REQ
    struct.pack_into("<I", m, 36, mbox_dst)
    m[40] = m[41] = 1
    if extended:
        m[48] = m[49] = 1  # body packet 1 of 1
        m[50], m[51] = service, segment
        struct.pack_into("<HH", m, 52, index, size)
        return bytes(m) + payload
    m[42], m[43] = service, segment
    struct.pack_into("<HH", m, 44, index, size)
    m[48:48 + len(payload)] = payload
    return bytes(m)


def read_req(seq: int, segment: int, index: int, size: int) -> bytes:
    return build(seq, OP_READ, READ, segment, index, size)


def write_req(seq: int, segment: int, index: int, size: int, payload: bytes) -> bytes:
    return build(seq, OP_WRITE, WRITE, segment, index, size, payload, extended=len(payload) > 6)


def words(values) -> bytes:
    return b"".join(struct.pack("<h", v) for v in values)


def bit_payload(offset: int, values) -> bytes:
    n = (offset + len(values) + 7) // 8
    acc = 0
    for k, v in enumerate(values):
        if v:
            acc |= 1 << (offset + k)
    return acc.to_bytes(n, "little")


def seq_of(reply: bytes) -> int:
    return struct.unpack_from("<H", reply, 2)[0]


def payload_of(reply: bytes) -> bytes:
    if reply[31] == RESP:
        return reply[44:50]
    assert reply[31] == EXT_RESP, f"msg_type 0x{reply[31]:02x}"
    return reply[56:56 + struct.unpack_from("<H", reply, 4)[0]]


class RawClient:
    def __init__(self, endpoint):
        self.sock = socket.create_connection(endpoint, timeout=2.0)
        self.seq = 0

    def close(self):
        self.sock.close()

    def send(self, data: bytes):
        self.sock.sendall(data)

    def recv_exact(self, n: int, timeout: float = 2.0) -> bytes:
        self.sock.settimeout(timeout)
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError(f"closed after {len(buf)} bytes")
            buf += chunk
        return buf

    def recv_frame(self, timeout: float = 2.0) -> bytes:
        head = self.recv_exact(42, timeout)
        return head + self.recv_exact(14 + struct.unpack_from("<H", head, 4)[0], timeout)

    def nothing_within(self, timeout: float) -> bool:
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(1)
        except socket.timeout:
            return True
        return False if data else pytest.fail("connection closed")

    def at_eof(self, timeout: float = 2.0) -> bytes:
        """Reads until the peer closes; returns what came before the end."""
        self.sock.settimeout(timeout)
        buf = b""
        while True:
            chunk = self.sock.recv(4096)
            if not chunk:
                return buf
            buf += chunk

    def next_seq(self) -> int:
        s, self.seq = self.seq, (self.seq + 1) & 0xFF
        return s

    def transact(self, make, *args) -> bytes:
        seq = self.next_seq()
        self.send(make(seq, *args))
        reply = self.recv_frame()
        assert seq_of(reply) == seq and reply[30] == seq
        return reply

    def handshake(self):
        self.send(bytes(56))
        ack = self.recv_frame()
        assert len(ack) == 56
        assert struct.unpack_from("<H", ack, 0)[0] == 1 and struct.unpack_from("<I", ack, 8)[0] == 1
        rest = bytearray(ack)
        rest[0] = rest[8] = 0
        assert rest == bytes(56)
        self.send(SETUP)
        assert seq_of(self.recv_frame()) == 1
        self.seq = 2
        self.transact(write_req, 56, 0, 6, b"CLRASG")


@pytest.fixture
def fake():
    with FakeSnpxController() as f:
        yield f


@pytest.fixture
def client(fake):
    """A raw client past the handshake, with the factory entry back in place after its CLRASG so that
    registers outside the ASG blocks show the register memory."""
    c = RawClient(fake.endpoint)
    c.handshake()
    fake.restore_factory_assignment()
    yield c
    c.close()


def test_instances_get_distinct_loopback_addresses_on_the_hmi_port():
    with FakeSnpxController() as a, FakeSnpxController() as b:
        assert a.address != b.address
        assert a.port == b.port == 60008 and a.driver_reachable
        assert a.address.startswith("127.")


def test_handshake_is_acknowledged_and_recorded(fake, client):
    assert fake.commands == ["CLRASG"]
    reqs = fake.requests
    assert [r.seq for r in reqs] == [0, 1, 2]
    assert reqs[0].is_init and reqs[1].is_setup and reqs[2].command_text == "CLRASG"
    assert fake.requests_received == fake.requests_served == 3
    fake.assert_no_protocol_errors()


@pytest.mark.parametrize("values", [[7], [1, -1, 258], [1, 2, 3, 4], list(range(-5, 15))])
def test_register_write_then_read_back(fake, client, values):
    n = len(values)
    client.transact(write_req, 8, 4, n, words(values))  # register 5 is word 4
    reply = client.transact(read_req, 8, 4, n)
    assert reply[31] == (RESP if n <= 3 else EXT_RESP)
    if n > 3:
        assert struct.unpack_from("<H", reply, 4)[0] == 2 * n
    assert list(struct.unpack_from(f"<{n}h", payload_of(reply))) == values
    assert fake.get_registers(5, n) == values
    fake.assert_no_protocol_errors()


@pytest.mark.parametrize("kind,segment,target", [
    ("GroupInput", 12, 0), ("GroupOutput", 10, 0), ("AnalogInput", 12, 1000),
    ("AnalogOutput", 10, 1000), ("Register", 8, 0),
])
def test_word_port_addressing(fake, client, kind, segment, target):
    fake.set_word(kind, 1, -2)
    reply = client.transact(read_req, segment, target, 1)
    assert payload_of(reply)[:2] == b"\xfe\xff"
    client.transact(write_req, segment, target, 1, words([0x1234]))
    assert fake.get_word(kind, 1) == 0x1234


def test_bit_write_leaves_neighbours_and_reads_back(fake, client):
    fake.set_bit("DigitalOutput", 9, True)   # wire bit 8, same byte as the write
    fake.set_bit("DigitalOutput", 13, True)  # wire bit 12
    request = write_req(client.next_seq(), 70, 9, 3, bit_payload(1, [True, False, True]))
    assert request[48] == 0x0A
    client.send(request)
    client.recv_frame()
    assert fake.get_bits("DigitalOutput", 9, 5) == [True, True, False, True, True]
    # DigitalOutput 10..12 is wire 9..11: byte-aligned read at 8, one whole byte.
    byte0 = payload_of(client.transact(read_req, 70, 8, 8))[0]
    assert byte0 == 0b00011011
    assert payload_of(client.transact(read_req, 70, 8, 1))[0] == 0b00011011
    fake.assert_no_protocol_errors()


@pytest.mark.parametrize("kind,segment,wire", [
    ("DigitalInput", 72, 0), ("DigitalOutput", 70, 0), ("RobotInput", 72, 5000),
    ("RobotOutput", 70, 5000), ("UopInput", 72, 6000), ("UopOutput", 70, 6000),
    ("SopInput", 72, 7000), ("SopOutput", 70, 7000), ("WeldInput", 72, 8000),
    ("WeldOutput", 70, 8000), ("WireStickInput", 72, 8400), ("WireStickOutput", 70, 8400),
])
def test_bit_port_addressing(fake, client, kind, segment, wire):
    fake.set_bit(kind, 1, True)
    byte0 = payload_of(client.transact(read_req, segment, wire & ~7, 1))[0]
    assert byte0 == 1 << (wire & 7)
    client.transact(write_req, segment, wire + 1, 1, bit_payload((wire + 1) & 7, [True]))
    assert fake.get_bits(kind, 1, 2) == [True, True]
    other = 72 if segment == 70 else 70
    assert fake.get_wire_bits(other, wire, 2) == [False, False]


def test_bit_list_across_bytes_and_extended_forms(fake, client):
    fake.set_bits("RobotOutput", 6, [True, False, True, True, False])  # wire 5005..5009
    reply = client.transact(read_req, 70, 5000, 16)
    p = payload_of(reply)
    assert [(p[0] >> b) & 1 for b in (5, 6, 7)] + [(p[1] >> b) & 1 for b in (0, 1)] == [1, 0, 1, 1, 0]

    values = [k % 3 == 0 for k in range(49)]
    req = write_req(client.next_seq(), 70, 0, 49, bit_payload(0, values))
    assert req[31] == EXT_REQ and struct.unpack_from("<H", req, 4)[0] == 7
    client.send(req)
    client.recv_frame()
    reply = client.transact(read_req, 70, 0, 56)
    assert reply[31] == EXT_RESP and struct.unpack_from("<H", reply, 4)[0] == 7
    bits = int.from_bytes(payload_of(reply), "little")
    assert [bool((bits >> k) & 1) for k in range(49)] == values
    fake.assert_no_protocol_errors()


def test_command_texts_and_their_effects(fake, client):
    client.transact(write_req, 56, 0, 4, b"AB\rC")
    text = b"SETASG 1 50 PR[1] 0"
    client.transact(write_req, 56, 0, len(text), text)
    client.transact(write_req, 56, 0, 6, b"CLRALM")
    assert fake.commands == ["CLRASG", "AB\rC", "SETASG 1 50 PR[1] 0", "CLRALM"]
    (asg,) = fake.assignments
    assert (asg.address, asg.size, asg.var_name, asg.multiply) == (1, 50, "PR[1]", "0")
    assert fake.alarm_clears == 1
    client.transact(write_req, 56, 0, 6, b"CLRASG")
    assert fake.assignments == []
    fake.assert_no_protocol_errors()


def test_protocol_checker_flags_malformed_requests(fake, client):
    client.send(build(client.next_seq(), OP_READ, READ, 8, 0, 1, mbox_dst=0))
    client.recv_frame()
    client.transact(read_req, 72, 3, 8)  # bit read not byte-aligned
    client.transact(write_req, 70, 9, 1, b"\x03")  # bit 0 lies outside the written bit
    errors = fake.protocol_errors
    assert len(errors) == 3
    assert "mbox_dst" in errors[0] and "unaligned" in errors[1] and "outside" in errors[2]


def test_first_message_must_be_init(fake):
    c = RawClient(fake.endpoint)
    try:
        c.transact(read_req, 8, 0, 1)
    finally:
        c.close()
    assert any("not INIT" in e for e in fake.protocol_errors)


def test_delay(fake, client):
    fake.set_reply_delay(150)
    t0 = time.monotonic()
    client.transact(read_req, 8, 0, 1)
    assert time.monotonic() - t0 >= 0.14
    fake.set_reply_delay(0)
    fake.delay_next_replies(120)
    client.transact(read_req, 8, 0, 1)
    client.transact(read_req, 8, 0, 1)
    # Only the first of the two was held back: by the fake's record, not the client's clock.
    pair = fake.requests[-2:]
    assert fake.wait_until(lambda: None not in [fake.reply_sent_at(r) for r in pair], 30.0)
    slow, fast = [fake.reply_sent_at(r) - r.arrival for r in pair]
    assert slow >= 0.12 and fast < 0.12


def _late_in_order(fake):
    fake.set_reply_delay(300)


def _chosen_late(fake):
    fake.delay_replies_to(lambda r: r.target_index in (1, 2), lambda r: 600 if r.target_index == 1 else 300, k=math.inf)


def _chosen_never(fake):
    fake.never_reply_to(lambda r: r.target_index == 1)


# Four reads of registers 1-4 sent back to back: the order their replies come in, and how late at least.
@pytest.mark.parametrize("mode,order,late", [
    (_late_in_order, [0, 1, 2, 3], 0.3),
    (_chosen_late, [0, 3, 2, 1], 0.6),
    (_chosen_never, [0, 2, 3], 0.0),
], ids=["lag", "chosen-late-out-of-order", "never"])
def test_late_replies_come_in_the_order_the_mode_gives(fake, client, mode, order, late):
    fake.set_registers(1, [11, 22, 33, 44])
    mode(fake)
    t0 = time.monotonic()
    seqs = [client.next_seq() for _ in range(4)]
    client.send(b"".join(read_req(seq, 8, i, 1) for i, seq in enumerate(seqs)))
    got = [seq_of(client.recv_frame(timeout=5.0)) for _ in order]
    assert got == [seqs[i] for i in order]
    assert time.monotonic() - t0 >= late
    assert client.nothing_within(0.8)   # a request never answered stays so
    assert fake.requests_received == 3 + 4 and fake.requests_served == 3 + len(order)


def test_drop_carries_out_the_request_without_answering(fake, client):
    served = fake.requests_served
    fake.drop_replies(1)
    client.send(write_req(client.next_seq(), 8, 9, 1, words([99])))
    assert client.nothing_within(0.3)
    reply = client.transact(read_req, 8, 9, 1)
    assert payload_of(reply)[:2] == words([99])
    assert fake.requests_served == served + 1 and fake.requests_received == served + 2


def test_close_mid_request_then_reconnect(fake, client):
    fake.set_registers(1, [5])
    fake.close_on_next_request()
    client.send(write_req(client.next_seq(), 8, 0, 1, words([6])))
    assert client.at_eof() == b""
    assert fake.wait_for_disconnect()
    assert fake.get_registers(1) == [5]  # the aborted write was not carried out

    again = RawClient(fake.endpoint)
    try:
        again.handshake()
        fake.restore_factory_assignment()   # the new connection's CLRASG removed it
        assert payload_of(again.transact(read_req, 8, 0, 1))[:2] == words([5])
    finally:
        again.close()
    assert fake.connections_accepted == 2 and fake.wait_for_disconnect()
    assert fake.disconnect_reasons == ["closed mid-request", "peer closed"]
    fake.assert_no_protocol_errors()


def test_close_after_part_of_the_reply(fake, client):
    fake.close_on_next_request(partial_reply_bytes=20)
    client.send(read_req(client.next_seq(), 8, 0, 1))
    assert len(client.at_eof()) == 20


def _is_garbage_frame(reply: bytes) -> bool:
    return reply[31] not in (0x00, REQ, EXT_REQ, RESP, EXT_RESP) and reply[4:6] == b"\0\0"


@pytest.mark.parametrize("fault,check", [
    (lambda f: f.garbage_replies(data=b"\x01\x02\x03"), lambda c, seq: c.recv_exact(3) == b"\x01\x02\x03"),
    (lambda f: f.garbage_replies(), lambda c, seq: _is_garbage_frame(c.recv_exact(56))),
    (lambda f: f.wrong_seq_replies(), lambda c, seq: seq_of(c.recv_frame()) == seq ^ 0x80),
    (lambda f: f.wrong_seq_replies(seq1=0x0107), lambda c, seq: (lambda r: r[2:4] == b"\x07\x01" and r[30] == 7)(c.recv_frame())),
    (lambda f: f.error_replies(), lambda c, seq: c.recv_frame()[31] == ERROR),
    (lambda f: f.duplicate_replies(), lambda c, seq: c.recv_frame() == c.recv_frame()),
], ids=["garbage-bytes", "garbage-frame", "wrong-seq", "seq-0x0107", "error-type", "duplicate"])
def test_reply_faults(fake, client, fault, check):
    fault(fake)
    seq = client.next_seq()
    client.send(read_req(seq, 8, 0, 1))
    assert check(client, seq)
    # the fault is used up: the next request is answered normally
    client.transact(read_req, 8, 0, 1)


def test_split_reply_arrives_in_pieces(fake, client):
    fake.split_replies((20,), gap_ms=200)
    client.send(read_req(client.next_seq(), 8, 0, 1))
    first = client.recv_exact(20)
    assert client.nothing_within(0.1)
    assert len(first + client.recv_exact(36)) == 56


def test_stall_and_close_within_bound(fake, client):
    fake.stall()
    client.send(read_req(client.next_seq(), 8, 0, 1))
    assert fake.wait_for_requests(4)
    assert client.nothing_within(0.3)
    assert fake.requests_served == 3
    t0 = time.monotonic()
    fake.close()
    assert time.monotonic() - t0 < 2.0
    assert client.at_eof() == b""
    with pytest.raises(OSError):
        socket.create_connection(fake.endpoint, timeout=1.0).close()


def test_unsolicited_bytes_and_controller_side_close(fake, client):
    fake.send_raw(b"\x09" * 5)
    assert client.recv_exact(5) == b"\x09" * 5
    fake.close_connection()
    assert client.at_eof() == b""
    assert fake.wait_for_disconnect() and fake.disconnect_reasons == ["closed by the test"]


# ---- ASG variables -----------------------------------------------------------------------------

def setasg(client, text: str):
    client.transact(write_req, 56, 0, len(text), text.encode())


def read_block(client, address: int, size: int) -> bytes:
    return payload_of(client.transact(read_req, 8, address - 1, size))[:2 * size]


def test_real_register_image_and_write_back(fake, client):
    setasg(client, "SETASG 51 2 R[5] 0")
    fake.set_variable("R[5]", 1.5)
    assert read_block(client, 51, 2) == bytes.fromhex("0000C03F")
    client.transact(write_req, 8, 50, 2, struct.pack("<f", 2.5))
    assert fake.get_variable("R[5]") == 2.5
    fake.assert_no_protocol_errors()


def test_position_array_items_follow_the_index(fake, client):
    setasg(client, "SETASG 1 150 PR[G2:7] 0")
    fake.set_variable("PR[G2:8]", FakePosition(x=1.0, flip=1, turn6=-1, joint_valid=True, ut=3))
    block = read_block(client, 1, 150)
    assert len(block) == 300 and block[:100] == bytes(100)
    item = block[100:200]
    assert struct.unpack_from("<f", item, 0)[0] == 1.0
    assert struct.unpack_from("<H", item, 36)[0] == 1 and struct.unpack_from("<h", item, 48)[0] == -1
    assert item[89] == 1 and struct.unpack_from("<h", item, 92)[0] == 3
    # write PR[G2:9] through its registers (words 100..149 of the block)
    image = bytearray(100)
    struct.pack_into("<f", image, 8, -4.25)
    image[51] = 1
    client.transact(write_req, 8, 100, 50, bytes(image))
    pos = fake.get_variable("PR[G2:9]")
    assert pos.z == -4.25 and pos.cartesian_valid and fake.get_variable("PR[G2:8]").x == 1.0


def test_string_alarm_and_program_images(fake, client):
    setasg(client, "SETASG 1 40 SR[3] 1")
    setasg(client, "SETASG 41 100 ALM[E1] 1")
    setasg(client, "SETASG 141 18 PRG[MK1] 1")
    fake.set_variable("SR[3]", "abc")
    fake.set_variable("ALM[E1]", FakeAlarm(id=11, severity=128, second=59, msg="SRVO-001", severity_msg="x" * 18))
    fake.set_variable("PRG[MK1]", FakeProgram(name="MAIN", line_number=12, state=2, parent_name="TOP"))
    block = read_block(client, 1, 158)
    assert block[:80] == b"abc" + bytes(77)
    alarm = block[80:280]
    assert struct.unpack_from("<hH", alarm, 0) == (11, 0) and struct.unpack_from("<H", alarm, 8)[0] == 128
    assert struct.unpack_from("<h", alarm, 20)[0] == 59
    assert alarm[22:31] == b"SRVO-001\0" and alarm[182:200] == b"x" * 18
    prog = block[280:316]
    assert prog[:5] == b"MAIN\0" and struct.unpack_from("<hH", prog, 16) == (12, 2) and prog[20:24] == b"TOP\0"


def test_io_signal_variables_are_the_port_memory(fake, client):
    setasg(client, "SETASG 1 2 DO[S3] 1")  # one register per signal: DO[S3], DO[S4]
    setasg(client, "SETASG 3 1 GI[2] 1")
    fake.set_bit("DigitalOutput", 4, True)
    fake.set_word("GroupInput", 2, -2)
    assert read_block(client, 1, 3) == bytes.fromhex("0000 0100 FEFF".replace(" ", ""))
    client.transact(write_req, 8, 0, 1, struct.pack("<h", 7))
    assert fake.get_bit("DigitalOutput", 3) is True and fake.get_bit("DigitalOutput", 4) is True
    client.transact(write_req, 8, 1, 1, struct.pack("<h", 0))
    assert fake.get_bits("DigitalOutput", 3, 2) == [True, False]
    client.transact(write_req, 8, 2, 1, struct.pack("<h", -300))
    assert fake.get_word("GroupInput", 2) == -300 and fake.get_variable("GI[2]") == -300


def test_inputs_count_from_one_like_the_outputs(fake, client):
    fake.set_bit("DigitalInput", 3, True)
    fake.set_word("AnalogInput", 3, 77)
    assert fake.get_wire_bits(72, 0, 4) == [False, False, True, False]   # DI[3] is input bit 2
    assert payload_of(client.transact(read_req, 12, 1002, 1))[:2] == words([77])   # AI[3] is word 1002
    with pytest.raises(ValueError, match="counts from 1"):
        fake.set_bit("DigitalInput", 0, True)


def test_clrasg_clears_the_factory_entry_and_unassigned_registers_read_zero(fake):
    fake.set_registers(1, [11, 12, 13])
    c = RawClient(fake.endpoint)
    try:
        c.send(bytes(56))                                                 # INIT alone: the table as it was
        c.recv_frame()
        c.seq = 1
        assert payload_of(c.transact(read_req, 8, 0, 3))[:6] == words([11, 12, 13])   # before CLRASG
        c.transact(write_req, 56, 0, 6, b"CLRASG")
        assert not fake.factory_assignment
        assert payload_of(c.transact(read_req, 8, 0, 3))[:6] == bytes(6)
        c.transact(write_req, 8, 0, 1, words([99]))                     # goes nowhere
        setasg(c, "SETASG 2 1 GO[1] 1")
        fake.set_word("GroupOutput", 1, 5)
        assert payload_of(c.transact(read_req, 8, 0, 3))[:6] == words([0, 5, 0])   # only the block shows
        fake.restore_factory_assignment()
        assert payload_of(c.transact(read_req, 8, 0, 3))[:6] == words([11, 5, 13])
    finally:
        c.close()


def refused_status(reply: bytes) -> tuple[int, int]:
    return reply[42], reply[43]


def test_a_read_past_the_last_register_is_refused():
    with FakeSnpxController(last_register=100) as f:
        c = RawClient(f.endpoint)
        try:
            c.handshake()
            assert c.transact(read_req, 8, 99, 1)[31] == RESP          # register 100: the last
            reply = c.transact(read_req, 8, 99, 2)
            assert reply[31] == ERROR and refused_status(reply) == DEFAULT_REFUSAL
            assert c.transact(read_req, 8, 0, 1)[31] == RESP           # the connection goes on
        finally:
            c.close()
        f.assert_no_protocol_errors()


@pytest.mark.parametrize("name,refused", [
    ("PR[1]", False), ("R[5]@0.2", False), ("DO[S3]", False), ("WSI[2]", False), ("$MCR.$GENOVERRIDE", False),
    ("NOPE", True), ("PR[1", True), ("XX[1]", True), ("DO[x]", True),
])
def test_a_setasg_naming_no_variable_is_refused_and_not_assigned(fake, client, name, refused):
    reply = client.transact(write_req, 56, 0, len(f"SETASG 1 2 {name} 1"), f"SETASG 1 2 {name} 1".encode())
    assert (reply[31] == ERROR) is refused
    assert [a.var_name for a in fake.assignments] == ([] if refused else [name])
    if refused:
        assert refused_status(reply) == DEFAULT_REFUSAL


def test_named_requests_are_refused_with_the_status_given(fake, client):
    fake.set_registers(1, [5])
    fake.refuse_requests(lambda r: r.is_write and r.target_index == 0, (0x01, 0x02))
    reply = client.transact(write_req, 8, 0, 1, words([6]))
    assert reply[31] == ERROR and refused_status(reply) == (1, 2)
    assert fake.get_registers(1) == [5]                                  # not carried out
    assert client.transact(write_req, 8, 0, 1, words([6]))[31] == RESP   # k=1: used up
    assert fake.get_registers(1) == [6]
    # as a reply of the usual kind with its status bytes set, inline and extended
    fake.refuse_requests(lambda r: r.is_read, (0x00, 0x21), k=2, as_error=False)
    inline = client.transact(read_req, 8, 0, 1)
    extended = client.transact(read_req, 8, 0, 10)
    assert (inline[31], refused_status(inline)) == (RESP, (0x00, 0x21))
    assert (extended[31], refused_status(extended)) == (EXT_RESP, (0x00, 0x21))
    fake.error_replies(1, status=(0x0A, 0x0B))
    reply = client.transact(read_req, 8, 0, 1)
    assert reply[31] == ERROR and refused_status(reply) == (0x0A, 0x0B)
    fake.assert_no_protocol_errors()


def test_sysvar_and_range_images(fake, client):
    setasg(client, "SETASG 1 2 $MCR.$GENOVERRIDE 0")
    setasg(client, "SETASG 3 10 PR[2]@0.10 0")
    setasg(client, "SETASG 13 1 R[1]@1.1 0")  # register 1 of the image: bytes 2 and 3
    fake.set_variable("$MCR.$GENOVERRIDE", 100)
    fake.set_variable("PR[2]", FakePosition(x=2.0, e3=5.0))
    fake.set_variable("R[1]", 1.5)
    block = read_block(client, 1, 13)
    assert block[:4] == struct.pack("<i", 100)
    assert block[4:24] == FakePosition(x=2.0, e3=5.0).encode()[:20]
    assert block[24:26] == b"\xc0\x3f"  # bytes 2 and 3 of the float 1.5
    fake.set_variable("$RAW", b"\x01\x02\x03\x04")
    setasg(client, "SETASG 14 2 $RAW 1")
    assert read_block(client, 14, 2) == b"\x01\x02\x03\x04"


def test_raw_reply_built_per_request_and_forced_extended_replies():
    with FakeSnpxController(force_extended_replies=True) as f:
        c = RawClient(f.endpoint)
        try:
            f.raw_replies(b"\x01" + bytes(55))  # an INIT answer whose operation1 is not InitFinish
            c.send(bytes(56))
            assert c.recv_frame() == b"\x01" + bytes(55)
            f.raw_replies(lambda req: build_reply(req.seq1, b"\x01", extended=True))
            c.send(read_req(5, 8, 0, 2))
            short = c.recv_frame()
            assert short[31] == EXT_RESP and seq_of(short) == 5 and payload_of(short) == b"\x01"
            f.set_registers(1, [3])
            reply = c.transact(read_req, 8, 0, 1)
            assert reply[31] == EXT_RESP and payload_of(reply) == words([3])
        finally:
            c.close()


def test_split_reply_keeps_pipelined_replies_out_of_its_gaps(fake, client):
    fake.set_registers(1, [7, 8, 9, 10])
    fake.split_replies((20, 10), gap_ms=60)
    numbers = [client.next_seq() for _ in range(4)]
    for i, seq in enumerate(numbers):
        client.send(read_req(seq, 8, i, 1))
    frames = [client.recv_frame() for _ in numbers]
    assert [seq_of(f) for f in frames] == numbers
    assert [payload_of(f)[:2] for f in frames] == [words([v]) for v in (7, 8, 9, 10)]
