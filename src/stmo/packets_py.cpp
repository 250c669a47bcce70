// Declarations of the Stream Motion packet classes: PoseData, MotionCommandPacket, StatusBitfield and the received packets.
#include "stmo/error_py.hpp"
#include "platform_py/errors_py.hpp"
#include "joints/classes.hpp"
#include "stmo/classes.hpp"

using namespace corvane;
using namespace corvane::stmo;
using joints::JointFormat;
using joints::JointTemplate;

namespace {

// ---- PoseData ----

PoseData new_pose(float x, float y, float z, float w, float p, float r, py::Maybe<float> e1, py::Maybe<float> e2,
                  py::Maybe<float> e3) {
    // The values are passed by position, so their order here must match the order of PoseData's
    // members. An omitted e1, e2 or e3 becomes 0.0. NaN and infinity are accepted at this point
    // and are refused only when from_pose turns the pose into a command.
    return PoseData{x, y, z, w, p, r, e1.value_or(0.0f), e2.value_or(0.0f), e3.value_or(0.0f)};
}

std::array<float, 9> pose_array(py::Self<PoseData> self) { return pose_to_array(*self); }

// ---- MotionCommandPacket ----

MotionCommandPacketDouble command_or_raise(Result<MotionCommandPacketDouble, StreamMotionError> cmd) {
    // throw_stmo does not return, so the dereference below is reached only with a value present.
    // The errors the two factories can produce are a bad joint count, too few joints and a
    // non-finite value. None of them is a timeout or an I/O error, so Python sees a plain
    // Exception whose text starts with "StreamMotionError: ".
    if (!cmd) throw_stmo(cmd.error());
    return std::move(*cmd);
}

// The length of the template, not of the list, decides how many joints the command has. A template
// with fewer than 4 or more than 9 joints is refused. With six joints the first six slots are
// filled and the other three stay 0.0.
MotionCommandPacketDouble try_from_joints(JointFormat format, JointTemplate tmpl, std::vector<double> joints) {
    return command_or_raise(joint_motion_command(format, tmpl, std::move(joints)));
}

// The nine pose values go into the same slots that a joint command uses, and joint_format set to
// false is what tells the two apart. The values are copied, so later changes to the PoseData do
// not reach a command already made.
MotionCommandPacketDouble from_pose(PoseData pose) { return command_or_raise(pose_motion_command(pose)); }

// The receiver is held exclusively before the arguments are read, and nothing is stored unless all of
// them converted, so a failed call leaves the packet as it was.
void set_read_io(py::SelfMut<MotionCommandPacketDouble> self, IoType io_type, uint16_t index, uint16_t mask) {
    // A packet has room for one read request, so a second call replaces the first.
    self->read_io_type = io_type;
    self->read_io_index = index;
    self->read_io_mask = mask;
}

void set_write_io(py::SelfMut<MotionCommandPacketDouble> self, IoType io_type, uint16_t index, uint16_t mask,
                  uint16_t value) {
    // These fields are separate from those of set_read_io, so one set-point can carry a read and a
    // write together. As with reads, a second call replaces the earlier write.
    self->write_io_type = io_type;
    self->write_io_index = index;
    self->write_io_mask = mask;
    self->write_io_value = value;
}

// The flag stays on the packet until it is set again, which matters when one packet object is used
// for several set-points.
void set_last_command(py::SelfMut<MotionCommandPacketDouble> self, bool last) { self->last_command = last; }

// ---- received packets ----

// StatusBitfield reads its fields through methods.
template <auto M>
auto bit_field(py::Self<StatusBitfield> self) {
    // The field is chosen at compile time through the member pointer M, so each Python method gets
    // its own instantiation. The auto return type yields a copy with the field's own type, so the
    // same template serves the flags and the numeric packet_rate.
    return (*self).*M;
}

// The byte is decoded anew on each call, and the status property still gives it undecoded.
StatusBitfield packet_status_bits(py::Self<RobotStatusPacket> self) { return status_bits(self->status); }

// The stored ControllerDeg joints in the caller's format.
template <class P>
joints::Joints9 packet_joints(py::Self<P> self, JointFormat format, JointTemplate tmpl) {
    // The target format comes first and the source second. Both are JointFormat values, so
    // swapping them would still compile but would convert in the wrong direction.
    return joints::convert_packet_joints(format, JointFormat::ControllerDeg, tmpl, self->joints);
}

}  // namespace

// The defaults of e1, e2 and e3 are written twice, in this signature text and in the value_or
// calls of new_pose, and the two must agree.
CORVANE_CLASS(PoseData, py::plain<PoseData>("PoseData")
                            .ctor<"PoseData(x, y, z, w, p, r, e1=0.0, e2=0.0, e3=0.0)", &new_pose>()
                            .str_native()
                            .method<"to_array($self)", &pose_array>()
                            .fields());

// No constructor is declared, so a packet made in Python comes from one of the two factories and
// has passed their finite-value check. The set_* methods change only the I/O fields and the
// last-command flag, so they cannot undo that check. No field is exposed for reading.
CORVANE_CLASS(MotionCommandPacketDouble,
              py::plain<MotionCommandPacketDouble>("MotionCommandPacket")
                  .class_stub_doc("One set-point for StreamMotionDriver.command_motion: joints or a pose, and I/O.\n\n"
                                  "Made by try_from_joints() or from_pose(), then set up with the set_* methods.")
                  .str_native()
                  .method<"try_from_joints(format, template, joints)", &try_from_joints>()
                  .stub_doc("A joint set-point: the values of joints, given in format, for the joints of template.\n\n"
                            "The values are converted to the controller's degrees, as they are sent.\n\n"
                            "Raises:\n"
                            "    Exception(\"StreamMotionError: Set-point value is not finite: nan\"): a NaN value\n"
                            "        (\"inf\" or \"-inf\" for an infinity), after the conversion.\n"
                            "    Exception(\"StreamMotionError: Joint data len is too small: {n}\"): fewer joints than\n"
                            "        the template has.")
                  .method<"from_pose(pose)", &from_pose>()
                  .stub_doc("A Cartesian set-point from a PoseData, sent as it is.\n\n"
                            "Raises:\n"
                            "    Exception(\"StreamMotionError: Set-point value is not finite: nan\"): a NaN value\n"
                            "        (\"inf\" or \"-inf\" for an infinity).")
                  .method<"set_read_io($self, io_type, index, mask)", &set_read_io>()
                  .stub_doc("Asks the controller to report an I/O value: io_type (an IoType), index and mask.\n\n"
                            "index, mask: 16 bits each. The value comes back in the status packets' read_io_value. A\n"
                            "failed call leaves the packet as it was.")
                  .method<"set_write_io($self, io_type, index, mask, value)", &set_write_io>()
                  .stub_doc("Has the set-point write value to the I/O of io_type at index, under mask.\n\n"
                            "io_type: an IoType; index, mask, value: 16 bits each. A failed call leaves the packet as\n"
                            "it was.")
                  .method<"set_last_command($self, last)", &set_last_command>()
                  .stub_doc("Marks the set-point as the stream's last (True) or not.\n\n"
                            "A hold while the last set-point sent was not marked logs a warning."));

// Each method name and its member pointer are written separately. A mismatched pair would still
// compile and would quietly report a different bit, so check both when adding or renaming a
// method.
CORVANE_CLASS(StatusBitfield,
              py::plain<StatusBitfield>("StatusBitfield")
                  .str_native()
                  .method<"in_motion($self)", &bit_field<&StatusBitfield::in_motion>>()
                  .method<"ready_for_commands($self)", &bit_field<&StatusBitfield::ready_for_commands>>()
                  .method<"command_received($self)", &bit_field<&StatusBitfield::command_received>>()
                  .method<"sysrdy($self)", &bit_field<&StatusBitfield::sysrdy>>()
                  .method<"packet_rate($self)", &bit_field<&StatusBitfield::packet_rate>>());

// The joints are read through joints(format, template), not as a property.
CORVANE_CLASS(RobotStatusPacket, py::plain<RobotStatusPacket>("RobotStatusPacket")
                                     .str_native()
                                     .method<"status_bits($self)", &packet_status_bits>()
                                     .method<"joints($self, format, template)", &packet_joints<RobotStatusPacket>>()
                                     .field_ro<"seq", &RobotStatusPacket::seq>()
                                     .field_ro<"status", &RobotStatusPacket::status>()
                                     .field_ro<"read_io_type", &RobotStatusPacket::read_io_type>()
                                     .field_ro<"read_io_index", &RobotStatusPacket::read_io_index>()
                                     .field_ro<"read_io_mask", &RobotStatusPacket::read_io_mask>()
                                     .field_ro<"read_io_value", &RobotStatusPacket::read_io_value>()
                                     .field_ro<"time_stamp", &RobotStatusPacket::time_stamp>()
                                     .field_ro<"pose", &RobotStatusPacket::pose>()
                                     .field_ro<"motor_current", &RobotStatusPacket::motor_current>());

// The joints are offered only through joints(format, template), using the same helper as
// RobotStatusPacket, so the caller has to name the format wanted. position is exposed as stored.
CORVANE_CLASS(CommandPositionResponsePacket,
              py::plain<CommandPositionResponsePacket>("CommandPositionResponsePacket")
                  .method<"joints($self, format, template)", &packet_joints<CommandPositionResponsePacket>>()
                  .field_ro<"timestamp", &CommandPositionResponsePacket::timestamp>()
                  .field_ro<"position", &CommandPositionResponsePacket::position>());
