"""Example session: an SNPX HMI round, an RMI round, a Stream Motion trajectory and an HSPO reception against
fake controllers on loopback, then the module's names."""
import json
import sys
import time

import _corvane_core as core
from _corvane_core import hmi, hspo, rmi, stmo

from fakes.hspo import TYPE_JOINTS, TYPE_TCP, TYPE_VARIABLES, FakeHspoSender, broker_endpoint
from fakes.rmi import FakeRmiController
from fakes.snpx import FakeSnpxController
from fakes.stmo import FakeStreamMotionController


def hmi_session():
    with FakeSnpxController() as fake:
        if not fake.driver_reachable:
            print("HMI: port 60008 is taken on every loopback address; skipping the session")
            return
        fake.set_registers(1, [10, 20, 30])
        fake.set_bits("DigitalInput", 1, [True, False, True])

        driver = hmi.HmiDriver(fake.address)
        driver.connect(timeout_secs=2.0)
        print(f"HMI: connected to {fake.address}:60008, is_connected() = {driver.is_connected()}")
        print("HMI: R[1..3] after connect's CLRASG =", driver.read(hmi.Register, 1, 3).wait_timeout(2.0))
        # CLRASG removed the factory entry that maps the registers; the fake puts it back, as the
        # controller's own set-up would, so that the plain register reads below see its memory.
        fake.restore_factory_assignment()

        print("HMI: R[1..3] =", driver.read(hmi.Register, 1, 3).wait_timeout(2.0))
        driver.write(hmi.Register, 2, -1234).wait_timeout(2.0)
        print("HMI: wrote R[2] = -1234, read back", driver.read(hmi.Register, 2).wait_timeout(2.0))

        print("HMI: DI[1..3] =", driver.read(hmi.DigitalInput, 1, 3).wait_timeout(2.0))
        driver.write(hmi.DigitalOutput, 5, [True, True, False]).wait_timeout(2.0)
        print("HMI: wrote DO[5..7], controller now holds", fake.get_bits("DigitalOutput", 5, 3))
        driver.write(hmi.GroupOutput, 1, 255).wait_timeout(2.0)
        print("HMI: GO[1] =", driver.read(hmi.GroupOutput, 1).wait_timeout(2.0))

        # Many requests in flight at once: each returns its handle immediately.
        handles = [driver.read(hmi.Register, 1 + (i % 3)) for i in range(300)]
        values = [h.wait_timeout(2.0) for h in handles]
        print(f"HMI: 300 pipelined reads done, first values {values[:3]}")

        # A controller variable mirrored into registers: R[5] as a float, read and written typed.
        fake.set_variable("R[5]", 1.5)
        r5 = driver.register_asg(float, index=5)
        print("ASG: R[5] reads", r5.read(driver).wait_timeout(2.0))
        r5.write(driver, 2.25).wait_timeout(2.0)
        print("ASG: wrote 2.25, controller variable now", fake.get_variable("R[5]"))

        driver.clear_alarms().wait_timeout(2.0)
        print("HMI: alarms cleared; controller saw commands", fake.commands)

        try:
            # Refused on purpose, so the type checker is told to let it pass: the stubs know the
            # input ports are not writable.
            driver.write(hmi.DigitalInput, 1, True)  # pyright: ignore[reportArgumentType, reportCallIssue]
        except PermissionError as e:
            print("HMI: write to an input refused:", e)

        driver.disconnect()
        print(f"HMI: disconnected, is_connected() = {driver.is_connected()}")
        fake.assert_no_protocol_errors()


def rmi_session():
    with FakeRmiController() as fake:
        if not fake.driver_reachable:
            print("RMI: port 16001 is taken on every loopback address; skipping the session")
            return
        driver = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address, buffer_cnt=4, timeout_secs=2.0))
        reply = driver.connect()
        print(f"RMI: connected to {fake.address}:16001, packets on port {reply.port_number}, "
              f"controller version {driver.version()}")

        status = driver.send(rmi.FrcGetStatus()).wait_timeout(2.0)
        print(f"RMI: servo ready {status.servo_ready}, tool {status.number_utool}, frame {status.number_uframe}")
        here = driver.send(rmi.FrcReadCartesianPosition()).wait_timeout(2.0)
        pos = json.loads(str(here))["Position"]   # a response prints as its JSON text
        print(f"RMI: at X {pos['X']:.1f} Y {pos['Y']:.1f} Z {pos['Z']:.1f}")
        j = driver.send(rmi.FrcReadJointAngles()).wait_timeout(2.0).joint_angles
        print(f"RMI: joints J1..J6 = {[round(v, 1) for v in j.as_array()[:6]]}")

        # Instructions are numbered by the driver; at most buffer_cnt of them are in flight at once.
        queue = rmi.RmiHandleQueue()
        for _ in range(3):
            move = rmi.FrcLinearMotion(here.config, here.pos, rmi.SpeedType.MMSec, 200,
                                       rmi.TermType.CNT, 50)
            queue.push(driver.send(move))
        done = queue.wait_all_timeout(5.0)
        print("RMI: three linear motions answered, SequenceIDs", [r.sequence_id for r in done])
        driver.send(rmi.FrcWaitTime(0.1)).wait_timeout(2.0)

        answer = driver.disconnect().wait_timeout(2.0)
        print(f"RMI: disconnected (ErrorID {answer.error_id}), is_connected() = {driver.is_connected()}")
        fake.assert_no_protocol_errors()


def stmo_session():
    deg, six = core.JointFormat.AbsDeg, core.JointTemplate.SIX
    # A robot at J1 = 12.5, J5 = -90 degrees that reports its position two status packets late; the
    # fake flags any command further than 0.25 degree from the one before it.
    with FakeStreamMotionController(period_ms=4.0, lag_cycles=2, step_bound=0.25) as fake:
        if not fake.driver_reachable:
            print("STMO: port 60015 is taken on every loopback address; skipping the session")
            return
        fake.set_state(ready=True, joints=[12.5, 0, 0, 0, -90, 0])
        driver = stmo.StreamMotionDriver(fake.address)
        driver.connect()
        driver.start(0.2)
        print(f"STMO: {driver}, started = {driver.is_started()}")

        # Set-points are absolute: the stream starts where the robot reports it is.
        states = driver.pull_states()
        for _ in range(100):
            if states:
                break
            time.sleep(0.01)
            states = driver.pull_states()
        if not states:
            print("STMO: no status packet from the controller; skipping the session")
            return
        here = states[-1].joints(deg, six)[:6]
        print(f"STMO: the robot reports J1 = {here[0]:.1f}, J5 = {here[4]:.1f}")

        # J1 10 degrees on in steps of 0.2 degree, one set-point per status packet; the last one is
        # marked last so that the controller holds there without a warning.
        steps, step = 50, 0.2
        trajectory = []
        for i in range(1, steps + 1):
            target = list(here)
            target[0] += step * i
            cmd = stmo.MotionCommandPacket.try_from_joints(deg, six, target)
            cmd.set_last_command(i == steps)
            trajectory.append(cmd)
        driver.command_motion_batch(trajectory)
        goal = here[0] + step * steps
        deadline = time.monotonic() + 5.0
        states = []
        while time.monotonic() < deadline:   # until J1 reports the last set-point
            time.sleep(0.02)
            states = driver.pull_states() or states
            if states and abs(states[-1].joints(deg, six)[0] - goal) < 0.01:
                break
        if states:
            last = states[-1]
            print(f"STMO: streamed {steps} set-points; last status seq {last.seq}, "
                  f"J1 = {last.joints(deg, six)[0]:.1f}")
        positions = driver.pull_command_positions()
        if positions:
            print(f"STMO: latest command position J1 = {positions[-1].joints(deg, six)[0]:.1f}")
        driver.stop()
        driver.disconnect()
        print(f"STMO: disconnected, is_connected() = {driver.is_connected()}")
        fake.assert_no_protocol_errors()


def hspo_session():
    host, port = broker_endpoint()
    hspo.initialize_broker(f"{host}:{port}")
    try:
        # The controller's microsecond clock starts 0.2 s before it wraps at 32 bits.
        start, step = 2**32 - 200_000, 4000
        with FakeHspoSender((host, port), clock=start, clock_step=step) as fake:
            receiver = hspo.HspoReceiver(fake.address, packet_buffer_size=128)
            # The broker takes a new receiver in on its own thread; until it has, the packets from
            # that controller pass by unseen.
            for _ in range(200):
                fake.send(TYPE_VARIABLES)
                if receiver.wait_for_var_packet(0.01) is not None:
                    break
            else:
                print("HSPO: the broker took no receiver in; skipping the session")
                return
            receiver.clear_var_packet_buffer()
            print(f"HSPO: broker on {host}:{port}, receiving from {fake.address}, "
                  f"is_connected() = {receiver.is_connected()}")

            # The controller pushes a joint, a position and a variables packet every 4 ms.
            rounds = 25
            for i in range(rounds):
                fake.send(TYPE_JOINTS, joints=[0.01 * i, 0.0, 0.0, 0.0, -1.5708, 0.0, 0.0, 0.0, 0.0])
                fake.send(TYPE_TCP, pose=(500.0 + i, 0.0, 300.0, 180.0, 0.0, 0.0))
                fake.send(TYPE_VARIABLES, data=[float(i)] + [0.0] * 9)
                time.sleep(0.004)

            # The receiver's clock follows the controller's across its wraps: once it shows the last
            # packet's, the broker has handled them all.
            last_clock = start + (fake.sent - 1) * step
            deadline = time.monotonic() + 2.0
            while receiver.clock_micros() < last_clock and time.monotonic() < deadline:
                time.sleep(0.005)

            joint = receiver.wait_for_joint_packet(2.0)
            tcp = receiver.wait_for_tcp_packet(2.0)
            var = receiver.wait_for_var_packet(2.0)
            print("HSPO: first joint packet:", joint)
            if joint is not None:   # None: nothing came within the 2 s
                print("HSPO: its J1..J6 in degrees:",
                      [round(v, 2) for v in joint.joints(core.JointFormat.AbsDeg, core.JointTemplate.SIX)[:6]])
            print("HSPO: first position packet:", tcp)
            print("HSPO: first variables packet:", var)
            joints, tcps, vars_ = (receiver.recv_all_joint_packets(), receiver.recv_all_tcp_packets(),
                                   receiver.recv_all_var_packets())
            print(f"HSPO: then {len(joints)} joint, {len(tcps)} position and {len(vars_)} variables packets, "
                  f"the last at X = {tcps[-1].x}")
            print(f"HSPO: accumulated clock {receiver.clock_micros()} us ({receiver.clock_ms()} ms), past the "
                  f"wrap of the controller's, which the last packet gave as {tcps[-1].clock}")
    finally:
        hspo.destroy_broker()
    print("HSPO: broker destroyed")


def main():
    print("GIL enabled:", sys._is_gil_enabled())
    hmi_session()
    rmi_session()
    stmo_session()
    hspo_session()
    for name in core.__all__:
        obj = getattr(core, name)
        if hasattr(obj, "__all__"):
            print(f"{name}: {', '.join(obj.__all__) or '(empty)'}")
        else:
            print(f"{name}: {obj!r}")


if __name__ == "__main__":
    main()
