"""A controller that vanishes (powered off, its cable pulled): its HMI or RMI connection ends within
about 15 s, idle or with a request outstanding, and a reconnect works once it is back.

Each case runs in a child interpreter of its own network namespace (root, as CI runs), where the
fake controller and the driver talk over that namespace's own loopback and a packet filter drops the
fake's traffic in the kernel after the connection is up; nothing outside the namespace sees it. The
cases run at the same time, since each one waits for the kernel's keep-alive."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import time
import traceback

import pytest

from helpers import wait_until

# A guard against a hang only: the connection is expected to end about 15 s after the drop.
BOUND = 90.0
WAIT = 5.0
RESULT = "RESULT "

CASES = ["hmi-idle", "hmi-outstanding", "rmi-idle", "rmi-outstanding"]


# ---- the child's side ------------------------------------------------------------------------------


def _bring_loopback_up() -> None:
    import fcntl
    import socket
    import struct

    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        ifreq = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, ifreq))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))


def _nft(ruleset: str) -> None:
    # nft is no part of the library: it runs without the sanitizer runtime of a sanitized test run.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    subprocess.run(["nft", "-f", "-"], input=ruleset, text=True, check=True, env=env, timeout=30)


def _drop_traffic(ports: list[int]) -> None:
    listed = ", ".join(str(p) for p in ports)
    _nft("table inet dead_peer {\n"
         "  chain input {\n"
         "    type filter hook input priority 0; policy accept;\n"
         f"    tcp dport {{ {listed} }} drop\n"
         f"    tcp sport {{ {listed} }} drop\n"
         "  }\n"
         "}\n")


def _let_traffic_flow() -> None:
    _nft("delete table inet dead_peer\n")


def _ended(is_connected, t0: float) -> float | None:
    """Seconds from t0 until is_connected() turned False, or None within BOUND."""
    if wait_until(lambda: not is_connected(), t0 + BOUND - time.monotonic(), interval=0.05):
        return time.monotonic() - t0
    return None


def _error_of(call) -> list[str] | None:
    try:
        call()
    except BaseException as e:  # noqa: BLE001 - the type and text are the result
        return [type(e).__name__, str(e)]
    return None


def _hmi(outstanding: bool) -> dict:
    from fakes.snpx import FakeSnpxController

    from _corvane_core import hmi

    out: dict = {}
    with FakeSnpxController(host="127.0.0.1") as fake:
        d = hmi.HmiDriver("127.0.0.1")
        d.connect(timeout_secs=WAIT)
        fake.restore_factory_assignment()
        fake.set_registers(1, [77])
        out["before"] = d.read(hmi.Register, 1).wait_timeout(WAIT)
        _drop_traffic([fake.port])
        t0 = time.monotonic()
        if outstanding:
            h = d.read(hmi.Register, 1)
            out["wait_error"] = _error_of(lambda: h.wait_timeout(BOUND))
        out["ended_after"] = _ended(d.is_connected, t0)
        out["connected"] = d.is_connected()
        _let_traffic_flow()
        # A controller back from a power cut no longer has the old connection.
        fake.close_connection()
        out["fake_dropped_it"] = fake.wait_for_disconnect(WAIT)
        fake.set_registers(1, [78])
        d.connect(timeout_secs=WAIT)
        fake.restore_factory_assignment()
        out["after"] = d.read(hmi.Register, 1).wait_timeout(WAIT)
        out["reconnected"] = d.is_connected()
        d.disconnect()
    return out


def _rmi(outstanding: bool) -> dict:
    from fakes.rmi import FakeRmiController

    from _corvane_core import rmi

    out: dict = {}
    with FakeRmiController(host="127.0.0.1") as fake:
        d = rmi.RmiDriver(rmi.RmiDriverConfig("127.0.0.1", timeout_secs=WAIT))
        d.connect()
        out["before"] = type(d.send(rmi.FrcGetStatus()).wait_timeout(WAIT)).__name__
        _drop_traffic([fake.connect_port, fake.packet_port])
        t0 = time.monotonic()
        if outstanding:
            h = d.send(rmi.FrcWaitTime(0.1))
            out["wait_error"] = _error_of(lambda: h.wait_timeout(BOUND))
        out["ended_after"] = _ended(d.is_connected, t0)
        out["connected"] = d.is_connected()
        _let_traffic_flow()
        fake.close_connections("all")
        out["disconnect_error"] = _error_of(d.disconnect)
        d.connect()
        out["after"] = type(d.send(rmi.FrcGetStatus()).wait_timeout(WAIT)).__name__
        out["reconnected"] = d.is_connected()
        d.disconnect().wait_timeout(WAIT)
    return out


def child_main(case: str) -> None:
    """Runs one case in a network namespace of this process's own and prints its RESULT line."""
    try:
        os.unshare(os.CLONE_NEWNET)   # before any thread: the threads started later are in it too
    except PermissionError as e:
        print(RESULT + json.dumps({"no_namespace": str(e)}), flush=True)
        return
    try:
        _bring_loopback_up()
        kind, mode = case.split("-")
        result = (_hmi if kind == "hmi" else _rmi)(mode == "outstanding")
    except BaseException:  # noqa: BLE001 - reported to the test
        result = {"error": traceback.format_exc()}
    print(RESULT + json.dumps(result), flush=True)


# ---- the test's side ------------------------------------------------------------------------------


def _namespaces_refused() -> str | None:
    """Why this run cannot make network namespaces with a packet filter, or None."""
    if shutil.which("nft") is None:
        return "nft is not installed (the bootstrap installs nftables)"
    probe = subprocess.run([sys.executable, "-c", "import os; os.unshare(os.CLONE_NEWNET)"],
                           capture_output=True, text=True, timeout=60)
    if probe.returncode != 0:
        return f"no network namespace for this user: {probe.stderr.strip().splitlines()[-1:]}"
    return None


@pytest.fixture(scope="module")
def dead_peer_runs():
    """Every case's child, started at once; each test collects its own."""
    refused = _namespaces_refused()
    if refused is not None:
        if os.environ.get("CI"):
            pytest.fail(f"the dead-peer tests need root: {refused}")
        pytest.skip(f"needs root (as CI runs): {refused}")
    here = os.path.dirname(os.path.abspath(__file__))
    code = ("import sys; sys.path[:0] = [sys.argv[1], sys.argv[2]]; "
            "import test_dead_peer; test_dead_peer.child_main(sys.argv[3])")
    children = {case: subprocess.Popen([sys.executable, "-X", "faulthandler", "-c", code, here,
                                        os.path.dirname(here), case],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for case in CASES}
    yield children
    for p in children.values():
        if p.poll() is None:
            p.kill()
            p.wait()


def _result(child: subprocess.Popen) -> dict:
    try:
        stdout, stderr = child.communicate(timeout=3 * BOUND)
    except subprocess.TimeoutExpired:
        child.kill()
        stdout, stderr = child.communicate()
        pytest.fail(f"the case did not end:\n{stdout}\n{stderr}")
    lines = [line for line in stdout.splitlines() if line.startswith(RESULT)]
    assert child.returncode == 0 and len(lines) == 1, f"exit {child.returncode}\n{stdout}\n{stderr}"
    result = json.loads(lines[0][len(RESULT):])
    assert "error" not in result, result["error"] + stderr
    assert "no_namespace" not in result, result
    return result


@pytest.mark.parametrize("case", CASES)
def test_a_vanished_controller_ends_the_connection_and_a_reconnect_works(dead_peer_runs, case):
    r = _result(dead_peer_runs[case])
    hmi_case = case.startswith("hmi")
    assert r["before"] == (77 if hmi_case else "FrcGetStatusResponse")
    # Ended by the keep-alive or the user time-out (neither acts before 5 s), not left up for good.
    assert r["ended_after"] is not None, f"still connected {BOUND} s after the controller vanished"
    assert r["ended_after"] > 4.0
    assert r["connected"] is False
    if case.endswith("outstanding"):
        # The wait ends with the error of a connection the controller closed.
        assert r["wait_error"] == (["Exception", "HMI: Not connected"] if hmi_case
                                   else ["ConnectionError", "Controller appears to be disconnected"])
    if hmi_case:
        assert r["fake_dropped_it"] and r["after"] == 78
    else:
        assert r["disconnect_error"] == ["OSError", "sending on a closed channel"]
        assert r["after"] == "FrcGetStatusResponse"
    assert r["reconnected"] is True
