// Tests of the data-port requests and reply decoders: golden bytes, per-kind addressing, 16-bit limits, malformed replies.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/proto/ports.hpp"
#include "hmi/proto/wire.hpp"
#include "platform/log.hpp"
#include "test_support.hpp"

namespace {

using namespace corvane::hmi::proto;
using corvane::ArgumentError;
using corvane::hmi::HmiError;
namespace hmi_error = corvane::hmi::hmi_error;

using corvane::testing::hex;

// The explicit vector type selects the WriteValues alternative. A braced list of bool passed on
// its own would leave that choice to overload resolution.
WriteValues bits(std::initializer_list<bool> v) { return std::vector<bool>(v); }
// The parentheses select the count-and-fill constructor, so bits_n(49) is 49 equal bits. Braces
// would build a list from the arguments instead.
WriteValues bits_n(std::size_t n, bool value = true) { return std::vector<bool>(n, value); }
WriteValues words(std::initializer_list<int16_t> v) { return std::vector<int16_t>(v); }
// Makes n words of 257, whose two bytes are both 0x01. The callers use it for size limits, where
// only the count matters: 32767 words make 65534 payload bytes.
WriteValues words_n(std::size_t n) { return std::vector<int16_t>(n, 0x0101); }
WriteValues texts(std::initializer_list<std::string> v) { return std::vector<std::string>(v); }

constexpr PortKind kAllKinds[] = {
    PortKind::DigitalInput, PortKind::DigitalOutput, PortKind::RobotInput,     PortKind::RobotOutput,
    PortKind::UopInput,     PortKind::UopOutput,     PortKind::SopInput,       PortKind::SopOutput,
    PortKind::WeldInput,    PortKind::WeldOutput,    PortKind::WireStickInput, PortKind::WireStickOutput,
    PortKind::GroupInput,   PortKind::GroupOutput,   PortKind::AnalogInput,    PortKind::AnalogOutput,
    PortKind::Register,     PortKind::Command,
};

// ---------------------------------------------------------------- kinds

TEST(SnpxPorts, KindNumbersNamesAndFlags) {
    // The position in this array is the port kind's number, so the order is part of what is
    // tested: DigitalInput must stay 0, Register 16 and Command 17.
    const char* const names[] = {"DigitalInput", "DigitalOutput", "RobotInput", "RobotOutput", "UopInput",
                                 "UopOutput", "SopInput", "SopOutput", "WeldInput", "WeldOutput",
                                 "WireStickInput", "WireStickOutput", "GroupInput", "GroupOutput",
                                 "AnalogInput", "AnalogOutput", "Register", "Command"};
    // Walks every number below kPortKindCount and converts it to a kind and back, so a kind
    // inserted in the middle of the enumeration shows up as a shifted number or name.
    for (uint64_t n = 0; n < kPortKindCount; ++n) {
        const auto kind = port_kind_from_number(n);
        // ASSERT and not EXPECT, because the following lines dereference the optional. The null
        // check on the rule below has the same reason.
        ASSERT_TRUE(kind.has_value());
        EXPECT_EQ(static_cast<uint64_t>(*kind), n);
        EXPECT_EQ(port_kind_name(*kind), names[n]);
        const PortRule* rule = port_rule(*kind);
        ASSERT_NE(rule, nullptr);
        // Number 17 is Command, the one kind that can be written but not read.
        EXPECT_EQ(rule->readable, n != 17) << names[n];
        // Inputs (even numbers below 16) are not writable; outputs, Register and Command are.
        EXPECT_EQ(rule->writable, n >= 16 || n % 2 == 1) << names[n];
    }
    // 18 is the first number past the last kind. The conversion from a number must refuse it, and
    // a value cast into the enumeration by force must find no rule.
    EXPECT_FALSE(port_kind_from_number(18).has_value());
    EXPECT_EQ(port_rule(static_cast<PortKind>(18)), nullptr);
    // An unknown kind gives an empty name and not a failure, so code that builds a message or
    // prints a test parameter may ask for the name of any value.
    EXPECT_EQ(port_kind_name(static_cast<PortKind>(200)), "");
}

// ---------------------------------------------------------------- addressing of every kind

struct AddressCase {
    // One row for each kind, all at index 11. Its zero-based position, 10, is not a multiple of 8,
    // so the aligned address of a bit read differs from the exact address of a write.
    PortKind kind;
    uint8_t segment;
    // For bit kinds this is the address rounded down to a multiple of 8. RobotInput 11 lies at
    // 5000 + 10 = 5010, so the read starts at 5008; a word kind such as AnalogInput keeps its
    // exact 1010.
    uint16_t read_target;    // index 11, count 1: byte-aligned for bits
    // The zero-based position without the kind's base, which the reply decoder keeps. For bits,
    // its remainder modulo 8 finds the wanted bit in the first byte: 10 % 8 = 2.
    uint16_t read_w;
    // Writes are not aligned down. Rounding the address here would move the value to a
    // neighbouring port.
    uint16_t write_target;   // index 11, one value: exact address
    // True only for Command, whose index is used as the address unchanged: 11 stays 11 and 0 is
    // valid. The other kinds subtract 1, so index 0 would have no address.
    bool zero_allowed;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Without it, a failing case would be shown as a dump of raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << port_kind_name(c.kind); }

// Derived from the per-kind table: segment, base, and index - 1 for every kind but Command.
const AddressCase kAddressing[] = {
    {PortKind::DigitalInput, 72, 8, 10, 10, false},
    {PortKind::DigitalOutput, 70, 8, 10, 10, false},
    {PortKind::RobotInput, 72, 5008, 10, 5010, false},
    {PortKind::RobotOutput, 70, 5008, 10, 5010, false},
    {PortKind::UopInput, 72, 6008, 10, 6010, false},
    {PortKind::UopOutput, 70, 6008, 10, 6010, false},
    {PortKind::SopInput, 72, 7008, 10, 7010, false},
    {PortKind::SopOutput, 70, 7008, 10, 7010, false},
    {PortKind::WeldInput, 72, 8008, 10, 8010, false},
    {PortKind::WeldOutput, 70, 8008, 10, 8010, false},
    {PortKind::WireStickInput, 72, 8408, 10, 8410, false},
    {PortKind::WireStickOutput, 70, 8408, 10, 8410, false},
    {PortKind::GroupInput, 12, 10, 10, 10, false},
    {PortKind::GroupOutput, 10, 10, 10, 10, false},
    {PortKind::AnalogInput, 12, 1010, 10, 1010, false},
    {PortKind::AnalogOutput, 10, 1010, 10, 1010, false},
    {PortKind::Register, 8, 10, 10, 10, false},
    {PortKind::Command, 56, 0, 0, 11, true},
};

// Chooses a value of the type the kind's unit asks for, since a write of another type is refused
// before its address is looked at. The rule is dereferenced unchecked, so the kind must be a known
// one.
WriteValues one_value_for(PortKind kind) {
    switch (port_rule(kind)->unit) {
        case PortUnit::Bit: return bits({true});
        case PortUnit::Word: return words({-2});
        case PortUnit::Text: break;
    }
    // Text leaves the switch and is handled here, which also gives the function a return on every
    // path.
    return texts({"A"});
}

// The fixture holds no state. It only ties the address rows to the three tests below, each of
// which runs once for every row.
class SnpxPortAddressing : public ::testing::TestWithParam<AddressCase> {};

// Checks a read of one value: header, address, and the decoder stored beside the message, which
// has to agree with the address that was sent.
TEST_P(SnpxPortAddressing, ReadRequestFields) {
    const AddressCase& c = GetParam();
    auto req = prepare_read(c.kind, 11, 1);
    // Command cannot be read, so the refusal is the whole result for that row and its two read
    // columns are not used.
    if (c.kind == PortKind::Command) {
        ASSERT_FALSE(req.ok());
        return;
    }
    ASSERT_TRUE(req.ok()) << request_error_text(req.error());
    const Header& h = req->message.header;
    EXPECT_EQ(h.pkt_type, PacketType::Transmit);
    EXPECT_EQ(h.operation1, Operation::Reading);
    EXPECT_EQ(h.operation2, Operation::Reading);
    EXPECT_EQ(h.msg_type, MessageType::Req);
    EXPECT_EQ(h.text_len, 0);
    EXPECT_EQ(h.mbox_dst, 0x0E10u);
    // prepare_read is given no sequence number and leaves zero here. set_sequence puts the real
    // one in later.
    EXPECT_EQ(h.seq1, 0);
    const auto& b = std::get<ReqBody>(req->message.body);
    EXPECT_EQ(b.service_request, ServiceRequest::ReadSysMemory);
    EXPECT_EQ(static_cast<uint8_t>(b.segment), c.segment);
    EXPECT_EQ(b.target_index, c.read_target);
    // A read of one bit asks for size 1 even though its address is aligned to a byte. Only reads
    // of several bits round the size up to whole bytes.
    EXPECT_EQ(b.target_size, 1);
    const bool is_bit = port_rule(c.kind)->unit == PortUnit::Bit;
    // A count of 1 gives a single-value shape and not a list of one. The extra parentheses keep
    // the commas of the braced initializer from being taken as macro arguments.
    EXPECT_EQ(req->reply, (ReplyDecoder{is_bit ? ReplyShape::BitValue : ReplyShape::WordValue, c.read_w, 1}));
    // A read carries no values, so its frame keeps the 56-byte size of a message without extended
    // payload.
    EXPECT_EQ(encode(req->message).size(), 56u);
}

// One value of each kind is small enough to travel inside the request body, so every row must give
// a Req and not an ExtReq.
TEST_P(SnpxPortAddressing, WriteRequestFields) {
    const AddressCase& c = GetParam();
    auto req = prepare_write(c.kind, 11, one_value_for(c.kind));
    ASSERT_TRUE(req.ok()) << request_error_text(req.error());
    const Header& h = req->message.header;
    EXPECT_EQ(h.operation1, Operation::Writing);
    EXPECT_EQ(h.operation2, Operation::Writing);
    EXPECT_EQ(h.msg_type, MessageType::Req);
    const auto& b = std::get<ReqBody>(req->message.body);
    EXPECT_EQ(b.service_request, ServiceRequest::WriteSysMemory);
    EXPECT_EQ(static_cast<uint8_t>(b.segment), c.segment);
    EXPECT_EQ(b.target_index, c.write_target);
    EXPECT_EQ(b.target_size, 1);
    // A write expects no values back. Its decoder is the same for every kind, with position and
    // count zero, and the address plays no part in it.
    EXPECT_EQ(req->reply, (ReplyDecoder{ReplyShape::WriteAck, 0, 0}));
}

// Index 0 has to be refused as its own error for kinds that count from 1. Subtracting 1 from it
// would otherwise wrap to the top of the address range.
TEST_P(SnpxPortAddressing, IndexZero) {
    const AddressCase& c = GetParam();
    auto w = prepare_write(c.kind, 0, one_value_for(c.kind));
    if (c.zero_allowed) {
        ASSERT_TRUE(w.ok()) << request_error_text(w.error());
        // Moving from index 11 to index 0 must lower the address by exactly 11. For Command that
        // is 11 - 11 = 0, which shows that nothing is subtracted from its index.
        EXPECT_EQ(std::get<ReqBody>(w->message.body).target_index, c.write_target - 11);
    } else {
        ASSERT_FALSE(w.ok());
        ASSERT_TRUE(std::holds_alternative<HmiError>(w.error()));
        EXPECT_TRUE(std::get<HmiError>(w.error()).is<hmi_error::ZeroIndex>());
        EXPECT_EQ(request_error_text(w.error()), "Zero Index");
    }
    // Reads of Command fail at any index, so such a failure would say nothing about index 0.
    if (c.kind == PortKind::Command) return;
    auto r = prepare_read(c.kind, 0, 1);
    EXPECT_EQ(r.ok(), c.zero_allowed);
}

// The generator turns each kind's name into the test's suffix. GoogleTest wants these suffixes
// unique and made of letters, digits and underscores, which also applies to the name columns of
// the tables below.
INSTANTIATE_TEST_SUITE_P(SnpxPorts, SnpxPortAddressing, ::testing::ValuesIn(kAddressing),
                         [](const auto& info) { return std::string(port_kind_name(info.param.kind)); });

// ---------------------------------------------------------------- read shapes

struct ReadShapeCase {
    // A read given by kind, index and count, with the address, size and decoder it must produce.
    // The rows cover what a single index cannot: lists, byte crossings and the last addresses that
    // still fit.
    const char* name;
    PortKind kind;
    uint64_t index;
    uint64_t count;
    uint8_t segment;
    uint16_t target_index;
    // For bit lists this is a whole number of bytes, counted in bits from the aligned address.
    // RobotOutput 6 with 5 values starts at bit 5 and ends before bit 10, so two bytes, or 16
    // bits, are read. Word kinds use the plain count.
    uint16_t target_size;
    // Position here is index - 1 without the kind's base, even where the address has one:
    // WireStickOutput 57136 is read at 65528 but decoded at position 57135.
    ReplyDecoder reply;
};
void PrintTo(const ReadShapeCase& c, std::ostream* os) { *os << c.name; }

// The rows near 65535 sit on the last accepted value. AnalogInput 64536 gives 1000 + 64535 =
// 65535, and DigitalInput 65535 with 2 values uses addresses 65534 and 65535. One step further is
// refused, as the refusal table shows.
const ReadShapeCase kReadShapes[] = {
    {"DigitalOutput_11", PortKind::DigitalOutput, 11, 1, 70, 8, 1, {ReplyShape::BitValue, 10, 1}},
    {"DigitalInput_3x2", PortKind::DigitalInput, 3, 2, 72, 0, 8, {ReplyShape::BitList, 2, 2}},
    {"RobotOutput_6x5", PortKind::RobotOutput, 6, 5, 70, 5000, 16, {ReplyShape::BitList, 5, 5}},
    {"DigitalInput_8x2_crosses_byte", PortKind::DigitalInput, 8, 2, 72, 0, 16, {ReplyShape::BitList, 7, 2}},
    {"SopInput_1", PortKind::SopInput, 1, 1, 72, 7000, 1, {ReplyShape::BitValue, 0, 1}},
    {"UopInput_1", PortKind::UopInput, 1, 1, 72, 6000, 1, {ReplyShape::BitValue, 0, 1}},
    {"UopInput_2", PortKind::UopInput, 2, 1, 72, 6000, 1, {ReplyShape::BitValue, 1, 1}},
    {"AnalogOutput_1", PortKind::AnalogOutput, 1, 1, 10, 1000, 1, {ReplyShape::WordValue, 0, 1}},
    {"AnalogInput_1", PortKind::AnalogInput, 1, 1, 12, 1000, 1, {ReplyShape::WordValue, 0, 1}},
    {"Register_5x3", PortKind::Register, 5, 3, 8, 4, 3, {ReplyShape::WordList, 4, 3}},
    {"GroupInput_65535", PortKind::GroupInput, 65535, 1, 12, 65534, 1, {ReplyShape::WordValue, 65534, 1}},
    {"WireStickOutput_57136", PortKind::WireStickOutput, 57136, 1, 70, 65528, 1, {ReplyShape::BitValue, 57135, 1}},
    {"DigitalInput_65535x2", PortKind::DigitalInput, 65535, 2, 72, 65528, 8, {ReplyShape::BitList, 65534, 2}},
    {"DigitalInput_1x65528", PortKind::DigitalInput, 1, 65528, 72, 0, 65528, {ReplyShape::BitList, 0, 65528}},
    {"Register_65535x2", PortKind::Register, 65535, 2, 8, 65534, 2, {ReplyShape::WordList, 65534, 2}},
    {"AnalogInput_64536", PortKind::AnalogInput, 64536, 1, 12, 65535, 1, {ReplyShape::WordValue, 64535, 1}},
    // The largest word read whose reply fits one frame.
    {"Register_1x32767", PortKind::Register, 1, 32767, 8, 0, 32767, {ReplyShape::WordList, 0, 32767}},
};

// Runs one test for every row of kReadShapes.
class SnpxReadShape : public ::testing::TestWithParam<ReadShapeCase> {};

TEST_P(SnpxReadShape, Fields) {
    const ReadShapeCase& c = GetParam();
    auto req = prepare_read(c.kind, c.index, c.count);
    ASSERT_TRUE(req.ok()) << request_error_text(req.error());
    const auto& b = std::get<ReqBody>(req->message.body);
    EXPECT_EQ(static_cast<uint8_t>(b.segment), c.segment);
    EXPECT_EQ(b.target_index, c.target_index);
    EXPECT_EQ(b.target_size, c.target_size);
    // A read sends no data, so the inline payload must stay all zero and not hold leftover bytes.
    EXPECT_EQ(b.payload, InlinePayload{});
    // Compares shape, position and count together. A wrong position would still give a valid
    // request, but the values would be taken from the wrong bits of the reply.
    EXPECT_EQ(req->reply, c.reply);
}

INSTANTIATE_TEST_SUITE_P(SnpxPorts, SnpxReadShape, ::testing::ValuesIn(kReadShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// prepare_register_read differs from prepare_read in two ways: a count of 0 is accepted, and the
// result is a list for every count. The 16-bit limits and the refusal of index 0 are the same.
TEST(SnpxPorts, RegisterBlockRead) {
    auto r = prepare_register_read(7, 0);   // an ASG entry of size 0 asks for nothing
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::get<ReqBody>(r->message.body).target_index, 6);
    EXPECT_EQ(std::get<ReqBody>(r->message.body).target_size, 0);
    EXPECT_EQ(r->reply, (ReplyDecoder{ReplyShape::WordList, 6, 0}));

    r = prepare_register_read(1, 1);   // always a list, unlike a read of count 1
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->reply, (ReplyDecoder{ReplyShape::WordList, 0, 1}));

    // A valid count leaves the index as the only thing wrong, so this pins the zero-index error by
    // itself.
    auto zero = prepare_register_read(0, 5);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(request_error_text(zero.error()), "Zero Index");
    // Both arguments are bad here: the index is 0 and the count does not fit 16 bits. The text
    // shows which check wins.
    auto big = prepare_register_read(0, 65536);   // the range check comes first
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(request_error_text(big.error()), "out of range integral type conversion attempted");
    // Register 65535 is at address 65534, so three words would end at 65536, one past the last
    // address. Each argument fits 16 bits by itself; only their sum does not.
    auto beyond = prepare_register_read(65535, 3);
    ASSERT_FALSE(beyond.ok());
    EXPECT_TRUE(std::holds_alternative<ArgumentError>(beyond.error()));
}

// ---------------------------------------------------------------- refusals

enum class Refusal { Value, Type, ZeroIndex, Other };

// One refused request. is_read decides which columns count: reads use count and leave values
// empty, while writes use values and put 0 in count.
struct RefusalCase {
    const char* name;
    bool is_read;
    PortKind kind;
    uint64_t index;
    uint64_t count;       // reads
    WriteValues values;   // writes
    // Selects which alternative of the error variant is expected. Value and Type are kinds of
    // ArgumentError; ZeroIndex and Other are kinds of HmiError.
    Refusal refusal;
    std::string text;     // exact text; empty: only the kind is checked and the text must name the port
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The rows also fix the order of checks when several apply. A count of 70000 at index 0 reports
// the conversion error and not the zero index. Read rows name the aligned address, so RobotOutput
// 65000 gives 69992 for a read and 69999 for a write.
std::vector<RefusalCase> refusal_cases() {
    // Shared by the rows where an index or a read count is above 65535 by itself. Where each
    // number fits but the computed address or size does not, the text names the port and the
    // number that was too large.
    const std::string conv = "out of range integral type conversion attempted";
    return {
        {"read_Command", true, PortKind::Command, 1, 1, {}, Refusal::Other, "Other Error: Unsupported port for read"},
        {"read_unknown_kind", true, static_cast<PortKind>(18), 1, 1, {}, Refusal::Other,
         "Other Error: Unsupported port for read"},
        {"read_count_0", true, PortKind::DigitalInput, 1, 0, {}, Refusal::Value, "Count must be positive"},
        {"read_zero_index", true, PortKind::DigitalOutput, 0, 1, {}, Refusal::ZeroIndex, "Zero Index"},
        {"read_zero_index_huge_count", true, PortKind::DigitalOutput, 0, 70000, {}, Refusal::Value, conv},
        {"read_index_65536", true, PortKind::GroupInput, 65536, 1, {}, Refusal::Value, conv},
        {"read_count_65536", true, PortKind::Register, 1, 65536, {}, Refusal::Value, conv},
        // 16-bit wraps: RobotOutput 65000 would land at 69992 & 0xFFFF = 4456, inside DigitalOutput.
        {"read_RobotOutput_65000", true, PortKind::RobotOutput, 65000, 1, {}, Refusal::Value,
         "RobotOutput index 65000 is out of range: its target address 69992 does not fit the 16-bit address field"},
        {"read_WireStickOutput_57137", true, PortKind::WireStickOutput, 57137, 1, {}, Refusal::Value, ""},
        {"read_AnalogInput_64537", true, PortKind::AnalogInput, 64537, 1, {}, Refusal::Value, ""},
        {"read_bits_past_65535", true, PortKind::DigitalInput, 65535, 3, {}, Refusal::Value,
         "DigitalInput index 65535 with 3 values is out of range: its last address 65536 does not fit the "
         "16-bit address field"},
        {"read_bit_size_65536", true, PortKind::DigitalInput, 1, 65535, {}, Refusal::Value,
         "DigitalInput read of 65535 values is too large: its target size 65536 does not fit the 16-bit field"},
        {"read_words_past_65535", true, PortKind::Register, 65535, 3, {}, Refusal::Value, ""},
        {"read_32768_words", true, PortKind::Register, 1, 32768, {}, Refusal::Value,
         "Register read of 32768 values is too large: its reply payload length 65536 does not fit the 16-bit field"},
        {"read_32768_GroupInput", true, PortKind::GroupInput, 1, 32768, {}, Refusal::Value, ""},

        {"write_index_65536", false, PortKind::DigitalOutput, 65536, 0, bits({true}), Refusal::Value, conv},
        {"write_zero_DigitalOutput", false, PortKind::DigitalOutput, 0, 0, bits({true}), Refusal::ZeroIndex, "Zero Index"},
        {"write_zero_SopInput", false, PortKind::SopInput, 0, 0, bits({true}), Refusal::ZeroIndex, "Zero Index"},
        {"write_zero_Register", false, PortKind::Register, 0, 0, words({1}), Refusal::ZeroIndex, "Zero Index"},
        {"write_unknown_kind", false, static_cast<PortKind>(99), 1, 0, bits({true}), Refusal::Other,
         "Other Error: Unsupported port for write"},
        // RobotOutput 65000 would land at 69999 & 0xFFFF = 4463, inside DigitalOutput.
        {"write_RobotOutput_65000", false, PortKind::RobotOutput, 65000, 0, bits({true}), Refusal::Value,
         "RobotOutput index 65000 is out of range: its target address 69999 does not fit the 16-bit address field"},
        {"write_WireStickOutput_57137", false, PortKind::WireStickOutput, 57137, 0, bits({true}), Refusal::Value, ""},
        {"write_span_past_65535", false, PortKind::WireStickOutput, 57136, 0, bits({true, true}), Refusal::Value,
         "WireStickOutput index 57136 with 2 values is out of range: its last address 65536 does not fit the "
         "16-bit address field"},
        {"write_65536_bits", false, PortKind::DigitalInput, 1, 0, bits_n(65536), Refusal::Value,
         "DigitalInput write of 65536 values is too large: its target size 65536 does not fit the 16-bit field"},
        {"write_32768_words", false, PortKind::Register, 1, 0, words_n(32768), Refusal::Value,
         "Register write of 32768 values is too large: its payload length 65536 does not fit the 16-bit field"},
        {"write_text_65536_bytes", false, PortKind::Command, 0, 0, texts({std::string(65536, 'A')}), Refusal::Value, ""},
        {"write_text_past_65535", false, PortKind::Command, 65535, 0, texts({"AB"}), Refusal::Value, ""},
        // CR separates texts on the wire: one inside a text would send a second command.
        {"write_text_with_cr", false, PortKind::Command, 0, 0, texts({"CLRALM\rCLRASG"}), Refusal::Value,
         "Command text must not contain control characters: \"CLRALM\\rCLRASG\" holds 0x0D at byte 6"},
        {"write_second_text_with_nul", false, PortKind::Command, 0, 0, texts({"CLRALM", std::string("A\0B", 3)}),
         Refusal::Value, "Command text must not contain control characters: \"A\\0B\" holds 0x00 at byte 1"},
        {"write_text_with_lf", false, PortKind::Command, 0, 0, texts({"A\n"}), Refusal::Value,
         "Command text must not contain control characters: \"A\\n\" holds 0x0A at byte 1"},
        {"write_text_with_del", false, PortKind::Command, 0, 0, texts({"\x7f"}), Refusal::Value,
         "Command text must not contain control characters: \"\\u{7f}\" holds 0x7F at byte 0"},
        {"write_ints_to_bits", false, PortKind::DigitalOutput, 1, 0, words({1}), Refusal::Type,
         "Expected sequence of type bool"},
        {"write_bools_to_words", false, PortKind::Register, 1, 0, bits({true}), Refusal::Type,
         "Expected sequence of type int"},
        {"write_ints_to_command", false, PortKind::Command, 0, 0, words({1}), Refusal::Type,
         "Expected sequence of type str"},
        // The value type is examined before the index.
        {"write_type_before_index", false, PortKind::DigitalOutput, 0, 0, words({1}), Refusal::Type,
         "Expected sequence of type bool"},
    };
}

// Runs one test for every row of refusal_cases.
class SnpxRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The prepare functions take no sequence number, so a request refused here cannot have used one
// up. That matters because a number that is held stays unavailable until it is answered or given
// back.
TEST_P(SnpxRefusal, IsRefusedBeforeASequenceNumber) {
    const RefusalCase& c = GetParam();
    auto r = c.is_read ? prepare_read(c.kind, c.index, c.count) : prepare_write(c.kind, c.index, c.values);
    // Must stop the test on success, since error() is read right after it.
    ASSERT_FALSE(r.ok());
    const auto& e = r.error();
    // Each case asserts the variant alternative before std::get, which would throw on the wrong
    // one and hide the real mismatch.
    switch (c.refusal) {
        case Refusal::Value:
            ASSERT_TRUE(std::holds_alternative<ArgumentError>(e));
            EXPECT_EQ(std::get<ArgumentError>(e).kind, ArgumentError::Kind::Value);
            break;
        case Refusal::Type:
            ASSERT_TRUE(std::holds_alternative<ArgumentError>(e));
            EXPECT_EQ(std::get<ArgumentError>(e).kind, ArgumentError::Kind::Type);
            break;
        case Refusal::ZeroIndex:
            ASSERT_TRUE(std::holds_alternative<HmiError>(e));
            EXPECT_TRUE(std::get<HmiError>(e).is<hmi_error::ZeroIndex>());
            break;
        case Refusal::Other:
            ASSERT_TRUE(std::holds_alternative<HmiError>(e));
            EXPECT_TRUE(std::get<HmiError>(e).is<hmi_error::Other>());
            break;
    }
    if (!c.text.empty()) {
        EXPECT_EQ(request_error_text(e), c.text);
    } else {
        const std::string text = request_error_text(e);
        // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
        // The added space keeps a kind's name from matching a longer name that starts the same
        // way.
        EXPECT_EQ(text.rfind(std::string(port_kind_name(c.kind)) + " ", 0), 0u) << text;
        EXPECT_NE(text.find("16-bit"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(SnpxPorts, SnpxRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepted neighbours of the refused writes: each row holds the largest index, count or length
// that still fits its 16-bit field.
struct LimitWriteCase {
    const char* name;
    PortKind kind;
    uint64_t index;
    WriteValues values;
    uint16_t target_index;
    uint16_t target_size;
    // 56 bytes when the payload fits in the request body, otherwise 56 plus the payload length.
    // The test also uses this number to tell which of the two forms to expect.
    std::size_t encoded_size;
};
void PrintTo(const LimitWriteCase& c, std::ostream* os) { *os << c.name; }

// 65535 bits round up to 8192 bytes and 32767 words take 65534 bytes. One word more would need a
// payload length of 65536, which the length field cannot hold. For bits, the limit is the target
// size and not the byte count.
std::vector<LimitWriteCase> limit_write_cases() {
    return {
        {"DigitalOutput_65535", PortKind::DigitalOutput, 65535, bits({true}), 65534, 1, 56},
        {"WireStickOutput_57136", PortKind::WireStickOutput, 57136, bits({true}), 65535, 1, 56},
        {"bits_65535", PortKind::DigitalInput, 1, bits_n(65535), 0, 65535, 56 + 8192},
        {"words_32767", PortKind::Register, 1, words_n(32767), 0, 32767, 56 + 65534},
        {"text_65535", PortKind::Command, 0, texts({std::string(65535, 'A')}), 0, 65535, 56 + 65535},
        {"text_at_65534", PortKind::Command, 65534, texts({"AB"}), 65534, 2, 56},
    };
}

// Runs one test for every row of limit_write_cases.
class SnpxLimitWrite : public ::testing::TestWithParam<LimitWriteCase> {};

// Encodes each request and decodes it again, because a field cut down to 16 bits could look right
// in the message and still give a frame that does not read back the same.
TEST_P(SnpxLimitWrite, AcceptedAtTheEdge) {
    const LimitWriteCase& c = GetParam();
    auto r = prepare_write(c.kind, c.index, c.values);
    ASSERT_TRUE(r.ok()) << request_error_text(r.error());
    const auto bytes = encode(r->message);
    EXPECT_EQ(bytes.size(), c.encoded_size);
    auto back = decode(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), r->message);
    // The low byte comes first. The shift binds tighter than the or, so no parentheses are needed.
    // These offsets hold only for the 56-byte form, and the values are compared only in that
    // branch.
    const uint16_t index = bytes[44] | bytes[45] << 8;
    const uint16_t size = bytes[46] | bytes[47] << 8;
    if (c.encoded_size > 56) {   // ExtReq: index and size sit after the 8 leading body bytes
        // The length field counts only the bytes after the fixed 56, so a frame of 56 + 8192 bytes
        // must state 8192.
        EXPECT_EQ(r->message.header.text_len, c.encoded_size - 56);
        EXPECT_EQ(std::get<ExtReqBody>(r->message.body).target_index, c.target_index);
        EXPECT_EQ(std::get<ExtReqBody>(r->message.body).target_size, c.target_size);
    } else {
        EXPECT_EQ(index, c.target_index);
        EXPECT_EQ(size, c.target_size);
    }
}

INSTANTIATE_TEST_SUITE_P(SnpxPorts, SnpxLimitWrite, ::testing::ValuesIn(limit_write_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- golden request bytes

struct GoldenCase {
    // A request with its sequence number and the complete frame it must encode to. Unlike the
    // field tests, this also catches a wrong byte order or a field at the wrong offset.
    const char* name;
    bool is_read;
    PortKind kind;
    uint64_t index;
    uint64_t count;
    // Used by write rows only; read rows leave it empty and use count.
    WriteValues values;
    uint8_t seq;
    // Hex text in which spacing has no meaning. The adjacent string literals join into one frame,
    // which the hex helper turns into bytes.
    const char* bytes;
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// The rows differ in kind, payload form and sequence number. In the five-bit RobotOutput read,
// address 5000 appears as 88 13. In the DigitalOutput 10 write, the first bit is at position 9, so
// true, false, true sets bits 1 and 3 and the byte is 0A.
std::vector<GoldenCase> golden_cases() {
    return {
        {"read_bit_DigitalOutput_11", true, PortKind::DigitalOutput, 11, 1, {}, 3,
         "02 00 03 00 00 00 00 00  00 02 00 00 00 00 00 00  00 02 00 00 00 00 00 00"
         "00 00 00 00 00 00 03 C0  00 00 00 00 10 0E 00 00  01 01 04 46 08 00 01 00"
         "00 00 00 00 00 00 00 00"},
        {"read_bits_RobotOutput_6x5", true, PortKind::RobotOutput, 6, 5, {}, 255,
         "02 00 FF 00 00 00 00 00  00 02 00 00 00 00 00 00  00 02 00 00 00 00 00 00"
         "00 00 00 00 00 00 FF C0  00 00 00 00 10 0E 00 00  01 01 04 46 88 13 10 00"
         "00 00 00 00 00 00 00 00"},
        {"read_words_Register_5x3", true, PortKind::Register, 5, 3, {}, 0x2A,
         "02 00 2A 00 00 00 00 00  00 02 00 00 00 00 00 00  00 02 00 00 00 00 00 00"
         "00 00 00 00 00 00 2A C0  00 00 00 00 10 0E 00 00  01 01 04 08 04 00 03 00"
         "00 00 00 00 00 00 00 00"},
        {"read_word_AnalogInput_1", true, PortKind::AnalogInput, 1, 1, {}, 0x80,
         "02 00 80 00 00 00 00 00  00 02 00 00 00 00 00 00  00 02 00 00 00 00 00 00"
         "00 00 00 00 00 00 80 C0  00 00 00 00 10 0E 00 00  01 01 04 0C E8 03 01 00"
         "00 00 00 00 00 00 00 00"},
        {"write_bits_DigitalOutput_10", false, PortKind::DigitalOutput, 10, 0, bits({true, false, true}), 7,
         "02 00 07 00 00 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
         "00 00 00 00 00 00 07 C0  00 00 00 00 10 0E 00 00  01 01 07 46 09 00 03 00"
         "0A 00 00 00 00 00 00 00"},
        {"write_bit_RobotInput_1", false, PortKind::RobotInput, 1, 0, bits({true}), 4,
         "02 00 04 00 00 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
         "00 00 00 00 00 00 04 C0  00 00 00 00 10 0E 00 00  01 01 07 48 88 13 01 00"
         "01 00 00 00 00 00 00 00"},
        {"write_bits_extended_49", false, PortKind::DigitalOutput, 1, 0, bits_n(49), 0,
         "02 00 00 00 07 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
         "00 00 00 00 00 00 00 80  00 00 00 00 10 0E 00 00  01 01 00 00 00 00 00 00"
         "01 01 07 46 00 00 31 00  FF FF FF FF FF FF 01"},
        {"write_words_GroupOutput_1", false, PortKind::GroupOutput, 1, 0, words({1, -1, 258}), 9,
         "02 00 09 00 00 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
         "00 00 00 00 00 00 09 C0  00 00 00 00 10 0E 00 00  01 01 07 0A 00 00 03 00"
         "01 00 FF FF 02 01 00 00"},
        {"write_words_extended_Register_2", false, PortKind::Register, 2, 0, words({1, 2, 3, 4}), 0x10,
         "02 00 10 00 08 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
         "00 00 00 00 00 00 10 80  00 00 00 00 10 0E 00 00  01 01 00 00 00 00 00 00"
         "01 01 07 08 01 00 04 00  01 00 02 00 03 00 04 00"},
        {"write_command_CLRALM", false, PortKind::Command, 0, 0, texts({"CLRALM"}), 2,
         "02 00 02 00 00 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
         "00 00 00 00 00 00 02 C0  00 00 00 00 10 0E 00 00  01 01 07 38 00 00 06 00"
         "43 4C 52 41 4C 4D 00 00"},
        {"write_command_extended_two_texts", false, PortKind::Command, 0, 0, texts({"CLRASG", "X"}), 0x21,
         "02 00 21 00 08 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
         "00 00 00 00 00 00 21 80  00 00 00 00 10 0E 00 00  01 01 00 00 00 00 00 00"
         "01 01 07 38 00 00 08 00  43 4C 52 41 53 47 0D 58"},
    };
}

// Runs one test for every row of golden_cases.
class SnpxGoldenRequest : public ::testing::TestWithParam<GoldenCase> {};

// Compares two ways to the same message: the build functions take the sequence number at once,
// while the prepare functions leave it to set_sequence. Both must end in equal messages.
TEST_P(SnpxGoldenRequest, EncodesToHandDerivedBytes) {
    const GoldenCase& c = GetParam();
    auto r = c.is_read ? build_read_request(c.kind, c.index, c.count, c.seq)
                       : build_write_request(c.kind, c.index, c.values, c.seq);
    ASSERT_TRUE(r.ok()) << request_error_text(r.error());
    EXPECT_EQ(encode(r->message), hex(c.bytes));

    // The prepared form differs only in the sequence number.
    auto p = c.is_read ? prepare_read(c.kind, c.index, c.count) : prepare_write(c.kind, c.index, c.values);
    ASSERT_TRUE(p.ok());
    // Both sequence fields must be zero before the number is set, otherwise the equality below
    // could hold for a number left over from preparing.
    EXPECT_EQ(p->message.header.seq1, 0);
    EXPECT_EQ(p->message.header.seq2, 0);
    // Changes the prepared message in place. The whole-message comparison after it proves that
    // set_sequence fills every field that depends on the number and alters no other.
    set_sequence(p->message, c.seq);
    EXPECT_EQ(p->message, r->message);
}

INSTANTIATE_TEST_SUITE_P(SnpxPorts, SnpxGoldenRequest, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- payload packing

struct PackCase {
    // A write and the exact payload bytes it must produce, with the choice between inline and
    // extended form.
    const char* name;
    PortKind kind;
    uint64_t index;
    WriteValues values;
    // The inline payload holds 6 bytes: 48 bits, 3 words or 6 characters. Anything longer must go
    // out as an ExtReq.
    bool extended;
    uint16_t target_index;
    // Counted in the kind's own unit: bits, words or text bytes. Four words give 4 although their
    // payload is 8 bytes, and 49 bits give 49 although they take 7 bytes.
    uint16_t target_size;
    const char* payload;   // inline: all 6 bytes; extended: exactly text_len bytes
};
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

// Bits are packed from their place in the first byte, so the offset counts towards the size. At
// offset 7, 41 bits fill exactly 48 places and stay inline, while 42 need a seventh byte. Texts
// are joined by 0D, which counts in the size: AB and C give 4.
std::vector<PackCase> pack_cases() {
    return {
        {"one_bit", PortKind::DigitalOutput, 1, bits({true}), false, 0, 1, "01 00 00 00 00 00"},
        {"offset_7_two_bits", PortKind::DigitalOutput, 8, bits({true, true}), false, 7, 2, "80 01 00 00 00 00"},
        {"false_bits_stay_zero", PortKind::DigitalOutput, 3, bits({false, true, false}), false, 2, 3, "08 00 00 00 00 00"},
        {"offset_0_48_inline", PortKind::DigitalOutput, 1, bits_n(48), false, 0, 48, "FF FF FF FF FF FF"},
        {"offset_0_49_extended", PortKind::DigitalOutput, 1, bits_n(49), true, 0, 49, "FF FF FF FF FF FF 01"},
        {"offset_7_41_inline", PortKind::DigitalOutput, 8, bits_n(41), false, 7, 41, "80 FF FF FF FF FF"},
        {"offset_7_42_extended", PortKind::DigitalOutput, 8, bits_n(42), true, 7, 42, "80 FF FF FF FF FF 01"},
        {"no_bits", PortKind::DigitalOutput, 1, bits({}), false, 0, 0, "00 00 00 00 00 00"},
        {"three_words_inline", PortKind::GroupOutput, 1, words({1, -1, 258}), false, 0, 3, "01 00 FF FF 02 01"},
        {"four_words_extended", PortKind::GroupOutput, 1, words({-32768, 32767, 0, -1}), true, 0, 4,
         "00 80 FF 7F 00 00 FF FF"},
        {"AnalogOutput_1", PortKind::AnalogOutput, 1, words({5}), false, 1000, 1, "05 00 00 00 00 00"},
        {"AnalogInput_1", PortKind::AnalogInput, 1, words({5}), false, 1000, 1, "05 00 00 00 00 00"},
        {"texts_joined", PortKind::Command, 0, texts({"AB", "C"}), false, 0, 4, "41 42 0D 43 00 00"},
        {"empty_text_keeps_separator", PortKind::Command, 0, texts({"", "A"}), false, 0, 2, "0D 41 00 00 00 00"},
        {"no_texts", PortKind::Command, 0, texts({}), false, 0, 0, "00 00 00 00 00 00"},
        {"text_6_inline", PortKind::Command, 0, texts({"CLRASG"}), false, 0, 6, "43 4C 52 41 53 47"},
        {"text_7_extended", PortKind::Command, 3, texts({"SETASG1"}), true, 3, 7, "53 45 54 41 53 47 31"},
        {"text_utf8_unchanged", PortKind::Command, 0, texts({"\xC3\xA9x"}), false, 0, 3, "C3 A9 78 00 00 00"},
    };
}

// Runs one test for every row of pack_cases.
class SnpxPack : public ::testing::TestWithParam<PackCase> {};

TEST_P(SnpxPack, PayloadAndAddressing) {
    const PackCase& c = GetParam();
    auto r = prepare_write(c.kind, c.index, c.values);
    ASSERT_TRUE(r.ok()) << request_error_text(r.error());
    const Message& m = r->message;
    // The form must be asserted before std::get, since the body variant holds ExtReqBody in one
    // case and ReqBody in the other.
    if (c.extended) {
        ASSERT_EQ(m.header.msg_type, MessageType::ExtReq);
        const auto& b = std::get<ExtReqBody>(m.body);
        EXPECT_EQ(b.target_index, c.target_index);
        EXPECT_EQ(b.target_size, c.target_size);
        // The extended payload has no padding, so the comparison checks its length as well as its
        // bytes.
        EXPECT_EQ(b.payload, hex(c.payload));
        EXPECT_EQ(m.header.text_len, b.payload.size());
        // The whole payload is sent as one packet, so both the packet number and the total are 1,
        // even for the largest writes.
        EXPECT_EQ(b.pkt_num, 1);
        EXPECT_EQ(b.total_pkt_num, 1);
        EXPECT_EQ(b.service_request, ServiceRequest::WriteSysMemory);
    } else {
        ASSERT_EQ(m.header.msg_type, MessageType::Req);
        const auto& b = std::get<ReqBody>(m.body);
        EXPECT_EQ(b.target_index, c.target_index);
        EXPECT_EQ(b.target_size, c.target_size);
        // Copied into a vector because hex returns one and the inline payload is a fixed array.
        // All 6 bytes are compared, so unused bytes must be zero.
        EXPECT_EQ(std::vector<uint8_t>(b.payload.begin(), b.payload.end()), hex(c.payload));
        // An inline payload is part of the fixed body, so the text length stays 0 even when values
        // are sent.
        EXPECT_EQ(m.header.text_len, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(SnpxPorts, SnpxPack, ::testing::ValuesIn(pack_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the readable form of a value list, in which texts are quoted and escaped: a quote or line
// feed inside a text must not break the line it is printed on.
TEST(SnpxPorts, ValuesListText) {
    EXPECT_EQ(values_list_text(bits({true, false})), "[true, false]");
    EXPECT_EQ(values_list_text(words({1, -1})), "[1, -1]");
    EXPECT_EQ(values_list_text(texts({"AB", "C\"\n"})), "[\"AB\", \"C\\\"\\n\"]");
    EXPECT_EQ(values_list_text(texts({})), "[]");
    // The separator goes between texts and not after the last one. The empty middle text therefore
    // leaves two 0D bytes side by side, and the result does not end in one.
    EXPECT_EQ(join_command_texts({"A", "", "B"}), hex("41 0D 0D 42"));
}

// ---------------------------------------------------------------- decoded replies

struct ReplyCase {
    // A complete reply frame, the decoder that would have been stored with its request, and the
    // value that must come out.
    const char* name;
    const char* frame;
    ReplyDecoder decoder;
    // The variant alternative is compared too, so a single bit and a list holding one bit are
    // different results.
    ReplyValue expected;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// Resp, seq 3, payload 04 00 00 00 00 00, PLC status flags 0x0500.
const char* const kRespBit =
    "03 00 03 00 00 00 00 00  00 02 00 00 00 00 00 00  00 02 00 00 00 00 00 00"
    "00 00 00 00 00 00 03 D4  10 0E 00 00 00 00 00 00  01 01 00 00 04 00 00 00"
    "00 00 00 00 00 00 00 05";
// Resp, payload 01 00 FF FF 00 80.
const char* const kRespWords =
    "03 00 2A 00 00 00 00 00  00 02 00 00 00 00 00 00  00 02 00 00 00 00 00 00"
    "00 00 00 00 00 00 2A D4  10 0E 00 00 00 00 00 00  01 01 00 00 01 00 FF FF"
    "00 80 00 00 00 00 00 00";
// ExtResp, seq 255, payload A0 02.
const char* const kExtRespBits =
    "03 00 FF 00 02 00 00 00  00 02 00 00 00 00 00 00  00 02 00 00 00 00 00 00"
    "00 00 00 00 00 00 FF 94  00 00 00 00 00 00 00 00  01 01 00 00 00 00 00 00"
    "01 01 04 46 00 00 00 01  A0 02";
// ExtResp, payload 00 80 FF 7F FF FF 02 01.
const char* const kExtRespWords =
    "03 00 05 00 08 00 00 00  00 02 00 00 00 00 00 00  00 02 00 00 00 00 00 00"
    "00 00 00 00 00 00 05 94  00 00 00 00 00 00 00 00  01 01 00 00 00 00 00 00"
    "01 01 04 08 00 00 00 00  00 80 FF 7F FF FF 02 01";
// Resp whose PLC status shows faults; a write still completes.
const char* const kRespFault =
    "03 00 07 00 00 00 00 00  00 01 00 00 00 00 00 00  00 01 00 00 00 00 00 00"
    "00 00 00 00 00 00 07 D4  00 00 00 00 00 00 00 00  01 01 00 00 00 00 00 00"
    "00 00 00 00 00 00 3C 00";

// Only the remainder modulo 8 of a bit position matters: with payload byte 04, positions 10 and
// 5002 both read bit 2, which is set, and 11 reads bit 3, which is not. In A0 02, five bits from
// bit 5 give 1, 0, 1, 0, 1 across two bytes. Word positions do not shift the payload; it starts at
// the first requested word.
std::vector<ReplyCase> reply_cases() {
    return {
        {"bit_value_true", kRespBit, {ReplyShape::BitValue, 10, 1}, ReplyValue{true}},
        {"bit_value_false", kRespBit, {ReplyShape::BitValue, 11, 1}, ReplyValue{false}},
        {"bit_value_offset_uses_w_mod_8", kRespBit, {ReplyShape::BitValue, 5002, 1}, ReplyValue{true}},
        {"bit_list_inline", kRespBit, {ReplyShape::BitList, 1, 3}, ReplyValue{std::vector<bool>{false, true, false}}},
        {"bit_list_extended_across_bytes", kExtRespBits, {ReplyShape::BitList, 5, 5},
         ReplyValue{std::vector<bool>{true, false, true, false, true}}},
        {"word_value", kRespWords, {ReplyShape::WordValue, 4, 1}, ReplyValue{int16_t{1}}},
        {"word_list_signed", kRespWords, {ReplyShape::WordList, 4, 3},
         ReplyValue{std::vector<int16_t>{1, -1, -32768}}},
        {"word_list_extended", kExtRespWords, {ReplyShape::WordList, 0, 4},
         ReplyValue{std::vector<int16_t>{-32768, 32767, -1, 258}}},
        {"word_list_ignores_extra_bytes", kExtRespWords, {ReplyShape::WordList, 0, 2},
         ReplyValue{std::vector<int16_t>{-32768, 32767}}},
        {"word_list_empty", kRespWords, {ReplyShape::WordList, 0, 0}, ReplyValue{std::vector<int16_t>{}}},
        {"write_ack_any_reply", kRespFault, {ReplyShape::WriteAck, 0, 0}, ReplyValue{std::monostate{}}},
        {"write_ack_extended_reply", kExtRespBits, {ReplyShape::WriteAck, 0, 0}, ReplyValue{std::monostate{}}},
    };
}

// Runs one test for every row of reply_cases.
class SnpxReply : public ::testing::TestWithParam<ReplyCase> {};

// Goes through decode first, so the rows cover inline and extended replies as they arrive.
// decode_reply must find the payload in either form.
TEST_P(SnpxReply, DecodesHandBuiltFrame) {
    const ReplyCase& c = GetParam();
    auto m = decode(hex(c.frame));
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    auto v = decode_reply(m.value(), c.decoder);
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    EXPECT_EQ(v.value(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(SnpxPorts, SnpxReply, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Joins the two halves that the tables test apart: the decoder comes from the request builder and
// is not written by hand, so a disagreement about the bit offset would show here.
TEST(SnpxPorts, ReadRequestAndReplyEndToEnd) {
    // The decoder recorded with the request picks the values out of the reply.
    auto req = build_read_request(PortKind::RobotOutput, 6, 5, 255);
    ASSERT_TRUE(req.ok());
    auto reply = decode(hex(kExtRespBits));
    ASSERT_TRUE(reply.ok());
    // Only the low byte is compared, because the request numbers in use have 8 bits. Here it is
    // 255 on both sides.
    EXPECT_EQ(reply->header.seq1 & 0xFF, req->message.header.seq1);
    // Index 6 gives position 5, so the five values start at bit 5 of the first payload byte and
    // end at bit 1 of the second.
    auto v = decode_reply(reply.value(), req->reply);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value(), (ReplyValue{std::vector<bool>{true, false, true, false, true}}));
}

// Builds a reply directly in memory, which allows payloads of any length without writing out a
// frame. Fields not set here keep their defaults.
Message ext_reply(std::vector<uint8_t> payload) {
    Message m;
    m.header.msg_type = MessageType::ExtResp;
    // Must come before the move below, which takes the bytes out of the parameter. Read
    // afterwards, the size could no longer be relied on.
    m.header.text_len = static_cast<uint16_t>(payload.size());
    ExtRespBody b;
    b.payload = std::move(payload);
    m.body = std::move(b);
    return m;
}

// An inline reply with a default body. Its payload has a fixed 6 bytes, so it is too short for any
// decoder that needs more, whatever the bytes hold.
Message resp_reply() {
    Message m;
    m.header.msg_type = MessageType::Resp;
    m.body = RespBody{};
    return m;
}

// A reply that was received whole but holds fewer bytes than its decoder needs.
struct MalformedCase {
    const char* name;
    Message reply;
    ReplyDecoder decoder;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// A bit list needs its offset plus its count, rounded up to bytes. Offset 5 with 5 values is 10
// bits, so 2 bytes; offset 7 with 50 values is 57 bits, so 8. Leaving out the offset would make 7
// look enough. Two words need 4 bytes, so a payload of 3 is refused and not partly decoded.
std::vector<MalformedCase> malformed_cases() {
    return {
        {"bit_list_one_byte_short", ext_reply({0xFF}), {ReplyShape::BitList, 5, 5}},
        {"bit_list_offset_7_needs_8", ext_reply(std::vector<uint8_t>(7, 0xFF)), {ReplyShape::BitList, 7, 50}},
        {"bit_list_long_from_inline", resp_reply(), {ReplyShape::BitList, 0, 49}},
        {"bit_value_empty_extended", ext_reply({}), {ReplyShape::BitValue, 3, 1}},
        {"word_value_one_byte", ext_reply({0x01}), {ReplyShape::WordValue, 0, 1}},
        {"four_words_from_inline", resp_reply(), {ReplyShape::WordList, 0, 4}},
        {"words_odd_payload", ext_reply({1, 2, 3}), {ReplyShape::WordList, 0, 2}},
    };
}

// Runs one test for every row of malformed_cases.
class SnpxMalformed : public ::testing::TestWithParam<MalformedCase> {};

// A short payload must give an error and no partial list, so a caller cannot take missing ports
// for ports that are off.
TEST_P(SnpxMalformed, ShortPayloadIsMalformedResponse) {
    auto v = decode_reply(GetParam().reply, GetParam().decoder);
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.error().is<hmi_error::MalformedResponse>());
    EXPECT_EQ(v.error().to_string(), "Malformed Response");
}

INSTANTIATE_TEST_SUITE_P(SnpxPorts, SnpxMalformed, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The ERROR line goes through the process-wide console output, so it is checked in a child.
using corvane::testing::stdout_of_child;

// Two replies are decoded, one long enough and one a byte short. Together they show that only the
// failure is logged, and only once.
TEST(SnpxPorts, MalformedReplyLogsOneErrorLine) {
    // The lambda runs in the child process and its standard output comes back as text, so the log
    // level set inside does not reach the other tests.
    const std::string out = stdout_of_child([] {
        // _exit ends the child at once, without the exit handlers and stream flushing it shares
        // with the test process. The output would then lack the expected line and the checks below
        // would fail.
        if (!corvane::log::configure(corvane::log::Level::Error).ok()) _exit(2);
        (void)decode_reply(ext_reply({0xFF, 0xFF}), {ReplyShape::BitList, 5, 5});   // fine: no line
        (void)decode_reply(ext_reply({0xFF}), {ReplyShape::BitList, 5, 5});
    });
    // Counts line ends, so a second line from either call fails the test. The output is added to
    // each message because the child's text is otherwise not visible.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
    // Offset 5 plus 5 bits is 10 bits, which gives the 2 expected bytes against the 1 received.
    // The search ignores whatever surrounds the text in the line.
    EXPECT_NE(out.find("corvane::hmi::hmi_handle: Malformed response: expected at least 2 bytes, got 1 bytes"),
              std::string::npos)
        << out;
}

}  // namespace
