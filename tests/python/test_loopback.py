"""The fakes' loopback addresses across processes, as two test runs side by side make them: two
processes making fakes at once never get the same address, and take turns at the one IPv6 loopback."""
import os
import signal
import socket

import pytest

from helpers import PythonChild

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOUND = 60.0

# Each child makes its fakes one after another, each closed before the next: an address it closed is
# free to bind again, and must not be handed to the other process's fakes all the same.
MAKERS = {
    "snpx": "from fakes.snpx import FakeSnpxController; make = lambda: FakeSnpxController()",
    "stmo": "from fakes.stmo import FakeStreamMotionController; make = lambda: FakeStreamMotionController(period_ms=None)",
    "rmi": "from fakes.rmi import FakeRmiController; make = lambda: FakeRmiController()",
    "hspo": "from fakes.hspo import FakeHspoSender; make = lambda: FakeHspoSender(('127.0.0.1', 9))",
    "stmo on ::1": "from fakes.stmo import FakeStreamMotionController; "
                   "make = lambda: FakeStreamMotionController('::1', period_ms=None)",
}

CHILD = """
import signal, sys, time
sys.path.insert(0, {tests!r})
from fakes.loopback import next_pool_index
{maker}
signal.pthread_sigmask(signal.SIG_BLOCK, {{signal.SIGUSR1}})   # taken by the wait below, whatever its handler
next_pool_index()   # this process's addresses are settled before either starts
print("ready", flush=True)
if signal.sigtimedwait({{signal.SIGUSR1}}, {bound}) is None:
    sys.exit("no go")
for _ in range({count}):
    with make() as fake:
        print(getattr(fake, "host", None) or fake.address, flush=True)
        time.sleep({hold})
print("done", flush=True)
"""


def addresses_made_at_once(kind, count, hold=0.0):
    """What two child processes, started together, print: the address of each fake they made."""
    code = CHILD.format(tests=TESTS_DIR, maker=MAKERS[kind], bound=BOUND, count=count, hold=hold)
    with PythonChild(code) as a, PythonChild(code) as b:
        assert [a.read_line(BOUND), b.read_line(BOUND)] == ["ready\n", "ready\n"]
        for child in (a, b):
            child.proc.send_signal(signal.SIGUSR1)
        made = [[c.read_line(BOUND).strip() for _ in range(count + 1)] for c in (a, b)]
        assert [c.proc.wait(BOUND) for c in (a, b)] == [0, 0]
    assert [m[-1] for m in made] == ["done", "done"], (a.err, b.err)
    return made[0][:-1], made[1][:-1]


@pytest.mark.parametrize("kind", ["snpx", "stmo", "rmi", "hspo"])
def test_two_processes_making_fakes_at_once_never_share_an_address(kind):
    first, second = addresses_made_at_once(kind, 4)
    assert len(set(first)) == len(set(second)) == 4, (first, second)
    assert not set(first) & set(second), (first, second)


def test_two_processes_binding_the_fixed_port_of_ipv6_loopback_take_turns():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as s:
            s.bind(("::1", 0))
    except OSError as exc:
        pytest.skip(f"no IPv6 loopback: {exc}")
    # Each holds its fake a while: at once, the second bind of port 60015 would fail.
    assert addresses_made_at_once("stmo on ::1", 3, hold=0.2) == (["::1"] * 3, ["::1"] * 3)
