"""Loopback listeners for the fake controllers: each fake gets its own 127.0.0.N so that fixed ports can be used."""

from __future__ import annotations

import errno
import select
import socket
import threading

HOST_POOL = 4 * 253  # 127.0.0.2 .. 127.0.3.254
BIND_ATTEMPTS = 64

_alloc_lock = threading.Lock()
_next_host = 0


def pool_host(n: int) -> str:
    n %= HOST_POOL
    third, fourth = divmod(n, 253)
    return f"127.0.{third}.{fourth + 2}"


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
    """Binds port on the first free pool address from index start on; returns the socket and the index
    used (-1 when the port is taken everywhere and an ephemeral port on 127.0.0.1 stands in)."""
    for k in range(BIND_ATTEMPTS):
        index = (start + k) % HOST_POOL
        try:
            return bind_listener(pool_host(index), port), index
        except OSError as exc:
            if exc.errno not in (errno.EADDRINUSE, errno.EADDRNOTAVAIL, errno.EACCES):
                raise
    # Raw-socket tests still work on an ephemeral port; a driver that dials the fixed port cannot.
    return bind_listener("127.0.0.1", 0), -1


def next_pool_index() -> int:
    """Where this process's next fake starts looking for a free address."""
    with _alloc_lock:
        return _next_host


def note_pool_index(used: int) -> None:
    """Moves this process's next search past an address just taken."""
    global _next_host
    with _alloc_lock:
        if used >= 0:
            _next_host = (used + 1) % HOST_POOL


def allocate_listener(port: int) -> socket.socket:
    """A listener on port at the next free pool address of this process."""
    global _next_host
    with _alloc_lock:
        sock, used = bind_pool_listener(port, _next_host)
        if used >= 0:
            _next_host = (used + 1) % HOST_POOL
        return sock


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
