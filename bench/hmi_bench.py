"""HMI driver benchmark: register-read round trip and pipelined read throughput against a loopback fake.

Run:  PYTHONPATH=build/python:tests python3.13t bench/hmi_bench.py [--fake native|python|both] [--seconds S]

The native fake (bench/fake_snpx_fast.cpp, built here with g++ on first use) answers in a few
microseconds, so the figures measure the driver; the Python fake of the tests is shown beside it for
comparison (it is the bottleneck there). "in flight" is each thread's window of outstanding reads; the
runner keeps at most 256 on the wire, since sequence numbers are 8 bits.
"""

from __future__ import annotations

import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
FAKE_SOURCE = HERE / "fake_snpx_fast.cpp"

from _corvane_core import hmi  # noqa: E402


def build_native_fake() -> Path:
    out_dir = Path(tempfile.gettempdir()) / "corvane-bench"
    out_dir.mkdir(exist_ok=True)
    exe = out_dir / "fake_snpx_fast"
    if not exe.exists() or exe.stat().st_mtime < FAKE_SOURCE.stat().st_mtime:
        gxx = shutil.which("g++") or shutil.which("c++")
        if gxx is None:
            raise SystemExit("g++ is needed to build bench/fake_snpx_fast.cpp")
        subprocess.run([gxx, "-O2", "-std=c++20", "-o", str(exe), str(FAKE_SOURCE)], check=True)
    return exe


class NativeFake:
    """The native responder on the first free 127.0.9.N at port 60008."""

    def __init__(self):
        exe = build_native_fake()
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


def latency(driver, n: int) -> tuple[float, float, float]:
    for _ in range(200):
        driver.read(hmi.Register, 1).wait_timeout(5)
    samples = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        driver.read(hmi.Register, 1).wait_timeout(5)
        samples.append(time.perf_counter_ns() - t0)
    samples.sort()
    return (statistics.median(samples) / 1e3, samples[int(len(samples) * 0.99)] / 1e3,
            statistics.mean(samples) / 1e3)


def throughput(driver, threads: int, window: int, seconds: float) -> float:
    counts = [0] * threads
    start = threading.Barrier(threads + 1)
    stop_at = [0.0]

    def worker(i: int):
        start.wait()
        deadline = stop_at[0]
        q = collections.deque(driver.read(hmi.Register, 1 + i) for _ in range(window))
        n = 0
        while time.perf_counter() < deadline:
            q.popleft().wait_timeout(10)
            n += 1
            q.append(driver.read(hmi.Register, 1 + i))
        while q:
            q.popleft().wait_timeout(10)
            n += 1
        counts[i] = n

    ts = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    stop_at[0] = time.perf_counter() + seconds
    t0 = time.perf_counter()
    start.wait()
    for t in ts:
        t.join()
    return sum(counts) / (time.perf_counter() - t0)


def run(label: str, fake, seconds: float, latency_n: int):
    driver = hmi.HmiDriver(fake.address)
    driver.connect(timeout_secs=5.0)
    try:
        med, p99, mean = latency(driver, latency_n)
        print(f"\n[{label} fake at {fake.address}:60008]")
        print(f"  round trip, one register read ({latency_n} reads): median {med:.1f} us, p99 {p99:.1f} us, "
              f"mean {mean:.1f} us")
        print("  pipelined register reads per second:")
        print(f"  {'threads':>8} {'in flight':>10} {'reads/s':>12}")
        for threads in (1, 8):
            for window in (1, 16, 255):
                rate = throughput(driver, threads, window, seconds)
                print(f"  {threads:>8} {window:>10} {rate:>12,.0f}")
    finally:
        driver.disconnect()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--fake", choices=["native", "python", "both"], default="both")
    ap.add_argument("--seconds", type=float, default=1.5, help="length of each throughput run")
    ap.add_argument("--latency-reads", type=int, default=5000)
    args = ap.parse_args()
    print(f"Python {sys.version.split()[0]}, GIL enabled: {sys._is_gil_enabled()}, CPUs: {os.cpu_count()}")
    if args.fake in ("native", "both"):
        fake = NativeFake()
        try:
            run("native", fake, args.seconds, args.latency_reads)
        finally:
            fake.close()
    if args.fake in ("python", "both"):
        fake = PythonFake()
        try:
            run("Python", fake, min(args.seconds, 1.0), min(args.latency_reads, 1000))
        finally:
            fake.close()


if __name__ == "__main__":
    main()
