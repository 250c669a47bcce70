// Tests of the Stream Motion wire format: golden bytes of every outgoing packet, decoder length rules and warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/log.hpp"
#include "stmo/proto/wire.hpp"
#include "test_support.hpp"

namespace {

using namespace corvane;
using namespace corvane::stmo;
using namespace corvane::stmo::proto;
using corvane::testing::hex;
using corvane::testing::stdout_of_child;

std::vector<uint8_t> encode(const OutgoingPacket& p, uint32_t version) {
    std::array<uint8_t, kSendBufferSize> buf{};
    buf.fill(0xEE);   // bytes past the packet must stay untouched
    const std::size_t n = encode_stream_motion_packet(p, version, buf);
    for (std::size_t i = n; i < buf.size(); ++i)
        if (buf[i] != 0xEE) ADD_FAILURE() << "byte " << i << " written past the packet";
    return std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
}

// A joint command with every field distinct: 0.1 (single 3DCCCCCD, double 3FB999999999999A),
// -90 and 1.5 among zeros.
MotionCommandPacketDouble sample_command() {
    MotionCommandPacketDouble c;
    c.seq = 0x0A0B0C0D;
    c.last_command = true;
    c.read_io_type = IoType::DO;
    c.read_io_index = 5;
    c.read_io_mask = 0x00FF;
    c.joint_format = true;
    c.write_io_type = IoType::F;
    c.write_io_index = 0x1234;
    c.write_io_mask = 0x0F0F;
    c.write_io_value = 0xABCD;
    c.joints = {0.1, -90.0, 0, 0, 0, 0, 0, 0, 1.5};
    return c;
}

MotionCommandPacketDouble pose_command() {
    MotionCommandPacketDouble c = sample_command();
    c.joint_format = false;
    c.last_command = false;
    return c;
}

// Reserved words that no constructor makes: the single-precision form must not send them.
MotionCommandPacketDouble odd_reserved_command() {
    MotionCommandPacketDouble c = sample_command();
    c.reserved = {1, 2, 3};
    return c;
}

const char* const kSingleBody =
    "0A0B0C0D 01 02 0005 00FF 01 23 1234 0F0F ABCD FFFF"
    " 3DCCCCCD C2B40000 00000000 00000000 00000000 00000000 00000000 00000000 3FC00000";
const char* const kDoubleBody =
    "0A0B0C0D 01 02 0005 00FF 01 23 1234 0F0F ABCD FFFF 3333 3333"
    " 3FB999999999999A C056800000000000 0000000000000000 0000000000000000 0000000000000000"
    " 0000000000000000 0000000000000000 0000000000000000 3FF8000000000000";
const char* const kPoseBody =
    "0A0B0C0D 00 02 0005 00FF 00 23 1234 0F0F ABCD FFFF"
    " 3DCCCCCD C2B40000 00000000 00000000 00000000 00000000 00000000 00000000 3FC00000";

struct GoldenCase {
    const char* name;
    OutgoingPacket packet;
    uint32_t version;
    std::string bytes;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name << " v" << c.version; }

std::vector<GoldenCase> golden_cases() {
    std::vector<GoldenCase> out;
    for (uint32_t v = 0; v <= 3; ++v) {
        const std::string ver = "0000000" + std::to_string(v);
        out.push_back({"start", StartPacket{}, v, "00000000" + ver});
        out.push_back({"stop", StopPacket{}, v, "00000002" + ver});
        out.push_back({"command position", CommandPositionRequest{}, v, "00000004" + ver});
        out.push_back({"version", VersionRequest{}, v, "00000006" + ver});
        out.push_back({"threshold", ThresholdTableRequest{7, 2}, v, "00000003" + ver + "00000007 00000002"});
        // joints: single precision before version 2, double precision from it on
        out.push_back({"joint command", sample_command(), v,
                       (v < 2 ? "00000001" + ver + kSingleBody : "00000005" + ver + kDoubleBody)});
        // a pose is single precision at every version, with 0 at offset 18
        out.push_back({"pose command", pose_command(), v, "00000001" + ver + kPoseBody});
        out.push_back({"odd reserved", odd_reserved_command(), v,
                       (v < 2 ? "00000001" + ver + kSingleBody
                              : "00000005" + ver +
                                    std::string(kDoubleBody).replace(std::string(kDoubleBody).find("FFFF 3333 3333"),
                                                                     14, "0001 0002 0003"))});
    }
    return out;
}

class StmoGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(StmoGolden, Bytes) {
    const GoldenCase& c = GetParam();
    EXPECT_EQ(encode(c.packet, c.version), hex(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(EveryPacketAndVersion, StmoGolden, ::testing::ValuesIn(golden_cases()));

TEST(StmoEncode, SizesAndFixedOffsets) {
    const std::vector<uint8_t> single = encode(sample_command(), 1);
    ASSERT_EQ(single.size(), 64u);
    EXPECT_EQ(single[12], 0x01);                     // last_command
    EXPECT_EQ(single[18], 0x01);                     // joint data
    EXPECT_EQ(single[26], 0xFF);
    EXPECT_EQ(single[27], 0xFF);
    const std::vector<uint8_t> dbl = encode(sample_command(), 2);
    ASSERT_EQ(dbl.size(), 104u);
    EXPECT_EQ(std::vector<uint8_t>(dbl.begin() + 32, dbl.begin() + 40), hex("3F B9 99 99 99 99 99 9A"));
    EXPECT_EQ(std::vector<uint8_t>(single.begin() + 28, single.begin() + 32), hex("3D CC CC CD"));
    // a very large version number still picks the double form and is written as given
    EXPECT_EQ(encode(sample_command(), 0xFFFFFFFFu).size(), 104u);
    EXPECT_EQ(encode(ThresholdTableRequest{}, 0).size(), 16u);
}

TEST(StmoEncode, SingleFormRoundsToNearestAndSaturatesToInfinity) {
    MotionCommandPacketDouble c = sample_command();
    c.joints = {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> b = encode(c, 0);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 28, b.begin() + 36), hex("7F800000 FF800000"));
    EXPECT_EQ(b[36] & 0x7F, 0x7F);   // a NaN stays a NaN
    EXPECT_EQ(b[37] & 0x80, 0x80);
}

// The TRACE line names the type code and the bytes after the header.
TEST(StmoEncode, TraceLineNamesTypeAndDataBytes) {
    const std::string out = stdout_of_child([] {
        if (!log::configure(log::Level::Trace)) return;
        std::array<uint8_t, kSendBufferSize> buf{};
        (void)encode_stream_motion_packet(StartPacket{}, 3, buf);
        (void)encode_stream_motion_packet(ThresholdTableRequest{1, 0}, 0, buf);
        (void)encode_stream_motion_packet(sample_command(), 1, buf);
        (void)encode_stream_motion_packet(sample_command(), 2, buf);
    });
    for (const char* line : {"corvane::stmo::proto: Encoded packet type 0 with 0 bytes of data",
                             "corvane::stmo::proto: Encoded packet type 3 with 8 bytes of data",
                             "corvane::stmo::proto: Encoded packet type 1 with 56 bytes of data",
                             "corvane::stmo::proto: Encoded packet type 5 with 96 bytes of data"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// ---- hold command ----

TEST(StmoHold, HoldsAtTheReportedJointsWithTheStatusSequence) {
    RobotStatusPacket s;
    s.seq = 77;
    s.joints = {1.5f, -2.25f, 0.1f, 4, 5, 6, 7, 8, 9};
    s.pose = PoseData{100, 200, 300, 0, 0, 0, 0, 0, 0};
    s.read_io_type = 2;
    const MotionCommandPacketDouble h = hold_command(s, std::nullopt);   // no set-point since the start
    MotionCommandPacketDouble want;
    want.seq = 77;
    want.joint_format = true;
    want.joints = {1.5, -2.25, static_cast<double>(0.1f), 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(h, want);
    EXPECT_EQ(h.reserved, (std::array<uint16_t, 3>{0xFFFF, 0x3333, 0x3333}));
    EXPECT_EQ(h.read_io_type, IoType::None);
    EXPECT_FALSE(h.last_command);
}

// After a set-point, a hold repeats its style and values (not the lagging reported joints) and
// leaves on the wire as the same packet type with the same data; the fields of its own stay a hold's.
class StmoHoldAfterSetPoint : public ::testing::TestWithParam<std::tuple<bool, uint32_t>> {};

TEST_P(StmoHoldAfterSetPoint, RepeatsTheLastSetPoint) {
    const auto [joint, version] = GetParam();
    MotionCommandPacketDouble last = sample_command();   // marked last, with I/O of its own
    last.joint_format = joint;
    RobotStatusPacket s;
    s.seq = 78;
    s.joints = {-3, -3, -3, -3, -3, -3, -3, -3, -3};
    const MotionCommandPacketDouble h = hold_command(s, last);
    MotionCommandPacketDouble want;
    want.seq = 78;
    want.joint_format = joint;
    want.joints = last.joints;
    EXPECT_EQ(h, want);

    const std::vector<uint8_t> a = encode(last, version);
    const std::vector<uint8_t> b = encode(h, version);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 8), std::vector<uint8_t>(b.begin(), b.begin() + 8));
    EXPECT_EQ(b[18], joint ? 1 : 0);
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 26, a.end()), std::vector<uint8_t>(b.begin() + 26, b.end()));
}

INSTANTIATE_TEST_SUITE_P(StylesAndPrecisions, StmoHoldAfterSetPoint,
                         ::testing::Values(std::tuple{true, 3u}, std::tuple{true, 1u}, std::tuple{false, 3u}));

// ---- decoding ----

// Pose 1.0 .. 9.0, then joints 0.5, -90.0, zeros and 0.1 last.
const char* const kPoseAndJoints =
    " 3F800000 40000000 40400000 40800000 40A00000 40C00000 40E00000 41000000 41100000"
    " 3F000000 C2B40000 00000000 00000000 00000000 00000000 00000000 00000000 3DCCCCCD";

// `head`, the pose and joints, then `tail`, cut or padded (with 0xAB) to `len`.
std::vector<uint8_t> datagram(const std::string& head, const std::string& tail, std::size_t len) {
    std::vector<uint8_t> d = hex(head + kPoseAndJoints + tail);
    d.resize(len, 0xAB);
    return d;
}

std::vector<uint8_t> status_datagram(std::size_t len) {
    // motor current: 1.5 then zeros
    return datagram("00000000 00000003 00000102 35 08 0009 000F 0010 11223344",
                    " 3FC00000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000", len);
}

std::vector<uint8_t> command_position_datagram(std::size_t len) {
    return datagram("00000004 00000000 DEADBEEF", "", len);
}

void append_be32(std::vector<uint8_t>& d, uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(w >> s));
}

std::vector<uint8_t> threshold_datagram(std::size_t len) {
    std::vector<uint8_t> d = hex("00000003 00000000 00000002 00000001 000007D0 CAFEF00D");
    // no_payload[i] = i, max_payload[i] = 100 + i
    for (int i = 0; i < 20; ++i) append_be32(d, std::bit_cast<uint32_t>(static_cast<float>(i)));
    for (int i = 0; i < 20; ++i) append_be32(d, std::bit_cast<uint32_t>(static_cast<float>(100 + i)));
    d.resize(len, 0xAB);
    return d;
}

std::vector<uint8_t> header_datagram(uint32_t type, uint32_t version, std::size_t len) {
    std::vector<uint8_t> d;
    append_be32(d, type);
    append_be32(d, version);
    d.resize(len, 0);
    return d;
}

TEST(StmoDecode, StatusPacketFields) {
    auto p = decode_stream_motion_packet(status_datagram(132));
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->index(), 0u);
    const RobotStatusPacket& s = std::get<RobotStatusPacket>(*p);
    EXPECT_EQ(s.seq, 0x102u);
    EXPECT_EQ(s.status, 0x35);
    EXPECT_EQ(s.read_io_type, 8);
    EXPECT_EQ(s.read_io_index, 9);
    EXPECT_EQ(s.read_io_mask, 0xF);
    EXPECT_EQ(s.read_io_value, 0x10);
    EXPECT_EQ(s.time_stamp, 0x11223344u);
    EXPECT_EQ(s.pose, (PoseData{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(s.joints, (joints::Joints9{0.5f, -90.0f, 0, 0, 0, 0, 0, 0, 0.1f}));
    EXPECT_EQ(s.motor_current, (std::array<float, 9>{1.5f, 0, 0, 0, 0, 0, 0, 0, 0}));
    const StatusBitfield b = status_bits(s.status);
    EXPECT_EQ(b, (StatusBitfield{true, false, true, false, 3}));
}

TEST(StmoDecode, CommandPositionThresholdAndVersionFields) {
    auto c = decode_stream_motion_packet(command_position_datagram(84));
    ASSERT_TRUE(c && std::holds_alternative<CommandPositionResponsePacket>(*c));
    const auto& cp = std::get<CommandPositionResponsePacket>(*c);
    EXPECT_EQ(cp.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(cp.position, (PoseData{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(cp.joints[1], -90.0f);
    EXPECT_EQ(cp.joints[8], 0.1f);

    auto t = decode_stream_motion_packet(threshold_datagram(184));
    ASSERT_TRUE(t && std::holds_alternative<ThresholdTableReply>(*t));
    const auto& tt = std::get<ThresholdTableReply>(*t);
    EXPECT_EQ(tt.axis, 2u);
    EXPECT_EQ(tt.kind, 1u);
    EXPECT_EQ(tt.vmax, 2000u);
    EXPECT_EQ(tt.unused, 0xCAFEF00Du);
    EXPECT_EQ(tt.no_payload[0], 0.0f);
    EXPECT_EQ(tt.no_payload[19], 19.0f);
    EXPECT_EQ(tt.max_payload[0], 100.0f);
    EXPECT_EQ(tt.max_payload[19], 119.0f);

    auto v = decode_stream_motion_packet(header_datagram(6, 0x01020304, 8));
    ASSERT_TRUE(v && std::holds_alternative<VersionReply>(*v));
    EXPECT_EQ(std::get<VersionReply>(*v).version, 0x01020304u);
}

// Lengths at and around every minimum, with the warning each must (or must not) log.
struct LengthCase {
    const char* name;
    std::vector<uint8_t> datagram;
    int decoded;          // variant index, -1 for no packet
    const char* warning;  // expected WARN text, or nullptr for no log line at all
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

std::vector<LengthCase> length_cases() {
    const char* too_short_3 = "corvane::stmo::proto: Received packet too short: 3 bytes";
    return {
        {"empty", {}, -1, "corvane::stmo::proto: Received packet too short: 0 bytes"},
        {"3 bytes", hex("000000"), -1, too_short_3},
        {"7 bytes", hex("00000006 000000"), -1, "corvane::stmo::proto: Received packet too short: 7 bytes"},
        {"version 8", header_datagram(6, 3, 8), 3, nullptr},
        {"version 9", header_datagram(6, 3, 9), 3, nullptr},
        {"status 131", status_datagram(131), -1, nullptr},
        {"status 132", status_datagram(132), 0, nullptr},
        {"status 133", status_datagram(133), 0,
         "corvane::stmo::proto: Warning: RobotStatusPacket decoded length 124 does not match data length 125"},
        {"status 200", status_datagram(200), 0,
         "corvane::stmo::proto: Warning: RobotStatusPacket decoded length 124 does not match data length 192"},
        {"status header only", header_datagram(0, 0, 8), -1, nullptr},
        {"command position 83", command_position_datagram(83), -1, nullptr},
        {"command position 84", command_position_datagram(84), 1, nullptr},
        {"command position 85", command_position_datagram(85), 1,
         "corvane::stmo::proto: Warning: CommandPositionResponsePacket decoded length 76 does not match data "
         "length 77"},
        {"threshold 183", threshold_datagram(183), -1, nullptr},
        {"threshold 184", threshold_datagram(184), 2, nullptr},
        {"threshold 190", threshold_datagram(190), 2, nullptr},
        {"type 1 (outgoing only)", header_datagram(1, 0, 64), -1, nullptr},
        {"type 5", header_datagram(5, 0, 200), -1, nullptr},
        {"type 9", header_datagram(9, 0, 8), -1, nullptr},
        {"huge type", header_datagram(0x80000000u, 0, 200), -1, nullptr},
    };
}

class StmoDecodeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(StmoDecodeLength, DecodesAndWarnsAsRuled) {
    const LengthCase& c = GetParam();
    auto p = decode_stream_motion_packet(c.datagram);
    EXPECT_EQ(p ? static_cast<int>(p->index()) : -1, c.decoded);
    if (p && c.decoded == 0) {   // bytes past the layout are ignored
        EXPECT_EQ(std::get<RobotStatusPacket>(*p), std::get<RobotStatusPacket>(*decode_stream_motion_packet(
                                                       status_datagram(132))));
    }
    const std::vector<uint8_t> datagram = c.datagram;
    const std::string out = stdout_of_child([datagram] {
        if (!log::configure(log::Level::Trace)) return;
        (void)decode_stream_motion_packet(datagram);
    });
    if (c.warning == nullptr) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_NE(out.find(" WARN "), std::string::npos) << out;
        EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(AroundEveryMinimum, StmoDecodeLength, ::testing::ValuesIn(length_cases()));

TEST(StmoDecode, NineFloatsNeedThirtySixBytes) {
    for (std::size_t len : {0u, 4u, 35u, 36u, 37u, 40u}) {
        std::vector<uint8_t> bytes(len);
        for (std::size_t i = 0; i + 4 <= len; i += 4) bytes[i] = 0x3F, bytes[i + 1] = 0x80;   // 1.0f
        platform::ByteReader r(bytes);
        auto v = decode_f32x9_be(r);
        if (len < 36) {
            EXPECT_FALSE(v) << len;
            EXPECT_EQ(v.error().kind, platform::DecodeError::Kind::UnexpectedEnd);
        } else {
            ASSERT_TRUE(v) << len;
            EXPECT_EQ(r.position(), 36u);
            EXPECT_EQ((*v)[8], 1.0f);
        }
    }
}

// Every length from 0 to 260 of every type code, random bytes after the header: a datagram decodes
// exactly when its type is known and it reaches its layout's size.
TEST(StmoDecode, EveryLengthOfEveryType) {
    std::mt19937 rng(7);
    const std::pair<uint32_t, std::size_t> known[] = {{0, 132}, {3, 184}, {4, 84}, {6, 8}};
    for (uint32_t type = 0; type <= 8; ++type) {
        std::size_t need = 0;
        for (const auto& [t, n] : known)
            if (t == type) need = n;
        for (std::size_t len = 0; len <= 260; ++len) {
            std::vector<uint8_t> d = header_datagram(type, rng(), len);
            for (std::size_t i = 8; i < len; ++i) d[i] = static_cast<uint8_t>(rng());
            const bool decoded = decode_stream_motion_packet(d).has_value();
            EXPECT_EQ(decoded, need != 0 && len >= need) << "type " << type << " length " << len;
        }
    }
}

}  // namespace
