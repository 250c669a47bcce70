// Tests of the Stream Motion records: command construction from joints and poses, status bits, text forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "stmo/proto/packets.hpp"

namespace {

using namespace corvane;
using namespace corvane::stmo;
using joints::JointFormat;
using joints::JointTemplate;
using joints::JointType;

constexpr double kPi = 3.141592653589793;

struct FromJointsCase {
    const char* name;
    JointFormat format;
    std::size_t template_len;
    std::vector<double> values;
    std::array<double, 9> want;   // ControllerDeg, padded with 0.0
};

void PrintTo(const FromJointsCase& c, std::ostream* os) { *os << c.name; }

class StmoFromJoints : public ::testing::TestWithParam<FromJointsCase> {};

TEST_P(StmoFromJoints, ConvertsIntoControllerDegAndPads) {
    const FromJointsCase& c = GetParam();
    const JointTemplate t(std::vector<JointType>(c.template_len, JointType::Rotary));
    auto r = joint_motion_command(c.format, t, c.values);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    MotionCommandPacketDouble want;
    want.joint_format = true;
    want.joints = r->joints;   // compared below within rounding of the degree scaling
    EXPECT_EQ(*r, want);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(r->joints[i], c.want[i]) << "J" << i + 1;
    EXPECT_EQ(r->reserved, (std::array<uint16_t, 3>{0xFFFF, 0x3333, 0x3333}));
}

INSTANTIATE_TEST_SUITE_P(
    PerFormatAndLength, StmoFromJoints,
    ::testing::Values(
        FromJointsCase{"controller deg six", JointFormat::ControllerDeg, 6, {0, 0, 0, 0, -90, 0},
                       {0, 0, 0, 0, -90, 0, 0, 0, 0}},
        // J3 relative to J2 after the change of convention
        FromJointsCase{"abs deg six", JointFormat::AbsDeg, 6, {10, 20, 30, 1, 2, 3}, {10, 20, 10, 1, 2, 3, 0, 0, 0}},
        FromJointsCase{"abs rad four", JointFormat::AbsRad, 4, {kPi / 2, 0, kPi, -kPi}, {90, 0, 180, -180, 0, 0, 0, 0, 0}},
        FromJointsCase{"controller rad five", JointFormat::ControllerRad, 5, {kPi, kPi, 0, 0, 0},
                       {180, 180, 0, 0, 0, 0, 0, 0, 0}},
        // values past the template are ignored
        FromJointsCase{"six of seven", JointFormat::ControllerDeg, 6, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 0, 0, 0}},
        FromJointsCase{"nine", JointFormat::ControllerDeg, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}));

TEST(StmoFromJoints, RefusesTemplateLengthAndShortLists) {
    struct Case {
        std::size_t template_len;
        std::size_t values;
        const char* text;
    };
    const Case cases[] = {
        {3, 6, "Invalid Joint Count: 3"},
        {10, 12, "Invalid Joint Count: 10"},
        {0, 6, "Invalid Joint Count: 0"},
        {3, 0, "Invalid Joint Count: 3"},   // the template is judged before the list
        {6, 5, "Joint data len is too small: 5"},
        {9, 8, "Joint data len is too small: 8"},
        {4, 0, "Joint data len is too small: 0"},
    };
    for (const Case& c : cases) {
        const JointTemplate t(std::vector<JointType>(c.template_len, JointType::Rotary));
        auto r = joint_motion_command(JointFormat::ControllerDeg, t, std::vector<double>(c.values, 1.0));
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.text);
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the values that go out are judged, after the conversion: one beyond the template is ignored,
// and a finite radian value too large for degrees is refused as the infinity it would become.
TEST(StmoFromJoints, RefusesNonFiniteValuesThatWouldBeSent) {
    struct Case {
        JointFormat format;
        std::vector<double> values;
        const char* text;   // empty: accepted
        const char* debug;
    };
    const Case cases[] = {
        {JointFormat::ControllerDeg, {kNaN, 0, 0, 0, 0, 0}, "Set-point value is not finite: nan", "NonFiniteValue(nan)"},
        {JointFormat::ControllerDeg, {0, 0, 0, 0, 0, -kNaN}, "Set-point value is not finite: nan", "NonFiniteValue(nan)"},
        {JointFormat::AbsDeg, {0, kInf, 0, 0, 0, 0}, "Set-point value is not finite: inf", "NonFiniteValue(inf)"},
        {JointFormat::AbsRad, {0, 0, 0, -kInf, 0, 0}, "Set-point value is not finite: -inf", "NonFiniteValue(-inf)"},
        {JointFormat::AbsRad, {1e308, 0, 0, 0, 0, 0}, "Set-point value is not finite: inf", "NonFiniteValue(inf)"},
        {JointFormat::ControllerDeg, {0, 0, 0, 0, 0, 0, kNaN}, "", ""},
        {JointFormat::ControllerDeg, {1e300, -1e300, 0, 0, 0, 0}, "", ""},
    };
    const JointTemplate t(std::vector<JointType>(6, JointType::Rotary));
    for (const Case& c : cases) {
        auto r = joint_motion_command(c.format, t, c.values);
        if (*c.text == '\0') {
            EXPECT_TRUE(r.ok()) << r.error().to_string();
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_TRUE(r.error().is<stmo_error::NonFiniteValue>());
        EXPECT_EQ(r.error().to_string(), c.text);
        EXPECT_EQ(r.error().debug(), c.debug);
    }
}

TEST(StmoPose, PoseCommandRefusesNonFiniteFields) {
    for (std::size_t i = 0; i < 9; ++i)
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
            std::array<float, 9> values{1, 2, 3, 4, 5, 6, 7, 8, 9};
            values[i] = bad;
            auto r = pose_motion_command(pose_from_array(values));
            ASSERT_FALSE(r.ok()) << i;
            EXPECT_EQ(r.error().to_string(),
                      std::string("Set-point value is not finite: ") + (std::isnan(bad) ? "nan" : bad > 0 ? "inf" : "-inf"));
        }
    EXPECT_TRUE(pose_motion_command(PoseData{3.4e38f, -3.4e38f, 0, 0, 0, 0, 0, 0, 0}).ok());
}

TEST(StmoPose, PoseCommandWidensWithoutConversion) {
    auto r = pose_motion_command(PoseData{1, 2, 3, 4, 5, 6, 0.1f, 0, -1});
    ASSERT_TRUE(r.ok());
    const MotionCommandPacketDouble& c = *r;
    EXPECT_FALSE(c.joint_format);
    EXPECT_EQ(c.joints, (std::array<double, 9>{1, 2, 3, 4, 5, 6, static_cast<double>(0.1f), 0, -1}));
    EXPECT_EQ(c.seq, 0u);
    EXPECT_EQ(c.write_io_type, IoType::None);
    EXPECT_EQ(to_string(c),
              "MotionCommandPacketDouble { seq: 0, last_command: false, read_io_type: None, read_io_index: 0, "
              "read_io_mask: 0, joint_format: false, write_io_type: None, write_io_index: 0, write_io_mask: 0, "
              "write_io_value: 0, joints: [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.10000000149011612, 0.0, -1.0] }");
    EXPECT_EQ(pose_from_array(pose_to_array(PoseData{1, 2, 3, 4, 5, 6, 7, 8, 9})), (PoseData{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(StmoText, MotionCommandShowsEveryFieldButReserved) {
    MotionCommandPacketDouble c;
    c.seq = 4000000000u;
    c.last_command = true;
    c.read_io_type = IoType::WSO;
    c.read_io_index = 65535;
    c.read_io_mask = 7;
    c.write_io_type = IoType::M;
    c.write_io_index = 1;
    c.write_io_mask = 2;
    c.write_io_value = 3;
    c.joints = {0.0, 90.5, 1e16, 1e-5, -0.0, 0.0001, std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::infinity(), 123456789.125};
    EXPECT_EQ(to_string(c),
              "MotionCommandPacketDouble { seq: 4000000000, last_command: true, read_io_type: WSO, read_io_index: "
              "65535, read_io_mask: 7, joint_format: true, write_io_type: M, write_io_index: 1, write_io_mask: 2, "
              "write_io_value: 3, joints: [0.0, 90.5, 1e16, 1e-5, -0.0, 0.0001, NaN, inf, 123456789.125] }");
    c.write_io_type = static_cast<IoType>(99);   // only native code can make one
    EXPECT_NE(to_string(c).find("write_io_type: 99,"), std::string::npos);
}

TEST(StmoText, PoseDataPlainDecimal) {
    EXPECT_EQ(to_string(PoseData{1, 0.5f, -90, 0.1f, 1e20f, 1.5e-7f, 0, -0.0f, 123.25f}),
              "PoseData { x: 1, y: 0.5, z: -90, w: 0.1, p: 100000000000000000000, r: 0.00000015, e1: 0, e2: -0, "
              "e3: 123.25 }");
}

TEST(StmoText, StatusBitsEveryBit) {
    struct Case {
        uint8_t status;
        StatusBitfield bits;
        const char* text;
    };
    const Case cases[] = {
        {0x01, {true, false, false, false, 0},
         "StatusBitfield(ready_for_commands: true, command_received: false, sysrdy: false, in_motion: false, "
         "packet_rate: 0)"},
        {0x35, {true, false, true, false, 3},
         "StatusBitfield(ready_for_commands: true, command_received: false, sysrdy: true, in_motion: false, "
         "packet_rate: 3)"},
        {0xFA, {false, true, false, true, 15},
         "StatusBitfield(ready_for_commands: false, command_received: true, sysrdy: false, in_motion: true, "
         "packet_rate: 15)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_bits(c.status), c.bits) << int(c.status);
        EXPECT_EQ(to_string(status_bits(c.status)), c.text);
    }
}

TEST(StmoText, RobotStatusPacket) {
    RobotStatusPacket s;
    s.seq = 12;
    s.status = 0x03;
    s.read_io_type = 250;
    s.read_io_index = 1;
    s.read_io_mask = 2;
    s.read_io_value = 3;
    s.time_stamp = 4294967295u;
    s.pose = PoseData{1, 2, 3, 0, 0, 0.5f, 0, 0, 0};
    s.joints = {0.1f, -90, 0, 0, 0, 0, 0, 0, 1e-5f};
    s.motor_current = {1, 0, 0, 0, 0, 0, 0, 0, 2.5f};
    EXPECT_EQ(to_string(s),
              "RobotStatePacket ( seq: 12, status: StatusBitfield(ready_for_commands: true, command_received: true, "
              "sysrdy: false, in_motion: false, packet_rate: 0), read_io_type: 250, read_io_index: 1, read_io_mask: 2, "
              "read_io_value: 3, time_stamp: 4294967295, pose: PoseData { x: 1, y: 2, z: 3, w: 0, p: 0, r: 0.5, e1: 0, "
              "e2: 0, e3: 0 }, joints: [0.1, -90.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1e-5], motor_current: [1.0, 0.0, "
              "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.5] )");
}

// ---- the joints of a joint command ----

struct CountCase {
    std::size_t template_len;
    uint8_t reported;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.template_len << " joints"; }

class MotionJointCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(MotionJointCount, RefusedOnFullLength) {
    const CountCase& c = GetParam();
    const JointTemplate t(std::vector<JointType>(c.template_len, JointType::Rotary));
    auto r = motion_command_joints(JointFormat::ControllerDeg, t, std::vector<double>(c.template_len + 2, 1.0));
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().is<stmo_error::InvalidJointCount>());
    EXPECT_EQ(std::get<stmo_error::InvalidJointCount>(r.error().value).count, c.reported);
}

// 260 and 262 would pass as 4 and 6 if the length were narrowed to 8 bits before the check.
INSTANTIATE_TEST_SUITE_P(Table, MotionJointCount,
                         ::testing::Values(CountCase{0, 0}, CountCase{3, 3}, CountCase{10, 10},
                                           CountCase{255, 255}, CountCase{260, 255}, CountCase{262, 255},
                                           CountCase{512 + 9, 255}));

TEST(MotionJoints, ConvertsAndPads) {
    // Eight values under SIX: the first six, converted to ControllerDeg in double precision, then zeros.
    auto r = motion_command_joints(JointFormat::AbsRad, JointTemplate::six(), {1, 0.5, 1.0, 0, 0, 0, 99, 99});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().count, 6);
    const std::array<double, 9> want{57.29577951308232, 28.64788975654116, 28.64788975654116, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(r.value().values, want);
    // All counts 4..9 pass.
    for (std::size_t n = 4; n <= 9; ++n) {
        auto ok = motion_command_joints(JointFormat::ControllerDeg, JointTemplate(std::vector<JointType>(n, JointType::Rotary)),
                                        std::vector<double>(n, 2.0));
        ASSERT_TRUE(ok.ok()) << n;
        EXPECT_EQ(ok.value().count, n);
        for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(ok.value().values[i], i < n ? 2.0 : 0.0);
    }
}

TEST(MotionJoints, ShortListIsJointDataTooSmall) {
    auto r = motion_command_joints(JointFormat::ControllerDeg, JointTemplate::six(), {0, 0, 0, 0, 0});
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().is<stmo_error::JointDataTooSmall>());
    EXPECT_EQ(std::get<stmo_error::JointDataTooSmall>(r.error().value).error.len, 5u);
}

}  // namespace
