"""RMI driver benchmark: FRC_GetStatus round trips and pipelined instructions, library beside plain-Python clients.

Run:  PYTHONPATH=build/python python3.13t bench/rmi_bench.py [--repeats R] [--seconds S] [--calls N]
                                                            [--instruction wait|linear] [--plain-only]

The fake (bench/fake_rmi_fast.cpp, built here with g++ on first use) listens on 127.0.10.N at the
connect port 16001 and answers every line at once from one native thread per connection, so the
figures measure the clients. Both clients do the same exchange: the FRC_Connect request on 16001,
the packet connection on the port it names, one compact JSON line per request, SequenceIDs 1, 2, 3
on instructions, at most buffer_cnt requests on the wire, FRC_Disconnect at the end.

- library: RmiDriver(RmiDriverConfig(host, buffer_cnt=...)).connect(), send(packet) -> RmiHandle,
  wait(), disconnect().
- plain, reader thread: what a user would otherwise write: a socket, json.dumps/json.loads, one reader thread that
  hands each answer to the oldest waiting request (a threading.Event per request), a semaphore of
  buffer_cnt for the window and a lock that numbers and writes each line.
- plain, caller reads: the simplest plain form, one thread that writes its lines and reads the
  answers itself, no reader thread (round trips, and pipelining from one thread only). It is the
  floor a single-threaded user can reach; it cannot serve several threads.

Latency: send(FrcGetStatus()).wait() one at a time (buffer_cnt 8), samples of every repeat pooled.
Throughput: instructions (FRC_WaitTime with time 0, or FRC_LinearMotion to the position the fake
reports) per second at buffer_cnt 1, 8 and 255 from 1 and 4 Python threads; each thread keeps
buffer_cnt requests outstanding and waits for the oldest before sending the next. "turnaround" is
send to wait() returning, per instruction. Throughput figures are the median over the repeats; the
repeats interleave the clients, so load on the machine falls on all of them alike. After each
connection the fake reports what it received, and the SequenceIDs on the wire are checked to run
1, 2, 3 ... with no gap.
"""

from __future__ import annotations

import argparse
import collections
import json
import os
import queue
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
FAKE_SOURCE = HERE / "fake_rmi_fast.cpp"
CONNECT_PORT = 16001
CONNECT_REQUEST = b'{"Communication":"FRC_Connect"}\r\n'
BUFFER_CNTS = (1, 8, 255)
THREADS = (1, 4)

from native_build import build  # noqa: E402
from _corvane_core import rmi  # noqa: E402


# ---- the native fake ------------------------------------------------------------------------

class NativeFake:
    """The native responder on the first free 127.0.10.N at port 16001."""

    def __init__(self):
        exe = build(FAKE_SOURCE, "fake_rmi_fast", "g++", ["-std=c++20", "-pthread"])
        for n in range(2, 250):
            host = f"127.0.10.{n}"
            proc = subprocess.Popen([str(exe), host], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            words = proc.stdout.readline().split()
            if words[:1] == ["ready"]:
                self.proc, self.address = proc, host
                self.packet_port = int(words[2])
                self._closed: queue.Queue[dict] = queue.Queue()
                threading.Thread(target=self._read_reports, daemon=True).start()
                return
            proc.wait(timeout=5)
        raise SystemExit("no free loopback address for the native fake")

    def _read_reports(self):
        for line in self.proc.stdout:
            words = line.split()
            if words[:1] == ["closed"]:
                self._closed.put({k: int(v) for k, v in (w.split("=") for w in words[1:])})

    def next_report(self, timeout: float = 5.0) -> dict | None:
        """What the fake received on the next packet connection to close."""
        try:
            return self._closed.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)


# ---- the plain-Python client ----------------------------------------------------------------

def plain_connect(host: str, timeout: float) -> socket.socket:
    """The connect exchange on 16001; returns the packet connection."""
    with socket.create_connection((host, CONNECT_PORT), timeout) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(CONNECT_REQUEST)
        reply = b""
        while not reply.endswith(b"\r\n"):
            chunk = s.recv(4096)
            if not chunk:
                raise ConnectionError("connect port closed before the reply")
            reply += chunk
        answer = json.loads(reply)
        if answer["ErrorID"] != 0:
            raise RuntimeError(f"FRC_Connect refused: {answer['ErrorID']}")
        sock = socket.create_connection((host, answer["PortNumber"]), timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(None)
    return sock


def plain_line(family: str, name: str, fields: dict | None, seq: int) -> bytes:
    """One request as a compact JSON line; an instruction carries `seq` right after its name."""
    obj = {family: name}
    if family == "Instruction":
        obj["SequenceID"] = seq
    if fields:
        obj.update(fields)
    return json.dumps(obj, separators=(",", ":")).encode() + b"\r\n"


def check_answer(name: str, answer: dict) -> dict:
    if answer.get("ErrorID", 0) != 0:
        raise RuntimeError(f"{name} failed: ErrorID {answer['ErrorID']}")
    return answer


class PlainPending:
    __slots__ = ("name", "event", "answer")

    def __init__(self, name: str):
        self.name = name
        self.event = threading.Event()
        self.answer = None

    def wait(self, timeout: float = 10.0) -> dict:
        if not self.event.wait(timeout):
            raise TimeoutError(f"no answer to {self.name}")
        if self.answer is None:
            raise ConnectionError("connection lost")
        return check_answer(self.name, self.answer)


class PlainClient:
    """Threaded plain client: any thread sends, one reader thread completes the oldest request."""

    def __init__(self, host: str, buffer_cnt: int, timeout: float = 5.0):
        self.sock = plain_connect(host, timeout)
        self.window = threading.Semaphore(buffer_cnt)
        self.lock = threading.Lock()
        self.pending: collections.deque[PlainPending] = collections.deque()
        self.seq = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def send(self, family: str, name: str, fields: dict | None = None) -> PlainPending:
        p = PlainPending(name)
        if not self.window.acquire(timeout=10.0):
            raise TimeoutError(f"no room in the window for {name}")
        with self.lock:
            if family == "Instruction":
                self.seq = self.seq % 0xFFFFFFFF + 1
            self.pending.append(p)
            self.sock.sendall(plain_line(family, name, fields, self.seq))
        return p

    def _read(self):
        buf = b""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                *lines, buf = (buf + data).split(b"\r\n")
                for line in lines:
                    if not line:
                        continue
                    answer = json.loads(line)
                    p = self.pending.popleft()
                    p.answer = answer
                    self.window.release()
                    p.event.set()
        except OSError:
            pass
        while self.pending:
            self.pending.popleft().event.set()

    def close(self):
        self.send("Communication", "FRC_Disconnect").wait(5.0)
        self.sock.close()
        self.reader.join(5.0)


class PlainSyncClient:
    """The simplest plain client: send a line and read its answer in the calling thread."""

    def __init__(self, host: str, timeout: float = 5.0):
        self.sock = plain_connect(host, timeout)
        self.sock.settimeout(10.0)  # a lost answer ends the run instead of hanging it
        self.buf = b""
        self.seq = 0

    def write(self, family: str, name: str, fields: dict | None = None) -> None:
        if family == "Instruction":
            self.seq = self.seq % 0xFFFFFFFF + 1
        self.sock.sendall(plain_line(family, name, fields, self.seq))

    def read(self, name: str) -> dict:
        while b"\r\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("connection lost")
            self.buf += data
        line, self.buf = self.buf.split(b"\r\n", 1)
        return check_answer(name, json.loads(line))

    def call(self, family: str, name: str, fields: dict | None = None) -> dict:
        self.write(family, name, fields)
        return self.read(name)

    def pipeline(self, name: str, fields: dict, window: int, seconds: float) -> tuple[float, list[int], int]:
        """One thread keeps `window` instructions on the wire, reading an answer whenever it is full."""
        clock = time.perf_counter_ns
        sent: collections.deque[int] = collections.deque()
        turns: list[int] = []
        t0 = time.perf_counter()
        deadline = t0 + seconds
        while True:
            if len(sent) < window and time.perf_counter() < deadline:
                sent.append(clock())
                self.write("Instruction", name, fields)
                continue
            if not sent:
                break
            self.read(name)
            turns.append(clock() - sent.popleft())
        return len(turns) / (time.perf_counter() - t0), turns, len(turns)

    def close(self):
        self.call("Communication", "FRC_Disconnect")
        self.sock.close()


# ---- the two sides, behind one small interface -------------------------------------------------

SYNC = "plain, caller reads"
PLAIN = "plain, reader thread"
LIB = "library RmiDriver"

# Where the fake's model stands; the plain client sends FRC_LinearMotion there, as the library
# side does with the position it reads back.
HOME = {"Configuration": {"UToolNumber": 1, "UFrameNumber": 0, "Front": 1, "Up": 1, "Left": 0, "Flip": 0,
                          "Turn4": 0, "Turn5": 0, "Turn6": 0},
        "Position": {"X": 500.0, "Y": 0.0, "Z": 300.0, "W": 180.0, "P": 0.0, "R": 0.0,
                     "Ext1": 0.0, "Ext2": 0.0, "Ext3": 0.0}}


def plain_instruction(kind: str) -> tuple[str, dict]:
    if kind == "wait":
        return "FRC_WaitTime", {"Time": 0.0}
    return "FRC_LinearMotion", {"Configuration": HOME["Configuration"], "Position": HOME["Position"],
                                "SpeedType": "mmSec", "Speed": 100, "TermType": "FINE", "TermValue": 0}


class PlainSide:
    label = PLAIN

    def __init__(self, host: str, buffer_cnt: int, instruction: str):
        self.client = PlainClient(host, buffer_cnt)
        self.name, self.fields = plain_instruction(instruction)

    def status(self):
        return self.client.send("Command", "FRC_GetStatus")

    def instruction(self):
        return self.client.send("Instruction", self.name, self.fields)

    def close(self):
        self.client.close()


class LibrarySide:
    label = LIB

    def __init__(self, host: str, buffer_cnt: int, instruction: str):
        self.driver = rmi.RmiDriver(rmi.RmiDriverConfig(host, buffer_cnt=buffer_cnt, timeout_secs=5.0))
        self.driver.connect()
        if instruction == "wait":
            self.make = lambda: rmi.FrcWaitTime(0.0)
        else:
            here = self.driver.send(rmi.FrcReadCartesianPosition()).wait()
            config, pos = here.config, here.pos
            self.make = lambda: rmi.FrcLinearMotion(config, pos, rmi.SpeedType.MMSec, 100, rmi.TermType.FINE, 0)

    def status(self):
        return self.driver.send(rmi.FrcGetStatus())

    def instruction(self):
        return self.driver.send(self.make())

    def close(self):
        self.driver.disconnect()


def library_missing() -> str | None:
    missing = [n for n in ("RmiDriver", "RmiDriverConfig", "FrcGetStatus", "FrcWaitTime") if not hasattr(rmi, n)]
    return ", ".join(f"rmi.{n}" for n in missing) or None


# ---- measurements -----------------------------------------------------------------------------

def latency_samples(call, n: int) -> list[int]:
    for _ in range(min(200, n)):
        call()
    samples = []
    clock = time.perf_counter_ns
    for _ in range(n):
        t0 = clock()
        call()
        samples.append(clock() - t0)
    return samples


def pipelined(side, threads: int, depth: int, seconds: float) -> tuple[float, list[int], int]:
    """Instructions per second, the turnaround samples, and how many instructions were sent."""
    counts = [0] * threads
    turnarounds: list[list[int]] = [[] for _ in range(threads)]
    start = threading.Barrier(threads + 1)
    stop_at = [0.0]
    errors: list[BaseException] = []

    def worker(i: int, side=side):
        # `side` is a local: in the free-threaded build every read of a closure variable locks its
        # cell, which several threads reading one would measure instead of the driver.
        clock = time.perf_counter_ns
        mine = turnarounds[i]
        try:
            start.wait()
            deadline = stop_at[0]
            q = collections.deque()
            for _ in range(depth):
                q.append((clock(), side.instruction()))
            n = 0
            while time.perf_counter() < deadline:
                t0, h = q.popleft()
                h.wait()
                mine.append(clock() - t0)
                n += 1
                q.append((clock(), side.instruction()))
            while q:
                t0, h = q.popleft()
                h.wait()
                mine.append(clock() - t0)
                n += 1
            counts[i] = n
        except BaseException as exc:  # reported after the join
            errors.append(exc)

    ts = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    stop_at[0] = time.perf_counter() + seconds
    t0 = time.perf_counter()
    start.wait()
    for t in ts:
        t.join()
    elapsed = time.perf_counter() - t0
    if errors:
        raise errors[0]
    return sum(counts) / elapsed, [x for m in turnarounds for x in m], sum(counts)


def pct(samples: list[int], q: float) -> float:
    s = sorted(samples)
    return s[min(len(s) - 1, int(len(s) * q))] / 1e3


def wire_check(fake: NativeFake, sent: int) -> str | None:
    """What was wrong on the packet connection that just closed, or None."""
    r = fake.next_report()
    if r is None:
        return "no report from the fake"
    problems = []
    if r["instructions"] != sent:
        problems.append(f"{r['instructions']} instructions received, {sent} sent")
    if r["instructions"] and (r["seq_first"] != 1 or r["seq_errors"]):
        problems.append(f"SequenceIDs from {r['seq_first']} with {r['seq_errors']} out of step")
    if r["bad"]:
        problems.append(f"{r['bad']} bad lines")
    return "; ".join(problems) or None


def fake_capacity(fake: NativeFake, n: int = 200_000) -> float:
    """Answers per second of the fake alone: pre-built lines written in bulk, answers counted by a
    second thread; far above any client below, so the fake is not what limits them."""
    sock = plain_connect(fake.address, 5.0)
    sock.settimeout(10.0)
    data = b"".join(b'{"Instruction":"FRC_WaitTime","SequenceID":%d,"Time":0.0}\r\n' % (i + 1) for i in range(n))
    got = [0]

    def reader():
        try:
            while got[0] < n:
                chunk = sock.recv(1 << 20)
                if not chunk:
                    break
                got[0] += chunk.count(b"\n")  # a CR LF may straddle two reads; the LF ends each line once
        except OSError:  # the time-out: the rate then shows what arrived
            pass

    t = threading.Thread(target=reader)
    t0 = time.perf_counter()
    t.start()
    sock.sendall(data)
    t.join()
    rate = got[0] / (time.perf_counter() - t0)
    sock.sendall(b'{"Communication":"FRC_Disconnect"}\r\n')
    sock.recv(4096)
    sock.close()
    return rate


def handoff_cost(n: int = 2000) -> float:
    """Microseconds per exchange of two Python threads signalling each other through Events: the
    price the reader-thread client pays on every answer."""
    ping, pong = threading.Event(), threading.Event()

    def partner():
        for _ in range(n):
            ping.wait()
            ping.clear()
            pong.set()

    t = threading.Thread(target=partner)
    t.start()
    t0 = time.perf_counter()
    for _ in range(n):
        ping.set()
        pong.wait()
        pong.clear()
    elapsed = time.perf_counter() - t0
    t.join()
    return elapsed / n * 1e6


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=1.0, help="length of each throughput run")
    ap.add_argument("--calls", type=int, default=3000, help="FRC_GetStatus round trips per client and repeat")
    ap.add_argument("--instruction", choices=["wait", "linear"], default="wait")
    ap.add_argument("--plain-only", action="store_true", help="measure the plain clients alone")
    args = ap.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # progress shows when the output goes to a file
    print(f"Python {sys.version.split()[0]}, GIL enabled: {sys._is_gil_enabled()}, CPUs: {os.cpu_count()}, "
          f"load average {os.getloadavg()[0]:.1f} at the start")
    missing = library_missing()
    sides = [PlainSide]
    if missing and not args.plain_only:
        print(f"library side not run: this build has no {missing}")
    elif not args.plain_only:
        sides.append(LibrarySide)
    fake = NativeFake()
    print(f"fake at {fake.address}:{CONNECT_PORT}, packets on {fake.packet_port}; "
          f"{args.repeats} repeats, instruction {args.instruction}")
    capacity = fake_capacity(fake)
    print(f"fake alone: {capacity:,.0f} instruction answers per second"
          + (f" (wire: {problem})" if (problem := wire_check(fake, 200_000)) else ""))
    print(f"Python thread handoff (Event ping-pong between two threads): {handoff_cost():.1f} us per exchange")
    lat: dict[str, list[int]] = collections.defaultdict(list)
    rates: dict[tuple, list[float]] = collections.defaultdict(list)
    turns: dict[tuple, list[int]] = collections.defaultdict(list)
    checks: list[tuple[str, str | None]] = []
    iname, ifields = plain_instruction(args.instruction)
    try:
        for rep in range(args.repeats):
            sync = PlainSyncClient(fake.address)
            lat[SYNC] += latency_samples(lambda: sync.call("Command", "FRC_GetStatus"), args.calls)
            sync.close()
            checks.append((f"repeat {rep + 1} {SYNC} latency", wire_check(fake, 0)))
            for side_cls in sides:
                side = side_cls(fake.address, 8, args.instruction)
                lat[side.label] += latency_samples(lambda: side.status().wait(), args.calls)
                side.close()
                checks.append((f"repeat {rep + 1} {side.label} latency", wire_check(fake, 0)))
            for buffer_cnt in BUFFER_CNTS:
                sync = PlainSyncClient(fake.address)
                rate, t, n = sync.pipeline(iname, ifields, buffer_cnt, args.seconds)
                rates[(SYNC, buffer_cnt, 1)].append(rate)
                turns[(SYNC, buffer_cnt, 1)] += t
                sync.close()
                checks.append((f"repeat {rep + 1} {SYNC} buffer_cnt {buffer_cnt}", wire_check(fake, n)))
                for side_cls in sides:
                    side = side_cls(fake.address, buffer_cnt, args.instruction)
                    sent = 0
                    for threads in THREADS:
                        rate, t, n = pipelined(side, threads, buffer_cnt, args.seconds)
                        rates[(side.label, buffer_cnt, threads)].append(rate)
                        turns[(side.label, buffer_cnt, threads)] += t
                        sent += n
                    side.close()
                    what = f"repeat {rep + 1} {side.label} buffer_cnt {buffer_cnt}"
                    checks.append((what, wire_check(fake, sent)))
    finally:
        fake.close()

    print(f"\nsend(FrcGetStatus()).wait(), one at a time, buffer_cnt 8 ({args.calls} calls x {args.repeats} "
          "repeats pooled), microseconds:")
    print(f"  {'client':<24} {'median':>8} {'p99':>8} {'mean':>8}")
    for label, s in lat.items():
        print(f"  {label:<24} {pct(s, 0.5):>8.1f} {pct(s, 0.99):>8.1f} {statistics.mean(s) / 1e3:>8.1f}")
    if LIB in lat:
        for base in (PLAIN, SYNC):
            print(f"  {LIB} / {base}: x{pct(lat[LIB], 0.5) / pct(lat[base], 0.5):.2f} median, "
                  f"x{pct(lat[LIB], 0.99) / pct(lat[base], 0.99):.2f} p99")

    labels = [SYNC] + [c.label for c in sides]
    print(f"\npipelined {iname} per second, median of {args.repeats} runs of {args.seconds:g} s each, with the "
          "turnaround (send to answer) median and p99 in microseconds; the caller-reads client runs one thread:")
    head = f"  {'buffer_cnt':>10} {'threads':>7}"
    for label in labels:
        head += f" | {label:>20} {'turn med':>9} {'p99':>8}"
    print(head)
    meds: dict[tuple, tuple[float, float, float]] = {}
    for buffer_cnt in BUFFER_CNTS:
        for threads in THREADS:
            row = f"  {buffer_cnt:>10} {threads:>7}"
            for label in labels:
                key = (label, buffer_cnt, threads)
                if key not in rates:
                    row += f" | {'-':>20} {'':>9} {'':>8}"
                    continue
                meds[key] = (statistics.median(rates[key]), pct(turns[key], 0.5), pct(turns[key], 0.99))
                r, tm, tp = meds[key]
                row += f" | {r:>18,.0f}/s {tm:>9.1f} {tp:>8.1f}"
            print(row)
    if LIB in labels:
        print(f"\n  ratios {LIB} / plain: rate (higher is better), turnaround median and p99 (lower is better)")
        for buffer_cnt in BUFFER_CNTS:
            for threads in THREADS:
                lr, lm, lp = meds[(LIB, buffer_cnt, threads)]
                row = f"  {buffer_cnt:>10} {threads:>7}"
                for base in (PLAIN, SYNC):
                    if (base, buffer_cnt, threads) in meds:
                        pr, pm, pp = meds[(base, buffer_cnt, threads)]
                        row += f" | vs {base}: x{lr / pr:.2f} rate, x{lm / pm:.2f} med, x{lp / pp:.2f} p99"
                print(row)
    failed = [(what, problem) for what, problem in checks if problem]
    print(f"\nwire, as the fake saw it: {len(checks) - len(failed)} of {len(checks)} packet connections had every "
          "instruction sent, SequenceIDs 1, 2, 3 ... without a gap and no bad line")
    for what, problem in failed:
        print(f"  {what}: {problem}")


if __name__ == "__main__":
    main()
