"""Blocking waits in child interpreters: exit with a thread blocked in a wait, and Ctrl-C during a wait."""

from __future__ import annotations

import os
import signal
import time

import pytest

from helpers import PythonChild, wait_until

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A child that the test interrupts installs Python's own SIGINT handler first: one started with the
# signal ignored (in the background of a shell without job control) would otherwise ignore it.
OWN_SIGINT_HANDLER = """
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
"""

# The child runs its own fake, so that nothing of the parent takes part in its exit.
PRELUDE = f"""
import sys, threading, time
sys.path.insert(0, {TESTS_DIR!r})
from fakes.snpx import FakeSnpxController
from _corvane_core import hmi
fake = FakeSnpxController()
d = hmi.HmiDriver(fake.address)
"""

# An RMI driver whose one instruction the fake holds, in a handle and in a queue.
RMI_PRELUDE = f"""
import sys, threading, time
sys.path.insert(0, {TESTS_DIR!r})
from fakes.rmi import FakeRmiController
from _corvane_core import rmi
fake = FakeRmiController()
d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
d.connect()
fake.hold("all")
h = d.send(rmi.FrcWaitTime(0.0))
q = rmi.RmiHandleQueue()
q.push(h)
fake.wait_for_held(1)
"""

# An RMI driver not yet connected, with a time-out far longer than the test waits.
RMI_IDLE_PRELUDE = f"""
import os, sys, threading, time
sys.path.insert(0, {TESTS_DIR!r})
from fakes.rmi import FakeRmiController
from _corvane_core import rmi
fake = FakeRmiController()
d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address, timeout_secs=30))
"""

# A Stream Motion driver connected to a controller that sends nothing until the test lets it.
STMO_PRELUDE = f"""
import sys, threading, time
sys.path.insert(0, {TESTS_DIR!r})
from fakes.stmo import FakeStreamMotionController
from _corvane_core import stmo
fake = FakeStreamMotionController()
d = stmo.StreamMotionDriver(fake.address)
d.connect()
fake.set_silent()
"""
STMO_STARTS_AFTER = "fake.set_silent(False); d.start(5.0); print(d.is_started())"

# After an interrupted connect: nothing of it is left open on either side, and a connect works.
RMI_CONNECT_AFTER = ("print(d.is_connected()); print(fake.wait_until(lambda s: s['connect_open'] == 0)); "
                     "print(len(os.listdir('/proc/self/fd')) == fds); fake.set_connect_reply(); d.connect(); "
                     "print(type(d.send(rmi.FrcGetStatus()).wait_timeout(5)).__name__)")

# Each wait ends while the interpreter finalizes: a time-out that runs out during the slow
# teardown below, or the runner's end when the driver is freed with the main module.
BLOCKED = {
    "wait": (PRELUDE, "d.connect(timeout_secs=2.0); fake.stall(); h = d.read(hmi.Register, 1); call = h.wait"),
    "wait_timeout": (PRELUDE, "d.connect(timeout_secs=2.0); fake.stall(); h = d.read(hmi.Register, 1); "
                              "call = lambda: h.wait_timeout(0.6)"),
    "connect": (PRELUDE, "fake.stall(); call = lambda: d.connect(timeout_secs=0.6)"),
    "register_asg": (PRELUDE, "d.connect(timeout_secs=2.0); fake.stall(); "
                              "call = lambda: d.register_asg(float, index=1, timeout_secs=0.6)"),
    # the fake's process is stopped at exit: the runner ends and completes what it holds
    **{f"rmi {call}": (RMI_PRELUDE, f"call = {call}") for call in ("h.wait", "q.wait_all", "d.send_full_reset")},
    "hspo_wait": (PRELUDE, "from _corvane_core import hspo; from fakes.hspo import broker_endpoint; "
                           "hspo.initialize_broker('%s:%d' % broker_endpoint()); "
                           "r = hspo.HspoReceiver('127.0.0.1'); call = lambda: r.wait_for_joint_packet(0.6)"),
}


@pytest.mark.parametrize("kind", sorted(BLOCKED))
def test_interpreter_exit_with_a_thread_blocked_in_a_wait(run_fresh, kind):
    prelude, setup = BLOCKED[kind]
    code = prelude + setup + """
class SlowTeardown:
    def __del__(self):
        time.sleep(1.0)  # the main module is torn down after finalizing began: the wait ends meanwhile
_slow = SlowTeardown()   # underscore names are cleared first
started = threading.Event()
def blocked():
    started.set()
    call()
threading.Thread(target=blocked, daemon=True).start()
started.wait()
time.sleep(0.3)          # inside the native wait by now
print("exiting", flush=True)
"""
    rc, out, err = run_fresh(code, timeout=30)
    assert (rc, out) == (0, "exiting\n"), err
    assert "terminate" not in err and "Fatal" not in err


# Register 1 is no block of the driver's: the factory entry, which connect's CLRASG removes, maps it.
DELAYED_READ = ("d.connect(timeout_secs=2.0); fake.restore_factory_assignment(); fake.set_registers(1, [77]); "
                "fake.delay_next_replies(1500); h = d.read(hmi.Register, 1)")
KEEPS_RESULT = "print(h.wait_timeout(5))   # the reply that came meanwhile is still there"

RMI_KEEPS_RESULT = "fake.release(); print(type(h.wait_timeout(5)).__name__)"

# (prelude, set-up, the interrupted call, what runs after it, the lines that prints)
INTERRUPTED = {
    "wait": (PRELUDE, DELAYED_READ, "h.wait()", KEEPS_RESULT, ["77"]),
    "wait_timeout": (PRELUDE, DELAYED_READ, "h.wait_timeout(30)", KEEPS_RESULT, ["77"]),
    # the half-made connection is torn down, and a new connect really connects
    "connect": (PRELUDE, "fake.stall()", "d.connect(timeout_secs=30)",
                "print(d.is_connected()); fake.unstall(); d.connect(timeout_secs=2.0); print(d.is_connected())",
                ["False", "True"]),
    **{f"rmi {call}": (RMI_PRELUDE, "", call, RMI_KEEPS_RESULT, ["FrcWaitTimeResponse"])
       for call in ("h.wait()", "h.wait_timeout(30)", "q.wait_all()", "q.wait_all_timeout(30)", "q.wait_next()",
                    "q.wait_next_timeout(30)", "d.send_full_reset()")},
    # a controller that accepts and never answers, and a packet port whose TCP connect never completes
    **{f"rmi d.connect() {case}": (RMI_IDLE_PRELUDE, f"fds = len(os.listdir('/proc/self/fd')); {setup}", "d.connect()",
                                   RMI_CONNECT_AFTER, ["False", "True", "True", "FrcGetStatusResponse"])
       for case, setup in (("silent", "fake.set_connect_reply('silent')"),
                           ("black hole", "fake.set_connect_reply(port=fake.black_hole_port())"))},
    # the driver's own sleeps between its looks at the status packets and replies
    **{f"stmo {call}": (STMO_PRELUDE, "", call, STMO_STARTS_AFTER, ["True"])
       for call in ("d.start(30)", "d.wait_for_command_position(30000)")},
    # a controller that never answers FRC_Disconnect: the driver is disconnected all the same
    "rmi d.disconnect()": (RMI_PRELUDE, "fake.on_next(name='FRC_Disconnect', reply='none')", "d.disconnect()",
                           "print(d.is_connected()); fake.hold('none'); d.connect(); "
                           "print(type(d.send(rmi.FrcGetStatus()).wait_timeout(5)).__name__)",
                           ["False", "FrcGetStatusResponse"]),
}


@pytest.mark.parametrize("kind", sorted(INTERRUPTED))
def test_sigint_interrupts_a_wait(kind):
    prelude, setup, call, after, expected = INTERRUPTED[kind]
    code = OWN_SIGINT_HANDLER + prelude + f"""
{setup}
print("waiting", flush=True)
try:
    {call}
    print("not interrupted", flush=True)
except KeyboardInterrupt as e:
    # raised from the wait itself, not while another exception was being handled
    print("interrupted" if e.__context__ is None else f"interrupted in {{e.__context__!r}}", flush=True)
{after}
"""
    failure = None
    with PythonChild(code) as child:
        try:
            assert child.read_line(120) == "waiting\n"   # a hang guard: it starts a fake's process too
            assert wait_until(child.main_thread_sleeps, 20.0, interval=0.005), "the call never blocked"
            t0 = time.monotonic()
            child.proc.send_signal(signal.SIGINT)
            line = child.read_line(5)
            elapsed = time.monotonic() - t0
            assert line == "interrupted\n"
            assert elapsed < 1.0
            assert [child.read_line(60) for _ in expected] == [e + "\n" for e in expected]
            assert child.proc.wait(60) == 0
        except AssertionError as e:
            failure = e
    err = child.err
    assert failure is None, f"{failure}\nthe child's stderr:\n{err}"   # what the child said shows why
    assert "Traceback" not in err, err
