// Tests of the RMI packet JSON: request lines, display texts, the response readers and the connect reply.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "rmi/proto/json_packets.hpp"
#include "rmi/proto/packets.hpp"

namespace {

using namespace corvane::rmi;
using namespace corvane::rmi::proto;
using namespace corvane::platform::json;

// Gathers the root's keys in stored order by following the child list. The callers compare whole
// lists, so a moved key fails just as a missing one does.
std::vector<std::string> top_keys(const JsonTree& t) {
    std::vector<std::string> keys;
    for (uint32_t c = t.node(0).first; c != kNoNode; c = t.node(c).next) keys.emplace_back(t.key(t.node(c)));
    return keys;
}

// The display text, re-read and written compact: lets tables state display objects on one line.
template <class V>
std::string display_compact(const V& v) {
    // The digits come from the display text, so floats appear in their short form here: a value
    // shown as 0.1 stays 0.1 and does not turn into the widened 0.10000000149011612.
    auto t = parse_json(pretty_text(v));
    EXPECT_TRUE(t.ok());
    // When the text does not parse, the expectation above has already failed the test; the empty
    // string merely gives the caller something to compare.
    return t.ok() ? json_compact(t.value()) : std::string();
}

// Sets each optional member of a linear motion to a value that is written out, so the exact line
// expected from it pins the name, the place and the spelling of every optional key at once.
FrcLinearMotion full_linear_motion() {
    FrcLinearMotion m;
    m.sequence_id = 7;
    // The values follow the order in which the keys are written: UToolNumber 1, UFrameNumber 2,
    // Front 1, Up -1, then Left, Flip, Turn4, Turn5 at 0 and Turn6 at 127.
    m.configuration = Configuration{1, 2, 1, -1, 0, 0, 0, 0, 127};
    // 0.1 and -179.99 have no exact binary form, so these two make the wire and display texts
    // differ. 100.0 is exact and looks the same in both.
    m.position.x = 0.1f;
    m.position.y = -179.99f;
    m.position.z = 100.0f;
    // The written name need not match the enumerator: TimeSec goes out as Time.
    m.speed_type = SpeedType::TimeSec;
    m.speed = 50;
    m.term_type = TermType::CNT;
    m.term_value = 100;
    m.accel_override = 80;
    // The block has no nested object of its own. It is flattened into five keys, LCBType,
    // LCBValue, PortType, portNumber and portValue, the last two with a lower-case p. ROUT is
    // written as the number 2, while OFF is written as text.
    m.lcb = LocalConditionBlock{LcbType::TA, 5, PortType::ROUT, 7, OnOff::OFF};
    // The three numbers become OffsetPRNumber, VisionPRNumber and ToolOffsetPRNumber, in that
    // order.
    m.offset_registers = OffsetRegisterNumbers{1, 2, 3};
    m.coord = OnOff::OFF;
    // The sign has to survive, so the line must contain "ALIM":-5.
    m.alim = -5;
    m.alim_reg = 3;
    // This member is a bool and the next one an OnOff, yet both are written as the text ON.
    m.no_blend = true;
    m.wrist_joint = OnOff::ON;
    m.mrot = OnOff::OFF;
    return m;
}

TEST(RmiJsonPackets, ConnectLineIsExact) {
    const std::string line = write_rmi_line(build_connect_json());
    EXPECT_EQ(line, "{\"Communication\":\"FRC_Connect\"}\r\n");
    // 31 characters of JSON and the two line-end bytes make 33, so a stray space or a lost CR is
    // noticed even by the size alone.
    EXPECT_EQ(line.size(), 33u);
    EXPECT_EQ(write_rmi_line(communication_to_json_value(FrcDisconnect{})), "{\"Communication\":\"FRC_Disconnect\"}\r\n");
    // The record is wrapped in the Communication variant, and the alternative it holds decides
    // which name is shown.
    EXPECT_EQ(pretty_text(Communication(FrcConnect{})), "{\n  \"Communication\": \"FRC_Connect\"\n}");
}

TEST(RmiJsonPackets, MotionInstructionWithEveryOption) {
    // The motion is stored in the Instruction variant, the type that both the wire builder and the
    // display text start from.
    const Instruction ins = full_linear_motion();
    const JsonTree tree = instruction_to_json_value(ins);
    // Keys must come in exactly this order, with the optional ones after TermValue. X and Y have
    // their widened digits here: -179.99 is sent as -179.99000549316406.
    EXPECT_EQ(write_rmi_line(tree),
              R"({"Instruction":"FRC_LinearMotion","SequenceID":7,)"
              R"("Configuration":{"UToolNumber":1,"UFrameNumber":2,"Front":1,"Up":-1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":127},)"
              R"("Position":{"X":0.10000000149011612,"Y":-179.99000549316406,"Z":100.0,"W":0.0,"P":0.0,"R":0.0,"Ext1":0.0,"Ext2":0.0,"Ext3":0.0},)"
              R"("SpeedType":"Time","Speed":50,"TermType":"CNT","TermValue":100,"ACC":80,)"
              R"("LCBType":"TA","LCBValue":5,"PortType":2,"portNumber":7,"portValue":"OFF",)"
              R"("OffsetPRNumber":1,"VisionPRNumber":2,"ToolOffsetPRNumber":3,"Coord":"OFF","ALIM":-5,"ALIMREG":3,)"
              R"("NoBlend":"ON","WristJoint":"ON","MROT":"OFF"})"
              "\r\n");
    // The display form has the same keys in the same order, but its floats are shortest for 32
    // bits, so X is 0.1 and Y is -179.99.
    EXPECT_EQ(pretty_text(ins),
              "{\n  \"Instruction\": \"FRC_LinearMotion\",\n  \"SequenceID\": 7,\n  \"Configuration\": {\n"
              "    \"UToolNumber\": 1,\n    \"UFrameNumber\": 2,\n    \"Front\": 1,\n    \"Up\": -1,\n    \"Left\": 0,\n"
              "    \"Flip\": 0,\n    \"Turn4\": 0,\n    \"Turn5\": 0,\n    \"Turn6\": 127\n  },\n  \"Position\": {\n"
              "    \"X\": 0.1,\n    \"Y\": -179.99,\n    \"Z\": 100.0,\n    \"W\": 0.0,\n    \"P\": 0.0,\n    \"R\": 0.0,\n"
              "    \"Ext1\": 0.0,\n    \"Ext2\": 0.0,\n    \"Ext3\": 0.0\n  },\n  \"SpeedType\": \"Time\",\n  \"Speed\": 50,\n"
              "  \"TermType\": \"CNT\",\n  \"TermValue\": 100,\n  \"ACC\": 80,\n  \"LCBType\": \"TA\",\n  \"LCBValue\": 5,\n"
              "  \"PortType\": 2,\n  \"portNumber\": 7,\n  \"portValue\": \"OFF\",\n  \"OffsetPRNumber\": 1,\n"
              "  \"VisionPRNumber\": 2,\n  \"ToolOffsetPRNumber\": 3,\n  \"Coord\": \"OFF\",\n  \"ALIM\": -5,\n"
              "  \"ALIMREG\": 3,\n  \"NoBlend\": \"ON\",\n  \"WristJoint\": \"ON\",\n  \"MROT\": \"OFF\"\n}");
}

struct LineCase {
    const char* name;
    Instruction instruction;
    // A bare pointer, so the text must outlive the table. Literals do; texts that are put together
    // at run time are stored in a static list for this reason.
    const char* wire;
};

// Works on a copy and returns it. The visitor is generic, so the assignment has to compile for
// every alternative of Instruction: one without a sequence_id member would stop the build here.
Instruction with_seq(Instruction i, uint32_t seq) {
    std::visit([&](auto& r) { r.sequence_id = seq; }, i);
    return i;
}

// Pairs one instruction with its exact wire line per row. The records prepared first set a few
// members and leave the rest at their defaults, which shows what is left out of a line when nobody
// sets it.
std::vector<LineCase> instruction_cases() {
    // NaN has no JSON form, so the waiting time that uses it is expected as null rather than being
    // dropped from the line.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    FrcJointMotion joint;
    // Speed is the one member set here, so the expected line shows the defaults: zeros for the
    // pose, mmSec, FINE, a zero TermValue and no optional keys at all.
    joint.speed = 10;
    FrcLinearRelative rel;
    // Here the member is a bool, while the joint motion below takes an OnOff for the same key.
    // Both must give "MROT":"ON".
    rel.mrot = true;
    // MilliSeconds is written as mSec, which differs from the default mmSec by a single letter.
    rel.speed_type = SpeedType::MilliSeconds;
    FrcCircularRelative circ;
    // DOUT is written as PortType 1, where the full motion above has ROUT as 2. The circular line
    // has its via pose before the speed, and these five keys come after TermValue.
    circ.lcb = LocalConditionBlock{LcbType::TB, 1, PortType::DOUT, 2, OnOff::ON};
    circ.no_blend = true;
    FrcLinearRelativeJRep jrep;
    // 65535 is the largest 16-bit unsigned value and must go out unchanged.
    jrep.speed = 65535;
    jrep.joint_angles.j1 = -20.5f;
    FrcJointMotionJRep jm;
    // Setting one of the three offsets writes one key: the line contains VisionPRNumber and
    // neither of the other two.
    jm.offset_registers.vision_offset = 9;
    jm.mrot = OnOff::ON;
    // The all-zero pose recurs in several lines, so its two halves are kept as pieces.
    // Configuration values are integers and print as 0, position values are floats and print as
    // 0.0.
    const std::string zero_conf = R"({"UToolNumber":0,"UFrameNumber":0,"Front":0,"Up":0,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0})";
    const std::string zero_pos = R"({"X":0.0,"Y":0.0,"Z":0.0,"W":0.0,"P":0.0,"R":0.0,"Ext1":0.0,"Ext2":0.0,"Ext3":0.0})";
    // Owns the joined texts after this function returns. Without static storage the pointers in
    // the returned rows would dangle.
    static std::vector<std::string> keep;
    // Stores the text and returns a pointer into the stored string, not into the argument, which
    // is gone when the call ends.
    auto s = [](std::string v) { return keep.emplace_back(std::move(v)).c_str(); };
    // The capacity is set before the first text is stored, so adding the three texts of a call
    // does not move the strings that earlier rows already point into.
    keep.reserve(32);
    // A sequence number of 0 is written as null, while 4294967295, the largest 32-bit value, goes
    // out as a number. An empty program name is still written, as an empty string. Control bytes
    // in a name are escaped and UTF-8 bytes are kept as they are.
    return {
        {"seq0", FrcSetUFrame{0, 3}, R"({"Instruction":"FRC_SetUFrame","SequenceID":null,"FrameNumber":3})"},
        {"seqmax", with_seq(FrcSetUTool{0, 4}, 4294967295u),
         R"({"Instruction":"FRC_SetUTool","SequenceID":4294967295,"ToolNumber":4})"},
        {"waitdin", FrcWaitDIN{1, 70000, OnOff::OFF},
         R"({"Instruction":"FRC_WaitDIN","SequenceID":1,"PortNumber":70000,"PortValue":"OFF"})"},
        {"waittime_nan", FrcWaitTime{2, nan}, R"({"Instruction":"FRC_WaitTime","SequenceID":2,"Time":null})"},
        {"payload", FrcSetPayLoad{3, 255}, R"({"Instruction":"FRC_SetPayLoad","SequenceID":3,"ScheduleNumber":255})"},
        {"call_empty", FrcCall{4, ""}, R"({"Instruction":"FRC_Call","SequenceID":4,"ProgramName":""})"},
        {"call_escapes", FrcCall{5, "a\"b\t\x01\xc3\xa9"},
         "{\"Instruction\":\"FRC_Call\",\"SequenceID\":5,\"ProgramName\":\"a\\\"b\\t\\u0001\xc3\xa9\"}"},
        {"joint_minimal", with_seq(joint, 6),
         s(R"({"Instruction":"FRC_JointMotion","SequenceID":6,"Configuration":)" + zero_conf + R"(,"Position":)" +
           zero_pos + R"(,"SpeedType":"mmSec","Speed":10,"TermType":"FINE","TermValue":0})")},
        {"relative_mrot_only", with_seq(rel, 8),
         s(R"({"Instruction":"FRC_LinearRelative","SequenceID":8,"Configuration":)" + zero_conf + R"(,"Position":)" +
           zero_pos + R"(,"SpeedType":"mSec","Speed":0,"TermType":"FINE","TermValue":0,"MROT":"ON"})")},
        {"circular_lcb", with_seq(circ, 9),
         s(R"({"Instruction":"FRC_CircularRelative","SequenceID":9,"Configuration":)" + zero_conf +
           R"(,"Position":)" + zero_pos + R"(,"ViaConfiguration":)" + zero_conf + R"(,"ViaPosition":)" + zero_pos +
           R"(,"SpeedType":"mmSec","Speed":0,"TermType":"FINE","TermValue":0,"LCBType":"TB","LCBValue":1,)"
           R"("PortType":1,"portNumber":2,"portValue":"ON","NoBlend":"ON"})")},
        {"jrep_speed16", with_seq(jrep, 10),
         R"({"Instruction":"FRC_LinearRelativeJRep","SequenceID":10,"JointAngle":{"J1":-20.5,"J2":0.0,"J3":0.0,"J4":0.0,"J5":0.0,"J6":0.0,"J7":0.0,"J8":0.0,"J9":0.0},"SpeedType":"mmSec","Speed":65535,"TermType":"FINE","TermValue":0})"},
        {"joint_jrep_hidden", with_seq(jm, 11),
         R"({"Instruction":"FRC_JointMotionJRep","SequenceID":11,"JointAngle":{"J1":0.0,"J2":0.0,"J3":0.0,"J4":0.0,"J5":0.0,"J6":0.0,"J7":0.0,"J8":0.0,"J9":0.0},"SpeedType":"mmSec","Speed":0,"TermType":"FINE","TermValue":0,"VisionPRNumber":9,"MROT":"ON"})"},
    };
}

// Checks the wire line of each case exactly, and then that the display text has the same top-level
// keys in the same order, so that an operator sees the fields that are sent.
TEST(RmiJsonPackets, InstructionLinesAndDisplayKeysAgree) {
    for (const LineCase& c : instruction_cases()) {
        const JsonTree tree = instruction_to_json_value(c.instruction);
        EXPECT_EQ(json_compact(tree), c.wire) << c.name;
        auto shown = parse_json(pretty_text(c.instruction));
        ASSERT_TRUE(shown.ok()) << c.name;
        // Only the keys are compared, because the values may rightly differ: the two forms write
        // the same float with different digits.
        EXPECT_EQ(top_keys(shown.value()), top_keys(tree)) << c.name;
    }
}

struct CommandCase {
    // Rows can name a concrete command record, which converts to the Command variant when the row
    // is built.
    Command command;
    const char* wire;
};

// Covers commands with and without their optional members. As with the instructions, the wire line
// is compared in full and the display text by its top-level keys, with three display texts spelled
// out at the end.
TEST(RmiJsonPackets, CommandLines) {
    FrcInitialize all;
    all.group_mask = 1;
    all.application = ApplicationType::Dispense;
    all.equipment = 2;
    // A bool member that goes out as the text ON under the key RTSA.
    all.rtsa = true;
    all.palletizing_mode = PalletizingMode::MSPIUP;
    // With one option set and the others untouched, the line must have RTSA and none of the other
    // four keys.
    FrcInitialize rtsa;
    rtsa.rtsa = true;
    FrcWritePositionRegister wpr;
    wpr.register_number = 3;
    // The member's spelling has no effect on the output: its key is written as Configuration.
    wpr.congifuration.front = -1;
    // The nearest 32-bit value to 1e13 is 9999999827968, and that is the number the wire line has
    // to contain.
    wpr.position.x = 1e13f;
    wpr.group = 1;
    FrcWriteUToolData wtool;
    // Tool numbers are signed here, so -3 is written with its sign and not as a large positive
    // number.
    wtool.tool_number = -3;
    // The widened value lies just below 0.00001, which moves it to the exponent form on the wire:
    // 9.999999747378752e-6. The display text checked at the end still reads 0.00001.
    wtool.frame.x = 0.00001f;
    FrcWriteUToolData wtool_group;
    wtool_group.tool_number = 5;
    // The six values are X, Y, Z, W, P and R in that order. All of them are exact in binary, such
    // as -45.25, so no extra digits appear on the wire.
    wtool_group.frame = FrameData{1.5f, -2.0f, 3.0f, 90.0f, 0.0f, -45.25f};
    wtool_group.group = 2;
    FrcWriteUFrameData wframe;
    wframe.frame_number = 9;
    wframe.frame = FrameData{100.0f, 0.5f, -0.25f, 0.0f, 180.0f, 7.0f};
    wframe.group = 1;
    // Presence decides whether an optional key is written, not its value: a Group of nullopt is
    // left out, while a Group of 0 is written as "Group":0. The same holds for Count, which
    // appears as soon as it is given.
    const CommandCase cases[] = {
        {FrcAbort{}, R"({"Command":"FRC_Abort"})"},
        {FrcGetStatus{}, R"({"Command":"FRC_GetStatus"})"},
        {FrcReadError{}, R"({"Command":"FRC_ReadError"})"},
        {FrcReadError{5}, R"({"Command":"FRC_ReadError","Count":5})"},
        {FrcInitialize{}, R"({"Command":"FRC_Initialize"})"},
        {rtsa, R"({"Command":"FRC_Initialize","RTSA":"ON"})"},
        {all, R"({"Command":"FRC_Initialize","GroupMask":1,"Application":"Dispense","Equipment":2,"RTSA":"ON","PLTZMODE":"MSPIUP"})"},
        {FrcSetUFrameUTool{3, 2, std::nullopt}, R"({"Command":"FRC_SetUFrameUTool","UFrameNumber":3,"UToolNumber":2})"},
        // The frame and tool commands: the tool read's number goes as "ToolNumber", frames upper-case.
        {FrcReadUToolData{4, std::nullopt}, R"({"Command":"FRC_ReadUToolData","ToolNumber":4})"},
        {FrcReadUToolData{-2, 3}, R"({"Command":"FRC_ReadUToolData","ToolNumber":-2,"Group":3})"},
        {FrcReadUFrameData{-1, 0}, R"({"Command":"FRC_ReadUFrameData","FrameNumber":-1,"Group":0})"},
        {wframe, R"({"Command":"FRC_WriteUFrameData","FrameNumber":9,"Frame":{"X":100.0,"Y":0.5,"Z":-0.25,"W":0.0,"P":180.0,"R":7.0},"Group":1})"},
        {wtool_group, R"({"Command":"FRC_WriteUToolData","ToolNumber":5,"Frame":{"X":1.5,"Y":-2.0,"Z":3.0,"W":90.0,"P":0.0,"R":-45.25},"Group":2})"},
        {FrcWriteDOUT{7, OnOff::ON}, R"({"Command":"FRC_WriteDOUT","PortNumber":7,"PortValue":"ON"})"},
        {FrcReadPositionRegister{65535, std::nullopt}, R"({"Command":"FRC_ReadPositionRegister","RegisterNumber":65535})"},
        {FrcReadCartesianPosition{}, R"({"Command":"FRC_ReadCartesianPosition"})"},
        {FrcSetOverRide{100}, R"({"Command":"FRC_SetOverRide","Value":100})"},
        {wpr, R"({"Command":"FRC_WritePositionRegister","RegisterNumber":3,"Configuration":{"UToolNumber":0,"UFrameNumber":0,"Front":-1,"Up":0,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0},"Position":{"X":9999999827968.0,"Y":0.0,"Z":0.0,"W":0.0,"P":0.0,"R":0.0,"Ext1":0.0,"Ext2":0.0,"Ext3":0.0},"Group":1})"},
        {wtool, R"({"Command":"FRC_WriteUToolData","ToolNumber":-3,"Frame":{"X":9.999999747378752e-6,"Y":0.0,"Z":0.0,"W":0.0,"P":0.0,"R":0.0}})"},
    };
    for (const CommandCase& c : cases) {
        const JsonTree tree = command_to_json_value(c.command);
        EXPECT_EQ(json_compact(tree), c.wire);
        auto shown = parse_json(pretty_text(c.command));
        ASSERT_TRUE(shown.ok());
        // The wire text serves as the failure label, since these rows have no name.
        EXPECT_EQ(top_keys(shown.value()), top_keys(tree)) << c.wire;
    }
    EXPECT_EQ(pretty_text(Command(FrcReadDIN{5})), "{\n  \"Command\": \"FRC_ReadDIN\",\n  \"PortNumber\": 5\n}");
    // Spelled out because the compact comparison above sees just the wire digits: on display X
    // must be 0.00001, and the nested frame is indented one level deeper.
    EXPECT_EQ(pretty_text(Command(wtool)),
              "{\n  \"Command\": \"FRC_WriteUToolData\",\n  \"ToolNumber\": -3,\n  \"Frame\": {\n    \"X\": 0.00001,\n"
              "    \"Y\": 0.0,\n    \"Z\": 0.0,\n    \"W\": 0.0,\n    \"P\": 0.0,\n    \"R\": 0.0\n  }\n}");
    EXPECT_EQ(pretty_text(Command(FrcReadUToolData{4, std::nullopt})),
              "{\n  \"Command\": \"FRC_ReadUToolData\",\n  \"ToolNumber\": 4\n}");
}

// Responses are built directly here, without the reader, so that a fault in the display text is
// not mistaken for a fault in reading. The later tables rely on this text, because they compare
// what was read through its display form.
TEST(RmiJsonPackets, ResponseDisplayTexts) {
    EXPECT_EQ(pretty_text(CommunicationResponse(FrcTerminateResponse{})), "{\n  \"Communication\": \"FRC_Terminate\"\n}");
    // A sequence number of 0 is shown as 0 in a response, unlike in a request, where 0 is written
    // as null.
    EXPECT_EQ(pretty_text(CommunicationResponse(FrcSystemFaultResponse{0})),
              "{\n  \"Communication\": \"FRC_SystemFault\",\n  \"SequenceID\": 0\n}");
    // The initial values are error, port, major and minor version, the same order in which the
    // array form of this reply is read.
    EXPECT_EQ(pretty_text(CommunicationResponse(FrcConnectResponse{0, 16002, 7, 1})),
              "{\n  \"Communication\": \"FRC_Connect\",\n  \"ErrorID\": 0,\n  \"PortNumber\": 16002,\n"
              "  \"MajorVersion\": 7,\n  \"MinorVersion\": 1\n}");
    // The alternative is chosen by position: index 5 is FRC_Call, the same one that a numeric tag
    // of 5 selects in the instruction table below. Reordering the variant would change both.
    EXPECT_EQ(pretty_text(InstructionResponse(std::in_place_index<5>, FrcCallResponse{2, 0})),
              "{\n  \"Instruction\": \"FRC_Call\",\n  \"ErrorID\": 2,\n  \"SequenceID\": 0\n}");
    FrcReadErrorResponse err;
    err.error = 3;
    // The line feed must come out as an escape, so that an error message cannot break the display
    // text into extra lines.
    err.error_data = "x\ny";
    EXPECT_EQ(pretty_text(CommandResponse(err)),
              "{\n  \"Command\": \"FRC_ReadError\",\n  \"ErrorID\": 3,\n  \"ErrorData\": \"x\\ny\"\n}");
    // The values are the error, the time tag and the speed. An infinite speed is shown as null, as
    // in a request.
    FrcReadTCPSpeedResponse speed{0, 9, std::numeric_limits<float>::infinity()};
    EXPECT_EQ(display_compact(CommandResponse(speed)), R"({"Command":"FRC_ReadTCPSpeed","ErrorID":0,"TimeTag":9,"Speed":null})");
    // In this record the two numbers come before the error, so 1 and 2 are the frame and the tool,
    // 0 the error and 3 the group. The keys are shown in that order as well.
    EXPECT_EQ(display_compact(CommandResponse(FrcGetUFrameUToolResponse{1, 2, 0, 3})),
              R"({"Command":"FRC_GetUFrameUTool","UFrameNumber":1,"UToolNumber":2,"ErrorID":0,"Group":3})");
}

// ---- response readers ----

enum class Family { Communication, Command, Instruction };

struct ReadCase {
    Family family;
    // The text must be valid JSON even in the rows that are to be refused, because the refusals
    // tested here come from the record readers and not from the parser.
    const char* line;
    const char* expect;   // the response's display object written compact, or the failure text
    bool ok;
};

// Sends the tree to the reader of one family and reduces the result to a single string: the
// compact display text on success, the error text on failure. The flag tells the two apart, since
// both are plain strings.
std::string read_as(Family f, const JsonTree& t, bool& ok) {
    switch (f) {
        case Family::Communication: {
            auto r = deserialize_communication_response(t);
            ok = r.ok();
            return ok ? display_compact(r.value()) : r.error().text();
        }
        case Family::Command: {
            auto r = deserialize_command_response(t);
            ok = r.ok();
            return ok ? display_compact(r.value()) : r.error().text();
        }
        case Family::Instruction: {
            auto r = deserialize_instruction_response(t);
            ok = r.ok();
            return ok ? display_compact(r.value()) : r.error().text();
        }
    }
    // Not reached for the three families; it gives the function a result on the path after the
    // switch.
    return {};
}

class RmiJsonResponseRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RmiJsonResponseRead, ReadsOrRefuses) {
    const ReadCase& c = GetParam();
    auto tree = parse_json(c.line);
    // A syntax error in a row would otherwise pass for a refusal by the record reader, so it ends
    // the test at once.
    ASSERT_TRUE(tree.ok()) << tree.error().text();
    bool ok = false;
    const std::string got = read_as(c.family, tree.value(), ok);
    // The text that was produced is attached, so an unexpected refusal shows its reason next to
    // the wrong flag.
    EXPECT_EQ(ok, c.ok) << got;
    EXPECT_EQ(got, c.expect);
}

constexpr Family kComm = Family::Communication;
constexpr Family kCmd = Family::Command;
constexpr Family kIns = Family::Instruction;

// The tag picks the record by exact name or by position, so 1 means FRC_Disconnect and 4 is past
// the end. In an array the tag is the first element and is not counted: ["FRC_Connect", 0, 16002,
// 7] has length 3 where 4 is needed. FRC_Terminate has no fields and refuses any extra key or
// element, while the other records skip unknown keys. An empty array or object without the tag
// counts as a missing Communication field.
INSTANTIATE_TEST_SUITE_P(
    Communication, RmiJsonResponseRead,
    ::testing::Values(
        ReadCase{kComm, R"({"Communication": "FRC_Terminate"})", R"({"Communication":"FRC_Terminate"})", true},
        ReadCase{kComm, R"(["FRC_Terminate"])", R"({"Communication":"FRC_Terminate"})", true},
        ReadCase{kComm, R"({"Communication": "FRC_Terminate", "ErrorID": 0})",
                 "invalid type: map, expected unit struct FrcTerminateResponse", false},
        ReadCase{kComm, R"(["FRC_Terminate", 0])", "invalid type: integer `0`, expected unit struct FrcTerminateResponse",
                 false},
        ReadCase{kComm, R"({"Communication": "FRC_SystemFault", "SequenceID": 42})",
                 R"({"Communication":"FRC_SystemFault","SequenceID":42})", true},
        ReadCase{kComm, R"({"Communication": "FRC_SystemFault"})", "missing field `SequenceID`", false},
        ReadCase{kComm, R"({"Communication": "FRC_Disconnect", "ErrorID": 0, "Other": [{"a": [1]}]})",
                 R"({"Communication":"FRC_Disconnect","ErrorID":0})", true},
        ReadCase{kComm, R"({"Communication": 1, "ErrorID": 0})", R"({"Communication":"FRC_Disconnect","ErrorID":0})",
                 true},
        ReadCase{kComm, R"({"Communication": 4, "ErrorID": 0})",
                 "invalid value: integer `4`, expected variant index 0 <= i < 4", false},
        ReadCase{kComm, R"({"Communication": "frc_disconnect", "ErrorID": 0})",
                 "unknown variant `frc_disconnect`, expected one of `FRC_Connect`, `FRC_Disconnect`, `FRC_Terminate`, "
                 "`FRC_SystemFault`",
                 false},
        ReadCase{kComm, R"({"Command": "FRC_Abort", "ErrorID": 0})", "missing field `Communication`", false},
        ReadCase{kComm, R"({"Communication": "FRC_Disconnect", "ErrorID": 0, "Communication": "FRC_Disconnect"})",
                 "duplicate field `Communication`", false},
        ReadCase{kComm, R"(["FRC_Connect", 0, 16002, 7, 1])",
                 R"({"Communication":"FRC_Connect","ErrorID":0,"PortNumber":16002,"MajorVersion":7,"MinorVersion":1})",
                 true},
        ReadCase{kComm, R"(["FRC_Connect", 0, 16002, 7])",
                 "invalid length 3, expected struct FrcConnectResponse with 4 elements", false},
        ReadCase{kComm, R"(["FRC_Disconnect", 0, 1])", "invalid length 2, expected 1 element in sequence", false},
        ReadCase{kComm, R"([])", "missing field `Communication`", false},
        ReadCase{kComm, R"("FRC_Connect")",
                 "invalid type: string \"FRC_Connect\", expected internally tagged enum CommunicationResponse", false},
        ReadCase{kComm, R"({"Communication": -1})", "invalid type: integer `-1`, expected variant identifier", false},
        ReadCase{kComm, R"({"Communication": "FRC_Connect", "ErrorID": 0, "PortNumber": 65536, "MajorVersion": 7, "MinorVersion": 1})",
                 "invalid value: integer `65536`, expected u16", false}));

// There are 21 commands, so the numeric tags run from 0 to 20. Fields are strict about kind and
// range: 0.0 and "0" are refused for an integer, and 65536 fits an error code because that is 32
// bits wide. Speed accepts the integer 5 and shows 5.0. A null Group counts as absent, and an
// optional last field may be missing from an array, as in ["FRC_SetUFrameUTool", 0]. Repeating a
// known key is an error, whereas an unknown one may occur twice.
INSTANTIATE_TEST_SUITE_P(
    Command, RmiJsonResponseRead,
    ::testing::Values(
        ReadCase{kCmd, R"({"ErrorID": 0, "Command": "FRC_Abort"})", R"({"Command":"FRC_Abort","ErrorID":0})", true},
        ReadCase{kCmd, R"({"Command": 14, "ErrorID": 1})", R"({"Command":"FRC_WriteDOUT","ErrorID":1})", true},
        ReadCase{kCmd, R"({"Command": 21, "ErrorID": 1})", "invalid value: integer `21`, expected variant index 0 <= i < 21",
                 false},
        ReadCase{kCmd, R"({"Command": -1, "ErrorID": 1})", "invalid type: integer `-1`, expected variant identifier", false},
        ReadCase{kCmd, R"({"Command": 14.0, "ErrorID": 1})",
                 "invalid type: floating point `14.0`, expected variant identifier", false},
        ReadCase{kCmd, R"({"Command": "frc_abort", "ErrorID": 1})",
                 "unknown variant `frc_abort`, expected one of `FRC_Initialize`, `FRC_Abort`, `FRC_Pause`, "
                 "`FRC_Continue`, `FRC_ReadError`, `FRC_SetUFrameUTool`, `FRC_GetUFrameUTool`, `FRC_GetStatus`, "
                 "`FRC_ReadUFrameData`, `FRC_WriteUFrameData`, `FRC_ReadUToolData`, `FRC_WriteUToolData`, "
                 "`FRC_ReadDIN`, `FRC_ReadCartesianPosition`, `FRC_WriteDOUT`, `FRC_ReadJointAngles`, "
                 "`FRC_SetOverRide`, `FRC_ReadPositionRegister`, `FRC_WritePositionRegister`, `FRC_Reset`, "
                 "`FRC_ReadTCPSpeed`",
                 false},
        ReadCase{kCmd, R"({"Command": "FRC_Abort", "Command": "FRC_Abort", "ErrorID": 0})", "duplicate field `Command`",
                 false},
        ReadCase{kCmd, R"({"Command": "FRC_Abort", "ErrorID": 0, "ErrorID": 0})", "duplicate field `ErrorID`", false},
        // ErrorID is 32 bits wide in every answer.
        ReadCase{kCmd, R"({"Command": "FRC_SetOverRide", "ErrorID": 2556933})",
                 R"({"Command":"FRC_SetOverRide","ErrorID":2556933})", true},
        ReadCase{kCmd, R"({"Command": "FRC_SetOverRide", "ErrorID": 4294967296})",
                 "invalid value: integer `4294967296`, expected u32", false},
        ReadCase{kCmd, R"({"Command": "FRC_ReadError", "ErrorID": 2556985, "ErrorData": ""})",
                 R"({"Command":"FRC_ReadError","ErrorID":2556985,"ErrorData":""})", true},
        ReadCase{kCmd, R"({"Command": "FRC_ReadError", "ErrorID": 4294967295, "Count": 1, "ErrorData": "a"})",
                 R"({"Command":"FRC_ReadError","ErrorID":4294967295,"Count":1,"ErrorData":"a"})", true},
        ReadCase{kCmd, R"({"Command": "FRC_Abort", "ErrorID": 65536})", R"({"Command":"FRC_Abort","ErrorID":65536})", true},
        ReadCase{kCmd, R"({"Command": "FRC_ReadUFrameData", "ErrorID": 0, "UFrameNumber": 200, "Frame": {"x":0,"y":0,"z":0,"w":0,"p":0,"r":0}})",
                 "invalid value: integer `200`, expected i8", false},
        ReadCase{kCmd, R"({"Command": "FRC_GetUFrameUTool", "ErrorID": 0, "UFrameNumber": 200, "UToolNumber": 1})",
                 R"({"Command":"FRC_GetUFrameUTool","UFrameNumber":200,"UToolNumber":1,"ErrorID":0})", true},
        ReadCase{kCmd, R"({"Command": "FRC_ReadPositionRegister", "ErrorID": 0, "RegisterNumber": -1, "Configuration": [1,2,3,4,5,6,7,8,9], "Position": [1,2,3,4,5,6,7,8,9.5], "Group": null})",
                 R"({"Command":"FRC_ReadPositionRegister","ErrorID":0,"RegisterNumber":-1,"Configuration":{"UToolNumber":1,"UFrameNumber":2,"Front":3,"Up":4,"Left":5,"Flip":6,"Turn4":7,"Turn5":8,"Turn6":9},"Position":{"X":1.0,"Y":2.0,"Z":3.0,"W":4.0,"P":5.0,"R":6.0,"Ext1":7.0,"Ext2":8.0,"Ext3":9.5}})",
                 true},
        ReadCase{kCmd, R"({"Command": "FRC_ReadPositionRegister", "ErrorID": 0, "RegisterNumber": 40000})",
                 "invalid value: integer `40000`, expected i16", false},
        ReadCase{kCmd, R"({"Command": "FRC_Abort", "ErrorID": 0.0})", "invalid type: floating point `0.0`, expected u32", false},
        ReadCase{kCmd, R"({"Command": "FRC_Abort", "ErrorID": "0"})", "invalid type: string \"0\", expected u32", false},
        ReadCase{kCmd, R"({"Command": "FRC_ReadTCPSpeed", "ErrorID": 0, "TimeTag": 1, "Speed": 5})",
                 R"({"Command":"FRC_ReadTCPSpeed","ErrorID":0,"TimeTag":1,"Speed":5.0})", true},
        ReadCase{kCmd, R"({"Command": "FRC_ReadError", "ErrorID": 9, "ErrorData": "E\u00e9"})",
                 "{\"Command\":\"FRC_ReadError\",\"ErrorID\":9,\"ErrorData\":\"E\xc3\xa9\"}", true},
        ReadCase{kCmd, R"({"Command": "FRC_ReadError", "ErrorID": 9})", "missing field `ErrorData`", false},
        ReadCase{kCmd, R"({"Command": "FRC_ReadError", "ErrorID": 9, "ErrorData": "a", "ErrorData3": 5})",
                 "invalid type: integer `5`, expected a string", false},
        ReadCase{kCmd, R"({"Command": "FRC_SetUFrameUTool", "ErrorID": 0, "Group": null})",
                 R"({"Command":"FRC_SetUFrameUTool","ErrorID":0})", true},
        ReadCase{kCmd, R"({"Command": "FRC_ReadDIN", "ErrorID": 0, "PortNumber": 1})", "missing field `PortValue`", false},
        ReadCase{kCmd, R"({"Command": "FRC_ReadDIN", "ErrorID": 0, "PortNumber": 1, "PortValue": 1, "SequenceID": 3, "x": {}, "x": []})",
                 R"({"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":1,"PortValue":1})", true},
        ReadCase{kCmd, R"(["FRC_Abort", 3])", R"({"Command":"FRC_Abort","ErrorID":3})", true},
        ReadCase{kCmd, R"(["FRC_Abort"])", "invalid length 0, expected struct FrcAbortResponse with 1 element", false},
        ReadCase{kCmd, R"(["FRC_Abort", 3, 4])", "invalid length 2, expected 1 element in sequence", false},
        ReadCase{kCmd, R"([])", "missing field `Command`", false},
        ReadCase{kCmd, R"(["FRC_ReadDIN", 0, 1])", "invalid length 2, expected struct FrcReadDINResponse with 3 elements",
                 false},
        ReadCase{kCmd, R"(["FRC_SetUFrameUTool", 0])", R"({"Command":"FRC_SetUFrameUTool","ErrorID":0})", true},
        ReadCase{kCmd, R"({"Command": "FRC_ReadCartesianPosition", "ErrorID": 0, "TimeTag": 1, "Configuration": {"UToolNumber":256,"UFrameNumber":0,"Front":0,"Up":0,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0}, "Position": {}})",
                 "invalid value: integer `256`, expected u8", false},
        ReadCase{kCmd, R"({"Command": "FRC_ReadCartesianPosition", "ErrorID": 0, "TimeTag": 1, "Configuration": {"UToolNumber":1.0}})",
                 "invalid type: floating point `1.0`, expected u8", false},
        ReadCase{kCmd, R"({"Command": "FRC_ReadCartesianPosition", "ErrorID": 0, "TimeTag": 1, "Configuration": [0,0,-129,0,0,0,0,0,0]})",
                 "invalid value: integer `-129`, expected i8", false},
        ReadCase{kCmd, R"({"Command": "FRC_ReadJointAngles", "ErrorID": 0, "TimeTag": 1, "JointAngle": {"J1":1,"J2":2,"J3":3,"J4":4,"J5":5,"J6":6}})",
                 "missing field `J7`", false},
        ReadCase{kCmd, R"({"Command": "FRC_ReadUToolData", "ErrorID": 0, "UToolNumber": 1, "Frame": {"X":0,"Y":0,"Z":0,"W":0,"P":0,"R":0}})",
                 R"({"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":1,"Frame":{"X":0.0,"Y":0.0,"Z":0.0,"W":0.0,"P":0.0,"R":0.0}})", true},
        ReadCase{kCmd, R"({"Command": "FRC_WriteUToolData", "ErrorID": 0, "Group": 2, "Instruction": 5, "Communication": "x"})",
                 R"({"Command":"FRC_WriteUToolData","ErrorID":0,"Group":2})", true},
        ReadCase{kCmd, R"(true)", "invalid type: boolean `true`, expected internally tagged enum CommandResponse", false}));

// Answers as some controllers write them: numbers below 1 without the 0 before the point, and the
// joints under "JointAngles". Integer fields stay strict.
INSTANTIATE_TEST_SUITE_P(
    OlderControllers, RmiJsonResponseRead,
    ::testing::Values(
        ReadCase{kCmd, R"({"Command":"FRC_ReadCartesianPosition","ErrorID":0,"TimeTag":7,"Configuration":{"UToolNumber":1,"UFrameNumber":0,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0},"Position":{"X":.5,"Y":-.05,"Z": .000000,"W":-.000000,"P":180.000000,"R":-.999999,"Ext1":.000000,"Ext2":.000000,"Ext3":.000000},"Group":1})",
                 R"({"Command":"FRC_ReadCartesianPosition","ErrorID":0,"TimeTag":7,"Configuration":{"UToolNumber":1,"UFrameNumber":0,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0},"Position":{"X":0.5,"Y":-0.05,"Z":0.0,"W":-0.0,"P":180.0,"R":-0.999999,"Ext1":0.0,"Ext2":0.0,"Ext3":0.0},"Group":1})",
                 true},
        ReadCase{kCmd, R"({"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":1,"JointAngles":{"J1":.5,"J2":-.05,"J3": .000000,"J4":-.000000,"J5":-90.000000,"J6":.000000,"J7":.000000,"J8":.000000,"J9":.000000},"Group":1})",
                 R"({"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":1,"JointAngle":{"J1":0.5,"J2":-0.05,"J3":0.0,"J4":-0.0,"J5":-90.0,"J6":0.0,"J7":0.0,"J8":0.0,"J9":0.0},"Group":1})",
                 true},
        ReadCase{kCmd, R"({"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":1,"JointAngle":{"J1":1,"J2":2,"J3":3,"J4":4,"J5":5,"J6":6,"J7":7,"J8":8,"J9":9},"JointAngles":{"J1":1,"J2":2,"J3":3,"J4":4,"J5":5,"J6":6,"J7":7,"J8":8,"J9":9}})",
                 "duplicate field `JointAngles`", false},
        ReadCase{kCmd, R"({"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":1})", "missing field `JointAngle`", false},
        ReadCase{kCmd, R"({"Command":"FRC_ReadPositionRegister","ErrorID":0,"RegisterNumber":3,"Configuration":[1,0,1,1,0,0,0,0,0],"Position":[.5,-.05,.000000,-.000000,.25,0,0,0,0],"Group":1})",
                 R"({"Command":"FRC_ReadPositionRegister","ErrorID":0,"RegisterNumber":3,"Configuration":{"UToolNumber":1,"UFrameNumber":0,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0},"Position":{"X":0.5,"Y":-0.05,"Z":0.0,"W":-0.0,"P":0.25,"R":0.0,"Ext1":0.0,"Ext2":0.0,"Ext3":0.0},"Group":1})",
                 true},
        ReadCase{kCmd, R"({"Command":"FRC_ReadTCPSpeed","ErrorID":0,"TimeTag":1,"Speed":.5})",
                 R"({"Command":"FRC_ReadTCPSpeed","ErrorID":0,"TimeTag":1,"Speed":0.5})", true},
        ReadCase{kCmd, R"({"Command":"FRC_GetStatus","ErrorID":0,"ServoReady":1,"TPMode":0,"RMIMotionStatus":0,"ProgramStatus":0,"SingleStepMode":0,"NumberUTool":1,"NumberUFrame":0,"Override":-.05})",
                 R"({"Command":"FRC_GetStatus","ErrorID":0,"ServoReady":1,"TPMode":0,"RMIMotionStatus":0,"ProgramStatus":0,"SingleStepMode":0,"NumberUTool":1,"NumberUFrame":0})",
                 true},
        ReadCase{kCmd, R"({"Command":"FRC_GetStatus","ErrorID":0,"ServoReady":.000000,"TPMode":0,"RMIMotionStatus":0,"ProgramStatus":0,"SingleStepMode":0,"NumberUTool":1,"NumberUFrame":0})",
                 "invalid type: floating point `0.0`, expected i8", false},
        ReadCase{kCmd, R"({"Command":"FRC_Abort","ErrorID":.000000})", "invalid type: floating point `0.0`, expected u32",
                 false}));

// The frame and tool answers as the controller writes them, and the older keys the reader still takes.
INSTANTIATE_TEST_SUITE_P(
    FrameAndTool, RmiJsonResponseRead,
    ::testing::Values(
        ReadCase{kCmd, R"({"Command":"FRC_ReadUFrameData","ErrorID":0,"FrameNumber":3,"Frame":{"X":1.5,"Y":-2,"Z":3.25,"W":90,"P":0,"R":-180},"Group":1})",
                 R"({"Command":"FRC_ReadUFrameData","ErrorID":0,"FrameNumber":3,"Frame":{"X":1.5,"Y":-2.0,"Z":3.25,"W":90.0,"P":0.0,"R":-180.0},"Group":1})",
                 true},
        ReadCase{kCmd, R"({"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":2,"Frame":{"X":0.5,"Y":0,"Z":100,"W":0,"P":0,"R":0},"Group":1})",
                 R"({"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":2,"Frame":{"X":0.5,"Y":0.0,"Z":100.0,"W":0.0,"P":0.0,"R":0.0},"Group":1})",
                 true},
        ReadCase{kCmd, R"({"Command":"FRC_ReadUFrameData","ErrorID":0,"UFrameNumber":-3,"Frame":{"x":1.5,"y":-2,"z":3.25,"w":90,"p":0,"r":-180}})",
                 R"({"Command":"FRC_ReadUFrameData","ErrorID":0,"FrameNumber":-3,"Frame":{"X":1.5,"Y":-2.0,"Z":3.25,"W":90.0,"P":0.0,"R":-180.0}})",
                 true},
        ReadCase{kCmd, R"({"Command":"FRC_ReadUToolData","ErrorID":0,"UToolNumber":7,"Frame":{"x":0.5,"y":0,"z":100,"w":0,"p":0,"r":0}})",
                 R"({"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":7,"Frame":{"X":0.5,"Y":0.0,"Z":100.0,"W":0.0,"P":0.0,"R":0.0}})",
                 true},
        // Keys and their older spellings mix freely, one of each pair.
        ReadCase{kCmd, R"({"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":1,"Frame":{"x":1,"Y":2,"z":3,"W":4,"p":5,"R":6}})",
                 R"({"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":1,"Frame":{"X":1.0,"Y":2.0,"Z":3.0,"W":4.0,"P":5.0,"R":6.0}})",
                 true},
        // A key and its alias together are one field given twice.
        ReadCase{kCmd, R"({"Command":"FRC_ReadUFrameData","ErrorID":0,"FrameNumber":1,"UFrameNumber":1,"Frame":{"X":0,"Y":0,"Z":0,"W":0,"P":0,"R":0}})",
                 "duplicate field `UFrameNumber`", false},
        ReadCase{kCmd, R"({"Command":"FRC_ReadUToolData","ErrorID":0,"UToolNumber":1,"ToolNumber":1,"Frame":{"X":0,"Y":0,"Z":0,"W":0,"P":0,"R":0}})",
                 "duplicate field `ToolNumber`", false},
        ReadCase{kCmd, R"({"Command":"FRC_ReadUToolData","ErrorID":0,"ToolNumber":1,"Frame":{"X":0,"x":0,"Y":0,"Z":0,"W":0,"P":0,"R":0}})",
                 "duplicate field `x`", false},
        // The request's key is not an answer's: the tool answer names "ToolNumber" or "UToolNumber".
        ReadCase{kCmd, R"({"Command":"FRC_ReadUToolData","ErrorID":0,"FrameNumber":1,"Frame":{"X":0,"Y":0,"Z":0,"W":0,"P":0,"R":0}})",
                 "missing field `ToolNumber`", false},
        ReadCase{kCmd, R"({"Command":"FRC_ReadUFrameData","ErrorID":0,"FrameNumber":1,"Frame":{"X":0,"Y":0,"Z":0,"W":0,"P":0}})",
                 "missing field `R`", false},
        ReadCase{kCmd, R"({"Command":"FRC_ReadUFrameData","ErrorID":0,"FrameNumber":1,"Frame":{"X":0,"Y":0,"Z":0,"W":0,"P":0,"RR":0,"r ":0}})",
                 "missing field `R`", false}));

// Sixteen instructions give numeric tags from 0 to 15, with 5 selecting FRC_Call. Keys may come in
// any order, the tag last included. Each answer needs both ErrorID and SequenceID; when both are
// absent, ErrorID is the one named. Error codes span the full unsigned 32-bit range, so 4294967295
// reads, while 4294967296 and -1 are refused as values and 1.0 and "12" as types.
INSTANTIATE_TEST_SUITE_P(
    Instruction, RmiJsonResponseRead,
    ::testing::Values(
        ReadCase{kIns, R"({"Instruction": "FRC_LinearMotion", "ErrorID": 0, "SequenceID": 12})",
                 R"({"Instruction":"FRC_LinearMotion","ErrorID":0,"SequenceID":12})", true},
        ReadCase{kIns, R"({"SequenceID": 7, "ErrorID": 2, "Instruction": "FRC_Call", "More": [{"a": {}}]})",
                 R"({"Instruction":"FRC_Call","ErrorID":2,"SequenceID":7})", true},
        ReadCase{kIns, R"({"Instruction": "FRC_call", "ErrorID": 0, "SequenceID": 1})",
                 "unknown variant `FRC_call`, expected one of `FRC_WaitDIN`, `FRC_SetUFrame`, `FRC_SetUTool`, "
                 "`FRC_WaitTime`, `FRC_SetPayLoad`, `FRC_Call`, `FRC_LinearMotion`, `FRC_LinearRelative`, "
                 "`FRC_LinearRelativeJRep`, `FRC_JointMotion`, `FRC_JointRelative`, `FRC_CircularMotion`, "
                 "`FRC_CircularRelative`, `FRC_JointMotionJRep`, `FRC_JointRelativeJRep`, `FRC_LinearMotionJRep`",
                 false},
        ReadCase{kIns, R"({"Instruction": 5, "ErrorID": 0, "SequenceID": 1})",
                 R"({"Instruction":"FRC_Call","ErrorID":0,"SequenceID":1})", true},
        ReadCase{kIns, R"({"Instruction": 16, "ErrorID": 0, "SequenceID": 1})",
                 "invalid value: integer `16`, expected variant index 0 <= i < 16", false},
        ReadCase{kIns, R"(["FRC_WaitDIN", 0, 7])", R"({"Instruction":"FRC_WaitDIN","ErrorID":0,"SequenceID":7})", true},
        ReadCase{kIns, R"(["FRC_WaitDIN", 0])", "invalid length 1, expected struct FrcWaitDINResponse with 2 elements",
                 false},
        ReadCase{kIns, R"(["FRC_WaitDIN", 0, 7, 8])", "invalid length 3, expected 2 elements in sequence", false},
        ReadCase{kIns, R"({"Instruction": "FRC_Call", "ErrorID": 4294967295, "SequenceID": 0})",
                 R"({"Instruction":"FRC_Call","ErrorID":4294967295,"SequenceID":0})", true},
        ReadCase{kIns, R"({"Instruction": "FRC_Call", "ErrorID": 4294967296, "SequenceID": 0})",
                 "invalid value: integer `4294967296`, expected u32", false},
        ReadCase{kIns, R"({"Instruction": "FRC_Call", "ErrorID": -1, "SequenceID": 0})",
                 "invalid value: integer `-1`, expected u32", false},
        ReadCase{kIns, R"({"Instruction": "FRC_Call", "ErrorID": 1.0, "SequenceID": 0})",
                 "invalid type: floating point `1.0`, expected u32", false},
        ReadCase{kIns, R"({"Instruction": "FRC_Call", "ErrorID": "12", "SequenceID": 0})",
                 "invalid type: string \"12\", expected u32", false},
        ReadCase{kIns, R"({"Instruction": "FRC_Call", "ErrorID": 0})", "missing field `SequenceID`", false},
        ReadCase{kIns, R"({"Instruction": "FRC_Call"})", "missing field `ErrorID`", false},
        ReadCase{kIns, R"({"Instruction": "FRC_Call", "Instruction": "FRC_Call", "ErrorID": 0, "SequenceID": 1})",
                 "duplicate field `Instruction`", false},
        ReadCase{kIns, R"(null)", "invalid type: null, expected internally tagged enum InstructionResponse", false}));

// ---- the connect reply ----

struct ConnectCase {
    std::string text;
    const char* expect;   // "error port major minor" on success, else the failure text
};

class RmiJsonConnectReply : public ::testing::TestWithParam<ConnectCase> {};

// Covers the separate entry point for the first reply, which takes the raw text rather than a
// parsed tree. Syntax errors and field errors therefore come from the same call.
TEST_P(RmiJsonConnectReply, ReadsOrRefusesWithPosition) {
    auto r = parse_connect_response(GetParam().text);
    // Joins the four numbers into one string, so a success and a failure can be compared with the
    // same expected text.
    const std::string got = r.ok() ? std::to_string(r.value().error_id) + " " + std::to_string(r.value().port_number) +
                                         " " + std::to_string(r.value().major_version) + " " +
                                         std::to_string(r.value().minor_version)
                                   : r.error().text();
    EXPECT_EQ(got, GetParam().expect);
}

// The Communication value is not checked: the reply reads without it and even with FRC_Disconnect.
// Accordingly the array form starts with the error and has no tag. Field errors have a position,
// which the tree readers do not give. In the first range row, 26 bytes come before the port, so
// the five digits of 65536 end at column 31. A missing field is reported at the closing bracket. A
// fifth element counts as trailing characters here, not as a wrong length. White space around the
// reply is allowed, and other text after it is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, RmiJsonConnectReply,
    ::testing::Values(
        ConnectCase{R"({"Communication": "FRC_Connect", "ErrorID": 0, "PortNumber": 16002, "MajorVersion": 7, "MinorVersion": 1})",
                    "0 16002 7 1"},
        ConnectCase{R"({"MinorVersion":1,"MajorVersion":7,"PortNumber":16002,"ErrorID":0})", "0 16002 7 1"},
        ConnectCase{R"({"Communication": "FRC_Disconnect", "ErrorID": 4294967295, "PortNumber": 1, "MajorVersion": 7, "MinorVersion": 1, "x": [{"y": null}]})",
                    "4294967295 1 7 1"},
        ConnectCase{"\t\r\n [0, 16002, 7, 1] \r\n", "0 16002 7 1"},
        ConnectCase{"[0, 16002, 7]", "invalid length 3, expected struct FrcConnectResponse with 4 elements at line 1 column 13"},
        ConnectCase{"[0, 16002, 7, 1, 5]", "trailing characters at line 1 column 18"},
        ConnectCase{"[0, 16002, 7, 1,]", "trailing comma at line 1 column 17"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":65536,"MajorVersion":7,"MinorVersion":1})",
                    "invalid value: integer `65536`, expected u16 at line 1 column 31"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":-1,"MajorVersion":7,"MinorVersion":1})",
                    "invalid value: integer `-1`, expected u16 at line 1 column 28"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":16002.0,"MajorVersion":7,"MinorVersion":1})",
                    "invalid type: floating point `16002.0`, expected u16 at line 1 column 33"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":1e3,"MajorVersion":7,"MinorVersion":1})",
                    "invalid type: floating point `1000.0`, expected u16 at line 1 column 29"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":"16002","MajorVersion":7,"MinorVersion":1})",
                    "invalid type: string \"16002\", expected u16 at line 1 column 33"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":[1],"MajorVersion":7,"MinorVersion":1})",
                    "invalid type: sequence, expected u16 at line 1 column 26"},
        ConnectCase{R"({"ErrorID":0,"MajorVersion":7})", "missing field `PortNumber` at line 1 column 30"},
        ConnectCase{R"({"ErrorID":0,"ErrorID" :1})", "duplicate field `ErrorID` at line 1 column 23"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":1,"MajorVersion":7,"MinorVersion":1} x)",
                    "trailing characters at line 1 column 64"},
        ConnectCase{" \t\r\n", "EOF while parsing a value at line 2 column 0"},
        ConnectCase{"", "EOF while parsing a value at line 1 column 0"},
        ConnectCase{"5", "invalid type: integer `5`, expected struct FrcConnectResponse at line 1 column 1"},
        ConnectCase{"\"x\"", "invalid type: string \"x\", expected struct FrcConnectResponse at line 1 column 3"},
        ConnectCase{"null", "invalid type: null, expected struct FrcConnectResponse at line 1 column 4"},
        ConnectCase{R"({"ErrorID":0,)", "EOF while parsing a value at line 1 column 13"},
        ConnectCase{R"({"ErrorID":0})", "missing field `PortNumber` at line 1 column 13"},
        ConnectCase{"{\"ErrorID\":0,\n\"x\":tru}", "expected ident at line 2 column 8"},
        ConnectCase{R"({"ErrorID":0,})", "trailing comma at line 1 column 14"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":16002,"MajorVersion":7,"MinorVersion":1,"Time":-.5})", "0 16002 7 1"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":.5,"MajorVersion":7,"MinorVersion":1})",
                    "invalid type: floating point `0.5`, expected u16 at line 1 column 28"},
        ConnectCase{R"({"ErrorID":0,"PortNumber":.,"MajorVersion":7,"MinorVersion":1})",
                    "expected value at line 1 column 27"}));

}  // namespace
