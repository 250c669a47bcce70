"""The native HSPO sender (hspo_sender.cpp) for the HSPO benchmarks and the flood tests: its build, its runs, the receiving socket's port and kernel drops, and the load they ran under.

    exe = build_sender()                                          # compiled on first use
    proc = start(exe, port, 0, 8.0, flood_sources(4), cores=1)    # rate 0: a flood
    kernel_drops(port)                                            # the receiving socket's drop counter
"""

from __future__ import annotations

import os
import socket
import subprocess
from pathlib import Path

from native_build import build

SOURCE = Path(__file__).resolve().parent / "hspo_sender.cpp"


def build_sender() -> Path:
    return build(SOURCE, "hspo_sender", "g++", ["-std=c++20"])


def sources(n: int) -> list[str]:
    """The throughput runs' sources."""
    return [f"127.0.{40 + i}.1" for i in range(n)]


def flood_sources(n: int) -> list[str]:
    """The flood's sources, apart from the throughput runs' ones."""
    return [f"127.0.{44 + i}.1" for i in range(n)]


def start(exe: Path, port: int, rate: int, seconds: float, srcs: list[str], *, cores: int | None = None,
          host: str = "127.0.0.1") -> subprocess.Popen:
    """The sender aimed at host:port, its stdout (the count sent) piped. `cores`: run it on the last
    that many CPUs this process may use (a flood then leaves the others to the receiver). It never
    runs under a preloaded sanitizer: the sender is not what is measured."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    allowed = sorted(os.sched_getaffinity(0))
    pinned = allowed[-cores:] if cores and cores < len(allowed) else None

    def pin():
        if pinned:
            os.sched_setaffinity(0, pinned)

    return subprocess.Popen([str(exe), host, str(port), str(rate), str(seconds), *srcs], stdout=subprocess.PIPE,
                            text=True, env=env, preexec_fn=pin)


def free_port(host: str = "127.0.0.1") -> int:
    """A UDP port free on host for the receiving side."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def kernel_drops(port: int, host: str = "127.0.0.1") -> int:
    """The drops counter of the IPv4 UDP socket bound to host:port (0 if none is found)."""
    want = f"{socket.inet_aton(host)[::-1].hex().upper()}:{port:04X}"   # as the kernel prints it, little-endian
    with open("/proc/net/udp") as f:
        next(f)
        for line in f:
            cols = line.split()
            if cols[1] == want:
                return int(cols[-1])
    return 0


def load_average() -> str:
    """The one-, five- and fifteen-minute load averages, as /proc/loadavg gives them."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
