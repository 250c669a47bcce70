// Declarations of the sixteen RMI instruction classes, their responses, and the Instruction and
// InstructionResponse enums: rows of the packet-class table.
#include "rmi/packet_classes_py.hpp"

using namespace corvane;
using namespace corvane::rmi;
using namespace corvane::rmi::packet_table;

namespace {

// Flags report a failed write as "on", whatever the attribute is called.
constexpr py::Str kFlags = "no_blend:on wrist_joint:on mrot:on";

// Only this constructor keeps the term value within 1 to 100; its setter stores any byte.
void clamp_term_value(FrcLinearRelativeJRep& r) {
    // The value is an unsigned byte, so 0 is the only one below the range and needs no other test.
    // 0 becomes 1, 250 becomes 100, and 55 stays.
    if (r.term_value == 0) r.term_value = 1;
    else if (r.term_value > 100) r.term_value = 100;
}

// Adapts the free function sequence_id to the form a getter needs; it reads the id from whichever
// response the enum holds.
uint32_t instruction_response_sequence_id(py::Self<InstructionResponse> self) { return sequence_id(*self); }

}  // namespace

// ---- the simple instructions ----

CORVANE_CLASS(FrcWaitDIN, send_class<FrcWaitDIN, "FrcWaitDIN(port_number, port_value)", "", "", "sequence_id">());
// The three strings after the signature are, in order, parameter renames, setter names and hidden
// fields. The first two are empty here, so parameters carry the field names, and sequence_id gets
// no Python attribute.
CORVANE_CLASS(FrcSetUFrame, send_class<FrcSetUFrame, "FrcSetUFrame(frame_number)", "", "", "sequence_id">());
// The name in the signature is checked at compile time against the wire name with FRC_ replaced by
// Frc, so a row copied from another class and only half edited does not build.
CORVANE_CLASS(FrcSetUTool, send_class<FrcSetUTool, "FrcSetUTool(tool_number)", "", "", "sequence_id">());
// The answering class is not named in the row. It is found by equal wire name in
// InstructionResponse, and a missing partner stops the build.
CORVANE_CLASS(FrcWaitTime, send_class<FrcWaitTime, "FrcWaitTime(time)", "", "", "sequence_id">());
CORVANE_CLASS(FrcSetPayLoad, send_class<FrcSetPayLoad, "FrcSetPayLoad(schedule_number)", "", "", "sequence_id">());
// into_send_packet copies the record, so attributes changed afterwards do not reach a packet
// already made.
CORVANE_CLASS(FrcCall, send_class<FrcCall, "FrcCall(program_name)", "", "", "sequence_id">());

// ---- motions ----

CORVANE_CLASS(FrcLinearMotion,
              send_class<FrcLinearMotion,
                         "FrcLinearMotion(configuration, position, speed_type, speed, term_type, term_value)", "",
                         kFlags, "sequence_id offset_registers wrist_joint mrot">());
// Unlike FrcLinearMotion, this row does not hide wrist_joint or mrot; a field of either name would
// show as an attribute.
CORVANE_CLASS(FrcLinearRelative,
              send_class<FrcLinearRelative,
                         "FrcLinearRelative(configuration, position, speed_type, speed, term_type, term_value)", "",
                         kFlags, "sequence_id offset_registers">());
// joint_angles takes the place of configuration and position. The order in the signature is the
// order of positional arguments, so reordering it breaks callers.
CORVANE_CLASS(FrcLinearMotionJRep,
              send_class<FrcLinearMotionJRep,
                         "FrcLinearMotionJRep(joint_angles, speed_type, speed, term_type, term_value)", "", kFlags,
                         "sequence_id offset_registers wrist_joint mrot">());
// The one row with an adjusting function: it runs on the converted arguments, so a term_value of 0
// is accepted and stored as 1 instead of being refused.
CORVANE_CLASS(FrcLinearRelativeJRep,
              send_class<FrcLinearRelativeJRep,
                         "FrcLinearRelativeJRep(joint_angles, speed_type, speed, term_type, term_value)", "", kFlags,
                         "sequence_id offset_registers", &clamp_term_value>());
// Hides mrot but not wrist_joint, so the mrot entry of the shared kFlags has no attribute to serve
// here.
CORVANE_CLASS(FrcJointMotion,
              send_class<FrcJointMotion,
                         "FrcJointMotion(configuration, position, speed_type, speed, term_type, term_value)", "",
                         kFlags, "sequence_id offset_registers mrot">());
CORVANE_CLASS(FrcJointRelative,
              send_class<FrcJointRelative,
                         "FrcJointRelative(configuration, position, speed_type, speed, term_type, term_value)", "",
                         kFlags, "sequence_id offset_registers mrot">());
CORVANE_CLASS(FrcJointMotionJRep,
              send_class<FrcJointMotionJRep,
                         "FrcJointMotionJRep(joint_angles, speed_type, speed, term_type, term_value)", "", kFlags,
                         "sequence_id offset_registers mrot">());
// No adjusting function is given, so unlike FrcLinearRelativeJRep this constructor does not clamp
// term_value.
CORVANE_CLASS(FrcJointRelativeJRep,
              send_class<FrcJointRelativeJRep,
                         "FrcJointRelativeJRep(joint_angles, speed_type, speed, term_type, term_value)", "", kFlags,
                         "sequence_id offset_registers mrot">());
// Adjacent literals join into one signature, so the space that ends the first piece belongs to the
// text. The via pair comes after the end position.
CORVANE_CLASS(FrcCircularMotion,
              send_class<FrcCircularMotion,
                         "FrcCircularMotion(configuration, position, via_configuration, via_position, speed_type, "
                         "speed, term_type, term_value)",
                         "", kFlags, "sequence_id offset_registers">());
CORVANE_CLASS(FrcCircularRelative,
              send_class<FrcCircularRelative,
                         "FrcCircularRelative(configuration, position, via_configuration, via_position, speed_type, "
                         "speed, term_type, term_value)",
                         "", kFlags, "sequence_id offset_registers">());

// ---- responses ----

CORVANE_CLASS(FrcWaitDINResponse, response_class<FrcWaitDINResponse>());
// Response rows use the default read-write access, so Python code can change the attributes of an
// answer it holds.
CORVANE_CLASS(FrcSetUFrameResponse, response_class<FrcSetUFrameResponse>());
CORVANE_CLASS(FrcSetUToolResponse, response_class<FrcSetUToolResponse>());
CORVANE_CLASS(FrcWaitTimeResponse, response_class<FrcWaitTimeResponse>());
CORVANE_CLASS(FrcSetPayLoadResponse, response_class<FrcSetPayLoadResponse>());
CORVANE_CLASS(FrcCallResponse, response_class<FrcCallResponse>());
CORVANE_CLASS(FrcLinearMotionResponse, response_class<FrcLinearMotionResponse>());
CORVANE_CLASS(FrcLinearRelativeResponse, response_class<FrcLinearRelativeResponse>());
CORVANE_CLASS(FrcLinearRelativeJRepResponse, response_class<FrcLinearRelativeJRepResponse>());
CORVANE_CLASS(FrcJointMotionResponse, response_class<FrcJointMotionResponse>());
CORVANE_CLASS(FrcJointRelativeResponse, response_class<FrcJointRelativeResponse>());
CORVANE_CLASS(FrcCircularMotionResponse, response_class<FrcCircularMotionResponse>());
CORVANE_CLASS(FrcCircularRelativeResponse, response_class<FrcCircularRelativeResponse>());
// The order of these rows carries no meaning: a class finds its name and partner through its index
// in the family variant, not through its place here.
CORVANE_CLASS(FrcJointMotionJRepResponse, response_class<FrcJointMotionJRepResponse>());
CORVANE_CLASS(FrcJointRelativeJRepResponse, response_class<FrcJointRelativeJRepResponse>());
// from_response_packet, which handles and queues call, checks the family first and then the index
// within it; any other packet raises ValueError.
CORVANE_CLASS(FrcLinearMotionJRepResponse, response_class<FrcLinearMotionJRepResponse>());

// ---- the two enums, in the one variant order that both share ----

CORVANE_CLASS(Instruction, family_enum<Instruction>("Instruction"));
// packet_name and error_id come from family_enum, the latter because this family has a class name
// suffix; sequence_id is added for this enum alone.
CORVANE_CLASS(InstructionResponse, family_enum<InstructionResponse>("InstructionResponse")
                                       .getter<"sequence_id", &instruction_response_sequence_id>());
