"""HmiDriver end to end against the fake SNPX controller: connect, every port kind, refusals, faults and load."""

from __future__ import annotations

import gc
import ipaddress
import os
import struct
import threading
import time

import pytest

from fakes.loopback import next_host
from fakes.snpx import INIT_ACK, build_reply
from helpers import run_threads, wait_until

import _corvane_core as core
from _corvane_core import hmi

WAIT = 3.0  # bound of every wait on a handle that is expected to complete
REPLY_DEADLINE = 2.0  # the runner's reply deadline
BACKLOG_FULL = "HMI: Other Error: Too many requests waiting to be sent (4096): the controller is not keeping up"

BIT_KINDS = ["DigitalInput", "DigitalOutput", "RobotInput", "RobotOutput", "UopInput", "UopOutput", "SopInput",
             "SopOutput", "WeldInput", "WeldOutput", "WireStickInput", "WireStickOutput"]
WORD_KINDS = ["GroupInput", "GroupOutput", "AnalogInput", "AnalogOutput", "Register"]
INPUT_KINDS = [k for k in BIT_KINDS + WORD_KINDS if k.endswith("Input")]
WRITABLE_KINDS = [k for k in BIT_KINDS + WORD_KINDS if not k.endswith("Input")]
ALL_KINDS = BIT_KINDS + WORD_KINDS + ["Command"]


def seqs(fake, start=0):
    return [r.seq for r in fake.requests[start:]]


def hmi_text(exc: BaseException) -> str:
    return str(exc)


# ---- construction and the class surface --------------------------------------------------------


@pytest.mark.parametrize("addr", ["127.0.0.1", ipaddress.IPv4Address("10.1.2.3"), ipaddress.IPv6Address("::1"),
                                  "fe80::1"])
def test_driver_from_an_address_touches_no_network(addr):
    d = hmi.HmiDriver(addr)
    assert d.is_connected() is False
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        d.disconnect()


@pytest.mark.parametrize("addr,text", [
    ("localhost", "invalid IP address syntax"),
    ("1.2.3", "invalid IP address syntax"),
    (type("P", (), {"packed": b"\x01\x02\x03"})(), "invalid packed length"),
])
def test_driver_refuses_what_is_no_address(addr, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        hmi.HmiDriver(addr)


def test_class_surface():
    assert hmi.HmiDriver.__text_signature__ == "(addr)"
    assert hmi.HmiDriver.__doc__.startswith("The main driver struct for interfacing with a robot via SNPX HMI.\n")
    assert hmi.HmiDriver.connect.__text_signature__ == "($self, timeout_secs=..., thread_config=None)"
    assert hmi.HmiDriver.read.__text_signature__ == "($self, port, index, count=1)"
    assert hmi.HmiDriver.write_unsafe.__text_signature__ == "($self, port, index, value)"
    for cls in (hmi.DataPort, hmi._DataPortVariants, hmi.HmiHandle):
        with pytest.raises(TypeError):
            cls()
    assert [int(getattr(hmi._DataPortVariants, k)) for k in ALL_KINDS] == list(range(18))
    assert repr(hmi._DataPortVariants.UopOutput) == "_DataPortVariants.UopOutput"
    assert hmi._DataPortVariants.SopInput is hmi._DataPortVariants.SopInput
    assert hmi.__all__[-18:] == ALL_KINDS
    assert all(type(getattr(hmi, k)) is hmi.DataPort for k in ALL_KINDS)


# ---- connect, disconnect, reconnect --------------------------------------------------------------


def test_connect_handshake_disconnect_and_reconnect(fake):
    d = hmi.HmiDriver(fake.address)
    assert d.connect() is None and d.is_connected()
    reqs = fake.requests
    assert [r.seq for r in reqs] == [0, 1, 2]
    assert reqs[0].is_init and reqs[1].is_setup and reqs[2].command_text == "CLRASG"
    assert fake.commands == ["CLRASG"]

    assert d.connect() is None            # already connected: nothing sent
    assert d.read(hmi.Register, 1).wait_timeout(WAIT) == 0
    assert seqs(fake) == [0, 1, 2, 3]

    assert d.disconnect() is None and not d.is_connected()
    assert fake.wait_for_disconnect()
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        d.disconnect()
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        d.read(hmi.Register, 1)

    fake.clear_log()
    d.connect(timeout_secs=2.0, thread_config=core.ThreadConfig())
    assert d.is_connected() and fake.connections_accepted == 2
    assert seqs(fake) == [0, 1, 2]        # a new connection numbers from 0 again
    assert d.read(hmi.Register, 1).wait_timeout(WAIT) == 0
    d.disconnect()
    fake.assert_no_protocol_errors()


@pytest.mark.parametrize("timeout,exc,text", [
    (0, Exception, "HMI: Other Error: timeout_secs must be positive"),
    (-1.0, Exception, "HMI: Other Error: timeout_secs must be positive"),
    (float("-inf"), Exception, "HMI: Other Error: timeout_secs must be positive"),
    (1e-10, Exception, "HMI: Other Error: Timeout must be positive"),
    (float("nan"), ValueError, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (float("inf"), ValueError, "cannot convert float seconds to Duration: value is either too big or NaN"),
])
def test_connect_refuses_bad_time_outs_before_connecting(fake, timeout, exc, text):
    d = hmi.HmiDriver(fake.address)
    with pytest.raises(exc) as info:
        d.connect(timeout)
    assert str(info.value) == text and type(info.value) is exc
    assert not d.is_connected() and fake.connections_accepted == 0


def test_connect_argument_types(fake):
    d = hmi.HmiDriver(fake.address)
    with pytest.raises(TypeError, match="^argument 'timeout_secs': "):
        d.connect(None)
    with pytest.raises(TypeError, match="^argument 'thread_config': 'int' object is not an instance of 'ThreadConfig'$"):
        d.connect(1.0, 5)
    assert fake.connections_accepted == 0


def test_connect_times_out_on_a_silent_peer_and_leaves_nothing_behind(fake):
    fake.stall()
    d = hmi.HmiDriver(fake.address)
    t0 = time.monotonic()
    with pytest.raises(TimeoutError, match="^Timeout$"):
        d.connect(timeout_secs=0.5)
    assert 0.45 <= time.monotonic() - t0 < 2.0
    assert not d.is_connected()
    assert fake.wait_for_disconnect()     # the half-made connection was torn down
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        d.disconnect()
    fake.unstall()
    d.connect(timeout_secs=2.0)           # and a new connect really connects
    assert d.is_connected() and fake.connections_accepted == 2
    d.disconnect()


def test_connect_refuses_a_wrong_init_acknowledgement(fake):
    bad = bytearray(INIT_ACK)
    struct.pack_into("<I", bad, 8, 0)     # operation1 0 instead of InitFinish
    fake.raw_replies(bytes(bad))
    d = hmi.HmiDriver(fake.address)
    with pytest.raises(Exception, match="^HMI: Other Error: Failed to receive ACK for INIT$"):
        d.connect(timeout_secs=2.0)
    assert not d.is_connected() and fake.wait_for_disconnect()


def test_connect_to_a_closed_port_raises_the_systems_error():
    d = hmi.HmiDriver(next_host())        # of this process's loopback region: nothing listens there
    for _ in range(20):                   # whichever way the runner's end is noticed
        t0 = time.monotonic()
        with pytest.raises(ConnectionRefusedError):
            d.connect(timeout_secs=2.0)
        assert time.monotonic() - t0 < 1.5
        assert not d.is_connected()


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizers' own checks need a free descriptor")
def test_connect_with_no_descriptor_left_raises_the_systems_error_and_can_be_retried(fake, run_fresh):
    code, out, err = run_fresh(f"""
        import os, resource
        from _corvane_core import hmi
        d = hmi.HmiDriver("{fake.host}")
        limits = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) - 1, limits[1]))
        try:
            d.connect(timeout_secs=2.0)
        except OSError as e:
            print(type(e).__name__, e)
        resource.setrlimit(resource.RLIMIT_NOFILE, limits)
        d.connect(timeout_secs=2.0)
        print(d.read(hmi.Register, 1).wait_timeout(3.0))
    """)
    assert (code, out, err) == (0, "OSError Too many open files (os error 24)\n0\n", "")


def test_connect_and_disconnect_hold_the_driver_exclusively(fake):
    fake.stall()
    d = hmi.HmiDriver(fake.address)
    errors = []
    t = threading.Thread(target=lambda: errors.append(pytest.raises(TimeoutError, d.connect, 1.0)))
    t.start()
    assert fake.wait_for_requests(1)      # connect is now waiting for INIT
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        d.is_connected()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        d.disconnect()
    t.join(5)
    assert not t.is_alive() and errors
    assert d.is_connected() is False


# ---- every port kind ---------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", BIT_KINDS)
def test_bit_kinds_read_back_the_controller_memory(fake, driver, kind):
    pattern = [True, False, True, True, False, False, True, False, True]
    fake.set_bits(kind, 11, pattern)
    port = getattr(hmi, kind)
    assert driver.read(port, 11, len(pattern)).wait_timeout(WAIT) == pattern
    assert [driver.read(port, 11 + i).wait_timeout(WAIT) for i in range(3)] == pattern[:3]
    single = driver.read(port, 13).wait_timeout(WAIT)
    assert single is True


@pytest.mark.parametrize("kind", WORD_KINDS)
def test_word_kinds_read_back_the_controller_memory(fake, driver, kind):
    values = [1, -1, 32767, -32768, 0, 1234]
    fake.set_words(kind, 3, values)
    port = getattr(hmi, kind)
    assert driver.read(port, 3, len(values)).wait_timeout(WAIT) == values   # an extended reply
    assert driver.read(port, 4, 2).wait_timeout(WAIT) == values[1:3]
    assert driver.read(port, 6).wait_timeout(WAIT) == -32768


@pytest.mark.parametrize("kind", WRITABLE_KINDS + INPUT_KINDS)
def test_writes_change_exactly_the_addressed_memory(fake, driver, kind):
    port = getattr(hmi, kind)
    write = driver.write if kind in WRITABLE_KINDS else driver.write_unsafe
    if kind in BIT_KINDS:
        fake.set_bits(kind, 8, [True] * 12)
        assert write(port, 10, [False, True, False, False]).wait_timeout(WAIT) is None
        assert write(port, 17, False).wait_timeout(WAIT) is None
        assert fake.get_bits(kind, 8, 12) == [True, True, False, True, False, False, True, True, True, False,
                                              True, True]
    else:
        fake.set_words(kind, 2, [111] * 8)
        assert write(port, 3, [-5, 32767, -32768, 7]).wait_timeout(WAIT) is None   # 8 bytes: extended
        assert write(port, 8, 42).wait_timeout(WAIT) is None
        assert fake.get_words(kind, 2, 8) == [111, -5, 32767, -32768, 7, 111, 42, 111]
    fake.assert_no_protocol_errors()


# Signal 3 of every kind: its segment and its 0-based address there (the base plus 3 - 1).
SIGNAL_3 = [
    ("DigitalInput", 72, 2), ("DigitalOutput", 70, 2), ("RobotInput", 72, 5002), ("RobotOutput", 70, 5002),
    ("UopInput", 72, 6002), ("UopOutput", 70, 6002), ("SopInput", 72, 7002), ("SopOutput", 70, 7002),
    ("WeldInput", 72, 8002), ("WeldOutput", 70, 8002), ("WireStickInput", 72, 8402), ("WireStickOutput", 70, 8402),
    ("GroupInput", 12, 2), ("GroupOutput", 10, 2), ("AnalogInput", 12, 1002), ("AnalogOutput", 10, 1002),
    ("Register", 8, 2),
]


@pytest.mark.parametrize("kind,segment,address", SIGNAL_3, ids=[row[0] for row in SIGNAL_3])
def test_index_3_reads_and_writes_signal_3_and_no_other(fake, driver, kind, segment, address):
    port = getattr(hmi, kind)
    write = driver.write if kind in WRITABLE_KINDS else driver.write_unsafe
    if kind in BIT_KINDS:
        fake.set_wire_bits(segment, address - 2, [False, False, True, False, False])   # signal 3 alone on
        assert [driver.read(port, i).wait_timeout(WAIT) for i in (2, 3, 4)] == [False, True, False]
        read = fake.requests[-2]
        assert (read.segment, read.target_index, read.target_size) == (segment, address & ~7, 1)
        fake.set_wire_bits(segment, address - 2, [False] * 5)
        assert write(port, 3, True).wait_timeout(WAIT) is None
        assert fake.get_wire_bits(segment, address - 2, 5) == [False, False, True, False, False]
    else:
        fake.set_wire_words(segment, address - 1, [0, 77, 0])
        assert [driver.read(port, i).wait_timeout(WAIT) for i in (2, 3, 4)] == [0, 77, 0]
        read = fake.requests[-2]
        assert (read.segment, read.target_index, read.target_size) == (segment, address, 1)
        assert write(port, 3, -5).wait_timeout(WAIT) is None
        assert fake.get_wire_words(segment, address - 1, 3) == [0, -5, 0]
    written = fake.requests[-1]
    assert (written.segment, written.target_index, written.target_size) == (segment, address, 1)
    fake.assert_no_protocol_errors()


@pytest.mark.parametrize("kind", BIT_KINDS + WORD_KINDS)
def test_index_0_is_refused_for_every_kind_but_command(fake, driver, kind):
    port = getattr(hmi, kind)
    value = True if kind in BIT_KINDS else 1
    before = fake.requests_received
    for call in (lambda: driver.read(port, 0), lambda: driver.read(port, 0, 2),
                 lambda: driver.write_unsafe(port, 0, value)):
        with pytest.raises(Exception, match="^HMI: Zero Index$") as info:
            call()
        assert type(info.value) is Exception
    assert driver.read(hmi.Register, 1).wait_timeout(WAIT) == 0
    assert fake.requests_received == before + 1 and seqs(fake)[-1] == 3   # nothing sent, no number used


@pytest.mark.parametrize("value,texts", [("CLRALM", ["CLRALM"]), (["A", "BC"], ["A\rBC"]), ("", [""])])
def test_command_port_takes_texts(fake, driver, value, texts):
    fake.clear_log()
    assert driver.write(hmi.Command, 0, value).wait_timeout(WAIT) is None
    assert fake.commands == texts


@pytest.mark.parametrize("value", [(1, 2, 3), range(1, 4), bytes([1, 2, 3]), [1, 2, 3], [True, 2, 3]])
def test_word_sequences_of_every_shape_send_the_same_request(fake, driver, value):
    driver.write(hmi.GroupOutput, 1, value).wait_timeout(WAIT)
    assert fake.get_words("GroupOutput", 1, 3) == [1, 2, 3]


def test_a_bool_scalar_and_a_list_of_one_send_the_same_request(fake, driver):
    fake.clear_log()
    driver.write(hmi.DigitalOutput, 1, True).wait_timeout(WAIT)
    driver.write(hmi.DigitalOutput, 1, [True]).wait_timeout(WAIT)
    a, b = fake.requests
    assert a.raw[:2] == b.raw[:2] and a.raw[4:30] == b.raw[4:30] and a.raw[31:] == b.raw[31:]


def test_clear_alarms_writes_clralm(fake, driver):
    h = driver.clear_alarms()
    assert isinstance(h, hmi.HmiHandle)
    assert h.wait_timeout(WAIT) is None
    assert fake.alarm_clears == 1 and fake.commands == ["CLRASG", "CLRALM"]


# ---- refusals --------------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", INPUT_KINDS)
def test_write_refuses_read_only_kinds_and_sends_nothing(fake, driver, kind):
    before = fake.requests_received
    with pytest.raises(PermissionError, match="^Port is not writable$"):
        driver.write(getattr(hmi, kind), 1, True if kind in BIT_KINDS else 1)
    driver.read(hmi.Register, 1).wait_timeout(WAIT)
    assert fake.requests_received == before + 1
    assert seqs(fake)[-1] == 3            # the refusal used no sequence number


def test_read_refuses_the_write_only_command_port(fake, driver):
    with pytest.raises(PermissionError, match="^Port is not readable$"):
        driver.read(hmi.Command, 1)
    driver.read(hmi.Register, 1).wait_timeout(WAIT)
    assert seqs(fake) == [0, 1, 2, 3]


@pytest.mark.parametrize("call,exc,text", [
    (lambda d: d.read(hmi.DigitalInput, 1, 0), ValueError, "Count must be positive"),
    (lambda d: d.read(hmi.Register, 1, 65536), ValueError, "out of range integral type conversion attempted"),
    (lambda d: d.read(hmi.DigitalOutput, 0, 70000), ValueError, "out of range integral type conversion attempted"),
    (lambda d: d.read(hmi.DigitalOutput, 0), Exception, "HMI: Zero Index"),
    (lambda d: d.read(hmi.Register, -1), OverflowError, None),
    (lambda d: d.read(0, 1), TypeError, "argument 'port': 'int' object is not an instance of 'DataPort'"),
    (lambda d: d.read(hmi._DataPortVariants.DigitalInput, 1), TypeError,
     "argument 'port': '_DataPortVariants' object is not an instance of 'DataPort'"),
    (lambda d: d.read(hmi.Register, "1"), TypeError, None),
    (lambda d: d.write(hmi.DigitalOutput, 1, 1), TypeError, "Expected type bool"),
    (lambda d: d.write(hmi.DigitalOutput, 0, [True, 2]), TypeError, "Expected sequence of type bool"),
    (lambda d: d.write(hmi.GroupOutput, 1, [1, "2"]), TypeError, "Expected sequence of type int"),
    (lambda d: d.write(hmi.Command, 0, 5), TypeError, "Expected type str"),
    (lambda d: d.write(hmi.Register, 1, 40000), OverflowError, "out of range integral type conversion attempted"),
    (lambda d: d.write(hmi.Register, 1, [1, -32769]), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda d: d.write(hmi.Register, 0, 1), Exception, "HMI: Zero Index"),
    (lambda d: d.write(hmi.DigitalInput, 0, "x"), PermissionError, "Port is not writable"),
])
def test_argument_refusals(fake, driver, call, exc, text):
    before = fake.requests_received
    with pytest.raises(exc) as info:
        call(driver)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text
    assert fake.requests_received == before


@pytest.mark.parametrize("args,kwargs,text", [
    ((), {}, "HmiDriver.read() missing 2 required positional arguments: 'port' and 'index'"),
    ((hmi.Register, 1, 1, 1), {}, "HmiDriver.read() takes from 2 to 3 positional arguments but 4 were given"),
    ((1, 2), {"port": 3}, "HmiDriver.read() got multiple values for argument 'port'"),
    ((1, 2), {"size": 3}, "HmiDriver.read() got an unexpected keyword argument 'size'"),
])
def test_read_argument_matching_leaves_no_borrow(fake, driver, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        driver.read(*args, **kwargs)
    assert str(info.value) == text
    driver.disconnect()                   # an exclusive borrow: fails if a borrow were left
    assert not driver.is_connected()


def test_unconnected_driver_refuses_valid_requests_after_checking_values():
    d = hmi.HmiDriver("127.0.0.1")
    for call in (lambda: d.read(hmi.Register, 1), lambda: d.write(hmi.Register, 1, 5), d.clear_alarms,
                 lambda: d.write_unsafe(hmi.DigitalInput, 1, True)):
        with pytest.raises(Exception, match="^HMI: Not connected$"):
            call()
    with pytest.raises(TypeError, match="^Expected type int$"):
        d.write(hmi.Register, 1, "5")


# ---- concurrency and pipelining ---------------------------------------------------------------------


def test_concurrent_readers_share_one_driver(fake, driver):
    threads_n, per_thread = 8, 150
    fake.set_registers(1, [100 + i for i in range(threads_n)])
    failures = []

    def reader(i):
        try:
            for k in range(per_thread):
                if k % 3 == 0:
                    hs = [driver.read(hmi.Register, i + 1) for _ in range(4)]
                    got = [h.wait_timeout(WAIT) for h in hs]
                else:
                    got = [driver.read(hmi.Register, i + 1).wait_timeout(WAIT)]
                if got != [100 + i] * len(got):
                    failures.append((i, got))
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append((i, repr(e)))

    assert run_threads(reader, threads_n), "a thread did not finish within 60 s"
    assert failures == []
    assert fake.requests_received == 3 + threads_n * (per_thread + 3 * ((per_thread + 2) // 3))


def test_each_threads_requests_keep_their_order_on_the_wire(fake, driver):
    """Threads send at once, each one at a time for a while (written by the calling thread itself
    while the line is idle) and then in bursts (queued for the runner): every thread's requests reach
    the controller in the order the thread made them."""
    threads_n, per_thread = 6, 120
    failures = []

    def writer(i):
        try:
            k = 0
            while k < per_thread:
                if (k // 10 + i) % 2 == 0:
                    driver.write(hmi.Register, 10 * (i + 1), k).wait_timeout(WAIT)
                    k += 1
                else:
                    hs = [driver.write(hmi.Register, 10 * (i + 1), k + j) for j in range(5)]
                    for h in hs:
                        h.wait_timeout(WAIT)
                    k += 5
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append((i, repr(e)))

    start = len(fake.requests)
    assert run_threads(writer, threads_n), "a thread did not finish within 60 s"
    assert failures == []
    by_register: dict[int, list[int]] = {}
    for r in fake.requests[start:]:
        assert r.is_write
        by_register.setdefault(r.target_index, []).append(struct.unpack_from("<h", r.data)[0])
    assert len(by_register) == threads_n
    for values in by_register.values():
        assert values == list(range(per_thread))
    assert [fake.get_registers(10 * (i + 1))[0] for i in range(threads_n)] == [per_thread - 1] * threads_n


def test_one_at_a_time_and_bursts_share_the_sequence_numbers_past_the_wrap(fake, driver):
    fake.set_registers(1, list(range(1, 301)))
    got = [driver.read(hmi.Register, 1 + (i % 300)).wait_timeout(WAIT) for i in range(400)]
    handles = [driver.read(hmi.Register, 1 + i) for i in range(300)]
    got += [h.wait_timeout(WAIT) for h in handles]
    got += [driver.read(hmi.Register, 1 + i).wait_timeout(WAIT) for i in range(100)]
    assert got == [1 + (i % 300) for i in range(400)] + list(range(1, 301)) + list(range(1, 101))
    assert seqs(fake, 3) == [(3 + i) % 256 for i in range(800)]


def test_300_pipelined_requests_wrap_the_sequence_number(fake, driver):
    n = 300
    fake.set_registers(1, [(7 * i) % 30000 for i in range(n)])
    handles = [driver.read(hmi.Register, i + 1) for i in range(n)]
    assert [h.wait_timeout(WAIT) for h in handles] == [(7 * i) % 30000 for i in range(n)]
    assert seqs(fake, 3) == [(3 + i) % 256 for i in range(n)]
    assert fake.requests_received == 3 + n


def test_a_timed_out_request_keeps_its_number_until_its_late_reply(fake, driver, console):
    fake.set_registers(1, [11, 22])
    fake.drop_replies(1)
    lost = driver.read(hmi.Register, 1)            # sequence number 3, never answered
    mid = [driver.read(hmi.Register, 2) for _ in range(255)]
    assert [h.wait_timeout(WAIT) for h in mid] == [22] * 255
    with pytest.raises(TimeoutError, match="^Timeout$"):
        lost.wait()                                 # its deadline passed: it keeps number 3
    skip = driver.read(hmi.Register, 2)            # 3's turn again: it is skipped, and 4 goes out at once
    assert skip.wait_timeout(WAIT) == 22
    assert seqs(fake, 3) == [3] + [(4 + i) % 256 for i in range(255)] + [4]
    # A reply that comes after the deadline completes nothing: it is reported as unmatched, and
    # frees its number.
    since = console.mark()
    fake.send_raw(build_reply(3, struct.pack("<h", 99)))
    assert driver.read(hmi.Register, 1).wait_timeout(WAIT) == 11   # number 5: the stream is fine
    assert console.text(since) == "HMI runner received response with no awaiting handle: seq 3\n"
    with pytest.raises(TimeoutError):
        lost.get()
    assert [driver.read(hmi.Register, 1).wait_timeout(WAIT) for _ in range(256)] == [11] * 256
    assert seqs(fake)[-256:] == [(6 + i) % 256 for i in range(256)]   # 3 serves again in its turn


# ---- a caller that waits alone reads its reply off the socket itself ------------------------------


@pytest.mark.parametrize("end, error, took", [
    ("disconnect", "HMI: Not connected", (0.0, 1.5)),
    ("peer close", "HMI: Not connected", (0.0, 1.5)),
    ("reply deadline", "Timeout", (REPLY_DEADLINE - 0.5, REPLY_DEADLINE + 1.5)),
])
def test_a_lone_waiter_is_released_by_whatever_ends_its_request(fake, driver, end, error, took):
    # The waiter sleeps on the socket, not on its handle: another thread's disconnect, the peer's
    # close and the runner's reply deadline must each end its wait, long before its own time-out.
    fake.stall()
    h = driver.read(hmi.Register, 1)
    assert fake.wait_for_requests(3 + 1)
    outcome: dict = {}

    # A time-out of the wait's own would hold the request past the reply deadline: wait() has none.
    wait = h.wait if end == "reply deadline" else lambda: h.wait_timeout(10 * WAIT)

    def waiter():
        t0 = time.monotonic()
        try:
            outcome["value"] = wait()
        except Exception as e:  # noqa: BLE001 - the error is what is checked
            outcome["error"] = str(e)
        outcome["took"] = time.monotonic() - t0

    t = threading.Thread(target=waiter)
    t.start()
    if end != "reply deadline":
        time.sleep(0.2)                      # the waiter is in its wait, well within the deadline
        if end == "disconnect":
            driver.disconnect()
        else:
            fake.close_connection()
    t.join(REPLY_DEADLINE + 2 * WAIT)
    assert not t.is_alive()
    assert outcome.get("error") == error
    assert took[0] <= outcome["took"] < took[1]


def test_requests_sent_while_replies_are_outstanding_go_out_without_a_wait(fake, driver):
    # Requests queued while the calling thread serves the line are written with its next wait or
    # soon by the runner: one that nobody waits for must not stay queued.
    fake.set_registers(1, [7])
    for _ in range(5):
        first = [driver.read(hmi.Register, 1) for _ in range(16)]
        assert first[0].wait_timeout(WAIT) == 7
        later = [driver.read(hmi.Register, 1) for _ in range(16)]
        wait_until(lambda: all(h.is_set() for h in first + later), WAIT, interval=0.001)
        assert [h.get() for h in first + later] == [7] * 32
    assert fake.requests_served == 3 + 5 * 32


def test_requests_behind_replies_that_are_slow_to_come_go_out_at_once(fake, driver):
    # While many replies are outstanding, the runner lets new requests gather a little before it
    # writes them. When those replies are slow to come, nothing may stay queued until they do.
    # Polling is_set() leaves every reply to the runner, and a read made just after the last one
    # completed finds the runner still awake: it is the runner that holds the request back.
    held, slow = 12, 0.8   # replies held back, and for how long
    bound = 0.06           # a request left queued would wait for the runner's poll (0.096 s)
    fake.set_registers(1, [5, 6])
    fake.delay_next_replies(slow * 1000, held)
    outstanding = [driver.read(hmi.Register, 1) for _ in range(held)]
    assert fake.wait_for_requests(3 + held)
    took = []
    for _ in range(30):
        t0 = time.monotonic()
        h = driver.read(hmi.Register, 2)
        while not h.is_set() and time.monotonic() - t0 < WAIT:
            pass
        took.append(time.monotonic() - t0)
        assert h.get() == 6
    assert not any(h.is_set() for h in outstanding)   # all of it ran while those were held
    assert [round(x, 3) for x in took if x > bound] == []
    assert [h.wait_timeout(WAIT) for h in outstanding] == [5] * held


# ---- the controller's side going wrong -------------------------------------------------------------


def test_peer_close_completes_every_pending_request(fake, driver):
    fake.stall()
    handles = [driver.read(hmi.Register, 1) for _ in range(5)]
    assert fake.wait_for_requests(3 + 5)
    fake.close_connection()
    for h in handles:
        with pytest.raises(Exception, match="^HMI: Not connected$"):
            h.wait_timeout(WAIT)
        assert h.is_set()
    assert not driver.is_connected()
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        driver.read(hmi.Register, 1)
    fake.unstall()
    assert driver.connect(timeout_secs=2.0) is None   # the dead connection is released, a new one made
    assert fake.connections_accepted == 2 and driver.is_connected()
    fake.restore_factory_assignment()                 # the new connection's CLRASG removed it
    fake.set_registers(1, [6])
    assert driver.read(hmi.Register, 1).wait_timeout(WAIT) == 6
    assert [r.seq for r in fake.requests if r.connection == 2][:4] == [0, 1, 2, 3]
    driver.connect()                                  # on a live connection: nothing happens
    assert fake.connections_accepted == 2
    driver.disconnect()
    driver.connect(timeout_secs=2.0)
    assert driver.is_connected() and fake.connections_accepted == 3


def test_requests_racing_a_dying_runner_all_get_an_answer(fake, driver):
    # Requests that reach the channel while the runner is on its way out must still be answered.
    outcomes, refused = set(), set()
    for _ in range(4):
        stop = threading.Event()
        handles = []

        def submitter():
            while not stop.is_set():
                try:
                    handles.append(driver.read(hmi.Register, 1))
                except Exception as e:  # noqa: BLE001 - the send path's refusals are collected
                    refused.add(str(e))
                    if str(e) == BACKLOG_FULL:
                        time.sleep(0.001)      # the flood outran the runner: go on once it caught up
                        continue
                    return

        ts = [threading.Thread(target=submitter) for _ in range(8)]
        for t in ts:
            t.start()
        time.sleep(0.05)
        fake.close_connection()
        time.sleep(0.05)
        stop.set()
        for t in ts:
            t.join(10)
        assert not any(t.is_alive() for t in ts)
        for h in handles:
            try:
                outcomes.add(h.wait_timeout(1.0))
            except TimeoutError:
                pytest.fail("a request was dropped without a result")
            except Exception as e:  # noqa: BLE001
                outcomes.add(str(e))
        driver.disconnect()
        assert fake.wait_for_disconnect()
        driver.connect(timeout_secs=2.0)
    assert outcomes == {0, "HMI: Not connected"}
    assert refused <= {"HMI: Not connected", "I/O Error: sending on a closed channel", BACKLOG_FULL}


@pytest.mark.parametrize("fault", ["garbage", "text_len"])
def test_a_bad_reply_ends_the_runner_within_a_bound(fake, driver, fault):
    # An Error reply is no longer among these: it refuses its own request (test_hmi_refusals.py).
    if fault == "garbage":
        fake.garbage_replies(1)
    else:
        def huge(req):
            frame = bytearray(build_reply(req.seq1, b""))
            struct.pack_into("<H", frame, 4, 0xFFFF)     # announces 65535 bytes that never come
            return bytes(frame)
        fake.raw_replies(huge)
    t0 = time.monotonic()
    h = driver.read(hmi.Register, 1)
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        h.wait_timeout(6.0)
    assert time.monotonic() - t0 < (4.0 if fault == "text_len" else 1.0)
    assert not driver.is_connected()


def test_replies_in_pieces_and_extended_replies(fake, driver):
    fake.set_registers(1, list(range(1, 101)))
    fake.split_replies((20,), gap_ms=30)
    assert driver.read(hmi.Register, 1, 2).wait_timeout(WAIT) == [1, 2]
    fake.split_replies((50, 100), gap_ms=20)
    assert driver.read(hmi.Register, 1, 100).wait_timeout(WAIT) == list(range(1, 101))


def test_unmatched_replies_are_reported_on_stdout(fake, driver, console):
    since = console.mark()
    fake.send_raw(build_reply(77, b""))
    fake.send_raw(build_reply(78, b"", msg_type=0xC0))   # a Req nothing awaits: no line
    fake.duplicate_replies(1)
    assert driver.read(hmi.Register, 1).wait_timeout(WAIT) == 0        # number 3, answered twice
    assert driver.read(hmi.Register, 1).wait_timeout(WAIT) == 0        # the duplicate is in by now
    out = console.text(since)
    assert sorted(out.splitlines(keepends=True)) == [
        "HMI runner received response with no awaiting handle: seq 3\n",
        "HMI runner received response with no awaiting handle: seq 77\n",
    ]
    assert driver.is_connected()


def test_a_late_reply_for_a_timed_out_request_still_lands_on_it(fake, driver):
    fake.set_registers(1, [5])
    timed_out = threading.Event()
    fake.delay_replies_to(lambda r: r.is_read, 0, after=timed_out)   # the reply leaves after the time-out
    h = driver.read(hmi.Register, 1)
    t0 = time.monotonic()
    with pytest.raises(TimeoutError, match="^Timeout$"):
        h.wait_timeout(0.1)
    assert time.monotonic() - t0 >= 0.09
    timed_out.set()
    # A wait that had not ended at its own time-out would have ended at the reply deadline instead,
    # with no reply left to land.
    assert h.wait_timeout(WAIT) == 5


# ---- dropping the driver -------------------------------------------------------------------------------


def test_dropping_a_connected_driver_flushes_within_a_bound(fake):
    handles = []

    def owner():
        # Made and dropped on this thread, so that the drop (and its join) runs here.
        d = hmi.HmiDriver(fake.address)
        d.connect(timeout_secs=2.0)
        fake.stall()
        handles.append(d.read(hmi.Register, 1))
        fake.wait_for_requests(4)
        del d

    t = threading.Thread(target=owner, daemon=True)
    t0 = time.monotonic()
    t.start()
    t.join(5)
    assert not t.is_alive(), "dropping the driver blocked behind an unanswered request"
    assert time.monotonic() - t0 < 2.5
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        handles[0].wait_timeout(WAIT)
    assert fake.wait_for_disconnect()


def test_dropping_a_driver_serves_what_is_in_flight(fake):
    d = hmi.HmiDriver(fake.address)
    d.connect(timeout_secs=2.0)
    fake.restore_factory_assignment()   # register 1 is no block of d's
    fake.set_registers(1, [9])
    fake.delay_next_replies(150)
    h = d.read(hmi.Register, 1)
    del d
    gc.collect()
    assert h.wait_timeout(WAIT) == 9


def test_collector_runs_while_a_dropped_driver_flushes(fake):
    fake.stall()
    flushing = threading.Event()

    def owner():
        # Made, used and dropped on this thread, so that the drop runs here.
        d = hmi.HmiDriver(fake.address)
        fake.unstall()
        d.connect(timeout_secs=2.0)
        fake.stall()
        d.read(hmi.Register, 1)
        fake.wait_for_requests(4)
        flushing.set()
        del d

    t = threading.Thread(target=owner)
    t.start()
    assert flushing.wait(5)
    time.sleep(0.1)                      # the owner thread is now inside the bounded flush
    assert t.is_alive()
    t0 = time.monotonic()
    gc.collect()
    assert time.monotonic() - t0 < 0.5
    t.join(5)
    assert not t.is_alive()
