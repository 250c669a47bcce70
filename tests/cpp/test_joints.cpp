// Tests of the joint formats, templates, the three conversion routines and JointAngles.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "joints/joint_angles_json.hpp"
#include "joints/joints.hpp"

namespace {

using namespace corvane;
using namespace corvane::joints;

// Pins the results of the joint code to exact literals, from enum numbers and templates through
// the conversions to JSON text. The same inputs go through the angles, packet and list routines,
// whose expected values differ in the last digits because each rounds differently. A conversion
// has two independent parts: coupling, which subtracts J2 from J3 on the way to a controller
// format and adds it on the way back, and scaling between radians and degrees, which follows the
// template. The tables vary these parts separately, and the expect_same helpers compare whole
// results.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr JointType R = JointType::Rotary;
constexpr JointType L = JointType::Linear;

// Compares nine floats exactly (bit-for-bit values, NaN matching NaN).
void expect_same(const Joints9& got, const Joints9& want) {
    for (std::size_t i = 0; i < 9; ++i) {
        // NaN is unequal to itself, so EXPECT_EQ would fail on a correct NaN; this branch asks for
        // NaN by class instead. The other branch has no tolerance, since a last-digit difference
        // is what separates the routines.
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << "J" << i + 1;
        } else {
            EXPECT_EQ(got[i], want[i]) << "J" << i + 1;
        }
    }
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
    // The sizes must agree before the loop, because want is indexed with positions taken from got.
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << "item " << i;
        } else {
            EXPECT_EQ(got[i], want[i]) << "item " << i;
        }
    }
}

// ---------------------------------------------------------------- enums and templates

TEST(JointEnums, NumbersAndNames) {
    // The numeric values are part of the contract, because joint_format_from_number and
    // joint_type_from_number map raw numbers to these enumerators. Reordering an enum would change
    // what a stored or received number means.
    EXPECT_EQ(static_cast<int>(JointFormat::AbsRad), 0);
    EXPECT_EQ(static_cast<int>(JointFormat::ControllerRad), 1);
    EXPECT_EQ(static_cast<int>(JointFormat::AbsDeg), 2);
    EXPECT_EQ(static_cast<int>(JointFormat::ControllerDeg), 3);
    EXPECT_EQ(static_cast<int>(JointType::Linear), 0);
    EXPECT_EQ(static_cast<int>(JointType::Rotary), 1);
    static_assert(sizeof(JointFormat) == 1 && sizeof(JointType) == 1);

    const char* names[] = {"AbsRad", "ControllerRad", "AbsDeg", "ControllerDeg"};
    for (uint64_t n = 0; n < 4; ++n) {
        auto f = joint_format_from_number(n);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(joint_format_name(*f), names[n]);
    }
    EXPECT_FALSE(joint_format_from_number(4).has_value());
    // 257 cut down to one byte would be 1, a valid ControllerRad. The range check therefore has to
    // look at the full 64-bit number before narrowing it to the one-byte enum.
    EXPECT_FALSE(joint_format_from_number(256 + 1).has_value());
    EXPECT_EQ(joint_type_name(*joint_type_from_number(0)), "Linear");
    EXPECT_EQ(joint_type_name(*joint_type_from_number(1)), "Rotary");
    EXPECT_FALSE(joint_type_from_number(2).has_value());
}

struct TemplateCase {
    const char* name;
    // A function pointer rather than a template, so the test can call the accessor twice and
    // compare the addresses it returns.
    const JointTemplate& (*get)();
    std::vector<JointType> types;
    const char* text;
};

class JointTemplateConstants : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(JointTemplateConstants, TypesAndText) {
    const TemplateCase& c = GetParam();
    const JointTemplate& t = c.get();
    EXPECT_EQ(std::vector<JointType>(t.types().begin(), t.types().end()), c.types);
    EXPECT_EQ(t.size(), c.types.size());
    EXPECT_EQ(t.to_string(), c.text);
    // One object per constant for the whole process.
    EXPECT_EQ(&c.get(), &t);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JointTemplateConstants,
    ::testing::Values(
        TemplateCase{"SIX", &JointTemplate::six, {R, R, R, R, R, R}, "JointTemplate[R, R, R, R, R, R]"},
        TemplateCase{"SIX_LINEAR_TRACK", &JointTemplate::six_linear_track, {R, R, R, R, R, R, L},
                     "JointTemplate[R, R, R, R, R, R, L]"},
        TemplateCase{"FOUR", &JointTemplate::four, {R, R, R, R}, "JointTemplate[R, R, R, R]"},
        TemplateCase{"FOUR_LINEAR_TRACK", &JointTemplate::four_linear_track, {R, R, R, R, L},
                     "JointTemplate[R, R, R, R, L]"},
        TemplateCase{"FIVE", &JointTemplate::five, {R, R, R, R, R}, "JointTemplate[R, R, R, R, R]"},
        TemplateCase{"FIVE_LINEAR_TRACK", &JointTemplate::five_linear_track, {R, R, R, R, R, L},
                     "JointTemplate[R, R, R, R, R, L]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JointTemplate, ConstructedTexts) {
    // The default constructor and an empty list must give the same text, with nothing between the
    // brackets and no stray separator.
    EXPECT_EQ(JointTemplate().to_string(), "JointTemplate[]");
    EXPECT_EQ(JointTemplate(std::vector<JointType>{}).to_string(), "JointTemplate[]");
    EXPECT_EQ(JointTemplate({L}).to_string(), "JointTemplate[L]");
    EXPECT_EQ(JointTemplate({L, R, L}).to_string(), "JointTemplate[L, R, L]");
    EXPECT_EQ(JointTemplate().size(), 0u);
}

TEST(JointTemplate, CopiesShareOneList) {
    JointTemplate original({R, L, R});
    JointTemplate copy = original;
    // Comparing data pointers is what proves sharing; two separate lists with equal contents would
    // pass a comparison of values.
    EXPECT_EQ(copy.types().data(), original.types().data());
    // The list outlives the template it was built for.
    JointTemplate survivor;
    {
        // temp is destroyed at the closing brace, so survivor must keep the shared list alive by
        // itself. If it merely pointed into temp, reading its text below would touch freed
        // storage.
        JointTemplate temp({L, L});
        survivor = temp;
    }
    EXPECT_EQ(survivor.to_string(), "JointTemplate[L, L]");
}

// ---------------------------------------------------------------- one radian, three routines

TEST(JointConversion, OneRadianThroughEachRoutine) {
    // One input in one joint makes the rounding visible. The two float results, 57.295780181884766
    // and 57.2957763671875, are neighbouring floats, while the list routine keeps double precision
    // and gives 57.29577951308232. Replacing one routine with another would therefore change
    // results even though the formula looks the same.
    const Joints9 one{1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Joints9 a = convert_joint_angles(JointFormat::ControllerDeg, JointFormat::ControllerRad, JointTemplate::six(), one);
    // Widening a float to double is exact, so the literal pins down one particular float.
    EXPECT_EQ(static_cast<double>(a[0]), 57.295780181884766);
    const Joints9 p = convert_packet_joints(JointFormat::ControllerDeg, JointFormat::ControllerRad, JointTemplate::six(), one);
    EXPECT_EQ(static_cast<double>(p[0]), 57.2957763671875);
    const std::vector<double> l =
        convert_joint_list(JointFormat::ControllerDeg, JointFormat::ControllerRad, JointTemplate::six(), {1, 0, 0, 0, 0, 0});
    EXPECT_EQ(l[0], 57.29577951308232);
    // Through the JointAngles constructor as well.
    const JointAngles ja = make_joint_angles(JointFormat::AbsRad, JointTemplate::six(), one);
    EXPECT_EQ(static_cast<double>(ja.j1), 57.295780181884766);
}

// Every routine, both scaling directions, checked against independently computed values.
struct ScaleCase {
    float in;
    double rad_to_deg_angles, rad_to_deg_packet, rad_to_deg_list;
    double deg_to_rad_angles, deg_to_rad_packet, deg_to_rad_list;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << std::setprecision(9) << c.in << "f"; }

class JointScaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(JointScaling, EachRoutineRoundsItsOwnWay) {
    const ScaleCase& c = GetParam();
    // Both conversions below stay within the controller pair or the absolute pair, so J3 is never
    // coupled and the first value shows scaling alone.
    const Joints9 v{c.in, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto& six = JointTemplate::six();
    using F = JointFormat;
    EXPECT_EQ(static_cast<double>(convert_joint_angles(F::ControllerDeg, F::ControllerRad, six, v)[0]), c.rad_to_deg_angles);
    EXPECT_EQ(static_cast<double>(convert_packet_joints(F::ControllerDeg, F::ControllerRad, six, v)[0]), c.rad_to_deg_packet);
    // The list holds a single item although the template has six entries: convert_joint_list
    // accepts that, while convert_from refuses it. The item is the float widened to double, so
    // 0.1f enters as 0.10000000149011612 and gives 5.729578036685597, not 5.729577951308232.
    EXPECT_EQ(convert_joint_list(F::ControllerDeg, F::ControllerRad, six, {c.in})[0], c.rad_to_deg_list);
    EXPECT_EQ(static_cast<double>(convert_joint_angles(F::AbsRad, F::AbsDeg, six, v)[0]), c.deg_to_rad_angles);
    EXPECT_EQ(static_cast<double>(convert_packet_joints(F::AbsRad, F::AbsDeg, six, v)[0]), c.deg_to_rad_packet);
    EXPECT_EQ(convert_joint_list(F::AbsRad, F::AbsDeg, six, {c.in})[0], c.deg_to_rad_list);
    // The scaling steps alone match the routine.
    EXPECT_EQ(static_cast<double>(joints_rad_to_deg(v, six)[0]), c.rad_to_deg_angles);
    EXPECT_EQ(static_cast<double>(joints_deg_to_rad(v, six)[0]), c.deg_to_rad_angles);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JointScaling,
    ::testing::Values(
        ScaleCase{1.0f, 57.295780181884766, 57.2957763671875, 57.29577951308232,
                  0.01745329238474369, 0.01745329424738884, 0.017453292519943295},
        ScaleCase{0.5f, 28.647890090942383, 28.64788818359375, 28.64788975654116,
                  0.008726646192371845, 0.00872664712369442, 0.008726646259971648},
        ScaleCase{-3.0f, -171.88734436035156, -171.8873291015625, -171.88733853924697,
                  -0.05235987901687622, -0.05235988274216652, -0.05235987755982988},
        ScaleCase{180.0f, 10313.240234375, 10313.240234375, 10313.240312354817,
                  3.1415927410125732, 3.1415927410125732, 3.141592653589793},
        // These tell the operation order apart: x * (180 / pi) or (x * pi) / 180 round otherwise.
        ScaleCase{0.1f, 5.729578018188477, 5.729578018188477, 5.729578036685597,
                  0.001745329238474369, 0.0017453293548896909, 0.001745329278001762},
        ScaleCase{1.5f, 85.94367218017578, 85.94366455078125, 85.94366926962348,
                  0.02617993950843811, 0.02617994137108326, 0.02617993877991494},
        ScaleCase{30.0f, 1718.8734130859375, 1718.873291015625, 1718.8733853924698,
                  0.5235987901687622, 0.5235987901687622, 0.5235987755982988}));

// ---------------------------------------------------------------- coupling and formats

struct ListCase {
    // The formats are stored target first, matching the argument order of the conversion
    // functions; swapping them reverses both the coupling and the scaling. The template may be
    // empty or shorter than the list, and out has as many items as in.
    const char* name;
    JointFormat target;
    JointFormat source;
    std::vector<JointType> tmpl;
    std::vector<double> in;
    std::vector<double> out;
};

class JointListConversion : public ::testing::TestWithParam<ListCase> {};

TEST_P(JointListConversion, Converts) {
    const ListCase& c = GetParam();
    JointTemplate t(c.tmpl);
    expect_same(convert_joint_list(c.target, c.source, t, c.in), c.out);
    // convert_from adds a length check in front of the same conversion. The rows all supply at
    // least as many items as their template has entries, so it must accept them and return the
    // same numbers.
    auto r = convert_from(c.target, c.source, t, c.in);
    ASSERT_TRUE(r.ok());
    expect_same(r.value(), c.out);
}

using F = JointFormat;
// The same types as JointTemplate::six, kept as a plain vector because ListCase stores types and
// the test builds the template from them.
const std::vector<JointType> kSix{R, R, R, R, R, R};

// Coupling depends on the list having a third item, not on the template: with no template {10, 20,
// 30} still becomes {10, 20, 10}, while two items stay as they are. Scaling depends on the
// template: Rotary entries are scaled, Linear ones are not, and items past its end are copied. In
// the first row J3 is 1.0 - 0.5 = 0.5 radian, which becomes 28.64788975654116 degrees. In the last
// row the NaN in J2 reaches J3 through the subtraction.
INSTANTIATE_TEST_SUITE_P(
    Table, JointListConversion,
    ::testing::Values(
        ListCase{"J3CoupledBeforeScaling", F::ControllerDeg, F::AbsRad, kSix, {0.0, 0.5, 1.0, 0, 0, 0},
                 {0.0, 28.64788975654116, 28.64788975654116, 0, 0, 0}},
        ListCase{"EmptyTemplateStillCouples", F::ControllerDeg, F::AbsDeg, {}, {10, 20, 30}, {10, 20, 10}},
        ListCase{"ControllerToAbsAdds", F::AbsDeg, F::ControllerDeg, kSix, {10, 20, 10, 4, 5, 6}, {10, 20, 30, 4, 5, 6}},
        ListCase{"TwoItemsNeverCoupled", F::ControllerDeg, F::AbsDeg, {R}, {1, 2}, {1, 2}},
        ListCase{"ItemsPastTemplateKept", F::AbsDeg, F::AbsRad, {R, R, R, R}, {1, 0, 0, 0, 0, 1},
                 {57.29577951308232, 0, 0, 0, 0, 1}},
        ListCase{"SameFormatUnchanged", F::ControllerRad, F::ControllerRad, kSix, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        ListCase{"ControllerRadToAbsRadCouplesOnly", F::AbsRad, F::ControllerRad, kSix, {1, 2, 3, 4, 5, 6},
                 {1, 2, 5, 4, 5, 6}},
        ListCase{"LinearTrackNotScaled", F::ControllerDeg, F::AbsRad, {R, R, R, R, R, R, L},
                 {0, 0, 0, 0, 0, 0, 1500}, {0, 0, 0, 0, 0, 0, 1500}},
        ListCase{"LinearJ2StillSubtracted", F::ControllerDeg, F::AbsDeg, {R, L, R}, {0, 10, 30}, {0, 10, 20}},
        ListCase{"TwelveRotaryAllScaled", F::AbsDeg, F::AbsRad, std::vector<JointType>(12, R),
                 std::vector<double>(12, 1.0), std::vector<double>(12, 57.29577951308232)},
        ListCase{"NaNPassesThrough", F::ControllerDeg, F::AbsRad, kSix, {kNaN, kNaN, 1, 0, 0, 0},
                 {kNaN, kNaN, kNaN, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JointConversion, ConvertFromRefusesShortList) {
    // The minimum length comes from the template: two items fail against six entries, whereas the
    // three-item rows above pass with three entries or none. The refusal comes back as an error
    // value of kind Value with a fixed text.
    auto r = convert_from(F::ControllerDeg, F::AbsDeg, JointTemplate::six(), {1.0, 2.0});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ArgumentError::Kind::Value);
    EXPECT_EQ(r.error().text, "joints list must have at least 6 elements");
    // A longer list is fine and keeps its length.
    auto ok = convert_from(F::ControllerDeg, F::AbsDeg, JointTemplate::six(), std::vector<double>(8, 1.0));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().size(), 8u);
}

// The nine-value routines under the sixteen format pairs, on values whose coupling is exact.
struct NineCase {
    F target;
    F source;
    Joints9 angles;   // convert_joint_angles
    Joints9 packet;   // convert_packet_joints
};

void PrintTo(const NineCase& c, std::ostream* os) {
    *os << joint_format_name(c.source) << " to " << joint_format_name(c.target);
}

class JointNineConversion : public ::testing::TestWithParam<NineCase> {};

TEST_P(JointNineConversion, Converts) {
    const NineCase& c = GetParam();
    // Shared by all rows. J2 = 10 and J3 = 30 give 20 when subtracted and 40 when added, both
    // exact in float, so any odd digits in a result come from scaling. J7 to J9 lie past the
    // six-entry template and must come out as 7, 8 and 9.
    const Joints9 in{1, 10, 30, 0, 0, 0, 7, 8, 9};
    expect_same(convert_joint_angles(c.target, c.source, JointTemplate::six(), in), c.angles);
    expect_same(convert_packet_joints(c.target, c.source, JointTemplate::six(), in), c.packet);
}

// Scaled values: 1, 10 and 20 (or 40) in each routine's arithmetic.
constexpr float kA1 = 57.295780181884766f, kP1 = 57.2957763671875f;
// The kA values belong to convert_joint_angles and the kP values to convert_packet_joints. They
// are separate literals, not computed from one another, so a rounding change in either routine
// shows up.
constexpr float kA10 = 572.9578247070312f, kP10 = 572.957763671875f;
constexpr float kA20 = 1145.9156494140625f, kP20 = 1145.91552734375f;
constexpr float kA40 = 2291.831298828125f, kP40 = 2291.8310546875f;
constexpr float kAr1 = 0.01745329238474369f, kPr1 = 0.01745329424738884f;
constexpr float kAr10 = 0.1745329201221466f, kPr10 = 0.1745329350233078f;
constexpr float kAr20 = 0.3490658402442932f, kPr20 = 0.3490658700466156f;
constexpr float kAr40 = 0.6981316804885864f, kPr40 = 0.6981317400932312f;

// Example: from AbsRad to ControllerDeg, J3 is 30 - 10 = 20 and then scaled, so kA20 and kP20 are
// expected. From ControllerRad to AbsDeg it is 30 + 10 = 40, hence kA40 and kP40. Between two
// absolute formats J3 stays 30 and is scaled as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, JointNineConversion,
    ::testing::Values(
        NineCase{F::AbsRad, F::AbsRad, {1, 10, 30, 0, 0, 0, 7, 8, 9}, {1, 10, 30, 0, 0, 0, 7, 8, 9}},
        NineCase{F::ControllerRad, F::AbsRad, {1, 10, 20, 0, 0, 0, 7, 8, 9}, {1, 10, 20, 0, 0, 0, 7, 8, 9}},
        NineCase{F::AbsRad, F::ControllerRad, {1, 10, 40, 0, 0, 0, 7, 8, 9}, {1, 10, 40, 0, 0, 0, 7, 8, 9}},
        NineCase{F::AbsDeg, F::AbsRad, {kA1, kA10, 1718.8734130859375f, 0, 0, 0, 7, 8, 9},
                 {kP1, kP10, 1718.873291015625f, 0, 0, 0, 7, 8, 9}},
        NineCase{F::ControllerDeg, F::AbsRad, {kA1, kA10, kA20, 0, 0, 0, 7, 8, 9},
                 {kP1, kP10, kP20, 0, 0, 0, 7, 8, 9}},
        NineCase{F::AbsDeg, F::ControllerRad, {kA1, kA10, kA40, 0, 0, 0, 7, 8, 9},
                 {kP1, kP10, kP40, 0, 0, 0, 7, 8, 9}},
        NineCase{F::ControllerDeg, F::AbsDeg, {1, 10, 20, 0, 0, 0, 7, 8, 9}, {1, 10, 20, 0, 0, 0, 7, 8, 9}},
        NineCase{F::AbsDeg, F::ControllerDeg, {1, 10, 40, 0, 0, 0, 7, 8, 9}, {1, 10, 40, 0, 0, 0, 7, 8, 9}},
        NineCase{F::ControllerRad, F::AbsDeg, {kAr1, kAr10, kAr20, 0, 0, 0, 7, 8, 9},
                 {kPr1, kPr10, kPr20, 0, 0, 0, 7, 8, 9}},
        NineCase{F::AbsRad, F::ControllerDeg, {kAr1, kAr10, kAr40, 0, 0, 0, 7, 8, 9},
                 {kPr1, kPr10, kPr40, 0, 0, 0, 7, 8, 9}}));

TEST(JointConversion, NineValueTemplateBounds) {
    // With equal inputs and two absolute formats there is no coupling, so a result of 1 marks an
    // unscaled joint and about 57.3 a scaled one.
    const Joints9 ones{1, 1, 1, 1, 1, 1, 1, 1, 1};
    // FOUR: only J1..J4 scaled.
    const Joints9 four_a = convert_joint_angles(F::AbsDeg, F::AbsRad, JointTemplate::four(), ones);
    expect_same(four_a, {kA1, kA1, kA1, kA1, 1, 1, 1, 1, 1});
    const Joints9 four_p = convert_packet_joints(F::AbsDeg, F::AbsRad, JointTemplate::four(), ones);
    expect_same(four_p, {kP1, kP1, kP1, kP1, 1, 1, 1, 1, 1});
    // Twelve Rotary entries: the nine values all scaled, nothing read past them.
    const JointTemplate twelve(std::vector<JointType>(12, R));
    expect_same(convert_joint_angles(F::AbsDeg, F::AbsRad, twelve, ones),
                {kA1, kA1, kA1, kA1, kA1, kA1, kA1, kA1, kA1});
    expect_same(convert_packet_joints(F::AbsDeg, F::AbsRad, twelve, ones),
                {kP1, kP1, kP1, kP1, kP1, kP1, kP1, kP1, kP1});
    // The bound has to hold in the scaling step too, since it can be called directly with a long
    // template.
    expect_same(joints_rad_to_deg(ones, twelve), {kA1, kA1, kA1, kA1, kA1, kA1, kA1, kA1, kA1});
    // A Linear entry beyond J9 cannot matter, one within the nine does.
    std::vector<JointType> mixed(12, R);
    // Index 8 is J9, which therefore stays 1 in the result. Index 10 has no matching value among
    // the nine and must have no effect.
    mixed[8] = L;
    mixed[10] = L;
    expect_same(convert_packet_joints(F::ControllerDeg, F::ControllerRad, JointTemplate(mixed), ones),
                {kP1, kP1, kP1, kP1, kP1, kP1, kP1, kP1, 1});
    // An empty template scales nothing but still couples.
    expect_same(convert_joint_angles(F::ControllerDeg, F::AbsRad, JointTemplate(), ones), {1, 1, 0, 1, 1, 1, 1, 1, 1});
}

TEST(JointConversion, NineValueLinearAndNaN) {
    // Track in J7 under SIX_LINEAR_TRACK is never scaled; a Linear J2 is still subtracted.
    const Joints9 track{0, 0, 0, 0, 0, 0, 1500, 0, 0};
    expect_same(convert_joint_angles(F::ControllerDeg, F::AbsRad, JointTemplate::six_linear_track(), track), track);
    expect_same(convert_packet_joints(F::ControllerDeg, F::AbsRad, JointTemplate::six_linear_track(), track), track);
    const JointTemplate rlr({R, L, R});
    // 30 - 10 = 20 even though J2 is Linear. The template decides on scaling alone, so coupling
    // must not test the joint types.
    expect_same(convert_joint_angles(F::ControllerDeg, F::AbsDeg, rlr, {0, 10, 30, 0, 0, 0, 0, 0, 0}),
                {0, 10, 20, 0, 0, 0, 0, 0, 0});
    // NaN in J2 spreads to J3 by the coupling; NaN is scaled like any value.
    const Joints9 nan_in{kNaNf, kNaNf, 1, 0, 0, 0, 0, 0, 0};
    // J3 is 1 - NaN here and 1 + NaN in the packet call below, so both coupling directions have to
    // pass NaN on.
    expect_same(convert_joint_angles(F::ControllerDeg, F::AbsRad, JointTemplate::six(), nan_in),
                {kNaNf, kNaNf, kNaNf, 0, 0, 0, 0, 0, 0});
    expect_same(convert_packet_joints(F::AbsRad, F::ControllerDeg, JointTemplate::six(), nan_in),
                {kNaNf, kNaNf, kNaNf, 0, 0, 0, 0, 0, 0});
    const float inf = std::numeric_limits<float>::infinity();
    // Both formats are controller formats, so J3 stays 0. With coupling it would become infinite,
    // as 0 minus negative infinity is infinity.
    expect_same(convert_packet_joints(F::ControllerDeg, F::ControllerRad, JointTemplate::six(), {inf, -inf, 0, 0, 0, 0, 0, 0, 0}),
                {inf, -inf, 0, 0, 0, 0, 0, 0, 0});
}

// ---------------------------------------------------------------- list into array, joint counts

TEST(JointListIntoArray, EachWidth) {
    // The values equal their one-based positions, so a shifted or swapped item is visible. Eleven
    // items exceed the widest target, so each width must take the leading items and ignore the
    // rest.
    std::vector<double> eleven;
    for (int i = 1; i <= 11; ++i) eleven.push_back(i);
    // A generic lambda, because each width returns its own result type. A failed ASSERT ends this
    // one check, and the remaining widths still run.
    auto check = [&](auto r, std::size_t n) {
        ASSERT_TRUE(r.ok()) << n;
        ASSERT_EQ(r.value().size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(r.value()[i], static_cast<double>(i + 1));
    };
    check(joint_list_into_array4(eleven), 4);
    check(joint_list_into_array5(eleven), 5);
    check(joint_list_into_array6(eleven), 6);
    check(joint_list_into_array7(eleven), 7);
    check(joint_list_into_array8(eleven), 8);
    check(joint_list_into_array9(eleven), 9);
    // Exactly N is enough.
    check(joint_list_into_array6(std::vector<double>(eleven.begin(), eleven.begin() + 6)), 6);
}

TEST(JointListIntoArray, ShortListCarriesItsLength) {
    const std::vector<double> three{1, 2, 3};
    // The error reports the length that was given, not the width that was wanted: three items for
    // nine slots yield 3. Callers that need the required size have to know it from the function
    // they called.
    const auto expect_short = [](auto r, uint64_t len) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().len, len);
        EXPECT_EQ(r.error().to_string(), "Joint data len is too small: " + std::to_string(len));
    };
    expect_short(joint_list_into_array4(three), 3);
    expect_short(joint_list_into_array9(three), 3);
    // One item short is the boundary, and an empty list must give an error with length 0 rather
    // than be read.
    expect_short(joint_list_into_array9(std::vector<double>(8, 0.0)), 8);
    expect_short(joint_list_into_array5({}), 0);
}

// ---------------------------------------------------------------- JointAngles

TEST(JointAngles, ConstructorConvertsToControllerDeg) {
    // The values are already in ControllerDeg, so they are stored untouched; J3 stays 30 and J2 is
    // not subtracted.
    const JointAngles kept = make_joint_angles(F::ControllerDeg, JointTemplate::six(), {10, 20, 30, 40, 50, 60, 0, 0, 0});
    expect_same(joint_angles_to_array(kept), {10, 20, 30, 40, 50, 60, 0, 0, 0});
    // From AbsDeg the coupling applies: 30 - 10 = 20. Callers must pass the true source format,
    // since the same numbers are stored differently under another one.
    EXPECT_EQ(make_joint_angles(F::AbsDeg, JointTemplate::six(), {0, 10, 30, 0, 0, 0, 0, 0, 0}).j3, 20.0f);
    // The track value stays 3 although the source is in radians; under the six-axis template it
    // would also stay, being past the template's end.
    const JointAngles track =
        make_joint_angles(F::AbsRad, JointTemplate::six_linear_track(), {0, 0, 0, 0, 0, 0, 3, 0, 0});
    EXPECT_EQ(track.j7, 3.0f);
    // The joints left out of the braces are zero. The widened value is exactly the float nearest
    // to 0.1, showing that no arithmetic touched it.
    EXPECT_EQ(static_cast<double>(make_joint_angles(F::ControllerDeg, JointTemplate::six(), {0.1f}).j1),
              0.10000000149011612);
}

TEST(JointAngles, InFormatConvertsFromControllerDeg) {
    // joint_angles_in_format takes its input to be ControllerDeg and returns the same struct type
    // in the requested format. The type does not record the format, so converting a result a
    // second time would couple or scale it twice. Here AbsDeg gives J3 = 10 + 20 = 30, and
    // ControllerRad scales without coupling, with the rounding of convert_joint_angles.
    const JointAngles stored{10, 20, 10, 0, 0, 0, 0, 0, 0};
    expect_same(joint_angles_to_array(joint_angles_in_format(stored, F::AbsDeg, JointTemplate::six())),
                {10, 20, 30, 0, 0, 0, 0, 0, 0});
    expect_same(joint_angles_to_array(joint_angles_in_format(stored, F::ControllerDeg, JointTemplate::six())),
                {10, 20, 10, 0, 0, 0, 0, 0, 0});
    expect_same(joint_angles_to_array(joint_angles_in_format(stored, F::ControllerRad, JointTemplate::six())),
                {kAr10, 0.3490658402442932f, kAr10, 0, 0, 0, 0, 0, 0});
}

TEST(JointAngles, ArrayRoundTripKeepsOrder) {
    // Nine different values, so any two fields exchanged in either direction would break the
    // equality. The fields checked below catch an error that both directions share and that would
    // cancel out in the round trip.
    const Joints9 v{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const JointAngles a = joint_angles_from_array(v);
    EXPECT_EQ(a.j1, 1.0f);
    EXPECT_EQ(a.j5, 5.0f);
    EXPECT_EQ(a.j9, 9.0f);
    EXPECT_EQ(joint_angles_to_array(a), v);
}

TEST(JointAnglesJson, PrettyTextByteForByte) {
    // The text is compared as a whole: two-space indent, keys in joint order, ".0" on whole
    // values, no comma after J9 and no newline after the closing brace.
    const JointAngles a = make_joint_angles(F::ControllerDeg, JointTemplate::six(), {10, 20, 30, 40, 50, 60, 0, 0, 0});
    EXPECT_EQ(joint_angles_pretty_json(a),
              "{\n"
              "  \"J1\": 10.0,\n"
              "  \"J2\": 20.0,\n"
              "  \"J3\": 30.0,\n"
              "  \"J4\": 40.0,\n"
              "  \"J5\": 50.0,\n"
              "  \"J6\": 60.0,\n"
              "  \"J7\": 0.0,\n"
              "  \"J8\": 0.0,\n"
              "  \"J9\": 0.0\n"
              "}");
}

TEST(JointAnglesJson, ShortestValuesAndNull) {
    // 1e39 is beyond the largest float, about 3.4e38, so the value becomes infinite. JSON has no
    // text for infinity or NaN, and both are written as null.
    const float inf_from_narrowing = static_cast<float>(1e39);
    // The digits are the shortest that identify the float: 123456789 is held as 123456792 and
    // printed as 123456790.0. Negative zero keeps its sign, and the very small and very large
    // values switch to exponent form.
    const JointAngles a{57.29578f, -20.5f, 0.1f, kNaNf, inf_from_narrowing, -0.0f, 1e-7f, 123456789.0f, 1e13f};
    EXPECT_EQ(joint_angles_pretty_json(a),
              "{\n"
              "  \"J1\": 57.29578,\n"
              "  \"J2\": -20.5,\n"
              "  \"J3\": 0.1,\n"
              "  \"J4\": null,\n"
              "  \"J5\": null,\n"
              "  \"J6\": -0.0,\n"
              "  \"J7\": 1e-7,\n"
              "  \"J8\": 123456790.0,\n"
              "  \"J9\": 1e+13\n"
              "}");
}

TEST(JointAnglesJson, NestedDepthIndents) {
    // The leading X shows that the writer appends to the string and does not clear it.
    std::string out = "X";
    // At depth 1 the members are indented by two units, four spaces, and the closing brace by one.
    // The opening brace gets no indent because it continues the caller's line, normally after a
    // key.
    write_joint_angles_pretty(out, JointAngles{1, 2, 3, 4, 5, 6, 7, 8, 9}, "  ", 1);
    EXPECT_EQ(out,
              "X{\n"
              "    \"J1\": 1.0,\n"
              "    \"J2\": 2.0,\n"
              "    \"J3\": 3.0,\n"
              "    \"J4\": 4.0,\n"
              "    \"J5\": 5.0,\n"
              "    \"J6\": 6.0,\n"
              "    \"J7\": 7.0,\n"
              "    \"J8\": 8.0,\n"
              "    \"J9\": 9.0\n"
              "  }");
}

}  // namespace
