"""Mistakes a type checker must catch with the stubs (never run): each line that ends in `# mistake: RULE`
must draw pyright's error of that rule, and no other line may draw one (tests/python/test_stubs_pyright.py)."""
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

limit = stmo.AxisMotionConstraint([0.0] * 20, [0.0] * 20)
limit.no_payload = [1.0] * 20  # mistake: reportAttributeAccessIssue
stmo.StreamMotionDriver(controller).start(timeout_secs="2")  # mistake: reportArgumentType

rmi_driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller, timeout_secs="2.0"))  # mistake: reportArgumentType
rmi_driver.version()[0]  # mistake: reportOptionalSubscript
rmi.FrcWaitTime(time="0.5")  # mistake: reportArgumentType

receiver = hspo.HspoReceiver(controller, packet_buffer_size=128)
receiver.wait_for_joint_packet(1.0).joints(core.JointFormat.AbsDeg, core.JointTemplate.SIX)  # mistake: reportOptionalMemberAccess
