"""HSPO under a flood that the broker cannot keep up with, and after waits that end without their packet.

Each case runs one scenario of bench/hspo_flood_bench.py in an interpreter of its own (a broker,
its receivers and the native sender, flooding or at 1000 packets/s), and checks its figures with
bounds that catch seconds: the faults these guard against held a wait, Ctrl-C, destroy_broker() and
a new receiver for as long as the flood lasted (up to 30 s here; it ends once the scenario is done),
and left the socket unread for up to 10 ms after each wait. The bounds leave room for a loaded
machine, which can hold a thread for a good part of a second.
"""
import os
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import hspo_flood_bench as scenarios  # noqa: E402

# Under the address sanitizer everything native is several times slower.
SCALE = 3.0 if "libasan" in os.environ.get("LD_PRELOAD", "") else 1.0
# Far short of the flood's 30 s, far past what a sound call takes on a loaded machine.
BOUND = 3.0 * SCALE


@pytest.fixture(scope="module")
def sender(tmp_path_factory):
    """The native sender, built as the benchmarks build it, into a directory of this run's own and
    not under a preloaded sanitizer."""
    with pytest.MonkeyPatch.context() as mp:
        mp.delenv("LD_PRELOAD", raising=False)
        mp.setattr(tempfile, "tempdir", str(tmp_path_factory.mktemp("sender")))
        return scenarios.build_sender()


def flooded(name, sender):
    figures = scenarios.measure(name, sender)
    if not figures["flood_held"]:
        pytest.skip("the sender could not outrun the broker on this machine: no flood to test under")
    return figures


def test_a_wait_under_a_flood_ends_at_its_time_out(sender):
    f = flooded("wait", sender)
    assert max(f["lengths"]) < f["timeout"] + BOUND, f
    assert min(f["lengths"]) >= f["timeout"], f


def test_ctrl_c_ends_a_wait_under_a_flood(sender):
    f = flooded("sigint", sender)
    assert f["ended"] == "interrupted", f
    assert f["after_signal"] < BOUND, f


def test_destroy_under_a_flood_returns_and_ends_waits_and_registrations(sender):
    f = flooded("destroy", sender)
    assert f["destroy"] < BOUND, f
    assert f["receiver"] < BOUND and f["receiver_was"] == "refused", f
    assert f["waiter_after_destroy"] < BOUND and not f["waiter_got"], f


def test_a_receiver_made_under_a_flood_gets_its_packets_soon(sender):
    f = flooded("receiver", sender)
    assert max(f["first_packet"]) < BOUND, f


@pytest.mark.parametrize("name", ["hand-back-timeout", "hand-back-interrupt"])
def test_a_wait_that_ends_without_its_packet_hands_the_socket_back(sender, name):
    f = scenarios.measure(name, sender)
    just, settled = f["windows"]["just after"], f["windows"]["settled"]
    assert f["waits"] >= 10 and just["n"] >= 100 and settled["n"] >= 100, f
    # Left unread after a wait that ended without its packet, the socket holds what comes until the
    # broker thread's next 10 ms upkeep: the packets of the first 10 ms after each wait come late (2 to
    # 6 ms at the median of the waits, a third of them later than 2 ms) and those after them do not.
    # Window against window, wait after wait, so that a load on the machine weighs on both alike: on
    # a loaded machine both windows have late packets, and a bound on one alone fails without a fault.
    assert f["just_after_ms"] < f["settled_ms"] + 2.0 * SCALE, f
    assert just["late"] / just["n"] <= 0.10 + settled["late"] / settled["n"], f
