"""Stream Motion latency benchmark: status datagram out of a native fake to the answer back in, for the
library's driver and for a plain C client, side by side in one run.

Run:  PYTHONPATH=build/python python3.13t bench/stmo_bench.py [--cycles N] [--seconds S] [--build DIR ...]

Scenarios: lockstep (the next status as soon as the answer arrives, N cycles), periodic at 4 ms and at
2 ms for S seconds; the driver also with a Python thread calling pull_states() every millisecond and
gc.collect() churn in its own process, and beside it the plain C client under the same churn, run in
a Python process of its own (a thread waking every millisecond and the same gc.collect() loop), so
that the churn ratio compares like with like. The driver queues one set-point, marked last, as soon
as start() returns, so that the answers after it are holds that repeat it. With --build DIR
(repeatable) each driver run is made in an interpreter of its own with DIR/python first on its path,
the builds in turn after the plain client of the same scenario, so that builds compare side by side
under the same load. The fake (bench/fake_stmo_fast.cpp) and the client (bench/stmo_plain_client.c)
are built with the system compilers on first use. Figures in microseconds; "late" counts answers
later than 1 ms, "missing" statuses never answered.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

from native_build import build

HERE = Path(__file__).resolve().parent
HOST = "127.0.0.201"


def start_fake(fake: Path, args: list[str]) -> subprocess.Popen:
    p = subprocess.Popen([str(fake), HOST, *args], stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline().strip() == "ready"
    return p


def result(p: subprocess.Popen) -> list[float]:
    out, _ = p.communicate(timeout=600)
    return [float(x) for x in out.split()]


def churn_workers(stop: threading.Event, every_ms) -> list[threading.Thread]:
    """The churn: a thread calling every_ms() each millisecond, and a gc.collect() loop over fresh garbage."""
    def ticker():
        while not stop.is_set():
            every_ms()
            time.sleep(0.001)

    def collector():
        junk = []
        while not stop.is_set():
            junk.append([{} for _ in range(1000)])
            if len(junk) > 50:
                junk.clear()
            gc.collect()
    workers = [threading.Thread(target=ticker), threading.Thread(target=collector)]
    for w in workers:
        w.start()
    return workers


def churn_process() -> None:
    """--churn: the churn alone, in a process of its own, until stdin closes."""
    stop = threading.Event()
    workers = churn_workers(stop, lambda: None)
    print("ready", flush=True)
    sys.stdin.read()
    stop.set()
    for w in workers:
        w.join()


def run_plain(fake: Path, client: Path, args: list[str], churn: bool = False) -> list[float]:
    load = None
    if churn:
        load = subprocess.Popen([sys.executable, __file__, "--churn"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        assert load.stdout.readline().strip() == "ready"
    try:
        p = start_fake(fake, args)
        c = subprocess.Popen([str(client), HOST])
        r = result(p)
        c.wait(10)
        return r
    finally:
        if load:
            load.stdin.close()
            load.wait(30)


def run_driver(fake: Path, args: list[str], churn: bool) -> list[float]:
    from _corvane_core import stmo

    p = start_fake(fake, args)
    d = stmo.StreamMotionDriver(HOST)
    d.connect()
    d.start(0.2)
    point = stmo.MotionCommandPacket.from_pose(stmo.PoseData(500.0, 0.0, 300.0, 180.0, 0.0, 0.0))
    point.set_last_command(True)
    d.command_motion(point)
    stop = threading.Event()
    workers = churn_workers(stop, d.pull_states) if churn else []
    try:
        return result(p)
    finally:
        stop.set()
        for w in workers:
            w.join()
        d.disconnect()


def run_driver_in(build_dir: Path | None, fake: Path, args: list[str], churn: bool) -> list[float]:
    """run_driver in this interpreter, or with a build given in an interpreter of its own."""
    if build_dir is None:
        return run_driver(fake, args, churn)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(build_dir.resolve() / "python"), env.get("PYTHONPATH", "")])
    p = subprocess.run([sys.executable, __file__, "--driver", json.dumps([str(fake), args, churn])],
                       capture_output=True, text=True, timeout=900, env=env)
    if p.returncode != 0:
        raise RuntimeError(f"the driver run with {build_dir} failed:\n{p.stderr}")
    return json.loads(p.stdout.splitlines()[-1])


def line(name: str, r: list[float], base: list[float] | None) -> str:
    n, med, p99, p999, mx, late, missing = r
    text = f"{name:<48} {int(n):>8} {med:>8.1f} {p99:>8.1f} {p999:>8.1f} {mx:>9.1f} {int(late):>6} {int(missing):>7}"
    if base:
        text += f"   x{med / base[1]:.2f} median, x{p99 / base[2]:.2f} p99"
    return text


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--cycles", type=int, default=100_000)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--build", action="append", type=Path,
                    help="a build directory whose python/ the driver runs from (repeatable: side by side)")
    ap.add_argument("--churn", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--driver", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.churn:
        return churn_process()
    if a.driver:
        fake_path, args, churn = json.loads(a.driver)
        print(json.dumps(run_driver(Path(fake_path), args, churn)))
        return None
    builds = a.build or [None]
    fake = build(HERE / "fake_stmo_fast.cpp", "fake_stmo_fast", "g++", ["-std=c++20"])
    client = build(HERE / "stmo_plain_client.c", "stmo_plain_client", "gcc", [])
    scenarios = [("lockstep", ["lockstep", str(a.cycles)]),
                 ("periodic 4 ms", ["periodic", str(a.seconds), "4000"]),
                 ("periodic 2 ms", ["periodic", str(a.seconds), "2000"])]
    with open("/proc/loadavg") as f:
        print("load average at start:", " ".join(f.read().split()[:3]))
    print(f"{'scenario / client':<48} {'n':>8} {'median':>8} {'p99':>8} {'p99.9':>8} {'max':>9} {'late':>6} {'missing':>7}")
    def tag(b: Path | None) -> str:
        return "" if b is None or len(builds) == 1 else f" [{b}]"

    for name, args in scenarios:
        base = run_plain(fake, client, args)
        print(line(f"{name}: plain C client", base, None), flush=True)
        for b in builds:
            print(line(f"{name}: StreamMotionDriver{tag(b)}", run_driver_in(b, fake, args, False), base), flush=True)
        churned = run_plain(fake, client, args, churn=True)
        print(line(f"{name}: plain C + gc process", churned, None), flush=True)
        for b in builds:
            print(line(f"{name}: driver + pulls + gc{tag(b)}", run_driver_in(b, fake, args, True), churned),
                  flush=True)


if __name__ == "__main__":
    main()
