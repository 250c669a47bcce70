// Tests of the byte cursors and the SNPX message codec: golden bytes, code sets, short and garbled frames, framing, debug text.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/proto/framer.hpp"
#include "hmi/proto/wire.hpp"
#include "platform/bytes.hpp"
#include "test_support.hpp"

namespace {

using namespace corvane::hmi::proto;
using corvane::hmi::HmiError;
using corvane::platform::ByteReader;
using corvane::platform::ByteWriter;
using corvane::platform::DecodeError;
using corvane::platform::Endian;

using corvane::testing::hex;

// ---------------------------------------------------------------- byte cursors

struct WriteCase {
    // One layout case: `write` runs against an empty writer and the result must equal `bytes`,
    // given as hex text. Lambdas without captures convert to the plain function pointer, so a case
    // cannot carry state of its own.
    const char* name;
    void (*write)(ByteWriter&);
    const char* bytes;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter.
// Without it the report would show the raw bytes of the struct, which are mostly pointers.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// The values are chosen so that a swapped byte order or a wrong sign shows. For example -32768 is
// 0x8000 and comes out big-endian as 80 00; 1.0f is 0x3F800000 and comes out little-endian as 00
// 00 80 3F; -2.5f is 0xC0200000. The last case mixes calls on one writer to show that they append
// in call order.
const WriteCase kWriteCases[] = {
    {"u16_le", [](ByteWriter& w) { w.u16_le(0x1234); }, "34 12"},
    {"u16_be", [](ByteWriter& w) { w.u16_be(0x1234); }, "12 34"},
    {"u32_le", [](ByteWriter& w) { w.u32_le(0x01020304); }, "04 03 02 01"},
    {"u32_be", [](ByteWriter& w) { w.u32_be(0x01020304); }, "01 02 03 04"},
    {"i16_le", [](ByteWriter& w) { w.i16_le(-2); }, "FE FF"},
    {"i16_be", [](ByteWriter& w) { w.i16_be(-32768); }, "80 00"},
    {"f32_le", [](ByteWriter& w) { w.f32_le(1.0f); }, "00 00 80 3F"},
    {"f32_be", [](ByteWriter& w) { w.f32_be(-2.5f); }, "C0 20 00 00"},
    {"array_be", [](ByteWriter& w) { w.array(std::array<uint16_t, 2>{0x0102, 0x0304}, Endian::Big); }, "01 02 03 04"},
    {"zeros_bytes", [](ByteWriter& w) { w.zeros(2); w.u8(7); w.bytes(hex("AA BB")); }, "00 00 07 AA BB"},
};

class ByteWriterLayout : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ByteWriterLayout, WritesFieldsInOrder) {
    // Each case gets its own writer, so nothing written by one case can shift the bytes of
    // another.
    ByteWriter w;
    GetParam().write(w);
    EXPECT_EQ(w.take(), hex(GetParam().bytes));
}

// The case name becomes part of the test name, so it must be unique within the suite and hold only
// letters, digits and underscores. The same holds for the other suites that pass a naming lambda.
INSTANTIATE_TEST_SUITE_P(ByteCursor, ByteWriterLayout, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One reader walks through 18 bytes without seeking: three 16-bit values, two floats and an array
// of two 16-bit values use 6 + 8 + 4 bytes. The order of the reads must match the data, since a
// read of the wrong width would shift everything after it.
TEST(ByteCursor, ReaderReadsBothOrders) {
    const auto data = hex("34 12 12 34 FE FF 00 00 80 3F C0 20 00 00 01 02 03 04");
    ByteReader r(data);
    EXPECT_EQ(r.u16_le(), 0x1234);
    EXPECT_EQ(r.u16_be(), 0x1234);
    EXPECT_EQ(r.i16_le(), -2);
    EXPECT_EQ(r.f32_le(), 1.0f);
    EXPECT_EQ(r.f32_be(), -2.5f);
    const auto arr = r.array<uint16_t, 2>(Endian::Big);
    EXPECT_EQ(arr[0], 0x0102);
    EXPECT_EQ(arr[1], 0x0304);
    EXPECT_TRUE(r.ok());
    // Reading exactly to the end is no failure; the reader fails when a read asks for more than is
    // left.
    EXPECT_EQ(r.remaining(), 0u);
}

// One read that runs past the end. `available` is the length of the input, and `missing` is how
// many more bytes the failing field needed, not how many the whole call needed.
struct ShortReadCase {
    const char* name;
    std::size_t available;
    void (*read)(ByteReader&);
    std::size_t missing;
};
void PrintTo(const ShortReadCase& c, std::ostream* os) { *os << c.name; }

// The two array cases show how `missing` is counted per element. With 6 bytes, the first float
// takes 4 and the second finds 2 of its 4, so 2 are missing. `byte_array<3>` on 1 byte reads byte
// by byte and fails on the second, so it reports 1 rather than 2, while `bytes(5)` on 4 bytes is
// one block and is short by 1.
const ShortReadCase kShortReads[] = {
    {"u32_with_2", 2, [](ByteReader& r) { (void)r.u32_le(); }, 2},
    {"u16_with_0", 0, [](ByteReader& r) { (void)r.u16_be(); }, 2},
    {"f32_with_3", 3, [](ByteReader& r) { (void)r.f32_be(); }, 1},
    {"bytes_5_with_4", 4, [](ByteReader& r) { (void)r.bytes(5); }, 1},
    {"byte_array_3_with_1", 1, [](ByteReader& r) { (void)r.byte_array<3>(); }, 1},
    {"f32_array_second_short", 6, [](ByteReader& r) { (void)r.array<float, 2>(Endian::Big); }, 2},
};

class ByteReaderShort : public ::testing::TestWithParam<ShortReadCase> {};

TEST_P(ByteReaderShort, FailsWithMissingCountAndStaysFailed) {
    const ShortReadCase& c = GetParam();
    // The filler is not zero, so the zero expected from a read after the failure cannot have come
    // from the data.
    std::vector<uint8_t> data(c.available, 0xAB);
    ByteReader r(data);
    c.read(r);
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.error().kind, DecodeError::Kind::UnexpectedEnd);
    EXPECT_EQ(r.error().missing, c.missing);
    // The first failure wins and later reads yield zero without touching the bytes.
    EXPECT_EQ(r.u8(), 0);
    // The extra `u8` read would itself be 1 byte short, so in the cases that miss 2 bytes an
    // overwritten error would show here.
    EXPECT_EQ(r.error().missing, c.missing);
    // A failed reader reports nothing left even when bytes were never consumed: in `u32_with_2`
    // both input bytes are still unread, yet the count is 0.
    EXPECT_EQ(r.remaining(), 0u);
    // `finish` wraps a value in a result. On a failed reader it must give the error instead of the
    // value passed in, so a decoder can read all its fields first and check once at the end.
    EXPECT_FALSE(r.finish(1).ok());
}

INSTANTIATE_TEST_SUITE_P(ByteCursor, ByteReaderShort, ::testing::ValuesIn(kShortReads),
                         [](const auto& info) { return std::string(info.param.name); });

// These texts end up inside the longer messages checked further down, so a change of wording here
// breaks those too. A count of 1 takes the singular "byte", and codes are printed in decimal in
// the order in which they were listed.
TEST(ByteCursor, DecodeErrorTexts) {
    EXPECT_EQ(DecodeError::unexpected_end(1).to_string(), "unexpected end of input: 1 more byte needed");
    EXPECT_EQ(DecodeError::unexpected_end(3).to_string(), "unexpected end of input: 3 more bytes needed");
    EXPECT_EQ(DecodeError::unexpected_variant("Message", {192, 212}, 7).to_string(),
              "unexpected variant of Message: found 7, expected one of 192, 212");
}

// ---------------------------------------------------------------- fixed messages

const char* const kSetupHex =
    "08 00 01 00 00 00 00 00"
    "00 01 00 00 00 00 00 00"
    "00 01 00 00 00 00 00 00"
    "00 00 00 00 00 00 01 C0"
    "00 00 00 00 10 0E 00 00"
    "01 01 4F 01 00 00 00 00"
    "00 00 00 00 00 00 00 00";

// A default `Message` and the init message must encode alike: 42 header bytes and 14 body bytes,
// all zero.
TEST(SnpxWire, InitIsFiftySixZeroBytes) {
    EXPECT_EQ(encode(init_message()), std::vector<uint8_t>(56, 0));
    EXPECT_EQ(encode(Message{}), std::vector<uint8_t>(56, 0));
}

// In these bytes the packet type is 8, both sequence fields are 1, the message type at offset 31
// is C0 and the destination mailbox is 10 0E 00 00, which is 3600 read little-endian.
TEST(SnpxWire, SetupRequestBytes) {
    EXPECT_EQ(encode(setup_message()), hex(kSetupHex));
}

TEST(SnpxWire, SetupRequestDecodesBack) {
    auto m = decode(hex(kSetupHex));
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    EXPECT_EQ(m.value(), setup_message());
    // The wire value 8 decodes to `Unknown`, and `Unknown` is encoded as 8 again, which is why
    // this message survives the round trip unchanged.
    EXPECT_EQ(m->header.pkt_type, PacketType::Unknown);
}

TEST(SnpxWire, InitAckRecognised) {
    // InitRx, InitFinish, everything else zero; the body is not read.
    auto ack = hex("01 00 00 00 00 00 00 00 01 00 00 00");
    // `resize` fills the added bytes with zero. The message type at offset 31 is therefore 0,
    // which decodes as `Init`.
    ack.resize(56, 0);
    auto m = decode(ack);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(is_init_ack(m.value()));

    struct Spoil { std::size_t offset; uint8_t value; };
    // Each entry breaks one header field of a good acknowledgement: operation1 at 8, packet type
    // at 0, unk1 at 6, unk5 at 29, seq1 at 2 and mbox_dst at 36. Decoding must still succeed each
    // time, because the check for an acknowledgement is separate from the check for a well-formed
    // frame.
    for (const Spoil s : {Spoil{8, 0}, Spoil{0, 2}, Spoil{6, 1}, Spoil{29, 1}, Spoil{2, 1}, Spoil{36, 0x10}}) {
        auto bad = ack;
        bad[s.offset] = s.value;
        auto d = decode(bad);
        ASSERT_TRUE(d.ok());
        EXPECT_FALSE(is_init_ack(d.value())) << "offset " << s.offset;
    }
    // A Req body that is not all zero is no acknowledgement either.
    Message with_body = m.value();
    with_body.header.msg_type = MessageType::Req;
    EXPECT_FALSE(is_init_ack(with_body));
}

// ---------------------------------------------------------------- bodies, both directions

struct FrameCase {
    const char* name;
    const char* bytes;
    // A function rather than a stored message: each call builds a fresh one, so a test may change
    // its copy without affecting the others.
    Message (*expected)();
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// A short reply whose fields mostly hold distinct values, so that swapped fields or a wrong byte
// order change the bytes. The body starts at offset 42 with unk1 as 01 02, then six payload bytes,
// then the PLC status at offset 50.
Message resp_example() {
    Message m;
    m.header.pkt_type = PacketType::Receive;
    // The high byte is set on purpose: it shows that seq1 is a 16-bit field on the wire (07 01),
    // while seq2 is a single byte.
    m.header.seq1 = 0x0107;
    m.header.operation1 = Operation::Reading;
    m.header.operation2 = Operation::Reading;
    m.header.time = {1, 2, 3};
    m.header.seq2 = 7;
    m.header.msg_type = MessageType::Resp;
    m.header.mbox_src = 0x0E10;
    m.header.pkt_num = 1;
    m.header.total_pkt_num = 1;
    RespBody b;
    b.unk1 = 0x0201;
    b.payload = {0x04, 0xFF, 0, 0, 0, 0x80};
    b.plc_status = PlcStatus{3, 2, 0x1234, PlcStatusFlags{0x0500}};
    m.body = b;
    return m;
}

// An extended reply has a 56-byte fixed part followed by its payload, here 56 + 3 = 59 bytes in
// total.
Message ext_resp_example() {
    Message m;
    m.header.pkt_type = PacketType::Receive;
    m.header.seq1 = 0xFF;
    // Must equal the payload size set below, because the decoder takes the payload length from
    // this field.
    m.header.text_len = 3;
    m.header.unk2 = 0xDEADBEEF;
    m.header.operation1 = Operation::Reading;
    // `Invalid` is encoded as FF FF FF FF, so this example also covers an operation field that
    // holds no listed code.
    m.header.operation2 = Operation::Invalid;
    m.header.msg_type = MessageType::ExtResp;
    ExtRespBody b;
    b.unk = {1, 2, 3, 4, 5, 6};
    b.pkt_num = 1;
    b.total_pkt_num = 2;
    b.service_request = ServiceRequest::ReadSysMemory;
    b.segment = SegmentSelector::InputBit;
    b.unk2 = 0xBEEF;
    b.plc_flags = PlcStatusFlags{0x0100};
    b.payload = {0xA0, 0x02, 0x33};
    m.body = b;
    return m;
}

// An extended write request of 56 + 2 = 58 bytes. It shares the first part of its body with the
// extended reply up to the segment at offset 51, but then carries target_index and target_size
// where the reply has unk2 and the flags.
Message ext_req_example() {
    Message m;
    m.header.pkt_type = PacketType::Transmit;
    m.header.seq1 = 0x21;
    m.header.text_len = 2;
    m.header.operation1 = Operation::Writing;
    m.header.operation2 = Operation::Writing;
    m.header.seq2 = 0x21;
    m.header.msg_type = MessageType::ExtReq;
    m.header.mbox_dst = 0x0E10;
    m.header.pkt_num = 1;
    m.header.total_pkt_num = 1;
    ExtReqBody b;
    b.pkt_num = 1;
    b.total_pkt_num = 1;
    b.service_request = ServiceRequest::WriteSysMemory;
    b.segment = SegmentSelector::GlobalByte;
    b.target_index = 0x0102;
    b.target_size = 2;
    b.payload = {0x41, 0x42};
    m.body = b;
    return m;
}

// The order matters: other tests and constants refer to entry 0 as the plain reply and to entry 1
// as the extended one. Each string row is 8 bytes, so byte 31, the message type, is the last one
// of the fourth row.
const FrameCase kFrames[] = {
    {"Resp",
     "03 00 07 01 00 00 00 00"
     "00 02 00 00 00 00 00 00"
     "00 02 00 00 00 00 00 00"
     "00 00 01 02 03 00 07 D4"
     "10 0E 00 00 00 00 00 00"
     "01 01 01 02 04 FF 00 00"
     "00 80 03 02 34 12 00 05",
     resp_example},
    {"ExtResp",
     "03 00 FF 00 03 00 00 00"
     "00 02 00 00 EF BE AD DE"
     "FF FF FF FF 00 00 00 00"
     "00 00 00 00 00 00 00 94"
     "00 00 00 00 00 00 00 00"
     "00 00 01 02 03 04 05 06"
     "01 02 04 46 EF BE 00 01"
     "A0 02 33",
     ext_resp_example},
    {"ExtReq",
     "02 00 21 00 02 00 00 00"
     "00 01 00 00 00 00 00 00"
     "00 01 00 00 00 00 00 00"
     "00 00 00 00 00 00 21 80"
     "00 00 00 00 10 0E 00 00"
     "01 01 00 00 00 00 00 00"
     "01 01 07 38 02 01 02 00"
     "41 42",
     ext_req_example},
};

class SnpxFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SnpxFrames, EncodesToGoldenBytes) {
    EXPECT_EQ(encode(GetParam().expected()), hex(GetParam().bytes));
    // `encoded_size` must agree with what `encode` really produces, including the payload of the
    // extended types: 56, 59 and 58 bytes for the three cases.
    EXPECT_EQ(encoded_size(GetParam().expected()), hex(GetParam().bytes).size());
}

TEST_P(SnpxFrames, DecodesFromGoldenBytes) {
    auto m = decode(hex(GetParam().bytes));
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    EXPECT_EQ(m.value(), GetParam().expected());
}

// Cuts the frame at each length from 0 up to one byte short of full. Since the cut can fall in the
// header, the fixed body or the payload, this shows that none of these parts is accepted when
// incomplete.
TEST_P(SnpxFrames, EveryTruncationIsADecodingError) {
    const auto full = hex(GetParam().bytes);
    for (std::size_t n = 0; n < full.size(); ++n) {
        const std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        auto m = decode(part);
        ASSERT_FALSE(m.ok()) << "length " << n;
        // `decode` turns the low-level error into an `HmiError` of the decoding kind and puts
        // "Decoding Error: " before its text, whereas `decode_message` returns the `DecodeError`
        // itself.
        EXPECT_TRUE(m.error().is<corvane::hmi::hmi_error::Decoding>());
        EXPECT_NE(m.error().to_string().find("Decoding Error: unexpected end of input"), std::string::npos)
            << m.error().to_string();
    }
}

// The line numbers a request in its encoded bytes: the same bytes as numbering it before encoding,
// and the message type where the line looks for it.
TEST_P(SnpxFrames, NumberingTheBytesMatchesNumberingTheMessage) {
    // The two ends of the byte range and values between them. The plain reply starts with seq1 =
    // 0x0107, so the two overloads must also agree on what happens to the high byte of that field.
    for (const uint8_t seq : {uint8_t{0}, uint8_t{1}, uint8_t{0x7F}, uint8_t{0xFF}}) {
        Message numbered = GetParam().expected();
        set_sequence(numbered, seq);
        std::vector<uint8_t> bytes = encode(GetParam().expected());
        // This overload changes the encoded bytes in place; its result must equal numbering a
        // message first and encoding it afterwards.
        set_sequence(std::span<uint8_t>(bytes), seq);
        EXPECT_EQ(bytes, encode(numbered)) << "seq " << int(seq);
        EXPECT_EQ(bytes[kMsgTypeOffset], static_cast<uint8_t>(numbered.header.msg_type));
    }
}

INSTANTIATE_TEST_SUITE_P(SnpxWire, SnpxFrames, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// The header announces 3 payload bytes and 2 arrive. The error counts what the payload lacks, so a
// caller learns the exact shortfall.
TEST(SnpxWire, ExtendedPayloadShortOfTextLenReportsOneByte) {
    auto frame = hex(kFrames[1].bytes);
    frame.pop_back();   // text_len says 3, only 2 payload bytes remain
    ByteReader r(frame);
    auto m = decode_message(r);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().kind, DecodeError::Kind::UnexpectedEnd);
    EXPECT_EQ(m.error().missing, 1u);
}

TEST(SnpxWire, ExtReqWithEmptyPayload) {
    Message m = ext_req_example();
    // text_len and the payload have to be changed together, or the encoded header would announce
    // bytes that do not follow.
    m.header.text_len = 0;
    std::get<ExtReqBody>(m.body).payload.clear();
    const auto bytes = encode(m);
    // With no payload, an extended request shrinks to its fixed part: 42 header bytes plus 14 body
    // bytes.
    EXPECT_EQ(bytes.size(), 56u);
    auto back = decode(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(std::get<ExtReqBody>(back->body).payload.empty());
    EXPECT_EQ(back.value(), m);
}

TEST(SnpxWire, InitTypeIgnoresBodyBytes) {
    std::vector<uint8_t> frame(56, 0);
    // Fills the body area with CA to D7, so that any body byte that was read would show up as a
    // non-zero field.
    for (std::size_t i = 42; i < 56; ++i) frame[i] = static_cast<uint8_t>(0xA0 + i);
    auto m = decode(frame);
    ASSERT_TRUE(m.ok());
    // An `Init` message always gets a default `ReqBody`, whatever bytes stand in the body area.
    EXPECT_EQ(m->body, MessageBody{ReqBody{}});
    // The header alone suffices for an Init message.
    frame.resize(42);
    EXPECT_TRUE(decode(frame).ok());
}

// `decode` handles one message from the start of the buffer and does not insist on using it up.
// Finding where a frame ends is the framer's job.
TEST(SnpxWire, BytesAfterTheBodyAreIgnored) {
    auto frame = hex(kFrames[0].bytes);
    frame.push_back(0xEE);
    auto m = decode(frame);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value(), resp_example());
}

struct BadTypeCase {
    uint8_t msg_type;
    const char* text;
};

// This suite passes no naming function, so its cases carry index numbers instead of names.
class SnpxBadMessageType : public ::testing::TestWithParam<BadTypeCase> {};

TEST_P(SnpxBadMessageType, FailsWithUnexpectedVariant) {
    std::vector<uint8_t> frame(56, 0);
    // Offset 31 is the message type; everything else is zero, so that field alone causes the
    // failure.
    frame[31] = GetParam().msg_type;
    ByteReader r(frame);
    auto raw = decode_message(r);
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error().kind, DecodeError::Kind::UnexpectedVariant);
    EXPECT_EQ(raw.error().found, GetParam().msg_type);
    // The order is part of the contract, since the error text prints the codes in this sequence.
    // They are the codes of `Req`, `Resp`, `Error`, `ExtReq` and `ExtResp`; the zero of `Init` is
    // accepted by the decoder but is not named here.
    EXPECT_EQ(raw.error().allowed, (std::vector<uint64_t>{192, 212, 209, 128, 148}));
    // The whole header is read before the type is judged, so the reader stands at offset 42.
    EXPECT_EQ(r.position(), 42u);   // no body byte read

    auto m = decode(frame);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().to_string(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    SnpxWire, SnpxBadMessageType,
    ::testing::Values(
        BadTypeCase{0x42,
                    "Decoding Error: unexpected variant of Message: found 66, expected one of 192, 212, 209, 128, 148"},
        BadTypeCase{0xFF,
                    "Decoding Error: unexpected variant of Message: found 255, expected one of 192, 212, 209, 128, 148"}));

// ---------------------------------------------------------------- refusals

TEST(SnpxWire, ErrorMessageDecodesWithTheRespLayout) {
    std::vector<uint8_t> frame(56, 0);
    frame[0] = 3;        // Receive
    frame[2] = 7;        // seq1
    frame[31] = 0xD1;
    frame[42] = 0x05;    // the two status bytes
    frame[43] = 0xF4;
    frame[44] = 0x11;    // inline payload byte 0
    frame[55] = 0x80;    // high byte of the PLC status flags
    auto m = decode(frame);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    EXPECT_EQ(m->header.msg_type, MessageType::Error);
    EXPECT_EQ(m->header.seq1, 7);
    const auto* body = std::get_if<RespBody>(&m->body);
    ASSERT_NE(body, nullptr);
    // The two status bytes are read as one little-endian value, so 05 F4 on the wire becomes
    // 0xF405. The refusal text prints them in wire order instead.
    EXPECT_EQ(body->unk1, 0xF405);
    EXPECT_EQ(body->payload[0], 0x11);
    EXPECT_EQ(body->plc_status.status_flags.bits, 0x8000);
    EXPECT_EQ(encode(m.value()), frame);   // and back, byte for byte
}

struct ReplyRefusalCase {
    const char* name;
    uint8_t msg_type;
    std::size_t text_len;   // payload bytes of an extended body
    uint8_t status1, status2;
    const char* text;       // "" when the reply refuses nothing
};
void PrintTo(const ReplyRefusalCase& c, std::ostream* os) { *os << c.name; }

// A refusal is a reply that decodes well but says no, so `refusal_of` works on a decoded message
// and returns an empty optional when there is nothing to report. An `Error` message is a refusal
// even with status 00 00, while for `Resp` and `ExtResp` it takes at least one non-zero status
// byte.
class SnpxReplyRefusal : public ::testing::TestWithParam<ReplyRefusalCase> {};

TEST_P(SnpxReplyRefusal, StatusBytesAtOffsets42And43) {
    const ReplyRefusalCase& c = GetParam();
    std::vector<uint8_t> frame(56 + c.text_len, 0);
    frame[0] = 3;
    // Writes the low byte of text_len only, so a case must stay below 256 payload bytes; the high
    // byte at offset 5 stays zero.
    frame[4] = static_cast<uint8_t>(c.text_len);
    frame[31] = c.msg_type;
    frame[42] = c.status1;
    frame[43] = c.status2;
    // Offsets 48 and 49 are the packet number and the packet count within an extended reply body,
    // here packet 1 of 1.
    if (c.msg_type == 0x94) frame[48] = frame[49] = 1;
    auto m = decode(frame);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    auto refused = refusal_of(m.value());
    if (*c.text == '\0') {
        // The streamed text is evaluated only when the check fails, which is exactly when the
        // optional holds a value, so the dereference is valid.
        EXPECT_FALSE(refused.has_value()) << refused->to_string();
        return;
    }
    ASSERT_TRUE(refused.has_value());
    ASSERT_TRUE(refused->is<corvane::hmi::hmi_error::Refused>());
    EXPECT_EQ(refused->to_string(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    SnpxWire, SnpxReplyRefusal,
    ::testing::Values(
        ReplyRefusalCase{"error_05F4", 0xD1, 0, 0x05, 0xF4, "Request refused by the controller (status 05 F4)"},
        ReplyRefusalCase{"error_0000", 0xD1, 0, 0x00, 0x00, "Request refused by the controller (status 00 00)"},
        ReplyRefusalCase{"resp_0000", 0xD4, 0, 0x00, 0x00, ""},
        ReplyRefusalCase{"resp_0100", 0xD4, 0, 0x01, 0x00, "Request refused by the controller (status 01 00)"},
        ReplyRefusalCase{"resp_00AB", 0xD4, 0, 0x00, 0xAB, "Request refused by the controller (status 00 AB)"},
        ReplyRefusalCase{"extresp_0000", 0x94, 4, 0x00, 0x00, ""},
        ReplyRefusalCase{"extresp_2A01", 0x94, 4, 0x2A, 0x01, "Request refused by the controller (status 2A 01)"},
        // Offsets 42 and 43 of a Req are its service and segment, of an Init nothing: no refusal.
        ReplyRefusalCase{"req", 0xC0, 0, 0x04, 0x08, ""},
        ReplyRefusalCase{"init", 0x00, 0, 0x05, 0xF4, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderShortCase {
    std::size_t available;
    std::size_t missing;
};

// Fields are read in header order, so the shortfall depends on the field in which the data ends.
// With 10 bytes, for example, operation1 starts at offset 8, finds 2 of its 4 bytes and lacks 2.
class SnpxHeaderShort : public ::testing::TestWithParam<HeaderShortCase> {};

TEST_P(SnpxHeaderShort, ReportsMissingBytesOfTheField) {
    std::vector<uint8_t> data(GetParam().available, 0);
    ByteReader r(data);
    auto h = decode_header(r);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().kind, DecodeError::Kind::UnexpectedEnd);
    EXPECT_EQ(h.error().missing, GetParam().missing);
}

// 41: total_pkt_num (u8); 27: inside time (read byte by byte); 10: inside operation1 (u32);
// 33: inside mbox_src (u32); 0: pkt_type (u16).
INSTANTIATE_TEST_SUITE_P(SnpxWire, SnpxHeaderShort,
                         ::testing::Values(HeaderShortCase{41, 1}, HeaderShortCase{27, 1},
                                           HeaderShortCase{10, 2}, HeaderShortCase{33, 3},
                                           HeaderShortCase{0, 2}));

// ---------------------------------------------------------------- code sets

TEST(SnpxWire, UnlistedCodesDecodeAsCatchAll) {
    auto frame = hex(kSetupHex);
    frame[0] = 5;      // pkt_type
    // Byte 9 is already 01 in the setup message, so changing the low byte gives 0x107 when read
    // little-endian.
    frame[8] = 7;      // operation1 = 0x107
    frame[42] = 0x01;  // service request
    frame[43] = 2;     // segment
    auto m = decode(frame);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->header.pkt_type, PacketType::Unknown);
    EXPECT_EQ(m->header.operation1, Operation::Invalid);
    const auto& body = std::get<ReqBody>(m->body);
    EXPECT_EQ(body.service_request, ServiceRequest::Unknown);
    EXPECT_EQ(body.segment, SegmentSelector::Unknown);

    // Encoding writes the code of the catch-all value, not the byte that was received: packet type
    // 5 comes back as 8 and segment 2 as 255. A message with unlisted codes therefore does not
    // survive decoding and encoding byte for byte.
    const auto again = encode(m.value());
    EXPECT_EQ(again[0], 8);
    EXPECT_EQ(std::vector<uint8_t>(again.begin() + 8, again.begin() + 12), hex("FF FF FF FF"));
    EXPECT_EQ(again[42], 0xFF);
    EXPECT_EQ(again[43], 255);
}

TEST(SnpxWire, ListedCodesRoundTrip) {
    int services = 0, segments = 0;
    // Tries each possible byte, so a code that is mapped to the wrong enumerator is caught by the
    // comparison, and one that is added or dropped is caught by the totals below.
    for (int v = 0; v < 256; ++v) {
        const auto b = static_cast<uint8_t>(v);
        const ServiceRequest s = service_request_from_wire(b);
        if (s != ServiceRequest::Unknown) {
            EXPECT_EQ(static_cast<uint8_t>(s), b);
            ++services;
        }
        const SegmentSelector g = segment_selector_from_wire(b);
        if (g != SegmentSelector::Unknown) {
            EXPECT_EQ(static_cast<uint8_t>(g), b);
            ++segments;
        }
    }
    // Adding a code to either set means updating its total here.
    EXPECT_EQ(services, 18);   // the listed codes, Unknown (0xFF) aside
    EXPECT_EQ(segments, 24);
    EXPECT_EQ(service_request_from_wire(0x4F), ServiceRequest::Magic);
    EXPECT_EQ(segment_selector_from_wire(86), SegmentSelector::GlobalBit);
    EXPECT_EQ(segment_selector_from_wire(3), SegmentSelector::Unknown);
    EXPECT_EQ(operation_from_wire(0x200), Operation::Reading);
    EXPECT_EQ(operation_from_wire(0x300), Operation::Invalid);
    EXPECT_EQ(message_type_from_wire(0x94), MessageType::ExtResp);
    EXPECT_EQ(message_type_from_wire(0x95), MessageType::Invalid);
    EXPECT_EQ(packet_type_from_wire(3), PacketType::Receive);
    // The packet type is judged as a full 16-bit value: 0x0100 has a zero low byte, yet it must
    // not be taken for packet type 0.
    EXPECT_EQ(packet_type_from_wire(0x0100), PacketType::Unknown);
}

// ---------------------------------------------------------------- framing

struct FrameNeedCase {
    const char* name;
    std::vector<uint8_t> buffered;
    std::size_t needed;
};
void PrintTo(const FrameNeedCase& c, std::ostream* os) { *os << c.name; }

// Builds a zeroed buffer with text_len stored little-endian at offsets 4 and 5. `total` must be at
// least 6 for these writes to stay inside it, and it need not match the announced length.
std::vector<uint8_t> header_with_text_len(uint16_t text_len, std::size_t total) {
    std::vector<uint8_t> b(total, 0);
    b[4] = static_cast<uint8_t>(text_len);
    b[5] = static_cast<uint8_t>(text_len >> 8);
    return b;
}

// Until 42 bytes are there the answer is 42; after that it is 56 + text_len. The partial header is
// filled with FF, so it already has a text_len of 65535 in place, but that is not used before the
// header is complete. The largest frame is 56 + 65535 = 65591 bytes, which does not fit in 16
// bits.
class SnpxFraming : public ::testing::TestWithParam<FrameNeedCase> {};

TEST_P(SnpxFraming, SaysHowManyBytesTheFrameNeeds) {
    EXPECT_EQ(frame_bytes_needed(GetParam().buffered), GetParam().needed);
}

INSTANTIATE_TEST_SUITE_P(
    SnpxWire, SnpxFraming,
    ::testing::Values(FrameNeedCase{"empty", {}, 42}, FrameNeedCase{"partial_header", std::vector<uint8_t>(20, 0xFF), 42},
                      FrameNeedCase{"header_only", header_with_text_len(0, 42), 56},
                      FrameNeedCase{"text_len_100_partial", header_with_text_len(100, 60), 156},
                      FrameNeedCase{"text_len_max", header_with_text_len(0xFFFF, 42), 65591},
                      FrameNeedCase{"two_frames", header_with_text_len(0, 112), 56}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SnpxWire, StreamOfFramesSplitsAndDecodes) {
    std::vector<uint8_t> stream = hex(kFrames[0].bytes);
    const auto second = hex(kFrames[1].bytes);
    stream.insert(stream.end(), second.begin(), second.end());

    // Feed it in 20-byte pieces, as a TCP stream might deliver it.
    std::vector<uint8_t> acc;
    std::vector<Message> got;
    // The stream is 56 + 59 = 115 bytes and arrives in six pieces. After the third piece 60 bytes
    // are buffered, so the first frame comes out and 4 bytes stay behind; the second is complete
    // with the last piece of 15 bytes.
    for (std::size_t off = 0; off < stream.size(); off += 20) {
        acc.insert(acc.end(), stream.begin() + static_cast<std::ptrdiff_t>(off),
                   stream.begin() + static_cast<std::ptrdiff_t>(std::min(off + 20, stream.size())));
        // One piece can complete more than one frame, so the inner loop runs until the framer
        // gives no frame. It would also stop on an error, which the frame count checked at the end
        // would reveal.
        for (auto f = next_frame(acc, false); f.ok() && f->has_value(); f = next_frame(acc, false)) {
            got.push_back(std::move((*f)->message));
            // Exactly the reported size is removed, so the next call starts on a frame boundary.
            // The message has been moved out by then, but its size is a separate member and still
            // valid.
            acc.erase(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>((*f)->size));
        }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], resp_example());
    EXPECT_EQ(got[1], ext_resp_example());
    EXPECT_TRUE(acc.empty());
}

// What the line's framer makes of a buffer, frame after frame as the line takes them: the sizes of
// the frames it gives, then whether it wants more bytes or what error ends the line. `opening`: the
// first frame answers the opening request.
struct FramerCase {
    const char* name;
    std::vector<uint8_t> buffered;
    bool opening;
    // Sizes of the frames taken before the end, in order; frames that came before an error still
    // count.
    std::vector<std::size_t> frames;
    const char* error;   // nullptr: more bytes wanted
};
void PrintTo(const FramerCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// The first n bytes of a frame, for a frame that has not fully arrived. n should not exceed the
// frame's length, since `resize` would then pad with zeros.
std::vector<uint8_t> head_of(const char* frame, std::size_t n) {
    auto b = hex(frame);
    b.resize(n);
    return b;
}

// These constants are initialised at run time from `kFrames`, so they must stay below it in this
// file.
const std::vector<uint8_t> kResp = hex(kFrames[0].bytes);
const std::vector<uint8_t> kExtResp = hex(kFrames[1].bytes);
// A Resp whose packet type is Transmit: no reply has that header.
const std::vector<uint8_t> kRespAsTransmit = [] {
    auto b = hex(kFrames[0].bytes);
    b[0] = 2;
    return b;
}();
// A header alone whose message type no frame has, announcing 65535 bytes that never come.
const std::vector<uint8_t> kBadTypeHeader = [] {
    auto b = header_with_text_len(0xFFFF, kHeaderSize);
    b[kMsgTypeOffset] = 0x42;
    return b;
}();
constexpr const char* kBadTypeText =
    "Decoding Error: unexpected variant of Message: found 66, expected one of 192, 212, 209, 128, 148";
constexpr const char* kOutOfStepText =
    "Decoding Error: stream out of step: a Resp message with packet type Transmit instead of Receive";

class SnpxFramer : public ::testing::TestWithParam<FramerCase> {};

TEST_P(SnpxFramer, TakesFramesAsTheLineDoes) {
    const FramerCase& c = GetParam();
    std::span<const uint8_t> rest(c.buffered);
    std::vector<std::size_t> taken;
    std::string ended = "bound reached";
    // `opening` holds for the first frame alone. The limit of 8 frames keeps the loop finite even
    // if the framer reported a frame of size 0; the text "bound reached" matches no expected
    // outcome, so such a case fails.
    for (bool opening = c.opening; taken.size() < 8; opening = false) {
        auto f = next_frame(rest, opening);
        // Three outcomes have to be told apart: an error, a success without a frame, which means
        // more bytes are wanted, and a success with a frame. The error has to be tested first,
        // because the optional exists only on success.
        if (!f) {
            ended = f.error().to_string();
            break;
        }
        if (!*f) {
            ended = "more bytes wanted";
            break;
        }
        taken.push_back((*f)->size);
        // Moves the view forward without copying, so the next call sees the buffer as if the taken
        // frame had been removed.
        rest = rest.subspan((*f)->size);
    }
    EXPECT_EQ(taken, c.frames);
    EXPECT_EQ(ended, c.error ? c.error : "more bytes wanted");
}

// The cases with `opening` set show what that flag relaxes: a reply with the wrong packet type is
// let through once, but an unknown message type is refused even then. With the odd reply sent
// twice, the first is taken and the second ends the line.
INSTANTIATE_TEST_SUITE_P(
    SnpxWire, SnpxFramer,
    ::testing::Values(
        FramerCase{"good_reply", kResp, false, {56}, nullptr},
        FramerCase{"split_header", head_of(kFrames[0].bytes, 30), false, {}, nullptr},
        FramerCase{"split_frame", head_of(kFrames[1].bytes, 57), false, {}, nullptr},
        FramerCase{"two_frames_and_a_piece", joined({kResp, kExtResp, head_of(kFrames[0].bytes, 10)}), false, {56, 59},
                   nullptr},
        FramerCase{"bad_message_type_at_once", kBadTypeHeader, false, {}, kBadTypeText},
        FramerCase{"bad_message_type_after_a_reply", joined({kResp, kBadTypeHeader}), false, {56}, kBadTypeText},
        FramerCase{"bad_message_type_opening", kBadTypeHeader, true, {}, kBadTypeText},
        FramerCase{"bad_reply_header", kRespAsTransmit, false, {}, kOutOfStepText},
        FramerCase{"opening_frame_taken_as_it_is", kRespAsTransmit, true, {56}, nullptr},
        FramerCase{"only_the_opening_frame_as_it_is", joined({kRespAsTransmit, kRespAsTransmit}), true, {56},
                   kOutOfStepText}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- debug form

TEST(SnpxWire, PlcStatusFlagsDebugForm) {
    struct Case { uint16_t bits; const char* text; };
    for (const Case c : {Case{0x0000, "PlcStatusFlags(0x0)"},
                         Case{0x0500, "PlcStatusFlags(RUN_MODE | 0x400)"},
                         Case{0x0101, "PlcStatusFlags(OVERSWEEP | RUN_MODE)"},
                         Case{0xF002, "PlcStatusFlags(CONSTANT_SWEEP_MODE | PLC_STATE_MASK)"},
                         Case{0x1000, "PlcStatusFlags(0x1000)"},
                         Case{0x3400, "PlcStatusFlags(0x3400)"},
                         Case{0x0280, "PlcStatusFlags(OUTPUTS_DISABLED | OEM_PROTECTION_IN_EFFECT)"}}) {
        EXPECT_EQ(debug_string(PlcStatusFlags{c.bits}), c.text) << c.bits;
    }
}

// Numbers are printed in decimal, so the destination mailbox 0x0E10 reads 3600, and codes by name.
// The packet type shows as `Unknown`, although the wire carries 8 for it.
TEST(SnpxWire, SetupMessageDebugForm) {
    EXPECT_EQ(debug_string(setup_message()),
              "Message { header: Header { pkt_type: Unknown, seq1: 1, text_len: 0, unk1: 0, "
              "operation1: Writing, unk2: 0, operation2: Writing, unk3: 0, unk4: 0, time: [0, 0, 0], "
              "unk5: 0, seq2: 1, msg_type: Req, mbox_src: 0, mbox_dst: 3600, pkt_num: 1, "
              "total_pkt_num: 1 }, body: Req { service_request: Magic, segment: Magic, target_index: 0, "
              "target_size: 0, payload: [0, 0, 0, 0, 0, 0], unk: 0 } }");
}

TEST(SnpxWire, ReplyBodiesDebugForm) {
    // The plain reply prints unk1 0x0201 as 513 and last_sweep 0x1234 as 4660; the flags keep
    // their own form inside the status.
    EXPECT_EQ(debug_string(resp_example().body),
              "Resp { unk1: 513, payload: [4, 255, 0, 0, 0, 128], plc_status: PlcStatus { ctrl_prog_num: 3, "
              "priv_lvl: 2, last_sweep: 4660, status_flags: PlcStatusFlags(RUN_MODE | 0x400) } }");
    EXPECT_EQ(debug_string(ext_resp_example().body),
              "ExtResp { unk: [1, 2, 3, 4, 5, 6], pkt_num: 1, total_pkt_num: 2, service_request: ReadSysMemory, "
              "segment: InputBit, unk2: 48879, plc_flags: PlcStatusFlags(RUN_MODE), payload: [160, 2, 51] }");
    EXPECT_EQ(debug_string(ext_req_example().body),
              "ExtReq { unk: [0, 0, 0, 0, 0, 0], pkt_num: 1, total_pkt_num: 1, service_request: WriteSysMemory, "
              "segment: GlobalByte, target_index: 258, target_size: 2, payload: [65, 66] }");
    const std::string header = debug_string(ext_resp_example().header);
    EXPECT_NE(header.find("operation2: Invalid"), std::string::npos) << header;
    EXPECT_NE(header.find("msg_type: ExtResp"), std::string::npos) << header;
}

}  // namespace

// This part stands outside the unnamed namespace, so the names have external linkage and must not
// clash with different definitions elsewhere in the test program. The using-directives above still
// apply, since the members of an unnamed namespace are visible in the scope around it.
struct ReplyHeaderCase {
    const char* name;
    MessageType msg_type;
    PacketType pkt_type;
    const char* fault;   // nullptr: taken as a reply
};
void PrintTo(const ReplyHeaderCase& c, std::ostream* os) { *os << c.name; }

// `Resp` and `ExtResp` must come with `Receive`, and `Init` with `InitRx`. A `Req` gives no fault
// here, so this check does not by itself prove that a message is a reply.
constexpr ReplyHeaderCase kReplyHeaders[] = {
    {"Resp", MessageType::Resp, PacketType::Receive, nullptr},
    {"ExtResp", MessageType::ExtResp, PacketType::Receive, nullptr},
    {"InitAck", MessageType::Init, PacketType::InitRx, nullptr},
    {"ReqIsNoReply", MessageType::Req, PacketType::Transmit, nullptr},
    {"RespAsTransmit", MessageType::Resp, PacketType::Transmit,
     "stream out of step: a Resp message with packet type Transmit instead of Receive"},
    {"ExtRespAsUnknown", MessageType::ExtResp, PacketType::Unknown,
     "stream out of step: a ExtResp message with packet type Unknown instead of Receive"},
    {"RespAsInitRx", MessageType::Resp, PacketType::InitRx,
     "stream out of step: a Resp message with packet type InitRx instead of Receive"},
    {"InitAsReceive", MessageType::Init, PacketType::Receive,
     "stream out of step: a Init message with packet type Receive instead of InitRx"},
};

class SnpxReplyHeader : public ::testing::TestWithParam<ReplyHeaderCase> {};

TEST_P(SnpxReplyHeader, FixedFieldsDecideWhetherItIsAReply) {
    const ReplyHeaderCase& c = GetParam();
    Header h;
    h.msg_type = c.msg_type;
    h.pkt_type = c.pkt_type;
    // A non-zero sequence number shows that it plays no part in the decision. The `InitAck` case
    // passes with it, whereas `is_init_ack` demands a zero there.
    h.seq1 = 7;
    const auto fault = reply_header_fault(h);
    if (c.fault == nullptr) {
        // `*fault` is read only if the check fails, and then the optional holds a text.
        EXPECT_FALSE(fault.has_value()) << *fault;
    } else {
        // The assertion has to stop the test here, because the next line dereferences the
        // optional.
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(*fault, c.fault);
    }
}

INSTANTIATE_TEST_SUITE_P(SnpxWire, SnpxReplyHeader, ::testing::ValuesIn(kReplyHeaders),
                         [](const auto& info) { return std::string(info.param.name); });
