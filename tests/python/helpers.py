"""What the tests share beyond fixtures: the library's runner threads by name, the bounded wait, threads
run at once, a child interpreter read line by line, and this process's standard output kept whole."""
from __future__ import annotations

import fcntl
import os
import selectors
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

from fakes.wait import wait_until

__all__ = ["ConsoleRecord", "PythonChild", "run_threads", "runner_count", "runner_sleeps_in_poll",
           "runner_thread_names", "thread_sleeps", "wait_until"]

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


def runner_sleeps_in_poll(name: str) -> bool:
    """Whether this process has runner threads of this name and each sleeps in its poller (epoll):
    for a runner that waits nowhere else (Stream Motion's), it has handled all that it has read."""
    asleep = 0
    for tid, n in runner_thread_names().items():
        if n != name[:15]:
            continue
        try:
            with open(f"/proc/self/task/{tid}/wchan") as f:
                where = f.read()
        except OSError:
            continue   # the thread ended meanwhile
        if "epoll" not in where and "ep_poll" not in where:
            return False
        asleep += 1
    return asleep > 0


def thread_sleeps(tid: int, pid: int | str = "self") -> bool:
    """Whether thread `tid` (of this process, or of process `pid`) sleeps in the kernel: blocked in a
    call, neither running nor waiting for a core; False once it has ended."""
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "S"
    except OSError:
        return False


def run_threads(target, n: int, timeout: float = 60.0) -> bool:
    """Runs target(i) for i in range(n) in n threads at once; whether all finished within `timeout`
    seconds of their start."""
    ts = [threading.Thread(target=target, args=(i,)) for i in range(n)]
    for t in ts:
        t.start()
    deadline = time.monotonic() + timeout
    for t in ts:
        t.join(max(0.0, deadline - time.monotonic()))
    return not any(t.is_alive() for t in ts)


class PythonChild:
    """A child interpreter running `code` (dedented), for a test that signals it: its standard output is
    read a line at a time within a bound, and on leaving the `with` block a child still running is
    killed and its standard error kept in `err`."""

    def __init__(self, code: str) -> None:
        self.proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.err = ""
        self._pending = b""   # read from the pipe, not yet given: lines often come several at once

    def read_line(self, timeout: float) -> str:
        """The next line the child prints, or "" if none comes within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        with selectors.DefaultSelector() as sel:
            sel.register(fd, selectors.EVENT_READ)
            while b"\n" not in self._pending:
                left = deadline - time.monotonic()
                if left <= 0 or not sel.select(left):
                    return ""
                chunk = os.read(fd, 65536)
                if not chunk:   # the child closed its output: what is left is its last line
                    line, self._pending = self._pending, b""
                    return line.decode()
                self._pending += chunk
        line, _, self._pending = self._pending.partition(b"\n")
        return line.decode() + "\n"

    def main_thread_sleeps(self) -> bool:
        """Whether the child's main thread sleeps in the kernel: blocked in a call, not running Python."""
        return thread_sleeps(self.proc.pid, self.proc.pid)

    def __enter__(self) -> PythonChild:
        return self

    def __exit__(self, *exc: object) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()


class ConsoleRecord:
    """Everything written to this process's file descriptor 1 while it is active, kept whole. The
    library writes its console lines from its own threads; pytest's capfd loses a line written
    between the read and the truncation of each readouterr(), so a test that polls it may miss one.
    Here nothing is ever emptied: the file is opened for appending and read by offset."""

    def __init__(self) -> None:
        self._file = tempfile.TemporaryFile(buffering=0)
        fd = self._file.fileno()
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_APPEND)
        self._saved: int | None = None

    def __enter__(self) -> ConsoleRecord:
        sys.stdout.flush()
        self._saved = os.dup(1)
        os.dup2(self._file.fileno(), 1)
        return self

    def __exit__(self, *exc: object) -> None:
        if self._saved is not None:
            os.dup2(self._saved, 1)
            os.close(self._saved)
            self._saved = None
        self._file.close()

    def mark(self) -> int:
        """Where the text written from now on starts (for text(since=...))."""
        return os.fstat(self._file.fileno()).st_size

    def text(self, since: int = 0) -> str:
        """What was written from `since` on."""
        size = os.fstat(self._file.fileno()).st_size
        return os.pread(self._file.fileno(), max(0, size - since), since).decode("utf-8", "replace")
