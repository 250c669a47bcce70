"""HSPO under a flood, and after waits that end without their packet: how long waits, Ctrl-C, destroy_broker() and a new receiver take, and the delay of polled packets per phase of a waiter's loop.

Run:  PYTHONPATH=build/python python3.13t bench/hspo_flood_bench.py [--build DIR ...] [--runs N]

Each scenario runs in an interpreter of its own (`--scenario NAME`, one JSON line on stdout), against
each build given (its DIR/python on the path; default: the module already on the path), the builds
taking turns run by run, so that two builds are measured side by side under the same load.

The flood: the native sender (hspo_sender.cpp, rate 0) sends variables packets flat out from 4
loopback sources in turn, on one CPU, at a broker that has FLOOD_FAN_OUT receivers for
each source, so that the broker cannot keep up and its socket never drains (the scenario waits until
the kernel drops packets at the socket, and reports the drops during the measurement). Under it:
- wait: wait_for_var_packet(0.05) on a silent source, WAITS times: each one's length;
- sigint: a wait_for_var_packet(30) on a silent source, SIGINT sent to the process 0.2 s in: the
  time from the signal to the KeyboardInterrupt;
- destroy: destroy_broker() with a thread waiting on a silent source, and an HspoReceiver() made
  5 ms into the destroy: how long each of the three took;
- receiver: a new receiver for one of the flood's sources, RECEIVERS times: the time from its
  constructor's return to its first packet (polled).
Without a flood, hand-back: one thread busy-polls a receiver of a source sending 1000 packets/s while
the main thread first does nothing for 0.6 s, then loops "wait_for_var_packet(T) on a silent source,
then sleep 20 ms" until 3 s from the start and 20 times at least, with T from 20 to 40 ms
(hand-back-timeout), or the same with a wait_for_var_packet(30) that SIGINT ends T into it
(hand-back-interrupt): the send-to-seen delay of
the polled packets by the phase they were sent in (no waiter, waiter inside its wait, waiter after
its wait; the first 0.1 s left out), with the p99, the maximum and the count later than 2 ms, and
the median over the waits of the longest delay among the packets sent in the 10 ms after each, beside
the same for the packets sent in the rest of the time until the next wait.
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from fakes.loopback import next_host  # noqa: E402
from hspo_sender import build_sender, flood_sources, free_port, kernel_drops, load_average, start  # noqa: E402

FLOOD_SOURCES = flood_sources(4)
FLOOD_FAN_OUT = 32
FLOOD_CORES = 1
SILENT = "127.0.48.1"
HAND_BACK_SOURCE = "127.0.49.1"
WAITS = 5
RECEIVERS = 5
LATE_MS = 2.0
SCENARIOS = ("wait", "sigint", "destroy", "receiver", "hand-back-timeout", "hand-back-interrupt")


# ---- inside a scenario's interpreter ----

class Flood:
    """A broker on a free port of a loopback address of this process's own (which no other process
    sends to) with FLOOD_FAN_OUT receivers per flood source and a silent receiver, and the flood
    running at it until stop()."""

    # The flood's longest run: stop() ends it as soon as a scenario is done, and a fault that holds
    # something until the flood ends stands out against the bounds of the tests.
    def __init__(self, hspo, exe: str, seconds: float = 30.0):
        self.host = next_host()
        self.port = free_port(self.host)
        hspo.initialize_broker(f"{self.host}:{self.port}")
        self.receivers = [hspo.HspoReceiver(s) for s in FLOOD_SOURCES for _ in range(FLOOD_FAN_OUT)]
        self.silent = hspo.HspoReceiver(SILENT)
        self.proc = start(Path(exe), self.port, 0, seconds, FLOOD_SOURCES, cores=FLOOD_CORES, host=self.host)
        self.held = self._until_dropping(3.0)
        self.drops_at_start = self.drops()

    def drops(self) -> int:
        return kernel_drops(self.port, self.host)

    def _until_dropping(self, within: float) -> bool:
        first = self.drops()
        end = time.monotonic() + within
        while time.monotonic() < end:
            time.sleep(0.02)
            if self.drops() > first:
                return True
        return False

    def report(self, **figures) -> dict:
        return {"flood_held": self.held, "drops_during": self.drops() - self.drops_at_start, **figures}

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.communicate()


def scenario_wait(hspo, exe):
    flood = Flood(hspo, exe)
    lengths = []
    for _ in range(WAITS):
        t0 = time.monotonic()
        got = flood.silent.wait_for_var_packet(0.05)
        lengths.append(time.monotonic() - t0)
        assert got is None
    figures = flood.report(timeout=0.05, lengths=lengths)
    flood.stop()
    hspo.destroy_broker()
    return figures


def scenario_sigint(hspo, exe):
    flood = Flood(hspo, exe)
    sent_at = []

    def interrupt():
        sent_at.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(0.2, interrupt).start()
    t0 = time.monotonic()
    try:
        flood.silent.wait_for_var_packet(30.0)
        ended = "returned"
    except KeyboardInterrupt:
        ended = "interrupted"
    now = time.monotonic()
    figures = flood.report(ended=ended, after_signal=now - sent_at[0] if sent_at else None, wait=now - t0)
    flood.stop()
    hspo.destroy_broker()
    return figures


def scenario_destroy(hspo, exe):
    flood = Flood(hspo, exe)
    waited = {}

    def wait():
        waited["got"] = flood.silent.wait_for_var_packet(30.0)
        waited["at"] = time.monotonic()

    waiter = threading.Thread(target=wait)
    waiter.start()
    time.sleep(0.1)
    destroyed = {}

    def destroy():
        destroyed["t0"] = time.monotonic()
        hspo.destroy_broker()
        destroyed["t1"] = time.monotonic()

    drops = flood.report()   # the socket goes with the broker
    destroyer = threading.Thread(target=destroy)
    destroyer.start()
    time.sleep(0.005)
    t0 = time.monotonic()
    try:
        hspo.HspoReceiver(SILENT)
        made = "made"
    except RuntimeError:
        made = "refused"
    receiver = time.monotonic() - t0
    destroyer.join()
    waiter.join()
    figures = dict(drops, destroy=destroyed["t1"] - destroyed["t0"], receiver=receiver, receiver_was=made,
                   waiter_after_destroy=waited["at"] - destroyed["t0"], waiter_got=waited["got"] is not None)
    flood.stop()
    return figures


def scenario_receiver(hspo, exe):
    flood = Flood(hspo, exe)
    firsts = []
    for i in range(RECEIVERS):
        r = hspo.HspoReceiver(FLOOD_SOURCES[i % len(FLOOD_SOURCES)])
        t0 = time.monotonic()
        while r.try_recv_var_packet() is None and time.monotonic() - t0 < 10.0:
            time.sleep(0.0002)
        firsts.append(time.monotonic() - t0)
        del r
    figures = flood.report(first_packet=firsts)
    flood.stop()
    hspo.destroy_broker()
    return figures


def wait_lengths():
    """20 to 40 ms, spread evenly over the range wait after wait: the broker thread's 10 ms cycle
    then stands at every phase of a wait's end, not at one that a fixed length would pick."""
    k = 0
    while True:
        k += 1
        yield 0.02 + 0.02 * ((k * 0.6180339887) % 1.0)


def scenario_hand_back(hspo, exe, interrupted: bool, seconds: float = 3.0, alone: float = 0.6,
                       min_waits: int = 20, guard: float = 60.0):
    """Waits for `seconds` and for at least `min_waits` waits, whichever ends later (a loaded machine
    fits fewer waits into the time), up to `guard` seconds; the sender runs until they are over."""
    host = next_host()
    port = free_port(host)
    hspo.initialize_broker(f"{host}:{port}")
    polled = hspo.HspoReceiver(HAND_BACK_SOURCE, 100_000)
    silent = hspo.HspoReceiver(SILENT)
    seen = []   # (sent, delay) in ns of CLOCK_MONOTONIC, the sender's clock
    polling = True

    def poll():
        while polling:
            p = polled.try_recv_var_packet()
            if p is None:
                continue
            now = time.monotonic_ns()
            delay_us = ((now // 1000) - p.clock) & 0xFFFFFFFF
            seen.append((now - delay_us * 1000, delay_us * 1000))

    poller = threading.Thread(target=poll)
    poller.start()
    started = time.monotonic_ns()
    proc = start(Path(exe), port, 1000, guard, [HAND_BACK_SOURCE], host=host)
    time.sleep(alone)
    waits = []   # (begin, end) of each wait, ns
    begun = threading.Semaphore(0)
    lengths = wait_lengths()
    length = [0.0]

    def interrupt_each_wait():
        while begun.acquire(timeout=5.0):
            time.sleep(length[0])
            os.kill(os.getpid(), signal.SIGINT)

    if interrupted:
        threading.Thread(target=interrupt_each_wait, daemon=True).start()
    end = started + int(seconds * 1e9) - 50_000_000
    last = started + int(guard * 1e9) - 50_000_000
    while (now := time.monotonic_ns()) < end or (len(waits) < min_waits and now < last):
        length[0] = next(lengths)
        t0 = time.monotonic_ns()
        try:
            if interrupted:
                begun.release()
                silent.wait_for_var_packet(30.0)
            else:
                silent.wait_for_var_packet(length[0])
        except KeyboardInterrupt:
            pass
        waits.append((t0, time.monotonic_ns()))
        time.sleep(0.02)
    end = time.monotonic_ns()
    proc.terminate()
    proc.communicate()
    time.sleep(0.05)
    polling = False
    poller.join()
    hspo.destroy_broker()

    first_wait = waits[0][0] if waits else end
    phases = {"no waiter": [], "inside the wait": [], "after the wait": []}
    # The after-the-wait packets in two windows that take turns wait after wait, so that a load on the
    # machine weighs on both alike: the first 10 ms after each wait, when the socket may have been left
    # unread, and the rest until the next. Per window, every delay, and the longest after each wait.
    windows = {"just after": [], "settled": []}
    longest = {w: [0] * len(waits) for w in windows}
    k = 0
    for sent, delay in sorted(seen):
        while k + 1 < len(waits) and sent >= waits[k + 1][0]:
            k += 1
        if sent < started + 100_000_000:
            continue   # while the sender starts
        if sent < first_wait:
            phases["no waiter"].append(delay)
        elif sent < waits[k][1]:
            phases["inside the wait"].append(delay)
        elif sent < end:
            phases["after the wait"].append(delay)
            w = "just after" if sent < waits[k][1] + 10_000_000 else "settled"
            windows[w].append(delay)
            longest[w][k] = max(longest[w][k], delay)

    def median_ms(per_wait):
        return statistics.median(per_wait) / 1e6 if per_wait else None

    return {"sent": (end - started) // 1_000_000, "seen": len(seen), "waits": len(waits),
            "phases": {name: phase_figures(d) for name, d in phases.items()},
            "windows": {name: phase_figures(d) for name, d in windows.items()},
            "just_after_ms": median_ms(longest["just after"]), "settled_ms": median_ms(longest["settled"])}


def phase_figures(delays_ns: list[int]) -> dict:
    ms = sorted(d / 1e6 for d in delays_ns)
    if not ms:
        return {"n": 0}
    return {"n": len(ms), "median_ms": statistics.median(ms), "p99_ms": ms[min(len(ms) - 1, int(len(ms) * 0.99))],
            "max_ms": ms[-1], "late": sum(1 for d in ms if d > LATE_MS)}


def run_scenario(name: str, exe: str) -> dict:
    signal.signal(signal.SIGINT, signal.default_int_handler)   # whoever started this process
    from _corvane_core import hspo

    if name.startswith("hand-back"):
        return scenario_hand_back(hspo, exe, interrupted=name.endswith("interrupt"))
    return {"wait": scenario_wait, "sigint": scenario_sigint, "destroy": scenario_destroy,
            "receiver": scenario_receiver}[name](hspo, exe)


# ---- the driver ----

def measure(name: str, exe: Path, *, build: Path | None = None, timeout: float = 120.0) -> dict:
    """Runs one scenario in a new interpreter (the current one, with `build`/python first on the path
    if given, else the current environment) and returns its figures."""
    env = dict(os.environ)
    if build is not None:
        env["PYTHONPATH"] = os.pathsep.join([str(Path(build).resolve() / "python"), env.get("PYTHONPATH", "")])
    p = subprocess.run([sys.executable, "-X", "faulthandler", str(Path(__file__).resolve()), "--scenario", name,
                        "--exe", str(exe)], capture_output=True, text=True, timeout=timeout, env=env)
    if p.returncode != 0:
        raise RuntimeError(f"scenario {name} failed ({p.returncode}): {p.stderr[-2000:]}")
    return json.loads(p.stdout.strip().splitlines()[-1])


def ms(x: float) -> str:
    return f"{x * 1000:,.1f}"


def summary(name: str, f: dict) -> str:
    if name.startswith("hand-back"):
        parts = []
        for phase, v in f["phases"].items():
            if v["n"]:
                parts.append(f"{phase}: n {v['n']}, p99 {v['p99_ms']:.2f}, max {v['max_ms']:.2f} ms, "
                             f"> {LATE_MS:g} ms {v['late']}")
        return "; ".join(parts) + f"; median over the waits of the longest delay in the 10 ms after each: " \
            f"{f['just_after_ms']:.2f} ms (in the rest until the next wait: {f['settled_ms']:.2f} ms)"
    flood = f"flood held {f['flood_held']}, kernel drops during {f['drops_during']:,}"
    if name == "wait":
        return f"wait(0.05) lasted {', '.join(ms(x) for x in f['lengths'])} ms; {flood}"
    if name == "sigint":
        after = f["after_signal"]
        return f"{f['ended']} {ms(after) if after is not None else '-'} ms after SIGINT; {flood}"
    if name == "destroy":
        return (f"destroy {ms(f['destroy'])} ms, HspoReceiver() during it {ms(f['receiver'])} ms "
                f"({f['receiver_was']}), waiter ended {ms(f['waiter_after_destroy'])} ms after destroy began; {flood}")
    return f"first packet {', '.join(ms(x) for x in f['first_packet'])} ms after the constructor; {flood}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", action="append", type=Path, help="a build directory (repeatable); the builds take turns")
    ap.add_argument("--runs", type=int, default=3, help="runs of each scenario per build")
    ap.add_argument("--only", action="append", choices=SCENARIOS, help="these scenarios only (repeatable)")
    ap.add_argument("--scenario", choices=SCENARIOS, help=argparse.SUPPRESS)
    ap.add_argument("--exe", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.scenario:
        print(json.dumps(run_scenario(args.scenario, args.exe)), flush=True)
        return
    exe = build_sender()
    builds = args.build or [None]
    print(f"Python {sys.version.split()[0]}, CPUs: {os.cpu_count()}, flood: {len(FLOOD_SOURCES)} sources on "
          f"{FLOOD_CORES} CPUs, {FLOOD_FAN_OUT} receivers each; load average {load_average()}")
    for name in args.only or SCENARIOS:
        print(f"\n{name}:")
        for run in range(args.runs):
            for b in builds:
                load = load_average()
                f = measure(name, exe, build=b)
                print(f"  run {run + 1} {str(b) if b else 'current':>24} (load {load}): {summary(name, f)}", flush=True)


if __name__ == "__main__":
    main()
