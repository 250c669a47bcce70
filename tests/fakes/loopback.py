"""Loopback addresses for the fake controllers: each process claims a region of 127.0.0.0/8 for its life,
so that fixed ports can be used and the fakes of test runs side by side never meet."""

from __future__ import annotations

import errno
import fcntl
import ipaddress
import os
import random
import select
import socket
import threading
import time
from typing import Callable

# A region holds 127.R.4q.2 .. 127.R.4q+3.254 (R = 1 + region // 64, q = region % 64): 127.1.0.0 up to
# 127.16.255.255, apart from the 127.0.x.y that tests and benchmarks name themselves (127.0.0.1, a
# probe's source, the benchmarks' fakes). The native tests (tests/cpp/loopback.hpp) claim their
# regions from the same table.
REGION_HOSTS = 4 * 253
REGIONS = 16 * 64
# Shared by every run on the machine, of every user: a region is claimed by holding its file's lock.
LOCK_DIR = "/tmp/corvane-loopback"
BIND_ATTEMPTS = 64

_alloc_lock = threading.Lock()
_claim: tuple[int, int, int] | None = None  # pid, region, lock fd of this process's claim
_next_index = 0


def pool_host(index: int) -> str:
    """The address of pool index `index` (region * REGION_HOSTS + the host's place in it)."""
    region, n = divmod(index, REGION_HOSTS)
    if not 0 <= region < REGIONS:
        raise ValueError(f"pool index {index} lies outside the loopback regions")
    third, fourth = divmod(n, 253)
    return f"127.{1 + region // 64}.{4 * (region % 64) + third}.{fourth + 2}"


def _lock_file(name: str) -> int:
    os.makedirs(LOCK_DIR, exist_ok=True)
    try:
        os.chmod(LOCK_DIR, 0o1777)
    except PermissionError:
        pass  # made by another user, who opened it to all
    # A read-only descriptor takes a lock too, whoever made the file.
    return os.open(os.path.join(LOCK_DIR, name), os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o666)


def _try_lock(name: str) -> int:
    """The descriptor of `name`'s lock file, locked; -1 if another holds it."""
    fd = _lock_file(name)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        return -1
    return fd


def _claimed() -> tuple[int, int]:
    """This process's region and its lock's descriptor; claims one on first use (and again in a
    forked child, whose parent keeps its own). Call it holding _alloc_lock."""
    global _claim, _next_index
    if _claim is None or _claim[0] != os.getpid():
        # A random first try, so that a region just given up is seldom claimed again at once.
        start = random.randrange(REGIONS)
        for k in range(REGIONS):
            region = (start + k) % REGIONS
            fd = _try_lock(f"region-{region}")
            if fd >= 0:
                _claim = (os.getpid(), region, fd)
                _next_index = region * REGION_HOSTS
                break
        else:
            raise OSError(errno.EBUSY, f"every loopback region in {LOCK_DIR} is claimed")
    return _claim[1], _claim[2]


def region_fd() -> int:
    """The lock of this process's region, for a fake's child process to hold (pass_fds) while it binds
    the region's addresses, so that the region stays claimed as long as any of them lives."""
    with _alloc_lock:
        return _claimed()[1]


def _advance(used: int) -> None:
    global _next_index
    if used >= 0:
        _next_index = used - used % REGION_HOSTS + (used + 1) % REGION_HOSTS


def next_pool_index() -> int:
    """Where this process's next fake starts looking for a free address."""
    with _alloc_lock:
        _claimed()
        return _next_index


def note_pool_index(used: int) -> None:
    """Moves this process's next search past the index just taken (-1: none was)."""
    with _alloc_lock:
        _advance(used)


def next_host() -> str:
    """An address of this process's region that no other fake of it is handed until the region comes
    round again: for a sender, a broker, or a host where nothing listens."""
    with _alloc_lock:
        _claimed()
        index = _next_index
        _advance(index)
    return pool_host(index)


def bind_in_pool(bind: Callable[[str, int], socket.socket], port: int, start: int) -> tuple[socket.socket, int]:
    """bind(host, port) on the first host of start's region, from start on, where it succeeds; returns
    the socket and the index used (-1 when port is taken everywhere tried, and port 0 of 127.0.0.1
    stands in: raw-socket tests still work there, a driver that dials the fixed port cannot)."""
    base = start - start % REGION_HOSTS
    for k in range(BIND_ATTEMPTS):
        index = base + (start - base + k) % REGION_HOSTS
        try:
            return bind(pool_host(index), port), index
        except OSError as exc:
            if exc.errno not in (errno.EADDRINUSE, errno.EADDRNOTAVAIL, errno.EACCES):
                raise
    return bind("127.0.0.1", 0), -1


def bind_listener(host: str, port: int) -> socket.socket:
    """A non-blocking listening TCP socket on host:port (IPv6 when the host text holds a colon)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    try:
        if hasattr(socket, "SO_REUSEADDR"):
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        sock.listen(8)
        sock.setblocking(False)
    except BaseException:
        sock.close()
        raise
    return sock


def bind_pool_listener(port: int, start: int) -> tuple[socket.socket, int]:
    """A listener on port at the first free address of start's region from start on (bind_in_pool)."""
    return bind_in_pool(bind_listener, port, start)


def allocate_listener(port: int) -> socket.socket:
    """A listener on port at the next free address of this process's region."""
    with _alloc_lock:
        _claimed()
        sock, used = bind_pool_listener(port, _next_index)
        _advance(used)
    return sock


def ipv6_turn(host: str, port: int, timeout: float = 60.0) -> int:
    """For a fake bound to a fixed port of ::1, which has no room for regions: waits for the machine's
    turn at that port and returns the lock's descriptor, to be closed when the fake is gone; -1 for
    any other host or port 0."""
    try:
        if port == 0 or ipaddress.ip_address(host) != ipaddress.IPv6Address("::1"):
            return -1
    except ValueError:
        return -1
    deadline = time.monotonic() + timeout
    while (fd := _try_lock(f"ipv6-loopback-{port}")) < 0:
        if time.monotonic() > deadline:
            raise TimeoutError(f"[::1]:{port} stayed taken by another test run for {timeout} s")
        time.sleep(0.02)
    return fd


def fill_backlog(listener: socket.socket, attempts: int = 16) -> list[socket.socket]:
    """Shrinks the listener's queue to one and fills it, so that later TCP connects to it never
    complete (the kernel drops their SYNs): a connect time-out on loopback. Returns the filling
    client sockets; the listener must not accept while they are open."""
    listener.listen(0)
    host, port = listener.getsockname()[:2]
    fillers = []
    for _ in range(attempts):
        s = socket.socket(listener.family, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex((host, port))
        fillers.append(s)
        _, writable, _ = select.select([], [s], [], 0.05)
        if not writable:
            return fillers  # this one is stuck: the queue is full
    for s in fillers:
        s.close()
    raise OSError(f"the queue of {host}:{port} does not fill up")
