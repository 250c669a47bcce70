"""HSPO benchmark: delivered packets, kernel and buffer drops, and send-to-visibility latency, beside a plain-Python receiver.

Run:  PYTHONPATH=build/python python3.13t bench/hspo_bench.py [--seconds S] [--buffer N] [--latency-only]
      [--latency-rounds R] [--latency-seconds S]

A native sender (bench/hspo_sender.cpp, built by hspo_sender.py with g++ on first use) pushes variables packets at
a set rate from 1 or 4 loopback sources. The library side is one broker with one HspoReceiver per
source, drained by one Python thread with recv_all_var_packets() or with try_recv_var_packet(); the
plain side is what a user would otherwise write: a UDP socket, recvfrom and struct.unpack in one
Python thread. Kernel drops are read from /proc/net/udp for each receiving socket; buffer drops are
the packets the broker received but displaced before Python took them. The latency runs take the
library's wait_for_var_packet() and a plain recvfrom() in turns, R rounds of each, with the load
average at the start of each round.
"""

from __future__ import annotations

import argparse
import os
import socket
import statistics
import struct
import sys
import threading
import time

from hspo_sender import build_sender, free_port, kernel_drops, load_average, sources, start  # noqa: E402
from _corvane_core import hspo  # noqa: E402

RATES = (10_000, 100_000, 300_000, 1_000_000)
SOURCES = (1, 4)
_VARS = struct.Struct(">IIIH10f")


def library_run(exe, port, rate, seconds, srcs, buffer, mode):
    receivers = [hspo.HspoReceiver(s, buffer) for s in srcs]
    time.sleep(0.05)
    drops0 = kernel_drops(port)
    delivered = 0
    proc = start(exe, port, rate, seconds, srcs)
    done = threading.Event()

    def drain() -> int:
        n = 0
        for r in receivers:
            if mode == "recv_all":
                n += len(r.recv_all_var_packets())
            else:
                while r.try_recv_var_packet() is not None:
                    n += 1
        return n

    def consume():
        nonlocal delivered
        while not done.is_set():
            got = drain()
            delivered += got
            if got == 0:
                time.sleep(0.0002)
        time.sleep(0.05)
        delivered += drain()

    t = threading.Thread(target=consume)
    t0 = time.perf_counter()
    t.start()
    sent = int(proc.communicate()[0])
    elapsed = time.perf_counter() - t0
    done.set()
    t.join()
    kdrops = kernel_drops(port) - drops0
    del receivers
    return sent, delivered, kdrops, sent - kdrops - delivered, elapsed


def plain_run(exe, rate, seconds, srcs):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    wanted = set(srcs)
    buffers = {s: [] for s in srcs}
    drops0 = kernel_drops(port)
    delivered = 0

    def consume():
        nonlocal delivered
        while True:
            data, (host, _) = sock.recvfrom(2048)
            if not data:
                return   # the end marker
            if host in wanted and len(data) >= _VARS.size and struct.unpack_from(">H", data, 12)[0] == 16:
                buffers[host].append(_VARS.unpack_from(data))
                delivered += 1

    t = threading.Thread(target=consume)
    t.start()
    proc = start(exe, port, rate, seconds, srcs)
    sent = int(proc.communicate()[0])
    time.sleep(0.05)
    kdrops = kernel_drops(port) - drops0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as marker:
        while t.is_alive():
            marker.sendto(b"", ("127.0.0.1", port))
            t.join(0.05)
    sock.close()
    return sent, delivered, kdrops, sent - kdrops - delivered


def now_us32() -> int:
    return (time.monotonic_ns() // 1000) & 0xFFFFFFFF


def latency_library(exe, port, seconds):
    r = hspo.HspoReceiver("127.0.0.1", 1024)
    time.sleep(0.05)
    samples = []
    proc = start(exe, port, 1000, seconds, ["127.0.0.1"])
    while True:
        p = r.wait_for_var_packet(0.5)
        if p is None:
            break
        samples.append((now_us32() - p.clock) & 0xFFFFFFFF)
    proc.communicate()
    return samples


def latency_plain(exe, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.5)
    proc = start(exe, sock.getsockname()[1], 1000, seconds, ["127.0.0.1"])
    samples = []
    while True:
        try:
            data, _ = sock.recvfrom(2048)
        except TimeoutError:
            break
        clock = _VARS.unpack_from(data)[2]
        samples.append((now_us32() - clock) & 0xFFFFFFFF)
    proc.communicate()
    sock.close()
    return samples


def med_p99(samples):
    s = sorted(samples)
    return statistics.median(s), s[min(len(s) - 1, int(len(s) * 0.99))]


def latency(exe, port, seconds, rounds):
    """Library and plain receiver in turns, `rounds` times; each round's figures, then the pooled ones."""
    print(f"\nsend to visibility at 1000 packets/s, blocked wait, {seconds:g} s per receiver and round:")
    print(f"{'round':>5} {'load (1, 5, 15 min)':>20} {'library med / p99 us':>21} {'plain med / p99 us':>19} "
          f"{'ratio med / p99':>16}")
    lib_all, plain_all = [], []
    for i in range(rounds):
        load = load_average()
        lib, plain = latency_library(exe, port, seconds), latency_plain(exe, seconds)
        lib_all += lib
        plain_all += plain
        (lm, lp), (pm, pp) = med_p99(lib), med_p99(plain)
        print(f"{i + 1:>5} {load:>20} {lm:>10.0f} / {lp:>6.0f} {pm:>10.0f} / {pp:>5.0f} "
              f"{lm / max(pm, 1):>9.2f} / {lp / max(pp, 1):.2f}", flush=True)
    (lm, lp), (pm, pp) = med_p99(lib_all), med_p99(plain_all)
    print(f"  pooled ({len(lib_all)} / {len(plain_all)} samples):")
    print(f"  wait_for_var_packet: median {lm:.0f} us, p99 {lp:.0f} us")
    print(f"  plain recvfrom:      median {pm:.0f} us, p99 {pp:.0f} us")
    print(f"  ratio library/plain: median {lm / max(pm, 1):.2f}, p99 {lp / max(pp, 1):.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=1.0, help="length of each throughput run")
    ap.add_argument("--buffer", type=int, default=65536, help="packet_buffer_size of each receiver")
    ap.add_argument("--latency-only", action="store_true", help="skip the throughput runs")
    ap.add_argument("--latency-rounds", type=int, default=3, help="library and plain latency runs in turns")
    ap.add_argument("--latency-seconds", type=float, default=2.0, help="length of each latency run")
    args = ap.parse_args()
    exe = build_sender()
    print(f"Python {sys.version.split()[0]}, GIL enabled: {sys._is_gil_enabled()}, CPUs: {os.cpu_count()}, "
          f"receiver buffer {args.buffer}, load average {load_average()}")
    port = free_port()
    hspo.initialize_broker(f"127.0.0.1:{port}")
    try:
        if not args.latency_only:
            print(f"\n{'rate/s':>9} {'src':>3} {'receiver':>15} {'sent':>9} {'delivered':>10} {'kernel drop':>12} "
                  f"{'buffer drop':>12} {'deliv/s':>10} {'vs plain':>9}")
            for rate in RATES:
                for n in SOURCES:
                    srcs = sources(n)
                    sent_p, deliv_p, kd_p, _ = plain_run(exe, rate, args.seconds, srcs)
                    rows = [("plain Python", sent_p, deliv_p, kd_p, "-")]
                    for mode in ("recv_all", "try_recv"):
                        sent, deliv, kd, bd, _ = library_run(exe, port, rate, args.seconds, srcs, args.buffer, mode)
                        rows.append((mode, sent, deliv, kd, bd))
                    for label, sent, deliv, kd, bd in rows:
                        ratio = f"{(deliv / sent) / max(deliv_p / sent_p, 1e-9):.2f}x" if label != "plain Python" else ""
                        print(f"{rate:>9,} {n:>3} {label:>15} {sent:>9,} {deliv:>10,} {kd:>12,} {str(bd):>12} "
                              f"{deliv / args.seconds:>10,.0f} {ratio:>9}")
        latency(exe, port, args.latency_seconds, args.latency_rounds)
    finally:
        hspo.destroy_broker()


if __name__ == "__main__":
    main()
