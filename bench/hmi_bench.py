"""HMI driver benchmark: register-read round trip and pipelined reads, the library beside a plain C and a plain-Python client.

Run:  PYTHONPATH=build/python:tests python3.13t bench/hmi_bench.py [--runs 3] [--seconds S] [--fake native|python|both]

Every case runs in the same process run against the same native fake (bench/fake_snpx_fast.cpp), the
library first, then the plain C client (bench/hmi_plain_client.c, one blocking socket per thread) and,
for the round trip, a plain-Python socket client; both send the library's own 56-byte request frame.
Round trips are given as median and p99 in microseconds, pipelined runs in reads per second, each with
the ratio library / plain C. "in flight" is each thread's window of outstanding reads. The threads
share one driver, except in the case "a driver per thread", which has a connection per thread as the
plain C client does. With --runs N each figure is the median of N runs (the machine may be shared;
single runs are printed as well). Each pipelined case also gives the CPU it took: the cores the client
and the native fake kept busy, and their CPU time per read. A case that keeps every core busy cannot
go faster by more threads, so these bound the scaling figures.
The fake and the client are built with g++/gcc on first use. The Python fake of the tests is shown
beside it with --fake python or both (it is the bottleneck there). It serves one connection at a
time, so it has no case of a driver per thread, and it runs in this process, so one CPU figure holds
both client and fake.
"""

from __future__ import annotations

import argparse
import collections
import os
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent

from native_build import build  # noqa: E402
from _corvane_core import hmi  # noqa: E402

PIPELINED = ((1, 1), (1, 16), (1, 255), (8, 16), (8, 255))
OWN_DRIVERS = (8, 16)   # threads and window of the case where each thread has its own driver


class NativeFake:
    """The native responder on the first free 127.0.9.N at port 60008."""

    def __init__(self):
        exe = build(HERE / "fake_snpx_fast.cpp", "fake_snpx_fast", "g++", ["-std=c++20", "-pthread"])
        for n in range(2, 250):
            host = f"127.0.9.{n}"
            proc = subprocess.Popen([str(exe), host], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            line = proc.stdout.readline()
            if line.strip() == "ready":
                self.proc, self.address = proc, host
                return
            proc.wait(timeout=5)
        raise SystemExit("no free loopback address for the native fake")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)


class PythonFake:
    def __init__(self):
        sys.path.insert(0, str(HERE.parent / "tests"))
        from fakes.snpx import FakeSnpxController

        self.fake = FakeSnpxController(strict=False)
        self.address = self.fake.address

    def close(self):
        self.fake.close()


def library_request_frame() -> bytes:
    """The bytes the library sends for read(Register, 1), as the test fake records them."""
    sys.path.insert(0, str(HERE.parent / "tests"))
    from fakes.snpx import FakeSnpxController

    with FakeSnpxController(strict=False) as fake:
        d = hmi.HmiDriver(fake.address)
        d.connect(timeout_secs=5.0)
        d.read(hmi.Register, 1).wait_timeout(5)
        d.disconnect()
        return [r for r in fake.requests if r.is_read][-1].raw


def stats(samples_ns: list[int]) -> tuple[float, float]:
    samples = sorted(samples_ns)
    return statistics.median(samples) / 1e3, samples[int(len(samples) * 0.99)] / 1e3


def library_latency(driver, n: int) -> tuple[float, float]:
    for _ in range(200):
        driver.read(hmi.Register, 1).wait_timeout(5)
    samples = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        driver.read(hmi.Register, 1).wait_timeout(5)
        samples.append(time.perf_counter_ns() - t0)
    return stats(samples)


def python_latency(address: str, frame: bytes, n: int) -> tuple[float, float]:
    """The plain-Python client: one blocking socket, INIT, then one request and its reply at a time."""
    s = socket.create_connection((address, 60008), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def recv_exact(k: int) -> bytes:
        buf = b""
        while len(buf) < k:
            chunk = s.recv(k - len(buf))
            if not chunk:
                raise ConnectionError("fake closed")
            buf += chunk
        return buf

    s.sendall(bytes(56))
    recv_exact(56)
    req = bytearray(frame)
    samples = []
    for i in range(-200, n):
        req[2], req[3], req[30] = i & 0xFF, 0, i & 0xFF
        t0 = time.perf_counter_ns()
        s.sendall(req)
        head = recv_exact(56)
        extra = head[4] | (head[5] << 8)
        if extra:
            recv_exact(extra)
        if i >= 0:
            samples.append(time.perf_counter_ns() - t0)
    s.close()
    return stats(samples)


def c_latency(client: Path, address: str, frame: bytes, n: int) -> tuple[float, float]:
    out = subprocess.run([str(client), address, frame.hex(), "latency", str(n)], check=True, capture_output=True,
                         text=True, timeout=600).stdout
    return stats([int(x) for x in out.split()])


def library_throughput(driver, threads: int, window: int, seconds: float) -> float:
    """Reads/s of `threads` threads on `driver`, or on a driver each when `driver` is a list of them."""
    drivers = driver if isinstance(driver, list) else [driver] * threads
    counts = [0] * threads
    start = threading.Barrier(threads + 1)
    stop_at = [0.0]

    def worker(i: int, d):
        # `d` is a local: in the free-threaded build every read of a closure variable locks its
        # cell, and eight threads reading one would measure that lock instead of the driver.
        start.wait()
        deadline = stop_at[0]
        q = collections.deque(d.read(hmi.Register, 1 + i) for _ in range(window))
        n = 0
        while time.perf_counter() < deadline:
            q.popleft().wait_timeout(10)
            n += 1
            q.append(d.read(hmi.Register, 1 + i))
        while q:
            q.popleft().wait_timeout(10)
            n += 1
        counts[i] = n

    ts = [threading.Thread(target=worker, args=(i, drivers[i])) for i in range(threads)]
    for t in ts:
        t.start()
    stop_at[0] = time.perf_counter() + seconds
    t0 = time.perf_counter()
    start.wait()
    for t in ts:
        t.join()
    return sum(counts) / (time.perf_counter() - t0)


def fake_cpu_secs(fake) -> float | None:
    """CPU seconds the native fake's process has used so far; None for a fake in this process."""
    proc = getattr(fake, "proc", None)
    if proc is None:
        return None
    fields = Path(f"/proc/{proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def with_cpu(fake, run, client_is_child: bool) -> tuple[float, tuple[float, float | None]]:
    """run()'s reads/s, and the cores the client (this process, or the child it ran) and the fake kept busy."""
    t0, f0, w0 = os.times(), fake_cpu_secs(fake), time.perf_counter()
    rate = run()
    t1, f1, wall = os.times(), fake_cpu_secs(fake), time.perf_counter() - w0
    if client_is_child:
        cpu = t1.children_user - t0.children_user + t1.children_system - t0.children_system
    else:
        cpu = t1.user - t0.user + t1.system - t0.system
    return rate, (cpu / wall, None if f0 is None else (f1 - f0) / wall)


def c_throughput(client: Path, address: str, frame: bytes, threads: int, window: int, seconds: float) -> float:
    out = subprocess.run([str(client), address, frame.hex(), "pipelined", str(threads), str(window), str(seconds)],
                         check=True, capture_output=True, text=True, timeout=600).stdout.split()
    return int(out[0]) / float(out[1])


def one_run(fake, client: Path | None, frame: bytes, seconds: float, latency_n: int, own_drivers: bool = True) -> dict:
    """Every case once; keys name the case, values are figures. `own_drivers`: the fake serves several
    connections at once, so the case of a driver per thread can run."""
    r: dict = {}
    driver = hmi.HmiDriver(fake.address)
    driver.connect(timeout_secs=5.0)
    try:
        r["lib_rt"] = library_latency(driver, latency_n)
        for threads, window in PIPELINED:
            r[("lib", threads, window)], r[("lib_cpu", threads, window)] = with_cpu(
                fake, lambda: library_throughput(driver, threads, window, seconds), False)
    finally:
        driver.disconnect()
    # As the plain C client does it: a connection per thread.
    own = [hmi.HmiDriver(fake.address) for _ in range(OWN_DRIVERS[0] if own_drivers else 0)]
    try:
        for d in own:
            d.connect(timeout_secs=5.0)
        if own:
            r[("own", *OWN_DRIVERS)], r[("own_cpu", *OWN_DRIVERS)] = with_cpu(
                fake, lambda: library_throughput(own, *OWN_DRIVERS, seconds), False)
    finally:
        for d in own:
            if d.is_connected():
                d.disconnect()
    if client is not None:
        r["c_rt"] = c_latency(client, fake.address, frame, latency_n)
        r["py_rt"] = python_latency(fake.address, frame, latency_n)
        for threads, window in PIPELINED:
            r[("c", threads, window)], r[("c_cpu", threads, window)] = with_cpu(
                fake, lambda: c_throughput(client, fake.address, frame, threads, window, seconds), True)
    return r


def report(label: str, runs: list[dict], latency_n: int):
    med = lambda key, i=None: statistics.median(r[key] if i is None else r[key][i] for r in runs)  # noqa: E731
    print(f"\n[{label}] medians of {len(runs)} run(s); round trip over {latency_n} reads each")
    print(f"  {'round trip, one register read':<34} {'median us':>10} {'p99 us':>10} {'median/C':>9} {'p99/C':>7}")
    has_c = "c_rt" in runs[0]
    for name, key in (("library", "lib_rt"), ("plain C client", "c_rt"), ("plain Python client", "py_rt")):
        if key not in runs[0]:
            continue
        m, p = med(key, 0), med(key, 1)
        ratio = f"{m / med('c_rt', 0):>9.2f} {p / med('c_rt', 1):>7.2f}" if has_c else ""
        print(f"  {name:<34} {m:>10.1f} {p:>10.1f} {ratio}")
    print(f"  {'pipelined reads/s':<20} {'threads':>7} {'in flight':>9} {'library':>12} {'plain C':>12} {'lib/C':>6}")
    for threads, window in PIPELINED:
        lib = med(("lib", threads, window))
        c = med(("c", threads, window)) if has_c else None
        tail = f"{c:>12,.0f} {lib / c:>6.2f}" if c else ""
        print(f"  {'':<20} {threads:>7} {window:>9} {lib:>12,.0f} {tail}")
    has_own = ("own", *OWN_DRIVERS) in runs[0]
    if has_own:
        own = med(("own", *OWN_DRIVERS))
        c = med(("c", *OWN_DRIVERS)) if has_c else None
        tail = f"{c:>12,.0f} {own / c:>6.2f}" if c else ""
        print(f"  {'a driver per thread':<20} {OWN_DRIVERS[0]:>7} {OWN_DRIVERS[1]:>9} {own:>12,.0f} {tail}")
    for who in ("lib", "c") if has_c else ("lib",):
        print(f"  scaling {who}: 8 threads / 1 thread at 16 in flight = "
              f"{med((who, 8, 16)) / med((who, 1, 16)):.2f}x")
    if has_own:
        print(f"  scaling lib, a driver per thread: {own / med(('lib', 1, 16)):.2f}x")
    print(f"  {'CPU of pipelined reads':<20} {'threads':>7} {'in flight':>9} "
          f"{'cores, client + fake':>28} {'CPU us per read':>22}")
    cases = []
    for t, w in PIPELINED:
        cases += [(who, t, w) for who in (("lib", "c") if has_c else ("lib",))]
        if has_own and (t, w) == OWN_DRIVERS:
            cases.append(("own", t, w))
    for who, threads, window in cases:
        name = {"lib": "library", "c": "plain C", "own": "a driver per thread"}[who]
        cpu, rate = (who + "_cpu", threads, window), (who, threads, window)
        cores = [f"{med(cpu, 0):.2f}"]
        per_read = [f"{statistics.median(r[cpu][0] / r[rate] for r in runs) * 1e6:.2f}"]
        if runs[0][cpu][1] is not None:
            cores.append(f"{med(cpu, 1):.2f}")
            per_read.append(f"{statistics.median(r[cpu][1] / r[rate] for r in runs) * 1e6:.2f}")
        print(f"  {name:<20} {threads:>7} {window:>9} {' + '.join(cores):>28} {' + '.join(per_read):>22}")
    if len(runs) > 1:
        print("  single runs (round trip median us library / C; reads/s library 1x255, 8x16):")
        for r in runs:
            c = f" / {r['c_rt'][0]:.1f}" if has_c else ""
            print(f"    {r['lib_rt'][0]:.1f}{c}; {r[('lib', 1, 255)]:,.0f}, {r[('lib', 8, 16)]:,.0f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--fake", choices=["native", "python", "both"], default="native")
    ap.add_argument("--seconds", type=float, default=1.5, help="length of each throughput run")
    ap.add_argument("--latency-reads", type=int, default=5000)
    ap.add_argument("--runs", type=int, default=1, help="repeat every case; figures are medians of the runs")
    ap.add_argument("--latency-only", action="store_true",
                    help="only the library's round trip, for counting system calls (strace -f -c, perf stat)")
    ap.add_argument("--address", help="with --latency-only: a fake already running there (outside the count)")
    args = ap.parse_args()
    print(f"Python {sys.version.split()[0]}, GIL enabled: {sys._is_gil_enabled()}, CPUs: {os.cpu_count()}, "
          f"load {os.getloadavg()[0]:.1f}")
    if args.latency_only:
        fake = argparse.Namespace(address=args.address, close=lambda: None) if args.address else NativeFake()
        try:
            driver = hmi.HmiDriver(fake.address)
            driver.connect(timeout_secs=5.0)
            m, p = library_latency(driver, args.latency_reads)
            driver.disconnect()
            print(f"library round trip: median {m:.1f} us, p99 {p:.1f} us")
        finally:
            fake.close()
        return
    if args.fake in ("native", "both"):
        client = build(HERE / "hmi_plain_client.c", "hmi_plain_client", "gcc", ["-pthread"])
        frame = library_request_frame()
        fake = NativeFake()
        try:
            runs = [one_run(fake, client, frame, args.seconds, args.latency_reads) for _ in range(args.runs)]
        finally:
            fake.close()
        report(f"native fake at {fake.address}:60008", runs, args.latency_reads)
    if args.fake in ("python", "both"):
        fake = PythonFake()
        try:
            # It serves one connection at a time.
            runs = [one_run(fake, None, b"", min(args.seconds, 1.0), min(args.latency_reads, 1000), own_drivers=False)]
        finally:
            fake.close()
        report(f"Python fake at {fake.address}:60008", runs, min(args.latency_reads, 1000))


if __name__ == "__main__":
    main()
