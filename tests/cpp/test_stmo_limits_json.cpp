// Tests of the motion-limit JSON: exact text, fuzzed round trips over finite and non-finite tables, refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "stmo/proto/limits_json.hpp"

namespace {

using namespace corvane::stmo;

// Checks that motion limits written as JSON have one exact compact text, and that reading gives
// them back or refuses with a message. Small builders assemble tables, axes and joints as text, so
// the reader is tested on input that the writer did not produce. The fuzz test joins the two
// directions: random limits are written, read, compared slot by slot and written again. Non-finite
// entries are the one loss on the way, since they are written as null and read as NaN.
AxisMotionConstraint filled(float no, float max) {
    AxisMotionConstraint c;
    c.no_payload.fill(no);
    c.max_payload.fill(max);
    return c;
}

// Repeats the token as it stands, so a caller can also build tables of null or of quoted strings.
// There are no spaces, as in the writer's compact form.
std::string table(const char* v) {
    std::string s = "[";
    for (int i = 0; i < 20; ++i) s += (i ? "," : "") + std::string(v);
    return s + "]";
}

TEST(StmoLimitsJson, ExactCompactText) {
    JointMovementLimits l;
    l.vmax = 2000;
    AxisMotionConstraint c = filled(1.0f, 0.1f);
    // JSON has no number for infinity, so this entry must come out as null.
    c.max_payload[19] = std::numeric_limits<float>::infinity();
    l.joints[0] = JointMovementLimit{c, c, c};
    l.joints[1] = l.joints[0];
    std::string mp = table("0.1");
    // The table text ends in "0.1]", so the three characters starting four from the end are the
    // last entry.
    mp.replace(mp.size() - 4, 3, "null");
    const std::string axis = "{\"no_payload\":" + table("1.0") + ",\"max_payload\":" + mp + "}";
    const std::string joint = "{\"velocity\":" + axis + ",\"acceleration\":" + axis + ",\"jerk\":" + axis + "}";
    // Empty slots are written as null and keep their place: two joints and seven nulls make the
    // nine entries that the reader requires.
    EXPECT_EQ(limits_to_json(l),
              "{\"vmax\":2000,\"joints\":[" + joint + "," + joint + ",null,null,null,null,null,null,null]}");
}

// Any 32-bit pattern, with the non-finite and boundary values over-represented.
float random_entry(std::mt19937& rng) {
    static const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), -0.0f, 0.0f,
                                    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::min(), 0.1f, 1e16f, 1e-5f};
    const uint32_t pick = rng();
    // The two lowest bits decide whether a special value is used, about one time in four, and the
    // bits from 8 up pick which one, so the two choices do not share bits.
    if (pick % 4 == 0) return special[(pick >> 8) % std::size(special)];
    // A random pattern can itself be a NaN or an infinity, when all its exponent bits are set.
    return std::bit_cast<float>(static_cast<uint32_t>(rng()));
}

JointMovementLimits random_limits(std::mt19937& rng) {
    JointMovementLimits l;
    l.vmax = static_cast<uint32_t>(rng());
    for (auto& slot : l.joints) {
        // About a third of the slots stay empty, so null and filled slots mix in one document.
        if (rng() % 3 == 0) continue;
        JointMovementLimit j;
        for (AxisMotionConstraint* c : {&j.velocity, &j.acceleration, &j.jerk}) {
            for (float& v : c->no_payload) v = random_entry(rng);
            for (float& v : c->max_payload) v = random_entry(rng);
        }
        slot = j;
    }
    return l;
}

// A finite entry comes back bit for bit (the sign of zero included); a non-finite one as NaN.
void expect_table_read_back(const std::array<float, 20>& written, const std::array<float, 20>& read) {
    for (std::size_t i = 0; i < 20; ++i) {
        if (std::isfinite(written[i])) EXPECT_EQ(std::bit_cast<uint32_t>(read[i]), std::bit_cast<uint32_t>(written[i]));
        else EXPECT_TRUE(std::isnan(read[i])) << written[i];
    }
}

TEST(StmoLimitsJson, FuzzedRoundTrip) {
    // The seed is fixed and the standard defines this generator's output, so a failing round comes
    // back on the next run.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 300; ++round) {
        const JointMovementLimits l = random_limits(rng);
        const std::string text = limits_to_json(l);
        auto back = limits_from_json(text);
        // The streamed message is evaluated only when the assertion fails, so error() is read only
        // when there is an error.
        ASSERT_TRUE(back) << back.error() << "\n" << text;
        EXPECT_EQ(back->vmax, l.vmax);
        for (std::size_t s = 0; s < 9; ++s) {
            // This has to be an ASSERT: the code below dereferences both slots after testing only
            // the written one.
            ASSERT_EQ(back->joints[s].has_value(), l.joints[s].has_value());
            if (!l.joints[s]) continue;
            const JointMovementLimit& a = *l.joints[s];
            const JointMovementLimit& b = *back->joints[s];
            for (auto [x, y] : {std::pair{&a.velocity, &b.velocity}, std::pair{&a.acceleration, &b.acceleration},
                                std::pair{&a.jerk, &b.jerk}}) {
                expect_table_read_back(x->no_payload, y->no_payload);
                expect_table_read_back(x->max_payload, y->max_payload);
            }
        }
        EXPECT_EQ(limits_to_json(*back), text);   // and the text is a fixed point
        // The table checks do not end the test when they fail, so this stops after the first bad
        // round and keeps its output readable.
        if (HasFailure()) break;
    }
}

// The number of entries is free, so the refusal cases can build lists of 8 and 10 beside the valid
// 9.
std::string joints_of(int entries, const std::string& entry = "null") {
    std::string s = "[";
    for (int i = 0; i < entries; ++i) s += (i ? "," : "") + entry;
    return s + "]";
}

// The entries "1" have no decimal point: the reader must take integers in a float table, though
// the writer prints 1.0.
const std::string kAxis = "{\"no_payload\":" + table("1") + ",\"max_payload\":" + table("2.5") + "}";
const std::string kJoint = "{\"velocity\":" + kAxis + ",\"acceleration\":" + kAxis + ",\"jerk\":" + kAxis + "}";

TEST(StmoLimitsJson, AcceptedForms) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t vmax;
        int present;
    };
    // In array form the position stands for the key: no_payload then max_payload. The joint below
    // mixes both forms, so each level must accept either one by itself.
    const std::string axis_array = "[" + table("1") + "," + table("2.5") + "]";
    const std::string joint_array = "[" + axis_array + "," + kAxis + "," + axis_array + "]";
    // The numbers after each text are the expected vmax and the count of filled slots. The test
    // reads cases[7] again at its end, so a new case belongs after the null table entry, or that
    // index must change too.
    const Case cases[] = {
        {"keys in order", "{\"vmax\":5,\"joints\":" + joints_of(9) + "}", 5, 0},
        {"keys reversed", "{\"joints\":" + joints_of(9) + ",\"vmax\":4294967295}", 4294967295u, 0},
        {"array form", "[7," + joints_of(9, kJoint) + "]", 7, 9},
        {"nested array forms", "{\"vmax\":1,\"joints\":" + joints_of(9, joint_array) + "}", 1, 9},
        {"unknown keys skipped", "{\"x\":{\"deep\":[1,{\"y\":null}]},\"vmax\":2,\"joints\":" + joints_of(9) +
                                      ",\"z\":\"s\"}", 2, 0},
        {"white space", " \n\t{ \"vmax\" : 3 , \"joints\" : " + joints_of(9) + " }\r\n ", 3, 0},
        {"nulls among the first six", "[9,[null," + kJoint + ",null,null,null,null,null,null," + kJoint + "]]", 9, 2},
        {"null table entry", "[1,[[[" + table("null") + "," + table("0") + "]," + kAxis + "," + kAxis +
                                 "],null,null,null,null,null,null,null,null]]", 1, 1},
    };
    for (const Case& c : cases) {
        auto r = limits_from_json(c.text);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->vmax, c.vmax) << c.name;
        int present = 0;
        for (const auto& s : r->joints) present += s.has_value();
        EXPECT_EQ(present, c.present) << c.name;
    }
    auto r = limits_from_json("[1," + joints_of(9, kJoint) + "]");
    ASSERT_TRUE(r);
    // The last entry of the last table in the last slot shows that the values were read through to
    // the end, and not only that the slots are filled.
    EXPECT_EQ(r->joints[8]->jerk.max_payload[19], 2.5f);
    auto n = limits_from_json(cases[7].text);
    ASSERT_TRUE(n);
    EXPECT_TRUE(std::isnan(n->joints[0]->velocity.no_payload[0]));
}

TEST(StmoLimitsJson, Refusals) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;   // a part of the reader's message
    };
    const std::string nine = joints_of(9);
    // Cutting two characters after the bracket removes one "1," and leaves 19 entries. The
    // twenty-one case below inserts "1," at the same place.
    const std::string axis_19 = "{\"no_payload\":" + table("1").replace(1, 2, "") + ",\"max_payload\":" + table("1") + "}";
    // An empty message is found in any string, so for those cases only the check for a non-empty
    // error says something. The vmax 4294967296 is one more than 32 bits can hold.
    const Case cases[] = {
        {"duplicate vmax", "{\"vmax\":1,\"joints\":" + nine + ",\"vmax\":2}", "duplicate field `vmax`"},
        {"duplicate jerk", "[1,[{\"velocity\":" + kAxis + ",\"acceleration\":" + kAxis + ",\"jerk\":" + kAxis +
                               ",\"jerk\":" + kAxis + "},null,null,null,null,null,null,null,null]]",
         "duplicate field `jerk`"},
        {"missing vmax", "{\"joints\":" + nine + "}", "missing field `vmax`"},
        {"missing joints", "{\"vmax\":1}", "missing field `joints`"},
        {"missing max_payload", "[1,[[{\"no_payload\":" + table("1") + "}," + kAxis + "," + kAxis +
                                    "],null,null,null,null,null,null,null,null]]",
         "missing field `max_payload`"},
        {"trailing data", "{\"vmax\":1,\"joints\":" + nine + "} {}", "trailing characters"},
        {"trailing comma", "[1," + nine + "],", "trailing characters"},
        {"eight joints", "{\"vmax\":1,\"joints\":" + joints_of(8) + "}", "invalid length 8, expected an array of length 9"},
        {"ten joints", "{\"vmax\":1,\"joints\":" + joints_of(10) + "}", "invalid length 10"},
        {"nineteen entries", "[1,[[" + axis_19 + "," + kAxis + "," + kAxis + "],null,null,null,null,null,null,null,null]]",
         "invalid length 19, expected an array of length 20"},
        {"twenty-one entries", "[1,[[{\"no_payload\":" + table("1").replace(1, 0, "1,") + ",\"max_payload\":" +
                                   table("1") + "}," + kAxis + "," + kAxis + "],null,null,null,null,null,null,null,null]]",
         "invalid length 21"},
        {"short array form", "[1]", "invalid length 1"},
        {"string entry", "[1,[[{\"no_payload\":" + table("\"1\"") + ",\"max_payload\":" + table("1") + "}," + kAxis +
                             "," + kAxis + "],null,null,null,null,null,null,null,null]]",
         "invalid type"},
        {"vmax too large", "{\"vmax\":4294967296,\"joints\":" + nine + "}", "u32"},
        {"vmax fraction", "{\"vmax\":1.5,\"joints\":" + nine + "}", "u32"},
        {"joints not an array", "{\"vmax\":1,\"joints\":{}}", "expected an array of length 9"},
        {"not json", "vmax=1", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        auto r = limits_from_json(c.text);
        // A text that is accepted by mistake ends the test here, before error() is called on a
        // result that holds a value.
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.message), std::string::npos) << c.name << ": " << r.error();
        EXPECT_FALSE(r.error().empty()) << c.name;
    }
}

}  // namespace
