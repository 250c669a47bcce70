"""A fake RMI controller for end-to-end tests: the controller runs in its own process, driven from here over a control socket.

By default the fake keeps a controller's flow rules on each packet connection, and refuses what a
controller refuses (each refusal is kept, see refusals()):
- one command at a time: a command (or FRC_Disconnect) that arrives while another is unanswered is
  answered at once {"Command": name, "ErrorID": 2556955} and not executed; commands are answered
  after set_command_delay() (default 0), and a held, delayed or never answered command counts as
  unanswered until its answer is written;
- at most 8 instructions in flight (accepted, not answered): a ninth gets 2556956;
- SequenceIDs from 1 on each connection and after each FRC_Initialize, up by one, 2^31-1 -> 1; a
  wrong one gets 2556957 and puts the controller in HOLD, where every instruction gets 2556952 until
  FRC_Reset (the next expected number stays where it was);
- instructions execute one at a time, in order, each answered after set_instruction_time()
  (default 0) or, when held, on release(); FRC_Pause stops execution until FRC_Continue;
- FRC_Abort drops every instruction in flight unanswered and refuses instructions with 2556937 until
  FRC_Initialize, which drops what an earlier program still holds and restarts the numbering;
- a request a test has the fake refuse without acting (on_next(act=False)) changes none of this: a
  refused FRC_Initialize keeps the program, its instructions and their numbering.
configure(rules=False) turns these rules off (the fake's own low-level tests).

Answers are the controller's: an error answer carries only the name, the ErrorID and the
SequenceID (on_next(with_data=True) keeps the data keys); a line the controller cannot read gets
{"Command":"Unknown","ErrorID":2556941}, or {"Instruction":"Unknown","SequenceID":k,"ErrorID":2556948}
when the SequenceID could be read; FRC_GetUFrameUTool and FRC_SetUTool are answered as
"FRC_GetUFrameUtool" and "FRC_SetUtool"; send_record() sends an FRC_Record notice.
configure(numbers=..., joint_key=...) makes them an older controller's: floats without the 0
before the point, the joint record under "JointAngles".
"""

from __future__ import annotations

import json
import os
import socket
import subprocess
import sys
import threading
import time
import weakref
from dataclasses import dataclass, field
from typing import Any, Callable, Sequence

from .loopback import ipv6_turn, next_pool_index, note_pool_index, region_fd
from .rmi_server import (COMMAND_KEYS, CONNECT_PORT, CONNECT_REQUEST, INSTRUCTION_KEYS, decode_wire, encode_wire,
                         number_text, response_line)
from .wait import HANG_GUARD, wait_until

__all__ = [
    "CONNECT_PORT",
    "CONNECT_REQUEST",
    "COMMAND_NAMES",
    "INSTRUCTION_NAMES",
    "FakeRmiController",
    "RmiRequest",
    "response_line",
    "number_text",
    "terminate_line",
    "system_fault_line",
    "deep_nesting_line",
    "long_line",
]

COMMAND_NAMES = tuple(COMMAND_KEYS)
INSTRUCTION_NAMES = tuple(INSTRUCTION_KEYS)

_TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_CHILD_MAIN = "import sys; sys.path.insert(0, sys.argv[1]); from fakes.rmi_server import main; main(sys.argv[2:])"


def terminate_line() -> bytes:
    return response_line({"Communication": "FRC_Terminate"})


def system_fault_line(sequence_id: int) -> bytes:
    return response_line({"Communication": "FRC_SystemFault", "SequenceID": sequence_id})


def deep_nesting_line(depth: int, name: str = "FRC_GetStatus") -> bytes:
    """A command answer carrying one extra key whose value is `depth` nested arrays."""
    return b'{"Command":"%s","ErrorID":0,"Deep":%s%s}\r\n' % (name.encode(), b"[" * depth, b"]" * depth)


def long_line(size: int, name: str = "FRC_Abort") -> bytes:
    """A well-formed answer to `name` (a command without fields of its own) padded to exactly `size`
    bytes, CR LF included."""
    head = b'{"Command":"%s","ErrorID":0,"Pad":"' % name.encode()
    tail = b'"}\r\n'
    if size < len(head) + len(tail):
        raise ValueError(f"a line of {size} bytes cannot hold the answer")
    return head + b"a" * (size - len(head) - len(tail)) + tail


@dataclass(frozen=True)
class RmiRequest:
    """One line received on a packet connection, as the fake decoded it."""

    id: int  # across the fake's life
    conn: int  # the connection's number (connect and packet connections share one count)
    index: int  # position of the line on its connection, from 0
    t: float  # time.monotonic() of its arrival (the clock is shared between processes)
    raw: bytes  # the line without its CR LF
    line: str
    family: str | None  # "Communication", "Command" or "Instruction"
    name: str | None  # e.g. "FRC_GetStatus"
    sequence_id: int | None
    keys: list[str]  # top-level keys in wire order, duplicates included
    obj: Any  # the decoded object; nested objects keep their wire key order
    problems: list[str] = field(default_factory=list)  # what is wrong with the line, if anything
    unreadable: bool = False  # a controller could not read it (answered as "Unknown")
    refused: int | None = None  # the ErrorID the flow rules refused it with
    flushed: bool = False  # an instruction FRC_Abort or FRC_Initialize dropped unanswered
    fault: str | None = None  # under chaos(): "drop", "duplicate", "wrong_seq" or None
    stray: bool = False  # under chaos(): a stray answer went out with this one's


def _kill(proc: subprocess.Popen, sock: socket.socket) -> None:
    try:
        sock.close()
    finally:
        if proc.poll() is None:
            proc.kill()
            try:
                proc.wait(2.0)
            except subprocess.TimeoutExpired:
                pass


class FakeRmiController:
    """A loopback RMI controller served by a process of its own.

    FakeRmiController() starts the process, which binds port 16001 (the connect port) on the next free
    address of this process's loopback region (fakes.loopback) and an ephemeral packet port on the
    same address, answers the connect exchange with that port, and answers every command and
    instruction on the packet connection with the response a controller sends, from a small model
    (status, position, joints, registers, frames, I/O). Every call below is a round trip to that process, bounded by `call_timeout`. Use it as a
    context manager, or call close(); a forgotten instance is killed when it is collected. The
    `fake_rmi` fixture of conftest.py shares one process per test session and resets it per test.

        fake.hold()                          # instruction answers wait; commands are answered
        ... send three instructions and a command through the driver ...
        fake.wait_for_held(3)
        assert fake.stats()["max_outstanding"] <= buffer_cnt
        fake.release(sequence_ids=[2])       # or release(), release(1, error_id=2556930)
        fake.answer_then_close(2, reset=True); fake.chaos(7, drop=0.03, reorder_ms=20)
        fake.error_next(12345, name="FRC_GetStatus")
        fake.send_system_fault(2); fake.send_terminate(); fake.send_raw(long_line(100 * 1024))
        fake.on_next(name="FRC_Abort", split=[7], gap_ms=50)
        fake.close_connections(reset=True)
        fake.set_command_delay(0.5, name="FRC_Abort"); fake.set_instruction_time(0.1)
        fake.send_record(3, "Joint"); fake.configure(rules=False)
        assert fake.sequence_ids() == [1, 2, 3]; fake.assert_no_protocol_errors(); fake.assert_no_refusals()
    """

    def __init__(self, host: str | None = None, *, major_version: int = 7, minor_version: int = 0,
                 connect_port: int = CONNECT_PORT, call_timeout: float = 5.0, start_timeout: float = 120.0):
        self.call_timeout = call_timeout
        self._lock = threading.Lock()
        self._ids = 0
        self._buf = bytearray()
        ours, theirs = socket.socketpair()
        args = [sys.executable, "-X", "faulthandler", "-c", _CHILD_MAIN, _TESTS_DIR,
                "--control-fd", str(theirs.fileno()), "--connect-port", str(connect_port),
                "--major-version", str(major_version), "--minor-version", str(minor_version)]
        args += ["--host", host] if host is not None else ["--pool-start", str(next_pool_index())]
        # The child holds the region's lock (and the turn at ::1) for as long as it binds there.
        turn = -1
        try:
            turn = -1 if host is None else ipv6_turn(host, connect_port)
            held = (region_fd(),) if turn < 0 else (region_fd(), turn)
            self._proc = subprocess.Popen(args, pass_fds=(theirs.fileno(), *held), stdin=subprocess.DEVNULL)
        except BaseException:
            ours.close()
            raise
        finally:
            theirs.close()
            if turn >= 0:
                os.close(turn)
        self._sock = ours
        self._finalizer = weakref.finalize(self, _kill, self._proc, ours)
        try:
            hello = self._read_message(time.monotonic() + start_timeout)
            if "ready" not in hello:
                raise RuntimeError(f"fake RMI controller did not start: {hello.get('error', hello)}")
        except BaseException:
            self._finalizer()
            raise
        ready = hello["ready"]
        self.host: str = ready["host"]
        self.connect_port: int = ready["connect_port"]
        self.packet_port: int = ready["packet_port"]
        note_pool_index(ready["pool_index"])

    # -- life cycle ---------------------------------------------------------------------------

    def __enter__(self) -> "FakeRmiController":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"FakeRmiController({self.host}:{self.connect_port}, packets on {self.packet_port})"

    def close(self, timeout: float = 3.0) -> None:
        """Stops the process (killing it if it does not stop within timeout). Idempotent."""
        if not self._finalizer.alive:
            return
        try:
            self._call("stop", timeout=timeout)
            self._proc.wait(timeout)
        except (OSError, RuntimeError, TimeoutError, subprocess.TimeoutExpired):
            pass
        self._finalizer()

    @property
    def alive(self) -> bool:
        return self._finalizer.alive and self._proc.poll() is None

    @property
    def pid(self) -> int:
        return self._proc.pid

    @property
    def address(self) -> str:
        """The IP text to give RmiDriverConfig; the driver dials it at port 16001."""
        return self.host

    @property
    def connect_endpoint(self) -> tuple[str, int]:
        return (self.host, self.connect_port)

    @property
    def packet_endpoint(self) -> tuple[str, int]:
        return (self.host, self.packet_port)

    @property
    def driver_reachable(self) -> bool:
        """False when the fake had to fall back to a connect port other than 16001."""
        return self.connect_port == CONNECT_PORT

    # -- control channel ----------------------------------------------------------------------

    def _read_message(self, deadline: float) -> dict:
        while b"\n" not in self._buf:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("fake RMI controller did not answer in time")
            self._sock.settimeout(remaining)
            try:
                chunk = self._sock.recv(1 << 16)
            except socket.timeout:
                continue
            if not chunk:
                raise RuntimeError(f"fake RMI controller process ended (exit code {self._proc.poll()})")
            self._buf += chunk
        line, _, rest = bytes(self._buf).partition(b"\n")
        self._buf = bytearray(rest)
        return json.loads(line)

    def _call(self, op: str, timeout: float | None = None, **args: Any) -> Any:
        if not self._finalizer.alive:
            raise RuntimeError("fake RMI controller is closed")
        deadline = time.monotonic() + (self.call_timeout if timeout is None else timeout)
        with self._lock:
            self._ids += 1
            ident = self._ids
            self._sock.settimeout(max(0.001, deadline - time.monotonic()))
            self._sock.sendall(json.dumps({"id": ident, "op": op, "args": encode_wire(args)}).encode() + b"\n")
            while True:
                reply = self._read_message(deadline)
                if reply.get("id") == ident:
                    break
        if not reply["ok"]:
            raise RuntimeError(f"fake RMI controller refused {op}: {reply['error']}")
        return decode_wire(reply["result"])

    # -- observation --------------------------------------------------------------------------

    def stats(self) -> dict:
        """Counters: requests, answered, held, outstanding (requests not answered yet, on open
        packet connections), max_outstanding (the most at any moment since the log was cleared;
        FRC_Disconnect counts too), connect_accepted, connect_requests, packet_accepted,
        connect_open, packet_open, protocol_errors, refused (refusals() kept), in_flight (accepted
        instructions not answered yet), flushed (instructions dropped unanswered by FRC_Abort or
        FRC_Initialize), unsent (answers and other bytes not yet written)."""
        return self._call("stats")

    def requests(self, since: int = 0) -> list[RmiRequest]:
        """Every line received on packet connections since the log was cleared, in arrival order."""
        return [RmiRequest(**{k: r[k] for k in RmiRequest.__dataclass_fields__ if k in r})
                for r in self._call("requests", since=since)]

    def names(self) -> list[str | None]:
        return [r.name for r in self.requests()]

    def sequence_ids(self) -> list[int | None]:
        """The SequenceIDs of the instructions received, in arrival order."""
        return [r.sequence_id for r in self.requests() if r.family == "Instruction"]

    def events(self) -> list[dict]:
        """Connection events in order: {"event", "conn", "t", ...} with event one of
        "connect-accepted", "connect-request" (with "data", the bytes received), "connect-replied"
        (with "action"), "connect-closed" (with "why"), "packet-accepted", "packet-closed" (with
        "why"). The order is the order the fake handled them; in one pass it accepts connections
        before it reads, so a close that raced a new connection comes after it."""
        return self._call("events")

    def connect_requests(self) -> list[bytes]:
        """The bytes of every connect request received on the connect port."""
        return [e["data"] for e in self.events() if e["event"] == "connect-request"]

    @property
    def protocol_errors(self) -> list[str]:
        return self._call("protocol_errors")

    def assert_no_protocol_errors(self) -> None:
        errors = self.protocol_errors
        if errors:
            raise AssertionError("RMI protocol errors:\n  " + "\n  ".join(errors))

    def refusals(self) -> list[dict]:
        """Every request the flow rules refused since the log was cleared, in order: {"id", "conn",
        "line", "family", "name", "sequence_id", "error_id", "reason"}."""
        return self._call("refusals")

    def assert_no_refusals(self) -> None:
        refused = self.refusals()
        if refused:
            raise AssertionError("RMI requests the controller refused:\n  " + "\n  ".join(
                f"{r['error_id']} {r['line']} ({r['reason']})" for r in refused))

    def state(self) -> dict:
        """The controller model: status, group_mask, configuration, position, joints, tcp_speed,
        override, payload, din, dout, position_registers, uframes, utools, default_frame, errors,
        calls, major_version, minor_version, packet_port. Maps are keyed by the number's text."""
        return self._call("state")

    def update_state(self, **fields: Any) -> None:
        """Sets model fields; a map field (status, din, position_registers ...) is merged."""
        self._call("update_state", **fields)

    def wait_until(self, predicate: Callable[[dict], bool], timeout: float = HANG_GUARD,
                   interval: float = 0.002) -> bool:
        """Polls stats() until predicate(stats) holds; False when timeout passes first."""
        return wait_until(lambda: predicate(self.stats()), timeout, interval)

    def wait_for_requests(self, n: int, timeout: float = HANG_GUARD) -> bool:
        return self.wait_until(lambda s: s["requests"] >= n, timeout)

    def wait_for_held(self, n: int, timeout: float = HANG_GUARD) -> bool:
        return self.wait_until(lambda s: s["held"] >= n, timeout)

    def wait_for_packet_connection(self, n: int = 1, timeout: float = HANG_GUARD) -> bool:
        return self.wait_until(lambda s: s["packet_accepted"] >= n and s["packet_open"] > 0, timeout)

    def wait_for_packet_close(self, timeout: float = HANG_GUARD) -> bool:
        return self.wait_until(lambda s: s["packet_accepted"] > 0 and s["packet_open"] == 0, timeout)

    # -- behaviour ----------------------------------------------------------------------------

    def reset(self, close_connections: bool = True) -> None:
        """A fresh controller: model, log, rules, holds and connect reply back to their defaults."""
        self._call("reset", close_connections=close_connections)

    def clear_log(self) -> None:
        """Forgets received requests, events, protocol errors, refusals and counters."""
        self._call("clear_log")

    def configure(self, *, major_version: int | None = None, minor_version: int | None = None,
                  strict: bool | None = None, close_after_disconnect: bool | None = None,
                  rules: bool | None = None, numbers: str | None = None, joint_key: str | None = None) -> None:
        """Versions of later connect replies; strict=False stops recording protocol errors;
        close_after_disconnect closes the packet connection once the FRC_Disconnect answer is out;
        rules=False turns the flow rules off (every request answered at once, nothing refused, a
        wrong SequenceID recorded as a protocol error), rules=True back on (reset() does too).
        numbers and joint_key make the answers an older controller's: numbers="short" writes floats
        without the 0 before the point (".5", "-.05"), numbers="fixed" with six decimals and a space
        in front of one that is not negative (" .000000", "-.050000"), "json" (the default) as
        standard JSON; joint_key="JointAngles" writes the joint record under that key, "JointAngle"
        (the default) as today's controllers do. Raw bytes a test gives are sent as they are."""
        args = dict(major_version=major_version, minor_version=minor_version, strict=strict,
                    close_after_disconnect=close_after_disconnect, rules=rules, numbers=numbers,
                    joint_key=joint_key)
        self._call("configure", **{k: v for k, v in args.items() if v is not None})

    def set_connect_reply(self, action: str = "reply", *, error_id: int = 0, port: int | None = None,
                          major_version: int | None = None, minor_version: int | None = None,
                          raw: bytes | None = None, split: Sequence[int] | None = None, gap_ms: float = 0.0,
                          when: str = "line") -> None:
        """How later connect exchanges are answered, until changed (call with no arguments for the
        default). action: "reply", "close" (close without a reply), "reset" (RST), "silent" (never
        answer). The reply line carries error_id, port (default: the packet port) and the versions,
        unless raw gives the reply's bytes. split gives the sizes of the first pieces (the rest
        follows), gap_ms apart. when: "line" (after the request's CR LF) or "accept" (at once)."""
        self._call("connect_reply", action=action, error_id=error_id, port=port, major_version=major_version,
                   minor_version=minor_version, raw=raw, split=list(split) if split else None, gap_ms=gap_ms,
                   when=when)

    def set_command_delay(self, seconds: float, name: str | None = None) -> None:
        """Commands (or the command `name`) are answered `seconds` after they arrive, until changed;
        meanwhile they are unanswered, so another command is refused. A name's own delay wins."""
        self._call("command_delay", seconds=seconds, name=name)

    def set_instruction_time(self, seconds: float) -> None:
        """Each instruction takes `seconds` to execute (they execute one at a time, in order, and are
        answered when done); 0, the default, answers them at once."""
        self._call("instruction_time", seconds=seconds)

    def on_next(self, *, name: str | None = None, family: str | None = None, count: int = 1,
                reply: str | None = None, error_id: int | None = None, with_data: bool = False,
                act: bool = True, patch: dict | None = None,
                raw: bytes | None = None, split: Sequence[int] | None = None, gap_ms: float = 0.0,
                delay_ms: float = 0.0, before: bytes | None = None, after: bytes | None = None,
                partial: int = 0, duplicate: bool = False, then: str | None = None) -> None:
        """A rule for the next `count` requests that match name and family (None matches any).
        Rules are tried in the order they were added; each request uses at most one.

        reply: None (the default answer, or held when its family is held), "normal" (the default
        answer at once, even while its family is held), "hold" (hold it, see hold()), "none" (never
        answer), "system_fault" ({"Communication":"FRC_SystemFault","SequenceID": the request's}),
        "terminate" ({"Communication":"FRC_Terminate"}), "close" or "reset" (send the first
        `partial` bytes of the answer, then close or reset the connection).
        error_id replaces the answer's ErrorID; an answer whose ErrorID is not 0 keeps only the name,
        ErrorID and SequenceID unless with_data; act=False (with an error_id) refuses the request
        without acting on it: the model and the flow state stay as they were (a refused FRC_Initialize
        keeps the program, the instructions it holds and their numbering), it is not in refusals(),
        and a command still counts as unanswered until its answer is out; patch sets keys of the answer (None removes one);
        raw replaces the answer's bytes. before/after are bytes sent around the answer, duplicate
        sends it twice, split/gap_ms cut it into pieces, delay_ms delays it, then ("close" or
        "reset") ends the connection after it. A held request keeps its rule until release().
        The flow rules come first: a request they refuse uses no rule. A command held, delayed or
        never answered stays unanswered, so the next command is refused."""
        self._call("rule", name=name, family=family, count=count, reply=reply, error_id=error_id,
                   with_data=with_data, act=act, patch=patch,
                   raw=raw, split=list(split) if split else None, gap_ms=gap_ms, delay_ms=delay_ms,
                   before=before, after=after, partial=partial, duplicate=duplicate, then=then)

    def error_next(self, error_id: int, *, name: str | None = None, family: str | None = None,
                   count: int = 1, with_data: bool = False, act: bool = True) -> None:
        """The next `count` matching requests are answered with this ErrorID (and no data keys,
        unless with_data); act=False: refused without acting on them, see on_next()."""
        self.on_next(name=name, family=family, count=count, error_id=error_id, with_data=with_data, act=act)

    def clear_rules(self) -> None:
        self._call("clear_rules")

    def hold(self, what: str = "instructions") -> None:
        """From now on the answers of these requests are held until release(): "instructions",
        "commands", "all" or "none" (stop holding; what is held stays held). Commands are still
        answered at once while only instructions are held."""
        self._call("hold", what=what)

    def held(self) -> list[dict]:
        """The held requests in arrival order: {"id", "conn", "name", "family", "sequence_id"}."""
        return self._call("held")

    def release(self, count: int | None = None, *, sequence_ids: Sequence[int] | None = None,
                ids: Sequence[int] | None = None, error_id: int | None = None, with_data: bool | None = None,
                reply: str | None = None,
                patch: dict | None = None, raw: bytes | None = None, before: bytes | None = None,
                after: bytes | None = None, duplicate: bool | None = None, delay_ms: float | None = None,
                then: str | None = None) -> int:
        """Answers held requests: the oldest `count` (all when None), those with these SequenceIDs, or
        those with these request ids (held()'s "id"), in this order (a release is the held instruction's
        execution: it is answered even while paused). error_id, with_data, reply, patch, raw, before,
        after, duplicate and delay_ms act as in on_next(); then ("close" or "reset") ends the
        connection after the last of them. Returns how many were answered."""
        return self._call("release", count=count, sequence_ids=list(sequence_ids) if sequence_ids else None,
                          ids=list(ids) if ids else None, error_id=error_id, with_data=with_data, reply=reply,
                          patch=patch, raw=raw,
                          before=before, after=after, duplicate=duplicate, delay_ms=delay_ms, then=then)

    def answer_then_close(self, n: int, *, reset: bool = False) -> None:
        """The next packet connection's first n requests get no answer until the n-th arrives; then all
        n answers go out in one write and the connection ends: FIN first (a close that finds unread
        bytes resets it after), or with reset=True a reset. Later requests get no answer."""
        self._call("answer_then_close", n=n, reset=reset)

    def chaos(self, seed: int | None, *, drop: float = 0.0, duplicate: float = 0.0, wrong_seq: float = 0.0,
              stray: float = 0.0, reorder_ms: float = 0.0) -> None:
        """Seeded faults for every command and instruction from now on (seed None: off again; rules
        and holds do not apply meanwhile). Each request's answer is dropped, sent twice, or (an
        instruction's) sent with a SequenceID no request carries, with these probabilities; its
        record's `fault` tells which. With probability `stray` a line that answers nothing asked for
        (FRC_Pause, FRC_Continue, an FRC_SetPayLoad of an unused SequenceID) follows, and the record's
        `stray` is True. Instruction answers wait 0 to reorder_ms, so they come out of order. A
        FRC_GetStatus answer carries its line's index on the connection as NumberUTool * 100 +
        NumberUFrame."""
        self._call("chaos", seed=seed, drop=drop, duplicate=duplicate, wrong_seq=wrong_seq, stray=stray,
                   reorder_ms=reorder_ms)

    def send_raw(self, data: bytes, *, split: Sequence[int] | None = None, gap_ms: float = 0.0,
                 delay_ms: float = 0.0, then: str | None = None, conn: int | None = None) -> bool:
        """Writes bytes on the newest packet connection (or connection `conn`), in pieces when split
        is given; then="close" or "reset" ends the connection after them. False when there is no
        such connection."""
        return self._call("send", data=bytes(data), split=list(split) if split else None, gap_ms=gap_ms,
                          delay_ms=delay_ms, then=then, conn=conn)

    def send_line(self, obj: Any, **kw: Any) -> bool:
        """Writes one unsolicited compact JSON line."""
        return self.send_raw(response_line(obj), **kw)

    def send_terminate(self, **kw: Any) -> bool:
        return self.send_raw(terminate_line(), **kw)

    def send_system_fault(self, sequence_id: int, **kw: Any) -> bool:
        return self.send_raw(system_fault_line(sequence_id), **kw)

    def send_record(self, position_id: int, representation: str = "Cartesian", two_groups: bool = False,
                    **kw: Any) -> bool:
        """Sends the notice of a position recorded on the controller's screen, unasked:
        {"Command":"FRC_Record","PositionID","Representation","Configuration","Position"} from the
        model, or with representation="Joint" a "JointAngle"; with two_groups the record sits in "G1"
        and again in "G2". It answers nothing. kw as in send_raw()."""
        return self._call("record", position_id=position_id, representation=representation,
                          two_groups=two_groups, **kw)

    def black_hole_port(self) -> int:
        """A port on the fake's address where TCP connects never complete, until reset(): give it
        as set_connect_reply(port=...) to make the packet connection's connect time out."""
        return self._call("black_hole")

    def close_connections(self, kind: str = "packet", *, reset: bool = False) -> int:
        """Closes (or, with reset, resets) the open connections of this kind now: "packet",
        "connect" or "all". Returns how many."""
        return self._call("close", kind=kind, reset=reset)
