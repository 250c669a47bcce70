"""Mistakes a type checker must catch with the stubs (never run): each line that ends in `# mistake: RULE`
must draw pyright's error of that rule, and no other line may draw one (tests/python/test_stubs_pyright.py)."""
import ipaddress

import _corvane_core as core
from _corvane_core import hmi, hspo, rmi, stmo

controller = "127.0.0.1"

driver = hmi.HmiDriver(controller)
driver.connect(timeout_secs=2.0)
# Right uses, which must draw no error.
driver.register_asg(hmi.PositionData, False, index=1, group=1)
driver.register_asg(hmi.PositionData, True, frame=0, range=(0, 50))
driver.register_asg(hmi.BoolIoSignal.DigitalInput, index=3, simulation=False)
driver.register_asg(hmi.ProgramStatus, task=1, kind=hmi.ProgramStatusKind.Default, timeout_secs=0.5)
driver.register_asg_array(str, 4, index=2)
driver.register_sysvar_asg_array(float, 2, name="$MCR.$GENOVERRIDE")
value = driver.read(hmi.Register, 1).wait_timeout(2.0)
# The results carry their types: one value for a count of 1, a list for a literal count above it, and for a
# count that is no literal the value or a list, which narrows; the registered variable's value.
registers = driver.read(hmi.Register, 2, 3).wait()
total: int = value + registers[0]
read_flags = driver.read(hmi.DigitalOutput, 1, total).wait()
flags: list[bool] = read_flags if isinstance(read_flags, list) else [read_flags]
first_flag: bool = driver.read(hmi.DigitalInput, 1, count=1).wait()
driver.write(hmi.DigitalOutput, 5, [True, False]).wait_timeout(2.0)
driver.write(hmi.Register, 1, 7).wait()
driver.write(hmi.Command, 1, "CLRALM").wait()
driver.write_unsafe(hmi.DigitalInput, 1, True).wait()
speed: float = driver.register_asg(float, index=5).read(driver).wait() * 2.0
driver.register_asg(float, index=5).write(driver, 1.5).wait()
names: list[str] = driver.register_asg_array(str, 4, index=2).read(driver).wait()
one_name: str = driver.register_asg_array(str, 1, index=2).read(driver).wait()
position: hmi.PositionData = driver.register_asg(hmi.PositionData, True, frame=0).read(driver).wait()
alarm = driver.register_asg(hmi.AlarmData, source=hmi.AlarmSource.Active, line=1)
hmi.HmiDriver(ipaddress.ip_address("::1"))
driver.connect(thread_config=core.ThreadConfig(priority=10))
driver.connect(thread_config=None)
# Mistakes.
driver.register_asg(float, idx=5)  # mistake: reportCallIssue
driver.register_asg(hmi.AlarmData, source=hmi.AlarmSource.Active)  # mistake: reportCallIssue
driver.register_asg(hmi.PositionData, index=1)  # mistake: reportCallIssue
driver.register_asg(hmi.PositionData, True, index=1)  # mistake: reportArgumentType
driver.register_asg_array(float, index=1)  # mistake: reportCallIssue
driver.register_sysvar_asg(bytes, name="$MCR.$GENOVERRIDE")  # mistake: reportCallIssue
driver.register_sysvar_asg(int, nmae="$MCR.$GENOVERRIDE")  # mistake: reportCallIssue
driver.read(hmi.Register, "1", 3)  # mistake: reportArgumentType
driver.read(hmi.Register, 1, count=3.5)  # mistake: reportArgumentType
driver.connect_now()  # mistake: reportAttributeAccessIssue
count: int = driver.register_asg(float, index=5)  # mistake: reportAssignmentType
driver.is_connected().lower()  # mistake: reportAttributeAccessIssue
core.config_logging("debug")  # mistake: reportArgumentType
core.JointType.Prismatic  # mistake: reportAttributeAccessIssue
hmi.AsgValue.Integer("7")  # mistake: reportArgumentType
driver.read(hmi.Register, 1).wait().lower()  # mistake: reportAttributeAccessIssue
driver.read(hmi.Register, 1, 3).wait() + 1  # mistake: reportOperatorIssue
for flag in driver.read(hmi.DigitalOutput, 1, total).wait():  # mistake: reportGeneralTypeIssues
    print(flag)
speeds: list[float] = driver.register_asg_array(float, total, index=1).read(driver).wait()  # mistake: reportAssignmentType
driver.read(hmi.Command, 1)  # mistake: reportCallIssue
driver.write(hmi.Register, 1, "12")  # mistake: reportCallIssue
driver.write(hmi.DigitalOutput, 5, 1)  # mistake: reportCallIssue
driver.write(hmi.DigitalInput, 1, True)  # mistake: reportCallIssue
driver.register_asg(float, index=5).write(driver, "1.5")  # mistake: reportArgumentType
driver.register_asg(hmi.PositionData, True, frame=0).write(driver, position)  # mistake: reportArgumentType
alarm.read(driver).wait().lower()  # mistake: reportAttributeAccessIssue
hmi.HmiDriver(("127.0.0.1", 60008))  # mistake: reportArgumentType
driver.connect(thread_config=3)  # mistake: reportArgumentType

limit = stmo.AxisMotionConstraint([0.0] * 20, [0.0] * 20)
limit.no_payload = [1.0] * 20  # mistake: reportAttributeAccessIssue
stmo.StreamMotionDriver(controller).start(timeout_secs="2")  # mistake: reportArgumentType

rmi_driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller, timeout_secs="2.0"))  # mistake: reportArgumentType
rmi_driver.version()[0]  # mistake: reportOptionalSubscript
rmi.FrcWaitTime(time="0.5")  # mistake: reportArgumentType
# Right uses: every send's handle gives its class's response.
connected: rmi.FrcConnectResponse = rmi_driver.connect(thread_config=None)
status = rmi_driver.send(rmi.FrcGetStatus()).wait()
ready: int = status.servo_ready
din: rmi.FrcReadDINResponse = rmi_driver.send(rmi.FrcReadDIN(1)).wait_timeout(2.0)
waited: rmi.FrcWaitTimeResponse = rmi_driver.send(rmi.FrcWaitTime(0.5)).wait()
motions: rmi.RmiHandleQueue[rmi.FrcWaitTimeResponse] = rmi.RmiHandleQueue()
motions.push(rmi_driver.send(rmi.FrcWaitTime(0.5)))
answers: list[rmi.FrcWaitTimeResponse] = motions.wait_all_timeout(2.0)
reset: rmi.FrcResetResponse = rmi_driver.send_full_reset().wait()
bye: rmi.FrcDisconnectResponse = rmi_driver.disconnect().wait()
# Mistakes.
status.servo_redy  # mistake: reportAttributeAccessIssue
rmi_driver.send(rmi.FrcReadDIN(1)).wait().port_val  # mistake: reportAttributeAccessIssue
rmi_driver.send("FRC_GetStatus")  # mistake: reportCallIssue
motions.push(rmi_driver.send(rmi.FrcGetStatus()))  # mistake: reportArgumentType
motions.wait_next().sequence_id.lower()  # mistake: reportAttributeAccessIssue
rmi_driver.connect(thread_config=core.ThreadConfig).port_number  # mistake: reportArgumentType
rmi.RmiDriverConfig(("127.0.0.1", 16001))  # mistake: reportArgumentType

hspo.initialize_broker("127.0.0.1:60020", thread_config=core.ThreadConfig())
hspo.initialize_broker(60020)  # mistake: reportArgumentType
stmo.StreamMotionDriver(controller).wait_for_command_position(timeout_ms=0.5)  # mistake: reportArgumentType
stmo.StreamMotionDriver(b"127.0.0.1")  # mistake: reportArgumentType
receiver = hspo.HspoReceiver(controller, packet_buffer_size=128)
receiver.wait_for_joint_packet(1.0).joints(core.JointFormat.AbsDeg, core.JointTemplate.SIX)  # mistake: reportOptionalMemberAccess
