// Tests of the ASG value records: float display, record text forms byte for byte, enum names and numbers, AsgValue.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hmi/proto/asg_values.hpp"

namespace {

using namespace corvane::hmi;

// ---- float display ----

struct FloatCase {
    float value;
    // The display result is a std::string, so comparing it with this pointer goes through
    // std::string's operator== and checks characters, not addresses.
    const char* text;
};

class DisplayF32 : public ::testing::TestWithParam<FloatCase> {};

// Comparing text rather than floats lets one table tell -0.0f from 0.0f, which compare equal as
// numbers, and lets it hold NaN, which is unequal even to itself.
TEST_P(DisplayF32, WritesShortestDigitsWithoutExponent) {
    EXPECT_EQ(display_f32(GetParam().value), GetParam().text);
}

// Several rows sit on edges of the float format. Above 2^24 neighbouring floats are 2 apart, so
// the literal 16777217.0f already becomes 16777216 before display_f32 sees it. The largest float
// prints its shortest digits, 34028235, padded with zeros to full length rather than its exact
// integer value. One third needs eight digits to be told from its neighbours. NaN loses its sign,
// while infinity and zero keep theirs.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayF32,
    ::testing::Values(FloatCase{0.0f, "0"}, FloatCase{-0.0f, "-0"}, FloatCase{1.5f, "1.5"}, FloatCase{-90.0f, "-90"},
                      FloatCase{0.1f, "0.1"}, FloatCase{0.3f, "0.3"}, FloatCase{1.0f / 3.0f, "0.33333334"},
                      FloatCase{100.0f, "100"}, FloatCase{123.456f, "123.456"}, FloatCase{-0.001f, "-0.001"},
                      FloatCase{1e-7f, "0.0000001"}, FloatCase{1e10f, "10000000000"},
                      FloatCase{1e20f, "100000000000000000000"}, FloatCase{16777216.0f, "16777216"},
                      FloatCase{16777217.0f, "16777216"}, FloatCase{1234.5f, "1234.5"},
                      FloatCase{std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
                      FloatCase{std::numeric_limits<float>::denorm_min(),
                                "0.000000000000000000000000000000000000000000001"},
                      FloatCase{std::numeric_limits<float>::quiet_NaN(), "NaN"},
                      FloatCase{-std::numeric_limits<float>::quiet_NaN(), "NaN"},
                      FloatCase{std::numeric_limits<float>::infinity(), "inf"},
                      FloatCase{-std::numeric_limits<float>::infinity(), "-inf"}));

// Every finite float prints as plain decimal digits that read back as the very same bits, and
// dropping any last fractional digit would no longer do so (the form is the shortest).
TEST(DisplayF32RoundTrip, RandomBitPatternsReadBackExactly) {
    // The fixed seed makes each run draw the same sequence, so a failing value can be reproduced.
    std::mt19937 rng(20250304);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        // Reinterpreting raw bits reaches subnormals, huge values and both signs evenly, which
        // drawing from a numeric range would hardly do. One pattern in 256 has all exponent bits
        // set and is an infinity or NaN; those are skipped because the digit rules below don't
        // apply to them.
        float v = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        if (!std::isfinite(v)) continue;
        std::string s = display_f32(v);
        // The allowed set has no letter, so an exponent such as "1e10" fails here even though
        // strtof would read it back correctly.
        ASSERT_EQ(s.find_first_not_of("-0123456789."), std::string::npos) << s;
        // Bits are compared instead of floats so that a lost minus sign on zero counts as a
        // failure.
        ASSERT_EQ(std::bit_cast<uint32_t>(std::strtof(s.c_str(), nullptr)), std::bit_cast<uint32_t>(v)) << s;
        std::size_t dot = s.find('.');
        // Only text with a point may not end in zero: in "100" the zeros carry value, while in
        // "1.50" the last one would be redundant.
        if (dot != std::string::npos) {
            ASSERT_NE(s.back(), '0') << s;
            ASSERT_NE(s.back(), '.') << s;
        }
        ++checked;
    }
    // Guards against a loop that passes because it skipped nearly everything. About 781 of the
    // 200000 draws are expected to be non-finite, so the count normally lands near 199200.
    EXPECT_GT(checked, 190000);
}

// ---- record text forms ----

PositionData sample_position() {
    PositionData p;
    // The values are positional and must follow the field order seen in the "Cartesian" text: x,
    // y, z, w, p, r, e1, e2, e3, the four enums, three turns, then is_valid. The enums are the
    // members numbered 1, the opposite of what a default record prints.
    p.cartesian = CartesianData{1.5f, -90.0f, 0.1f, 180.0f, -0.25f, 12.75f, 1000.0f, -1e-3f, 3.0f,
                                FlipState::Flipped, LeftRight::Left, UpDown::Up, FrontBack::Front,
                                -1, 0, 32767, true};
    p.joint = JointData{10.0f, -20.5f, 30.25f, 0.0f, -0.0f, 90.0f, 1e10f, 0.3f, -7.0f, true};
    // Negative frame numbers next to 65535 show that uf and ut are signed while the reserved words
    // use the full unsigned 16-bit range. The AsgValue tag test also reads the last reserved word
    // back.
    p.frame = FrameData{3, -4, {1, 2, 65535}};
    return p;
}

// Shared by the text cases and the AsgValue tests. The msg wording is repeated literally in the
// "Alarm" case and in CopiesOwnTheirTexts, so a change here has to be made there too.
AlarmData sample_alarm() {
    AlarmData a;
    a.id = 11;
    a.number = 1234;
    a.cause_id = 0;
    a.cause_cnt = -1;
    a.severity = AlarmSeverity::StopGlobal;
    a.time = TimeData{2025, 3, 4, 5, 6, 7};
    a.msg = "SRVO-002 Teach pendant E-stop";
    a.cause_msg = "";
    a.severity_msg = "STOP.G";
    return a;
}

struct TextCase {
    // Becomes the last part of the gtest test name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    // Already rendered by to_string while gtest builds the parameter list, before a test body
    // runs; the test itself only compares two strings.
    std::string text;
    std::string expected;
};

class RecordText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordText, MatchesByteForByte) { EXPECT_EQ(GetParam().text, GetParam().expected); }

std::vector<TextCase> record_text_cases() {
    std::vector<TextCase> v;
    v.push_back({"ZeroPosition", to_string(PositionData{}),
                 "PositionData { cartesian: CartesianData { x: 0, y: 0, z: 0, w: 0, p: 0, r: 0, e1: 0, e2: 0, e3: 0, "
                 "flip: Unflipped, lr: Right, ud: Down, fb: Back, turn4: 0, turn5: 0, turn6: 0, is_valid: false }, "
                 "joint: JointData { j1: 0, j2: 0, j3: 0, j4: 0, j5: 0, j6: 0, j7: 0, j8: 0, j9: 0, is_valid: false "
                 "}, frame: FrameData { uf: 0, ut: 0, reserved: [0, 0, 0] } }"});
    v.push_back({"Cartesian", to_string(sample_position().cartesian),
                 "CartesianData { x: 1.5, y: -90, z: 0.1, w: 180, p: -0.25, r: 12.75, e1: 1000, e2: -0.001, e3: 3, "
                 "flip: Flipped, lr: Left, ud: Up, fb: Front, turn4: -1, turn5: 0, turn6: 32767, is_valid: true }"});
    v.push_back({"Joint", to_string(sample_position().joint),
                 "JointData { j1: 10, j2: -20.5, j3: 30.25, j4: 0, j5: -0, j6: 90, j7: 10000000000, j8: 0.3, j9: -7, "
                 "is_valid: true }"});
    v.push_back({"Frame", to_string(FrameData{-1, 2, {65535, 0, 7}}),
                 "FrameData { uf: -1, ut: 2, reserved: [65535, 0, 7] }"});
    // The two larger parts are rendered by to_string here, since their exact text is pinned by the
    // "Cartesian" and "Joint" cases. This row therefore checks the nesting, the separators and the
    // frame.
    v.push_back({"Position", to_string(sample_position()),
                 "PositionData { cartesian: " + to_string(sample_position().cartesian) +
                     ", joint: " + to_string(sample_position().joint) + ", frame: FrameData { uf: 3, ut: -4, "
                     "reserved: [1, 2, 65535] } }"});
    v.push_back({"Time", to_string(TimeData{2025, 3, 4, 5, 6, 7}),
                 "TimeData { year: 2025, month: 3, day: 4, hour: 5, minute: 6, second: 7 }"});
    // Printing does no calendar check: a month of -32768 and a second of 60 come out as plain
    // numbers.
    v.push_back({"TimeNegative", to_string(TimeData{-1, -32768, 0, 23, 59, 60}),
                 "TimeData { year: -1, month: -32768, day: 0, hour: 23, minute: 59, second: 60 }"});
    v.push_back({"Alarm", to_string(sample_alarm()),
                 "AlarmData { id: 11, number: 1234, cause_id: 0, cause_cnt: -1, severity: StopGlobal, time: TimeData "
                 "{ year: 2025, month: 3, day: 4, hour: 5, minute: 6, second: 7 }, msg: SRVO-002 Teach pendant "
                 "E-stop, cause_msg: , severity_msg: STOP.G }"});
    AlarmData none_alarm;
    // Set explicitly because None is number 128; number 0 is Warning.
    none_alarm.severity = AlarmSeverity::None;
    // Quotes, braces and the two UTF-8 bytes must pass through unescaped. In the expected literal
    // the comma ends the \xa9 escape; a hex digit directly after it would be absorbed into the
    // escape.
    none_alarm.msg = "a \"quoted\" {brace} \xc3\xa9";
    v.push_back({"AlarmVerbatimTexts", to_string(none_alarm),
                 "AlarmData { id: 0, number: 0, cause_id: 0, cause_cnt: 0, severity: None, time: TimeData { year: 0, "
                 "month: 0, day: 0, hour: 0, minute: 0, second: 0 }, msg: a \"quoted\" {brace} \xc3\xa9, cause_msg: , "
                 "severity_msg:  }"});
    // An empty last field leaves two spaces before the closing brace, one after the colon and one
    // before the brace.
    v.push_back({"Program", to_string(ProgramStatus{"MAIN", -5, ProgramState::Running, ""}),
                 "ProgramStatus { name: MAIN, line_number: -5, state: Running, parent_name:  }"});
    v.push_back({"ProgramPaused", to_string(ProgramStatus{"SUB_1", 32767, ProgramState::Paused, "MAIN"}),
                 "ProgramStatus { name: SUB_1, line_number: 32767, state: Paused, parent_name: MAIN }"});
    // A value that no decoder produces still prints, by its number.
    CartesianData odd;
    odd.flip = static_cast<FlipState>(7);
    // The 17 characters starting at "flip:" cover the bare number and run into the next field,
    // ending at "Righ", which shows that the unnamed value doesn't disturb what follows. If
    // "flip:" were absent, find would return npos and substr would throw.
    v.push_back({"UnknownEnumNumber", to_string(odd).substr(to_string(odd).find("flip:"), 17), "flip: 7, lr: Righ"});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Table, RecordText, ::testing::ValuesIn(record_text_cases()),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// Declared with TEST, so it has no parameter and GetParam can't be used; gtest lists it under
// RecordText, apart from the Table/RecordText cases. Including the neighbouring separators in the
// search ties the match to the whole time field.
TEST(RecordText, AlarmTimePartIsTimeText) {
    AlarmData a = sample_alarm();
    std::string full = to_string(a);
    EXPECT_NE(full.find(", time: " + to_string(a.time) + ", msg: "), std::string::npos);
}

// ---- enums ----

struct MemberCase {
    std::string name;
    unsigned number;
    // A plain function pointer hides the enum type, so cases for ten different enums fit in one
    // table.
    std::string_view (*name_of)(unsigned);
};

// Each instantiation has the same signature whatever E is, which is what allows its address to be
// stored in MemberCase::name_of.
template <class E>
std::string_view name_by_number(unsigned n) {
    return member_name(static_cast<E>(n));
}

class EnumMembers : public ::testing::TestWithParam<MemberCase> {};

TEST_P(EnumMembers, NumberNamesMember) { EXPECT_EQ(GetParam().name_of(GetParam().number), GetParam().name); }

std::vector<MemberCase> member_cases() {
    std::vector<MemberCase> v;
    auto add = [&](std::string_view (*f)(unsigned), std::initializer_list<std::pair<const char*, unsigned>> m) {
        for (auto& [n, num] : m) v.push_back({n, num, f});
    };
    add(&name_by_number<FlipState>, {{"Unflipped", 0}, {"Flipped", 1}});
    add(&name_by_number<LeftRight>, {{"Right", 0}, {"Left", 1}});
    add(&name_by_number<UpDown>, {{"Down", 0}, {"Up", 1}});
    add(&name_by_number<FrontBack>, {{"Back", 0}, {"Front", 1}});
    // These numbers have gaps and aren't in numeric order. The same eleven numbers are listed
    // again in AcceptsExactlyTheMembers, so both lists must change together.
    add(&name_by_number<AlarmSeverity>,
        {{"None", 128}, {"Warning", 0}, {"PauseLocal", 2}, {"PauseGlobal", 34}, {"StopLocal", 6}, {"StopGlobal", 38},
         {"ServoAlarm", 54}, {"AbortLocal", 11}, {"AbortGlobal", 43}, {"ServoAlarm2", 58}, {"SystemAlarm", 123}});
    add(&name_by_number<AlarmSource>,
        {{"Active", 0}, {"History", 1}, {"PasswordLog", 2}, {"Motion", 3}, {"Application", 4}, {"System", 5}});
    add(&name_by_number<ProgramState>, {{"Aborted", 0}, {"Paused", 1}, {"Running", 2}});
    add(&name_by_number<ProgramStatusKind>, {{"Default", 0}, {"MacroCaller", 1}, {"ScriptCaller", 2}, {"MacroOrScript", 3}});
    add(&name_by_number<BoolIoSignal>,
        {{"DigitalInput", 0}, {"DigitalOutput", 1}, {"RobotInput", 2}, {"RobotOutput", 3}, {"UopInput", 4},
         {"UopOutput", 5}, {"SopInput", 6}, {"SopOutput", 7}, {"WeldInput", 8}, {"WeldOutput", 9},
         {"WireStickInput", 10}, {"WireStickOutput", 11}});
    add(&name_by_number<IntIoSignal>, {{"GroupInput", 0}, {"GroupOutput", 1}, {"AnalogInput", 2}, {"AnalogOutput", 3}});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Table, EnumMembers, ::testing::ValuesIn(member_cases()),
                         [](const ::testing::TestParamInfo<MemberCase>& i) {
                             // The suffix is the row's position in the table, not the enum number:
                             // Right is number 0 but is named Right_2. It keeps test names unique
                             // even if two enums share a member name.
                             return i.param.name + "_" + std::to_string(i.index);
                         });

// For the enums numbered without gaps the probe is the first number past the end; for
// AlarmSeverity it is 1, which lies in a gap between Warning and PauseLocal. The expected result
// is an empty name.
TEST(EnumMembers, NumbersOutsideTheEnumHaveNoName) {
    EXPECT_EQ(member_name(static_cast<FlipState>(2)), "");
    EXPECT_EQ(member_name(static_cast<AlarmSeverity>(1)), "");
    EXPECT_EQ(member_name(static_cast<ProgramState>(3)), "");
    EXPECT_EQ(member_name(static_cast<BoolIoSignal>(12)), "");
    EXPECT_EQ(member_name(static_cast<IntIoSignal>(4)), "");
}

TEST(EnumFromNumber, AcceptsExactlyTheMembers) {
    // Covers the entire 16-bit input range. The counter is wider than uint16_t because a 16-bit
    // one would wrap from 0xFFFF to 0 and never end the loop.
    for (unsigned n = 0; n <= 0xFFFF; ++n) {
        auto u = static_cast<uint16_t>(n);
        ASSERT_EQ(flip_state_from_number(u).has_value(), n <= 1) << n;
        ASSERT_EQ(left_right_from_number(u).has_value(), n <= 1) << n;
        ASSERT_EQ(up_down_from_number(u).has_value(), n <= 1) << n;
        ASSERT_EQ(front_back_from_number(u).has_value(), n <= 1) << n;
        ASSERT_EQ(program_state_from_number(u).has_value(), n <= 2) << n;
        bool severity = n == 0 || n == 2 || n == 6 || n == 11 || n == 34 || n == 38 || n == 43 || n == 54 ||
                        n == 58 || n == 123 || n == 128;
        ASSERT_EQ(alarm_severity_from_code(u).has_value(), severity) << n;
    }
    // The loop only shows which numbers are accepted; these lines check which member comes back.
    // Code 128 must give the member None, which is different from an empty optional.
    EXPECT_EQ(flip_state_from_number(1), FlipState::Flipped);
    EXPECT_EQ(up_down_from_number(0), UpDown::Down);
    EXPECT_EQ(alarm_severity_from_code(128), AlarmSeverity::None);
    EXPECT_EQ(alarm_severity_from_code(38), AlarmSeverity::StopGlobal);
    EXPECT_EQ(program_state_from_number(2), ProgramState::Running);
}

// ---- AsgValue ----

TEST(AsgValue, TagsFollowTheKindOrder) {
    // The order of insertion must match the numeric order of the kind constants, because the loop
    // below compares each tag with its position. Naming the alternative by index avoids relying on
    // conversion between the integer, float and bool types.
    std::vector<AsgValue> values;
    values.emplace_back(std::in_place_index<AsgValue::kInteger>, int32_t{-7});
    values.emplace_back(std::in_place_index<AsgValue::kShort>, int16_t{-2});
    values.emplace_back(std::in_place_index<AsgValue::kByte>, int8_t{-128});
    values.emplace_back(std::in_place_index<AsgValue::kReal>, 1.5f);
    values.emplace_back(std::in_place_index<AsgValue::kBool>, true);
    values.emplace_back(std::in_place_index<AsgValue::kString>, std::string("abc"));
    values.emplace_back(std::in_place_index<AsgValue::kPosition>, sample_position());
    values.emplace_back(std::in_place_index<AsgValue::kAlarm>, sample_alarm());
    values.emplace_back(std::in_place_index<AsgValue::kProgram>, ProgramStatus{"MAIN", 3, ProgramState::Paused, "X"});
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].tag(), i);
        EXPECT_EQ(values[i].index(), i);
    }
    EXPECT_EQ(std::get<AsgValue::kByte>(values[2]), -128);
    EXPECT_EQ(std::get<AsgValue::kPosition>(values[6]).frame.reserved[2], 65535);
}

TEST(AsgValue, CopiesOwnTheirTexts) {
    AsgValue a(std::in_place_index<AsgValue::kAlarm>, sample_alarm());
    AsgValue b = a;
    // Changing the copy must leave the original's text alone. The inequality that follows also
    // shows that comparison looks inside the alarm, and restoring the text makes the two equal
    // again although they hold separate strings.
    std::get<AsgValue::kAlarm>(b).msg = "changed";
    EXPECT_EQ(std::get<AsgValue::kAlarm>(a).msg, "SRVO-002 Teach pendant E-stop");
    EXPECT_NE(a, b);
    std::get<AsgValue::kAlarm>(b).msg = std::get<AsgValue::kAlarm>(a).msg;
    EXPECT_EQ(a, b);
}

// Both hold the number 1, so only the kind can make them unequal; a comparison by numeric value
// alone would fail here.
TEST(AsgValue, SameNumberDifferentKindsDiffer) {
    AsgValue i(std::in_place_index<AsgValue::kInteger>, int32_t{1});
    AsgValue s(std::in_place_index<AsgValue::kShort>, int16_t{1});
    EXPECT_NE(i, s);
    EXPECT_NE(i.tag(), s.tag());
}

}  // namespace
