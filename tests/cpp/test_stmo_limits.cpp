// Tests of the motion-limit lookup (bucket edges, clamps, NaN, zero divisors) and the limit text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "stmo/proto/limits.hpp"

namespace {

using namespace corvane::stmo;

// Checks how a motion limit is looked up in a pair of 20-entry tables, and how the limit types
// print as text. A lookup turns speed and payload into a ratio and a weight, blends neighbouring
// entries by the ratio, then blends the no-payload and maximum-payload results by the weight. The
// lookup tests use tables whose results can be worked out by hand and compare them without a
// tolerance. The text tests share one sample constraint and compare whole strings, so a change in
// spacing, brackets or number form fails them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// N[k] = k, M[k] = 100 + k.
AxisMotionConstraint ramp(float offset = 0.0f) {
    AxisMotionConstraint c;
    for (int k = 0; k < 20; ++k) {
        // The two ramps lie 100 apart, so a result shows both parts of the lookup: 29 is position
        // 4 plus weight 0.25 x 100. The offset shifts both tables alike, which tells one
        // constraint from another.
        c.no_payload[k] = static_cast<float>(k) + offset;
        c.max_payload[k] = 100.0f + static_cast<float>(k) + offset;
    }
    return c;
}

struct LookupCase {
    const char* name;
    // tcp_speed is taken relative to vmax and payload relative to max_payload, so 25 of 100 is
    // ratio 0.25 and 1 of 4 is weight 0.25.
    double tcp_speed, payload, vmax, max_payload;
    double want;   // NaN: the result must be NaN
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class StmoLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(StmoLookup, Value) {
    const LookupCase& c = GetParam();
    const double got = calculate_limit(ramp(), c.tcp_speed, c.payload, c.vmax, c.max_payload);
    // NaN compares unequal to itself, so EXPECT_EQ could not confirm an expected NaN.
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << got;
    else EXPECT_EQ(got, c.want);
}

// With vmax 100 the table position is speed / 5 - 1: 27.5 gives 4.5, midway between entries 4 and
// 5. A positive value over a zero divisor is infinite and clamps to 1, while 0 / 0 is NaN. A NaN
// ratio ends at entry 19, but a NaN weight makes the result NaN.
INSTANTIATE_TEST_SUITE_P(
    Edges, StmoLookup,
    ::testing::Values(
        LookupCase{"25 percent is entry 4, weight 0.25", 25, 1, 100, 4, 29.0},
        LookupCase{"50 percent is entry 9", 50, 0, 100, 4, 9.0},
        LookupCase{"halfway between 4 and 5", 27.5, 0, 100, 4, 4.5},
        LookupCase{"52.5 percent halfway between 9 and 10", 52.5, 0, 100, 4, 9.5},
        LookupCase{"30 percent is entry 5, weight 0.5", 30, 2, 100, 4, 55.0},
        LookupCase{"5 percent is entry 0", 5, 0, 100, 4, 0.0},
        LookupCase{"below 5 percent: entry 0", 2.5, 4, 100, 4, 100.0},
        LookupCase{"zero speed", 0, 0, 100, 4, 0.0},
        LookupCase{"halfway between 18 and 19", 97.5, 0, 100, 4, 18.5},
        LookupCase{"95 percent is entry 18", 95, 0, 100, 4, 18.0},
        LookupCase{"exactly vmax", 100, 0, 100, 4, 19.0},
        LookupCase{"ratio and weight clamped to 1", 150, 4, 100, 4, 119.0},
        LookupCase{"negative speed, payload over max", -5, 8, 100, 4, 100.0},
        LookupCase{"negative payload", 50, -1, 100, 4, 9.0},
        LookupCase{"vmax 0 takes entry 19", 10, 0, 0, 4, 19.0},
        LookupCase{"vmax 0 and speed 0 is NaN ratio: entry 19", 0, 0, 0, 4, 19.0},
        LookupCase{"payload 0 of max 0 is NaN", 50, 0, 100, 0, kNaN},
        LookupCase{"payload over max 0 clamps to 1", 50, 1, 100, 0, 109.0},
        LookupCase{"NaN speed takes entry 19", kNaN, 0, 100, 4, 19.0},
        LookupCase{"NaN speed full payload", kNaN, 4, 100, 4, 119.0},
        LookupCase{"NaN payload stays NaN", 50, kNaN, 100, 4, kNaN},
        LookupCase{"NaN max payload", 50, 1, 100, kNaN, kNaN},
        LookupCase{"infinite speed clamps", kInf, 0, 100, 4, 19.0},
        LookupCase{"infinite over infinite is NaN", kInf, 0, kInf, 4, 19.0}));

// Entry k stands at (k + 1) x 5 % of vmax: with entry k holding (k + 1) x 5 the lookup gives back the
// speed in percent, exactly, at a realistic vmax; the maximum-payload table holds twice that.
TEST(StmoLookup, EachEntryStandsAtItsOwnSpeed) {
    AxisMotionConstraint c;
    for (int k = 0; k < 20; ++k) {
        c.no_payload[k] = static_cast<float>((k + 1) * 5);
        c.max_payload[k] = static_cast<float>((k + 1) * 10);
    }
    for (double percent : {5.0, 10.0, 15.0, 25.0, 35.0, 50.0, 52.5, 70.0, 97.5, 100.0}) {
        // Speed percent x 20 over vmax 2000 is percent / 100: 52.5 becomes 1050 / 2000 = 0.525,
        // halfway between entry 9 (50) and entry 10 (55). Payload 0 reads the first table alone,
        // payload 10 of 10 the second.
        EXPECT_EQ(calculate_limit(c, percent * 20, 0, 2000, 10), percent) << percent;
        EXPECT_EQ(calculate_limit(c, percent * 20, 10, 2000, 10), 2 * percent) << percent;
    }
    // Below 5 % there is no lower entry to blend with, so the result stays at entry 0 and does not
    // fall towards zero.
    for (double percent : {0.0, 1.0, 4.999}) EXPECT_EQ(calculate_limit(c, percent * 20, 0, 2000, 10), 5.0) << percent;
    EXPECT_EQ(calculate_limit(c, 2500, 0, 2000, 10), 100.0);
}

// The ratio and weight helpers hand NaN on, so it is the lookup after them that settles a NaN
// speed at entry 19.
TEST(StmoLookup, NaNPassesTheClampsUnchanged) {
    EXPECT_TRUE(std::isnan(speed_ratio(kNaN, 100)));
    EXPECT_TRUE(std::isnan(speed_ratio(0, 0)));
    EXPECT_TRUE(std::isnan(payload_weight(kNaN, 4)));
    EXPECT_EQ(speed_ratio(-1, 100), 0.0);
    EXPECT_EQ(speed_ratio(1000, 100), 1.0);
    EXPECT_EQ(payload_weight(2, 4), 0.5);
}

TEST(StmoLookup, NonFiniteTableEntryReachesOnlyTheSpeedsUpToItsNeighbour) {
    // A non-finite entry 0 spreads into the speeds between it and entry 1, not into entry 1's own
    // speed or the top.
    AxisMotionConstraint c = ramp();
    // Only the no-payload table is altered, and the calls below pass a ready ratio and weight,
    // with the weight at 0.
    c.no_payload[0] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(constraint_limit(c, 1.0, 0.0), 19.0);
    EXPECT_EQ(constraint_limit(c, 0.975, 0.0), 18.5);
    // Ratio 0.1 is exactly entry 1. The result must be that entry's own 1.0, with no term from the
    // infinite neighbour, since even 0 x infinity would make it NaN.
    EXPECT_EQ(constraint_limit(c, 0.1, 0.0), 1.0);
    EXPECT_TRUE(std::isnan(constraint_limit(c, 0.075, 0.0)));
    EXPECT_TRUE(std::isnan(constraint_limit(c, 0.05, 0.0)));   // inf, then the payload step: inf - inf
}

TEST(StmoLookup, JointCalculateMatchesEachConstraint) {
    // The different offsets make a swap of velocity, acceleration and jerk show up as a wrong
    // number.
    const JointMovementLimit j{ramp(0), ramp(1000), ramp(-50)};
    for (double speed : {0.0, 12.5, 30.0, 99.0, 250.0, kNaN}) {
        for (double payload : {0.0, 1.0, 3.3, 9.0}) {
            const auto got = calculate_limits(j, speed, payload, 100, 4);
            // The order here is the order of the returned values: velocity, acceleration, jerk.
            const double want[3] = {calculate_limit(j.velocity, speed, payload, 100, 4),
                                    calculate_limit(j.acceleration, speed, payload, 100, 4),
                                    calculate_limit(j.jerk, speed, payload, 100, 4)};
            for (int i = 0; i < 3; ++i) {
                if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(got[i]));
                else EXPECT_EQ(got[i], want[i]) << speed << " " << payload << " " << i;
            }
        }
    }
    // A fixed number beside the comparison of the two functions: 25 % is entry 4, and the
    // acceleration ramp adds 1000.
    EXPECT_EQ(calculate_limits(j, 25, 0, 100, 4)[1], 1004.0);
}

// ---- text forms ----

AxisMotionConstraint sample_constraint() {
    AxisMotionConstraint c;
    c.no_payload.fill(1.0f);
    c.max_payload.fill(0.0f);
    // The odd values sit at chosen indexes, so the text also shows that entries print in table
    // order, from the first to the last.
    c.no_payload[1] = 0.5f;
    c.max_payload[0] = 1e-5f;
    c.max_payload[19] = 1e16f;
    return c;
}

const char* const kNoPayload = "[1.0, 0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, "
                               "1.0, 1.0, 1.0]";
// Whole numbers keep their ".0", and very small or large ones take an exponent without plus sign
// or padding. The text is the shortest for a float: 1e-5f widened to double would print as
// 9.99999974...e-6.
const char* const kMaxPayload = "[1e-5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
                                "0.0, 0.0, 0.0, 1e16]";

TEST(StmoLimitsText, Constraint) {
    EXPECT_EQ(to_string(sample_constraint()),
              std::string("AxisMotionConstraint(no_payload: ") + kNoPayload + ", max_payload: " + kMaxPayload + ")");
}

TEST(StmoLimitsText, JointLimit) {
    const std::string axis = std::string("AxisMotionConstraint(no_payload: ") + kNoPayload + ", max_payload: " +
                             kMaxPayload + ")";
    const JointMovementLimit j{sample_constraint(), sample_constraint(), sample_constraint()};
    EXPECT_EQ(to_string(j), "JointMovementLimit(velocity: " + axis + ", acceleration: " + axis + ", jerk: " + axis + ")");
}

TEST(StmoLimitsText, LimitsSkipAbsentSlots) {
    // Inside the list of joints the nested types print with braces and spaces, unlike the
    // parentheses they use when printed on their own.
    const std::string axis = std::string("AxisMotionConstraint { no_payload: ") + kNoPayload + ", max_payload: " +
                             kMaxPayload + " }";
    const std::string joint =
        "JointMovementLimit { velocity: " + axis + ", acceleration: " + axis + ", jerk: " + axis + " }";
    JointMovementLimits l;
    // The largest 32-bit value must print unsigned; read as a signed int it would be -1.
    l.vmax = 4294967295u;
    EXPECT_EQ(to_string(l), "JointMovementLimits(vmax: 4294967295, joints: [])");
    const JointMovementLimit j{sample_constraint(), sample_constraint(), sample_constraint()};
    l.joints[0] = j;
    // Slots 1 to 3 stay empty and leave no mark in the text, so the printed list does not tell
    // which slot a joint came from.
    l.joints[4] = j;
    l.vmax = 2000;
    EXPECT_EQ(to_string(l), "JointMovementLimits(vmax: 2000, joints: [" + joint + ", " + joint + "])");
}

}  // namespace
