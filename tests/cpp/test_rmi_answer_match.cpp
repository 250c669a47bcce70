// Which pending request an answer line belongs to: instructions by SequenceID alone, the one command in
// flight by name (and, answered without error, by the port or register named back), system faults by
// SequenceID or else the oldest instruction; and the envelope each answer is read into first.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rmi/answer_match.hpp"

namespace corvane::rmi {
namespace {

// Fragments without outer braces: numbered() appends them after the number key, and one case adds
// kPr to an error answer by hand. They must stay valid JSON members, because a line that does not
// parse yields no envelope and the match would not be tried at all.
constexpr const char* kFrame = R"("Frame":{"X":0,"Y":0,"Z":0,"W":0,"P":0,"R":0})";
constexpr const char* kPr = R"("Configuration":[1,0,1,1,0,0,0,0,0],"Position":[0,0,0,0,0,0,0,0,0])";

// One pending request, as the runner files it: an instruction with its SequenceID, a command with the
// number its answer names back.
struct Req {
    // The name filed in the queue and the port or register number both come from this packet,
    // through packet_name and answer_number_of, so a case cannot state them inconsistently.
    SendPacket packet;
    uint32_t sequence_id = 0;
};

// The default instruction has the same name as the default of wait_reply(), so cases that do not
// care about names can leave it out on both sides.
Req instr(uint32_t seq, Instruction i = Instruction{FrcWaitTime{}}) { return Req{SendPacket{std::move(i)}, seq}; }
// A command carries no SequenceID and is filed with 0. The case that sends wait_reply(0) to
// kStatus relies on this: the numbers are equal, and still an instruction answer must not pick a
// command.
Req cmd(Command c) { return Req{SendPacket{std::move(c)}, 0}; }

// Keeps the order of the requests, so the index that find_answered returns is also the index in
// MatchCase::pending. Every entry gets a fresh slot of its own and a rising order number, which
// makes the first instruction in the list the oldest one.
PendingQueue queue_of(const std::vector<Req>& reqs) {
    PendingQueue q;
    uint64_t order = 0;
    for (const Req& r : reqs)
        q.push_back({RmiHandleCore{packet_name(r.packet), make_rmi_slot(), r.sequence_id}, answer_number_of(r.packet),
                     {}, order++});
    return q;
}

struct MatchCase {
    const char* what;
    std::vector<Req> pending;
    std::string answer;
    // Zero-based index into pending; nullopt when the answer belongs to none of them.
    std::optional<std::size_t> expected;
};

class AnswerMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AnswerMatch, FindsTheRequestItBelongsTo) {
    const MatchCase& c = GetParam();
    // The answer goes through the real line reader, so matching is tested on envelopes as they
    // arrive. The packet part is ignored here: several cases have a record that cannot be read and
    // must still find their request.
    const proto::AnswerLine line = proto::read_answer_line(c.answer);
    // Has to stop the test on failure, since the next line dereferences the envelope.
    ASSERT_TRUE(line.envelope) << c.answer;
    EXPECT_EQ(find_answered(queue_of(c.pending), *line.envelope), c.expected) << c.what;
}

// Takes the port as text so that a case can write a number no int can hold, such as
// 18446744073709486085; the int overload below serves the ordinary ports.
std::string din(const std::string& port) {
    return R"({"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":)" + port + R"(,"PortValue":1})";
}
std::string din(int port) { return din(std::to_string(port)); }
std::string wait_reply(uint32_t seq, const char* name = "FRC_WaitTime") {
    return std::string(R"({"Instruction":")") + name + R"(","ErrorID":0,"SequenceID":)" + std::to_string(seq) + "}";
}
// An answer of `name` whose number key holds n, with the rest of its record.
std::string numbered(const char* name, const char* key, int n, const char* rest) {
    // For example, utool(255) gives a FRC_ReadUToolData answer with ErrorID 0 and ToolNumber 255,
    // followed by kFrame. The ErrorID is fixed at 0 because an answer with an error is matched by
    // looser rules, and those cases write out their own line.
    return std::string(R"({"Command":")") + name + R"(","ErrorID":0,")" + key + "\":" + std::to_string(n) + "," + rest + "}";
}
std::string utool(int n) { return numbered("FRC_ReadUToolData", "ToolNumber", n, kFrame); }
std::string uframe(int n) { return numbered("FRC_ReadUFrameData", "FrameNumber", n, kFrame); }
std::string preg(int n) { return numbered("FRC_ReadPositionRegister", "RegisterNumber", n, kPr); }
// A fault line carries no ErrorID, only the SequenceID; fault(9) with instructions 1 and 2 pending
// falls back to instruction 1.
std::string fault(uint32_t seq) {
    return R"({"Communication":"FRC_SystemFault","SequenceID":)" + std::to_string(seq) + "}";
}

// A command whose answer names no port or register back, so its name alone decides the match.
const Req kStatus = cmd(Command{FrcGetStatus{}});
Req read_din(uint16_t port) { return cmd(Command{FrcReadDIN{port}}); }
Req read_pr(uint16_t n) { return cmd(Command{FrcReadPositionRegister{n, std::nullopt}}); }
Req read_utool(int8_t n) { return cmd(Command{FrcReadUToolData{n, std::nullopt}}); }
Req read_uframe(int8_t n) { return cmd(Command{FrcReadUFrameData{n, std::nullopt}}); }

// Cut to 16 bits, 65541 (65536 + 5), -65531 (-65536 + 5) and 18446744073709486085 (2^64 - 65531)
// would all become port 5, so the number must be compared whole. Register 40000 matches as 40000
// and as -25536, its signed 16-bit form, but not as -91072, another 65536 lower. Tool and frame
// numbers are not compared, since a request for -1 may be answered with 255 or with the number it
// resolved to.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerMatch,
    ::testing::Values(
        MatchCase{"instruction by its SequenceID", {instr(1), instr(2), instr(3)}, wait_reply(2), 1},
        MatchCase{"an unknown SequenceID belongs to none", {instr(1), instr(2)}, wait_reply(999), std::nullopt},
        MatchCase{"another instruction name with the SequenceID still picks it", {instr(1), instr(2)},
                  wait_reply(2, "FRC_SetUTool"), 1},
        MatchCase{"an instruction answer never goes to a command", {kStatus}, wait_reply(0), std::nullopt},
        MatchCase{"the command in flight, past the instructions", {instr(1), instr(2), kStatus},
                  R"({"Command":"FRC_GetStatus","ErrorID":0,"ServoReady":1,"TPMode":0,"RMIMotionStatus":0,)"
                  R"("ProgramStatus":0,"SingleStepMode":0,"NumberUTool":1,"NumberUFrame":0})",
                  2},
        MatchCase{"the command in flight by name alone, its record unread", {kStatus},
                  R"({"Command":"FRC_GetStatus","ErrorID":2556930})", 0},
        MatchCase{"another name than the command in flight belongs to none", {instr(1), read_din(5)},
                  R"({"Command":"FRC_Pause","ErrorID":0})", std::nullopt},
        MatchCase{"an error answer of another name belongs to none", {kStatus}, R"({"Command":"FRC_Abort","ErrorID":2556930})",
                  std::nullopt},
        MatchCase{"the port the read named", {instr(1), read_din(7)}, din(7), 1},
        MatchCase{"another port belongs to none", {read_din(5)}, din(9), std::nullopt},
        MatchCase{"an error answer without its port", {read_din(5)}, R"({"Command":"FRC_ReadDIN","ErrorID":2556966})", 0},
        MatchCase{"a port that agrees only in its low 16 bits belongs to none", {read_din(5)}, din(65541), std::nullopt},
        MatchCase{"the same beyond the signed 64 bits", {read_din(5)}, din("18446744073709486085"), std::nullopt},
        MatchCase{"a negative port belongs to none", {read_din(5)}, din(-65531), std::nullopt},
        MatchCase{"the register as the answer's signed 16 bits hold it", {read_pr(40000)}, preg(40000 - 65536), 0},
        MatchCase{"the register as read whole", {read_pr(40000)}, preg(40000), 0},
        MatchCase{"a register that agrees only in its low 16 bits belongs to none", {read_pr(5)}, preg(65541),
                  std::nullopt},
        MatchCase{"the same below", {read_pr(40000)}, preg(40000 - 2 * 65536), std::nullopt},
        MatchCase{"another register belongs to none", {read_pr(7)}, preg(0), std::nullopt},
        MatchCase{"an error answer naming register 0 is the read's own", {instr(1), read_pr(40000)},
                  R"({"Command":"FRC_ReadPositionRegister","ErrorID":2556932,"RegisterNumber":0})", 1},
        MatchCase{"the same with its data", {read_pr(40000)},
                  R"({"Command":"FRC_ReadPositionRegister","ErrorID":2556932,"RegisterNumber":0,)" + std::string(kPr) + "}", 0},
        MatchCase{"an error answer naming port 0 is the read's own", {read_din(5)},
                  R"({"Command":"FRC_ReadDIN","ErrorID":2556966,"PortNumber":0})", 0},
        MatchCase{"an error answer naming a port is still not another command's", {read_pr(3)},
                  R"({"Command":"FRC_ReadDIN","ErrorID":2556966,"PortNumber":0})", std::nullopt},
        MatchCase{"tool -1 answered as 255", {read_utool(-1)}, utool(255), 0},
        MatchCase{"tool -1 answered as the tool it resolved to", {read_utool(-1)}, utool(0), 0},
        MatchCase{"frame -1 answered as the frame it resolved to", {read_uframe(-1)}, uframe(3), 0},
        MatchCase{"a frame answer does not pick a tool request", {read_utool(2)}, uframe(2), std::nullopt},
        MatchCase{"the controller's spelling of a command answer",
                  {cmd(Command{FrcGetUFrameUTool{}})},
                  R"({"Command":"FRC_GetUFrameUtool","UFrameNumber":1,"UToolNumber":2,"ErrorID":0})", 0},
        MatchCase{"Unknown fails the command in flight", {instr(1), kStatus}, R"({"Command":"Unknown","ErrorID":2556941})", 1},
        MatchCase{"Unknown with no command in flight belongs to none", {instr(1)},
                  R"({"Command":"Unknown","ErrorID":2556941})", std::nullopt},
        MatchCase{"an unknown instruction by its SequenceID", {instr(1), instr(2), kStatus},
                  R"({"Instruction":"Unknown","SequenceID":2,"ErrorID":2556948})", 1},
        MatchCase{"system fault by its SequenceID", {instr(1), instr(2), kStatus}, fault(2), 1},
        MatchCase{"system fault of an unknown SequenceID: the oldest instruction", {kStatus, instr(1), instr(2)}, fault(9), 1},
        MatchCase{"system fault with no instruction pending belongs to none", {read_din(3)}, fault(0), std::nullopt},
        MatchCase{"nothing pending", {}, din(1), std::nullopt}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return "Case" + std::to_string(info.index); });

// A number is named where the answer repeats what was asked for. The largest port checks that
// value is not narrowed to a signed 16-bit number on the way.
TEST(AnswerNumber, OnlyThePortAndRegisterReadsNameOne) {
    const AnswerNumber port = answer_number_of(SendPacket{Command{FrcReadDIN{65535}}});
    EXPECT_TRUE(port.named);
    EXPECT_EQ(port.value, 65535);
    EXPECT_EQ(port.as_answered, 65535);
    const AnswerNumber reg = answer_number_of(SendPacket{Command{FrcReadPositionRegister{40000, std::nullopt}}});
    EXPECT_TRUE(reg.named);
    EXPECT_EQ(reg.value, 40000);
    // 40000 does not fit in signed 16 bits and wraps to -25536, so a register above 32767 has two
    // accepted forms; for port 65535 both fields are the same.
    EXPECT_EQ(reg.as_answered, 40000 - 65536);
    // The tool index is left out although the request has one, because the answer to -1 may hold a
    // different number.
    EXPECT_FALSE(answer_number_of(SendPacket{Command{FrcReadUToolData{-1, std::nullopt}}}).named);
    EXPECT_FALSE(answer_number_of(SendPacket{Command{FrcWriteDOUT{4, OnOff::ON}}}).named);
    EXPECT_FALSE(answer_number_of(SendPacket{Instruction{FrcWaitTime{}}}).named);
    // An AnswerNumber that names nothing must not match a number, not even 0, which is what a
    // plain comparison with zero-initialised fields would accept.
    EXPECT_FALSE(AnswerNumber{}.named_by(platform::json::JsonNumber{platform::json::JsonKind::UInt, 0}));
}

// What the envelope of a line holds, whatever its record.
struct EnvelopeCase {
    const char* line;
    // When false, the fields after it are not compared, apart from record_read.
    bool has_envelope;
    proto::AnswerFamily family = proto::AnswerFamily::Command;
    // The name after reading, which can differ from the line: FRC_SetUtool in an answer is
    // expected as FRC_SetUTool, the spelling the pending request is filed under.
    const char* name = "";
    // Also 0 when the line has no ErrorID or one that cannot be read, so this field alone does not
    // show success; without_error tells the two apart.
    uint32_t error_id = 0;
    std::optional<uint32_t> sequence_id;
    std::optional<std::string> number;   // as read: its kind and digits
    // Whether the full packet was read as well. It is independent of the envelope: a port of
    // 18446744073709551615 is kept in the envelope while the record is rejected.
    bool record_read = false;
    // True when the line really holds an integer ErrorID of 0, even if the rest of the record is
    // unreadable.
    bool without_error = false;
};

// Text lets signed and unsigned numbers be compared as one type without loss: -1 stays "-1" and
// 18446744073709551615 keeps all its digits, where a cast to either 64-bit type would change one
// of them.
std::optional<std::string> number_text(const std::optional<platform::json::JsonNumber>& n) {
    if (!n) return std::nullopt;
    // The kind says which member holds the value, so it has to be checked before i or u is read.
    if (n->kind == platform::json::JsonKind::NegInt) return std::to_string(n->i);
    if (n->kind == platform::json::JsonKind::UInt) return std::to_string(n->u);
    return "float";
}

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, IsReadBeforeTheRecord) {
    const EnvelopeCase& c = GetParam();
    const proto::AnswerLine a = proto::read_answer_line(c.line);
    // Compared before the envelope is used, so that the checks below can dereference it.
    ASSERT_EQ(a.envelope.has_value(), c.has_envelope) << c.line;
    // Stands ahead of the early return because a line may have a record and no envelope: the array
    // ["FRC_Abort",0] is read as a packet but has no family key to take a name from.
    EXPECT_EQ(static_cast<bool>(a.packet), c.record_read) << c.line;
    if (!c.has_envelope) return;
    EXPECT_EQ(a.envelope->family, c.family);
    EXPECT_EQ(a.envelope->name, c.name);
    EXPECT_EQ(a.envelope->error_id, c.error_id);
    EXPECT_EQ(a.envelope->sequence_id, c.sequence_id);
    EXPECT_EQ(number_text(a.envelope->number), c.number);
    EXPECT_EQ(a.envelope->without_error(), c.without_error) << c.line;
}

using F = proto::AnswerFamily;
// The ErrorID cases differ in small ways that decide success: 0 and a repeated 0 count as without
// error, while a missing one, 0.0, "x" and 4294967296, one more than 32 bits hold, all read as
// error_id 0 but not as without error. A port written 5.0 leaves number empty. Two objects on one
// line, a line with no family key, or a family value that is not a string give no envelope.
INSTANTIATE_TEST_SUITE_P(
    Lines, Envelope,
    ::testing::Values(
        EnvelopeCase{R"({"Command":"FRC_ReadCartesianPosition","ErrorID":2556967})", true, F::Command,
                     "FRC_ReadCartesianPosition", 2556967},
        EnvelopeCase{R"({"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":5,"PortValue":1})", true, F::Command,
                     "FRC_ReadDIN", 0, std::nullopt, "5", true, true},
        EnvelopeCase{R"({"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":18446744073709551615,"PortValue":1})", true,
                     F::Command, "FRC_ReadDIN", 0, std::nullopt, "18446744073709551615", false, true},
        EnvelopeCase{R"({"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":5.0,"PortValue":1})", true, F::Command,
                     "FRC_ReadDIN", 0, std::nullopt, std::nullopt, false, true},
        EnvelopeCase{R"({"Command":"FRC_ReadPositionRegister","ErrorID":2556932,"RegisterNumber":-1})", true, F::Command,
                     "FRC_ReadPositionRegister", 2556932, std::nullopt, "-1"},
        EnvelopeCase{R"({"Instruction":"FRC_SetUtool","ErrorID":0,"SequenceID":4})", true, F::Instruction,
                     "FRC_SetUTool", 0, 4u, std::nullopt, true, true},
        // ErrorID 0 is read whatever the record holds; an ErrorID that is absent or no number is not 0.
        EnvelopeCase{R"({"Command":"FRC_Initialize","ErrorID":0,"GroupMask":"1"})", true, F::Command, "FRC_Initialize",
                     0, std::nullopt, std::nullopt, false, true},
        EnvelopeCase{R"({"Command":"FRC_Abort","ErrorID":0,"ErrorID":0})", true, F::Command, "FRC_Abort", 0,
                     std::nullopt, std::nullopt, false, true},
        EnvelopeCase{R"({"Command":"FRC_Abort"})", true, F::Command, "FRC_Abort"},
        EnvelopeCase{R"({"Command":"FRC_Abort","ErrorID":0.0})", true, F::Command, "FRC_Abort"},
        EnvelopeCase{R"({"Command":"FRC_Abort","ErrorID":4294967296})", true, F::Command, "FRC_Abort"},
        EnvelopeCase{R"({"Instruction":"Unknown","SequenceID":7,"ErrorID":2556948})", true, F::Instruction, "Unknown",
                     2556948, 7u},
        EnvelopeCase{R"({"Communication":"FRC_SystemFault","SequenceID":3})", true, F::Communication, "FRC_SystemFault",
                     0, 3u, std::nullopt, true},
        EnvelopeCase{R"({"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":-.5})", true, F::Command,
                     "FRC_ReadJointAngles", 0, std::nullopt, std::nullopt, false, true},
        EnvelopeCase{R"({"Command":"FRC_Record","PositionID":1,"Representation":"Joint","JointAngle":{}})", true,
                     F::Command, "FRC_Record"},
        EnvelopeCase{R"({"Command":"FRC_Abort","ErrorID":"x"})", true, F::Command, "FRC_Abort"},
        EnvelopeCase{R"({"Command":"FRC_Abort","ErrorID":0} {"Command":"FRC_Abort","ErrorID":0})", false},
        EnvelopeCase{R"(["FRC_Abort",0])", false, F::Command, "", 0, std::nullopt, std::nullopt, true},
        EnvelopeCase{R"({"ErrorID":0})", false},
        EnvelopeCase{R"({"Command":5.5,"ErrorID":0})", false},
        EnvelopeCase{R"(not json)", false}));

}  // namespace
}  // namespace corvane::rmi
