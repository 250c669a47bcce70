"""What the tests share beyond fixtures: the library's runner threads by name, the bounded wait, threads
run at once, and a child interpreter read line by line."""
from __future__ import annotations

import os
import selectors
import subprocess
import sys
import textwrap
import threading

from fakes.wait import wait_until

__all__ = ["PythonChild", "run_threads", "runner_count", "runner_thread_names", "wait_until"]

# The runners' names as the OS keeps them: their first 15 bytes.
RUNNER_NAMES = tuple(name[:15] for name in ("corvane-hmi-runner", "corvane-rmi-runner", "corvane-stmo-runner",
                                            "hspo_server"))


def runner_thread_names() -> dict[int, str]:
    """This process's runner threads, thread id to name; a thread that ends while it is read is left out."""
    names = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name in RUNNER_NAMES:
            names[int(tid)] = name
    return names


def runner_count(name: str) -> int:
    """How many runner threads of this name (as the library names them) this process has."""
    return list(runner_thread_names().values()).count(name[:15])


def run_threads(target, n: int, timeout: float = 60.0) -> bool:
    """Runs target(i) for i in range(n) in n threads at once; whether all finished in time (each join
    waits up to `timeout`)."""
    ts = [threading.Thread(target=target, args=(i,)) for i in range(n)]
    for t in ts:
        t.start()
    for t in ts:
        t.join(timeout)
    return not any(t.is_alive() for t in ts)


class PythonChild:
    """A child interpreter running `code` (dedented), for a test that signals it: its standard output is
    read a line at a time within a bound, and on leaving the `with` block a child still running is
    killed and its standard error kept in `err`."""

    def __init__(self, code: str) -> None:
        self.proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.err = ""

    def read_line(self, timeout: float) -> str:
        """The next line the child prints, or "" if none comes within `timeout` seconds."""
        with selectors.DefaultSelector() as sel:
            sel.register(self.proc.stdout, selectors.EVENT_READ)
            return self.proc.stdout.readline() if sel.select(timeout) else ""

    def __enter__(self) -> PythonChild:
        return self

    def __exit__(self, *exc: object) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
