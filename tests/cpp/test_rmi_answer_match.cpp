// Which pending request an answer line belongs to: instructions by SequenceID alone, commands by name in
// order with the number their answer names back picking first, system faults by SequenceID or else
// the oldest instruction.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rmi/answer_match.hpp"

namespace corvane::rmi {
namespace {

constexpr const char* kFrame = R"("Frame":{"x":0,"y":0,"z":0,"w":0,"p":0,"r":0})";
constexpr const char* kPr = R"("Configuration":[1,0,1,1,0,0,0,0,0],"Position":[0,0,0,0,0,0,0,0,0])";

// One pending request, as the runner files it: an instruction with its SequenceID, a command with the
// number its answer names back.
struct Req {
    SendPacket packet;
    uint32_t sequence_id = 0;
};

Req instr(uint32_t seq, Instruction i = Instruction{FrcWaitTime{}}) { return Req{SendPacket{std::move(i)}, seq}; }
Req cmd(Command c) { return Req{SendPacket{std::move(c)}, 0}; }

PendingQueue queue_of(const std::vector<Req>& reqs) {
    PendingQueue q;
    for (const Req& r : reqs)
        q.push_back({RmiHandleCore{packet_name(r.packet), make_rmi_slot(), r.sequence_id}, answer_number_of(r.packet), {}});
    return q;
}

struct MatchCase {
    const char* what;
    std::vector<Req> pending;
    std::string answer;
    std::optional<std::size_t> expected;
};

class AnswerMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AnswerMatch, FindsTheRequestItBelongsTo) {
    const MatchCase& c = GetParam();
    auto r = proto::decode_response_line(c.answer);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(find_answered(queue_of(c.pending), *r), c.expected) << c.what;
}

std::string din(int port) {
    return R"({"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":)" + std::to_string(port) + R"(,"PortValue":1})";
}
std::string wait_reply(uint32_t seq, const char* name = "FRC_WaitTime") {
    return std::string(R"({"Instruction":")") + name + R"(","ErrorID":0,"SequenceID":)" + std::to_string(seq) + "}";
}
// An answer of `name` whose number key holds n, with the rest of its record.
std::string numbered(const char* name, const char* key, int n, const char* rest) {
    return std::string(R"({"Command":")") + name + R"(","ErrorID":0,")" + key + "\":" + std::to_string(n) + "," + rest + "}";
}
std::string utool(int n) { return numbered("FRC_ReadUToolData", "UToolNumber", n, kFrame); }
std::string uframe(int n) { return numbered("FRC_ReadUFrameData", "UFrameNumber", n, kFrame); }
std::string preg(int n) { return numbered("FRC_ReadPositionRegister", "RegisterNumber", n, kPr); }
std::string fault(uint32_t seq) {
    return R"({"Communication":"FRC_SystemFault","SequenceID":)" + std::to_string(seq) + "}";
}

const Req kStatus = cmd(Command{FrcGetStatus{}});
Req read_din(uint16_t port) { return cmd(Command{FrcReadDIN{port}}); }
Req read_pr(uint16_t n) { return cmd(Command{FrcReadPositionRegister{n, std::nullopt}}); }
Req read_utool(int8_t n) { return cmd(Command{FrcReadUToolData{n, std::nullopt}}); }
Req read_uframe(int8_t n) { return cmd(Command{FrcReadUFrameData{n, std::nullopt}}); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerMatch,
    ::testing::Values(
        MatchCase{"instruction by its SequenceID", {instr(1), instr(2), instr(3)}, wait_reply(2), 1},
        MatchCase{"an unknown SequenceID belongs to none", {instr(1), instr(2)}, wait_reply(999), std::nullopt},
        MatchCase{"another instruction name with the SequenceID still picks it", {instr(1), instr(2)},
                  wait_reply(2, "FRC_SetUTool"), 1},
        MatchCase{"an instruction answer never goes to a command", {kStatus}, wait_reply(0), std::nullopt},
        MatchCase{"a command passes over instructions", {instr(1), kStatus, kStatus},
                  R"({"Command":"FRC_GetStatus","ErrorID":0,"ServoReady":1,"TPMode":0,"RMIMotionStatus":0,)"
                  R"("ProgramStatus":0,"SingleStepMode":0,"NumberUTool":1,"NumberUFrame":0})",
                  1},
        MatchCase{"a name nothing asked for belongs to none", {read_pr(1), read_din(5), read_din(7)},
                  R"({"Command":"FRC_Pause","ErrorID":0})", std::nullopt},
        MatchCase{"an error answer of another name belongs to none", {kStatus}, R"({"Command":"FRC_Abort","ErrorID":2556930})",
                  std::nullopt},
        MatchCase{"the port picks among its name", {read_pr(1), read_din(5), read_din(7)}, din(7), 2},
        MatchCase{"the oldest of the port", {read_din(5), read_din(7), read_din(7)}, din(7), 1},
        MatchCase{"a port none named goes to the oldest of the name", {read_pr(1), read_din(5), read_din(7)}, din(9), 1},
        MatchCase{"the register as the bits of 16", {read_pr(7), read_pr(40000)}, preg(40000 - 65536), 1},
        MatchCase{"the register 0 of an error answer", {read_pr(7), read_pr(9)}, preg(0), 0},
        MatchCase{"tool -1 answered as 255", {read_utool(3), read_utool(-1)}, utool(255), 1},
        MatchCase{"tool -1 answered as the tool it resolved to", {read_utool(-1), read_utool(3)}, utool(0), 0},
        MatchCase{"frame -1 answered as -1", {read_uframe(2), read_uframe(-1)}, uframe(-1), 1},
        MatchCase{"a frame answer does not pick a tool request", {read_utool(2), read_uframe(5)}, uframe(2), 1},
        MatchCase{"system fault by its SequenceID", {kStatus, instr(1), instr(2)}, fault(2), 2},
        MatchCase{"system fault of an unknown SequenceID: the oldest instruction", {kStatus, instr(1), instr(2)}, fault(9), 1},
        MatchCase{"system fault with no instruction pending belongs to none", {kStatus, read_din(3)}, fault(0), std::nullopt},
        MatchCase{"nothing pending", {}, din(1), std::nullopt}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return "Case" + std::to_string(info.index); });

TEST(AnswerNumber, OnlyTheFourReadsNameOne) {
    EXPECT_EQ(answer_number_of(SendPacket{Command{FrcReadDIN{65535}}}).mask, 0xFFFFu);
    EXPECT_EQ(answer_number_of(SendPacket{Command{FrcReadUToolData{-1, std::nullopt}}}).bits, 0xFFu);
    EXPECT_EQ(answer_number_of(SendPacket{Command{FrcWriteDOUT{4, OnOff::ON}}}).mask, 0u);
    EXPECT_EQ(answer_number_of(SendPacket{Instruction{FrcWaitTime{}}}).mask, 0u);
    auto status = proto::decode_response_line(R"({"Command":"FRC_Abort","ErrorID":0})");
    ASSERT_TRUE(status);
    EXPECT_EQ(answer_number_in(*status), std::nullopt);
    EXPECT_FALSE(AnswerNumber{}.named_by(0));
}

}  // namespace
}  // namespace corvane::rmi
