"""Shared fixtures: running a snippet in a fresh interpreter for process-wide state."""
import os
import subprocess
import sys
import textwrap
import time

import pytest

# The loopback fake controllers live in tests/fakes.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from helpers import ConsoleRecord, runner_thread_names, task_stat  # noqa: E402  (helpers imports the fakes' wait)


@pytest.fixture
def run_fresh():
    """Runs code in a new interpreter (same path) and returns (returncode, stdout, stderr)."""

    def run(code, env=None, timeout=180):   # a hang guard: starting interpreters on a loaded machine is slow
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        p = subprocess.run(
            [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(code)],
            capture_output=True, text=True, timeout=timeout, env=full_env,
        )
        return p.returncode, p.stdout, p.stderr

    return run


@pytest.fixture
def console():
    """What the library writes to standard output while the test runs (its unmatched-reply lines,
    its log), kept whole however often it is read (a ConsoleRecord)."""
    return ConsoleRecord()


@pytest.hookimpl(hookwrapper=True, trylast=True)
def pytest_runtest_call(item):
    # Inside pytest's own capture of the call, which points descriptor 1 at its file as the call
    # begins: a record taken in the fixture's set-up would be replaced by it.
    record = getattr(item, "funcargs", {}).get("console")
    if record is None:
        yield
        return
    with record:
        yield


@pytest.fixture
def fake():
    """A fake SNPX controller on its own loopback address at port 60008."""
    from fakes.snpx import FakeSnpxController

    with FakeSnpxController() as f:
        if not f.driver_reachable:
            pytest.skip("port 60008 is taken on every loopback address")
        yield f


@pytest.fixture
def driver(fake):
    """An HmiDriver connected to `fake`; the fake must have seen only well-formed requests."""
    from _corvane_core import hmi

    d = hmi.HmiDriver(fake.address)
    d.connect(timeout_secs=2.0)
    # Connect's CLRASG removed the factory entry; put it back so that registers outside the ASG
    # blocks show the fake's register memory, which the plain register tests read and write.
    fake.restore_factory_assignment()
    yield d
    if d.is_connected():
        d.disconnect()
    fake.assert_no_protocol_errors()


@pytest.fixture
def sfake():
    """A fake Stream Motion controller at port 60015 sending a status every 4 ms, not yet ready."""
    from fakes.stmo import FakeStreamMotionController

    with FakeStreamMotionController(period_ms=4.0) as f:
        if not f.driver_reachable:
            pytest.skip("port 60015 is taken on every loopback address")
        f.set_bits(ready=False, received=False)
        yield f


@pytest.fixture
def broker():
    """An HSPO broker on an address of this process's loopback region; yields (host, port) and destroys
    it afterwards."""
    from _corvane_core import hspo
    from fakes.hspo import broker_endpoint

    host, port = broker_endpoint()
    hspo.initialize_broker(f"{host}:{port}")
    yield (host, port)
    hspo.destroy_broker()


@pytest.fixture
def sender(broker):
    """A fake HSPO sender aimed at `broker`."""
    from fakes.hspo import FakeHspoSender

    with FakeHspoSender(broker) as s:
        yield s


@pytest.fixture(scope="session")
def _fake_rmi_process():
    holder = {}
    yield holder
    if "fake" in holder:
        holder["fake"].close()


@pytest.fixture
def fake_rmi(_fake_rmi_process):
    """A fake RMI controller (its own process, its own loopback address at port 16001), reset to a
    fresh controller for each test; one process serves the whole session."""
    from fakes.rmi import FakeRmiController

    f = _fake_rmi_process.get("fake")
    if f is None or not f.alive:
        f = _fake_rmi_process["fake"] = FakeRmiController()
    if not f.driver_reachable:
        pytest.skip("port 16001 is taken on every loopback address")
    f.reset()
    yield f


@pytest.fixture
def make_driver(fake_rmi):
    """Builds RMI drivers for the fake; whatever is still connected at the end is disconnected."""
    from _corvane_core import rmi

    made = []

    def make(address=None, **config):
        config.setdefault("timeout_secs", 2.0)
        d = rmi.RmiDriver(rmi.RmiDriverConfig(address or fake_rmi.address, **config))
        made.append(d)
        return d

    yield make
    for d in made:
        try:
            d.disconnect()
        except (ConnectionError, OSError):
            pass
    # The fake refuses what a controller refuses (a second command in flight, a ninth instruction, a
    # SequenceID out of turn); the library must never make it.
    fake_rmi.assert_no_refusals()


@pytest.fixture
def quiet_runner_cpu():
    """The CPU time (user and system, seconds) that this process's threads whose name starts with
    the given prefix use over one second of quiet, after a tenth of a second to settle (the OS keeps
    15 bytes of a thread's name)."""

    def cpu_seconds(prefix: str) -> float:
        ticks = 0
        for tid, name in runner_thread_names().items():
            if not name.startswith(prefix):
                continue
            fields = task_stat(tid)
            if fields is None:
                continue   # the thread ended meanwhile
            ticks += int(fields[11]) + int(fields[12])
        return ticks / os.sysconf("SC_CLK_TCK")

    def measure(prefix: str) -> float:
        time.sleep(0.1)
        before = cpu_seconds(prefix)
        time.sleep(1.0)
        return cpu_seconds(prefix) - before

    return measure
