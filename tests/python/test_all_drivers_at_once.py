"""One HMI, one RMI and one Stream Motion driver and the HSPO broker, driven by eight threads at once."""
import gc
import threading
import time

import pytest

from _corvane_core import hmi, hspo, rmi, stmo
from fakes.hspo import TYPE_JOINTS
from helpers import runner_thread_names, wait_until

ROUNDS = 40


def our_threads():
    return sorted(runner_thread_names().values())


def hmi_reads(d):
    for i in range(ROUNDS):
        h = d.read(hmi.Register, 1 + i % 8, 4)
        assert len(h.wait_timeout(5.0)) == 4


def rmi_commands(d):
    for _ in range(ROUNDS):
        assert isinstance(d.send(rmi.FrcGetStatus()).wait_timeout(5.0), rmi.FrcGetStatusResponse)


def rmi_instructions(d):
    q = rmi.RmiHandleQueue()
    for _ in range(ROUNDS):
        q.push(d.send(rmi.FrcWaitTime(0.0)))
    done = q.wait_all_timeout(10.0)
    assert len(done) == ROUNDS and all(isinstance(r, rmi.FrcWaitTimeResponse) for r in done)


def stmo_motions(d):
    for i in range(ROUNDS):
        d.command_motion(stmo.MotionCommandPacket.from_pose(stmo.PoseData(float(i), 0, 0, 0, 0, 0)))
        d.pull_states()
        time.sleep(0.002)


def hspo_packets(sender, receiver):
    got = 0
    for _ in range(ROUNDS):
        sender.send(TYPE_JOINTS)
        if receiver.wait_for_joint_packet(0.5) is not None:
            got += 1
    # UDP on loopback loses nothing at this rate; a few late ones may still sit in the buffer.
    assert got + len(receiver.recv_all_joint_packets()) >= ROUNDS - 2


def test_eight_threads_drive_all_four_interfaces_and_nothing_is_left_running(fake, fake_rmi, sfake, sender):
    sfake.set_bits(ready=True)
    before = [n for n in our_threads() if n != "hspo_server"]   # the broker is released at the end too
    hmi_driver = hmi.HmiDriver(fake.address)
    hmi_driver.connect(timeout_secs=2.0)
    rmi_driver = rmi.RmiDriver(rmi.RmiDriverConfig(fake_rmi.address, timeout_secs=2.0))
    rmi_driver.connect()
    stmo_driver = stmo.StreamMotionDriver(sfake.address)
    stmo_driver.connect()
    stmo_driver.start(0.2)
    receivers = [hspo.HspoReceiver(sender.address, 256) for _ in range(2)]
    time.sleep(0.05)      # let the broker take the receivers in before the first datagram

    jobs = [lambda: hmi_reads(hmi_driver), lambda: hmi_reads(hmi_driver),
            lambda: rmi_commands(rmi_driver), lambda: rmi_instructions(rmi_driver),
            lambda: rmi_commands(rmi_driver),
            # Stream Motion calls borrow the driver exclusively: one thread streams, as a program would.
            lambda: stmo_motions(stmo_driver),
            lambda: hspo_packets(sender, receivers[0]), lambda: hspo_packets(sender, receivers[1])]
    failures, finished = [], []
    start = threading.Barrier(len(jobs))

    def run(job, n):
        start.wait(5.0)
        try:
            job()
            finished.append(n)
        except BaseException as e:  # noqa: BLE001 - every failure is reported below
            failures.append((n, repr(e)))

    threads = [threading.Thread(target=run, args=(job, n)) for n, job in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60.0)
    assert not any(t.is_alive() for t in threads), "a call never returned"
    assert failures == []
    assert sorted(finished) == list(range(len(jobs)))
    assert sfake.wait_for("motion", ROUNDS // 2)     # set-points went out while the others ran

    rmi_driver.disconnect().wait_timeout(5.0)
    hmi_driver.disconnect()
    stmo_driver.disconnect()
    del hmi_driver, rmi_driver, stmo_driver, receivers
    gc.collect()
    hspo.destroy_broker()
    wait_until(lambda: our_threads() == before, 5.0, interval=0.01)
    assert our_threads() == before
    fake.assert_no_protocol_errors()
    fake_rmi.assert_no_protocol_errors()
    sfake.assert_no_protocol_errors()
