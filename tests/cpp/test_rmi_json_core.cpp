// Tests of the RMI JSON core: value tree, escaping, compact and display writers, float layouts, the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/json/display.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/number.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "rmi/proto/json_fields.hpp"
#include "rmi/proto/json_records.hpp"
#include "rmi/proto/packets.hpp"

namespace {

using namespace corvane::platform::json;
using namespace corvane::rmi::proto;
using corvane::joints::JointAngles;

// ---- value tree and compact writer ----

TEST(RmiJsonTree, InsertKeepsOrderAndReplacesInPlace) {
    JsonTree t;
    const uint32_t root = t.add_object();
    t.insert_string(root, "Command", "FRC_ReadDIN");
    t.insert_u64(root, "PortNumber", 5);
    t.insert_i64(root, "Front", -1);
    t.insert_null(root, "Group");
    t.insert_u64(root, "PortNumber", 7);   // replaced, keeps its place
    // insert_object links a new empty object under the key and returns its index. The two inserts
    // that follow go through that index, because root still addresses the outer object.
    const uint32_t nested = t.insert_object(root, "Frame");
    t.insert_f64(nested, "x", 0.5);
    // JSON has no token for infinity, so the tree accepts the number and both writers put null in
    // its place.
    t.insert_f64(nested, "y", std::numeric_limits<double>::infinity());
    EXPECT_EQ(json_compact(t), R"({"Command":"FRC_ReadDIN","PortNumber":7,"Front":-1,"Group":null,"Frame":{"x":0.5,"y":null}})");
    // The line form is the compact text followed by CR LF, the end mark of a request, so a change
    // to the compact layout shows in both expectations.
    EXPECT_EQ(write_rmi_line(t), std::string(R"({"Command":"FRC_ReadDIN","PortNumber":7,"Front":-1,"Group":null,"Frame":{"x":0.5,"y":null}})") + "\r\n");
    EXPECT_EQ(json_pretty(t),
              "{\n  \"Command\": \"FRC_ReadDIN\",\n  \"PortNumber\": 7,\n  \"Front\": -1,\n  \"Group\": null,\n"
              "  \"Frame\": {\n    \"x\": 0.5,\n    \"y\": null\n  }\n}");
}

// Replacement goes by key: of 200 entries, 29 are rewritten with a number and one with an object,
// and none of these may add an entry or move one.
TEST(RmiJsonTree, ReinsertingAnyOfManyKeysReplacesItsValue) {
    // Enough keys that their bits collide: the replace path must still find the entry.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int i = 0; i < 200; ++i) k.push_back("k" + std::to_string(i));
        return k;
    }();
    JsonTree t;
    const uint32_t root = t.add_object();
    for (const std::string& k : keys) t.insert_u64(root, k, 1);
    // Step 7 over 200 keys hits the indices 0, 7, 14 and so on up to 196, so 29 entries change
    // from 1 to 2.
    for (std::size_t i = 0; i < keys.size(); i += 7) t.insert_u64(root, keys[i], 2);
    // Index 3 is no multiple of 7, so this replaces an entry that still holds 1, and it changes
    // the entry's kind from number to object.
    const uint32_t nested = t.insert_object(root, keys[3]);
    t.insert_u64(nested, "x", 9);
    EXPECT_EQ(t.node(root).count, keys.size());
    std::size_t i = 0;
    // Children form a linked list: first leads to the first child, next to its sibling, and
    // kNoNode ends the chain. The index i advances with the walk, so a replaced entry that had
    // moved to the end would break the key comparison at its old place.
    for (uint32_t c = t.node(root).first; c != kNoNode; c = t.node(c).next, ++i) {
        ASSERT_EQ(t.key(t.node(c)), keys[i]);
        // The entry at index 3 has no number left to compare, so its kind and its single member
        // are checked instead.
        if (i == 3) {
            EXPECT_EQ(t.node(c).kind, JsonKind::Object);
            EXPECT_EQ(t.node(c).count, 1u);
        } else {
            EXPECT_EQ(t.node(c).u, i % 7 == 0 ? 2u : 1u) << keys[i];
        }
    }
}

TEST(RmiJsonTree, EmptyContainersAndScalars) {
    JsonTree t;
    const uint32_t root = t.add_object();
    // The add functions create a node that belongs to no parent yet, and insert then links it
    // under a key. The typed insert functions used elsewhere do both steps in one call.
    t.insert(root, "a", t.add_array());
    t.insert(root, "o", t.add_object());
    t.insert(root, "t", t.add_bool(true));
    t.insert(root, "f", t.add_bool(false));
    // The two extremes show that integers do not pass through a double, which is exact only up to
    // 2^53 and would round 18446744073709551615 to 18446744073709551616.
    t.insert_u64(root, "max", UINT64_MAX);
    t.insert_i64(root, "min", INT64_MIN);
    EXPECT_EQ(json_compact(t), R"({"a":[],"o":{},"t":true,"f":false,"max":18446744073709551615,"min":-9223372036854775808})");
    // Empty containers stay on one line as [] and {} even in the display form, with no line break
    // between the brackets.
    EXPECT_EQ(json_pretty(t), "{\n  \"a\": [],\n  \"o\": {},\n  \"t\": true,\n  \"f\": false,\n"
                              "  \"max\": 18446744073709551615,\n  \"min\": -9223372036854775808\n}");
}

TEST(RmiJsonTree, EscapesStringsAndKeys) {
    struct Case {
        // A std::string is needed because one input contains a NUL byte. That row passes the
        // length 8 explicitly (three letters, NUL, three letters, 0x01), since a plain literal
        // would end at the NUL.
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"tab\there", R"("tab\there")"},
        {"cr\r\nlf", R"("cr\r\nlf")"},
        {"\b\f", R"("\b\f")"},
        {std::string("nul\0one\x01", 8), R"("nul\u0000one\u0001")"},
        {"\x1f", R"("\u001f")"},
        {"del\x7f", "\"del\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out) << c.out;
        // No text can end a line early.
        EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
    }
    JsonTree t;
    const uint32_t root = t.add_object();
    // Keys take the same escaping as values; a raw quote or line feed in a key would break the
    // object or the line.
    t.insert_string(root, "k\"\n", "v");
    EXPECT_EQ(json_compact(t), R"({"k\"\n":"v"})");
}

// ---- display writer ----

TEST(RmiJsonDisplay, JointAnglesTextHasElevenLines) {
    // The seven joints left unset are expected as 0.0, so the text depends on the record's members
    // starting at zero. Nine joints and two braces make the eleven lines.
    JointAngles a;
    a.j1 = 10.0f;
    a.j2 = -20.5f;
    EXPECT_EQ(joint_angles_pretty(a),
              "{\n  \"J1\": 10.0,\n  \"J2\": -20.5,\n  \"J3\": 0.0,\n  \"J4\": 0.0,\n  \"J5\": 0.0,\n  \"J6\": 0.0,\n"
              "  \"J7\": 0.0,\n  \"J8\": 0.0,\n  \"J9\": 0.0\n}");
}

TEST(RmiJsonDisplay, NestedRecordIsIndentedOneLevelDeeper) {
    JointAngles a;
    a.j9 = std::numeric_limits<float>::quiet_NaN();
    // The writer owns the text and the brackets, while the sink turns named fields into calls on
    // it. The caller opens and closes the outer object itself, and write_field adds the nested one
    // between the two calls.
    DisplayWriter w;
    DisplaySink s(w);
    w.open_object();
    s.text("Instruction", "FRC_JointMotionJRep");
    write_field(s, "JointAngle", a);
    s.u64("Speed", 10);
    w.close_object();
    EXPECT_EQ(w.text(),
              "{\n  \"Instruction\": \"FRC_JointMotionJRep\",\n  \"JointAngle\": {\n    \"J1\": 0.0,\n    \"J2\": 0.0,\n"
              "    \"J3\": 0.0,\n    \"J4\": 0.0,\n    \"J5\": 0.0,\n    \"J6\": 0.0,\n    \"J7\": 0.0,\n    \"J8\": 0.0,\n"
              "    \"J9\": null\n  },\n  \"Speed\": 10\n}");
    // An object closed without members must not leave a line break or indentation between its
    // braces.
    DisplayWriter empty;
    empty.open_object();
    empty.close_object();
    EXPECT_EQ(empty.text(), "{}");
}

// ---- float tables in both forms, through a record field ----

struct FloatCase {
    // One 32-bit value has two texts. The display form takes the shortest digits that read back as
    // the same float, while the wire form first widens to double and takes the shortest digits for
    // that: 0.1f shows as 0.1 but is sent as 0.10000000149011612.
    float value;
    const char* display;
    const char* wire;
};

class RmiJsonFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(RmiJsonFloat, DisplayAndWireForms) {
    const FloatCase& c = GetParam();
    JointAngles a;
    a.j1 = c.value;
    JsonTree t;
    const uint32_t root = t.add_object();
    WireSink wire(t, root);
    write_field(wire, "JointAngle", a);
    const std::string compact = json_compact(t);
    // J1 is written first and a number contains no comma, so cutting at the first comma leaves the
    // opening of the record and exactly the value under test.
    EXPECT_EQ(compact.substr(0, compact.find(',')), std::string(R"({"JointAngle":{"J1":)") + c.wire);
    const std::string pretty = joint_angles_pretty(a);
    EXPECT_EQ(pretty.substr(0, pretty.find(',')), std::string("{\n  \"J1\": ") + c.display);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The rows cover both layouts and their limits. 0.00001f is fixed on display (exponent -5) but
// 9.999999747378752e-6 on the wire, because the widened value has exponent -6. 1e13f goes the
// other way: 1e+13 on display, yet 9999999827968.0 on the wire, where the exponent is 12.
INSTANTIATE_TEST_SUITE_P(
    Table, RmiJsonFloat,
    ::testing::Values(FloatCase{0.1f, "0.1", "0.10000000149011612"}, FloatCase{45.123f, "45.123", "45.12300109863281"},
                      FloatCase{-179.99f, "-179.99", "-179.99000549316406"}, FloatCase{1234.5f, "1234.5", "1234.5"},
                      FloatCase{100.0f, "100.0", "100.0"}, FloatCase{0.0001f, "0.0001", "0.00009999999747378752"},
                      FloatCase{0.00001f, "0.00001", "9.999999747378752e-6"},
                      FloatCase{0.0000001f, "1e-7", "1.0000000116860974e-7"},
                      FloatCase{123456789.0f, "123456790.0", "123456792.0"},
                      FloatCase{1e13f, "1e+13", "9999999827968.0"}, FloatCase{1e16f, "1e+16", "1.0000000272564224e+16"},
                      FloatCase{3.4e38f, "3.4e+38", "3.3999999521443642e+38"}, FloatCase{-0.0f, "-0.0", "-0.0"},
                      FloatCase{0.0f, "0.0", "0.0"}, FloatCase{kNaN, "null", "null"}, FloatCase{kInf, "null", "null"},
                      FloatCase{-kInf, "null", "null"}));

// ---- property: random floats against an independent oracle ----

// Shortest digits by trying precisions with printf and reading back with strtod/strtof; of the
// candidates at one precision (the correctly rounded one and its neighbours) the nearest that reads back.
template <class F>
std::string oracle_text(F v) {
    if (!std::isfinite(v)) return "null";
    // Zero is settled before the digit search. Its sign has to come from signbit, because -0.0 < 0
    // is false and the sign test further down would drop it.
    if (v == F(0)) return std::signbit(v) ? "-0.0" : "0.0";
    const bool is32 = sizeof(F) == 4;
    const double dv = static_cast<double>(v);
    const double mag = std::fabs(dv);
    std::string digits;
    int exp10 = 0;
    // Precision grows from one digit until a candidate reads back, so the first hit is the
    // shortest. Seventeen significant digits identify any double, so the loop ends with digits
    // found.
    for (int p = 1; p <= 17 && digits.empty(); ++p) {
        char buf[64];
        // The precision argument counts digits after the point, so p - 1 gives p significant
        // digits: 45.123 with p = 3 prints 4.51e+01, from which the digits 451 and the exponent 1
        // are taken.
        std::snprintf(buf, sizeof buf, "%.*e", p - 1, mag);
        std::string d;
        const char* e = std::strchr(buf, 'e');
        for (const char* q = buf; q < e; ++q)
            if (*q != '.') d.push_back(*q);
        const int ex = std::atoi(e + 1);
        const unsigned long long m = std::stoull(d);
        long double best_err = -1;
        // The neighbours matter at powers of two, where the spacing below the value is half the
        // spacing above. The nearest decimal may then lie just outside the range that reads back
        // while a farther one on the other side lies inside.
        for (long long delta : {0LL, -1LL, 1LL}) {
            // The cast turns -1 into the largest unsigned value, and the wrapping addition yields
            // m - 1. m is at least 1 here, because the leading digit of a nonzero number is not 0.
            const unsigned long long cm = m + static_cast<unsigned long long>(delta);
            std::string cd = std::to_string(cm);
            // A carry can add a digit: 99 + 1 becomes 100, so the exponent rises by one to keep
            // the same magnitude with one digit before the point.
            int cex = ex + static_cast<int>(cd.size()) - static_cast<int>(d.size());
            if (cd.size() < d.size()) continue;
            const std::string text = cd.substr(0, 1) + "." + cd.substr(1) + "e" + std::to_string(cex);
            // A float is read with strtof directly, since reading as double and then narrowing
            // would round twice. Narrowing mag itself is exact because it was widened from a
            // float.
            const bool back = is32 ? std::strtof(text.c_str(), nullptr) == static_cast<float>(mag)
                                   : std::strtod(text.c_str(), nullptr) == mag;
            if (!back) continue;
            const long double err = std::fabs(std::strtold(text.c_str(), nullptr) - static_cast<long double>(mag));
            // The negative start value means no candidate yet. The strict comparison keeps the
            // earlier candidate on a tie, so the correctly rounded one, tried first, wins.
            if (best_err < 0 || err < best_err) {
                best_err = err;
                digits = cd;
                exp10 = cex;
            }
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int n = static_cast<int>(digits.size());
    // These are the decimal exponents written without an e: -6 to 12 for a float and -5 to 15 for
    // a double.
    const int lo = is32 ? -6 : -5;
    const int hi = is32 ? 12 : 15;
    std::string out = v < 0 ? "-" : "";
    if (exp10 >= lo && exp10 <= hi) {
        // Whole numbers are padded with zeros up to the point: digits 12345679 with exponent 8
        // need 9 places, so one zero is added and the text is 123456790.0.
        if (n <= exp10 + 1) {
            out += digits + std::string(static_cast<std::size_t>(exp10 + 1 - n), '0') + ".0";
        } else if (exp10 >= 0) {
            // The point falls inside the digits: 12345 with exponent 3 splits after four digits
            // into 1234.5.
            out += digits.substr(0, static_cast<std::size_t>(exp10 + 1)) + "." + digits.substr(static_cast<std::size_t>(exp10 + 1));
        } else {
            // Below 1, the exponent gives the zeros after the point: digit 1 with exponent -4
            // needs three of them, giving 0.0001.
            out += "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
        }
    } else {
        out += digits.substr(0, 1);
        // A single digit gets no point, so the result is 1e-7 and not 1.0e-7, while digits 34 with
        // exponent 38 give 3.4e+38.
        if (n > 1) out += "." + digits.substr(1);
        out += exp10 < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exp10));
    }
    return out;
}

TEST(RmiJsonFloatProperty, RandomValuesMatchOracleAndReadBack) {
    // The fixed seed, with plain remainders instead of library distributions, gives the same
    // values in each run, so a failure can be repeated.
    std::mt19937_64 rng(20261215);
    int checked = 0;
    for (int k = 0; k < 40000; ++k) {
        float f;
        double d;
        if (k % 4 == 0) {
            // Decimal-looking values as users type them.
            const auto num = static_cast<int64_t>(rng() % 2000001) - 1000000;
            // The numerator lies in -1000000 to 1000000 and is divided by a power of ten from 10^0
            // to 10^8: 45123 with scale 3 gives 45.123.
            const int scale = static_cast<int>(rng() % 9);
            d = static_cast<double>(num) / std::pow(10.0, scale);
            f = static_cast<float>(d);
        } else {
            // Raw bits reach magnitudes that decimal input rarely does, including subnormals. They
            // can also form NaN or infinity, which the isfinite checks below leave out.
            const uint64_t bits = rng();
            const auto b32 = static_cast<uint32_t>(bits >> 32);
            std::memcpy(&f, &b32, 4);
            std::memcpy(&d, &bits, 8);
        }
        if (std::isfinite(f)) {
            ASSERT_EQ(corvane::platform::json::json_f32(f), oracle_text(f)) << "f32 bits";
            std::string wire;
            corvane::platform::json::append_json_f32_widened(wire, f);
            ASSERT_EQ(wire, oracle_text(static_cast<double>(f)));
            // The wire text reads back to the same 32-bit value through the record reader.
            auto tree = parse_json("[" + wire + "]");
            ASSERT_TRUE(tree.ok());
            // Starting at 1 lets the comparison notice a reader that reports success without
            // storing a value, even when the expected value is zero.
            float back = 1.0f;
            ASSERT_TRUE(read_json_f32(tree.value(), tree.value().node(0).first, &back).ok());
            // Comparing bytes distinguishes -0.0 from 0.0, which == treats as equal.
            ASSERT_EQ(std::memcmp(&back, &f, 4), 0) << wire;
            ++checked;
        }
        if (std::isfinite(d)) {
            ASSERT_EQ(corvane::platform::json::json_f64(d), oracle_text(d));
        }
    }
    // This guards against a loop that skips its own checks. The 10000 decimal rounds are all
    // finite, and random bits give a non-finite float about once in 256, so close to 39900 checks
    // are expected.
    EXPECT_GT(checked, 30000);
}

// ---- reader ----

TEST(RmiJsonReader, KeepsOrderDuplicatesAndNumberKinds) {
    // Unlike insert, the reader keeps a repeated key as a second entry. A number is an integer
    // kind only if it is written as one and fits: 1.0 and 1e2 are floats, 18446744073709551616 is
    // one past the 64-bit range and becomes a float, and -0 becomes a float to keep its sign.
    auto r = parse_json(R"( {"b": 1, "a": -2, "b": 1.0, "z": -0, "big": 18446744073709551616, "e": 1e2,
                             "s": "x\u00e9\ud83d\ude00\/", "n": null, "t": true, "arr": [1, [], {}]} )");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const JsonTree& t = r.value();
    std::vector<std::string> keys;
    std::vector<JsonKind> kinds;
    for (uint32_t c = t.node(0).first; c != kNoNode; c = t.node(c).next) {
        keys.emplace_back(t.key(t.node(c)));
        kinds.push_back(t.node(c).kind);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", "z", "big", "e", "s", "n", "t", "arr"}));
    EXPECT_EQ(kinds, (std::vector<JsonKind>{JsonKind::UInt, JsonKind::NegInt, JsonKind::Float, JsonKind::Float,
                                            JsonKind::Float, JsonKind::Float, JsonKind::String, JsonKind::Null,
                                            JsonKind::Bool, JsonKind::Array}));
    // The surrogate pair joins into one four-byte UTF-8 character, and the escaped slash becomes a
    // plain one.
    EXPECT_EQ(t.string(t.node(t.find(0, "s"))), "x\xc3\xa9\xf0\x9f\x98\x80/");
    EXPECT_TRUE(std::signbit(t.node(t.find(0, "z")).f));
    EXPECT_EQ(t.node(t.find(0, "arr")).count, 3u);
    EXPECT_EQ(json_compact(t), R"({"b":1,"a":-2,"b":1.0,"z":-0.0,"big":1.8446744073709552e+19,"e":100.0,)"
                               "\"s\":\"x\xc3\xa9\xf0\x9f\x98\x80/\",\"n\":null,\"t\":true,\"arr\":[1,[],{}]}");
}

struct BadLine {
    std::string text;
    const char* error;
};

class RmiJsonReaderRefuses : public ::testing::TestWithParam<BadLine> {};

TEST_P(RmiJsonReaderRefuses, WithMessageAndPosition) {
    auto r = parse_json(GetParam().text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), GetParam().error);
}

// The last rows pin the nesting limit: the 128th open bracket is refused, however many follow. A
// run of open braces fails sooner, at column 2, because a key must come before any deeper value.
INSTANTIATE_TEST_SUITE_P(
    Table, RmiJsonReaderRefuses,
    ::testing::Values(
        BadLine{"", "EOF while parsing a value at line 1 column 0"},
        BadLine{"   ", "EOF while parsing a value at line 1 column 3"},
        BadLine{"{} x", "trailing characters at line 1 column 4"},
        BadLine{"{}{}", "trailing characters at line 1 column 3"},
        BadLine{R"({"a": tru})", "expected ident at line 1 column 10"},
        BadLine{"{\n\"a\":1,\n\"b\" 2}", "expected `:` at line 3 column 5"},
        BadLine{R"({"a":1,})", "trailing comma at line 1 column 8"},
        BadLine{"[1,]", "trailing comma at line 1 column 4"},
        BadLine{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        BadLine{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        BadLine{"{1:2}", "key must be a string at line 1 column 2"},
        BadLine{R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        BadLine{"[1", "EOF while parsing a list at line 1 column 2"},
        BadLine{"\"abc", "EOF while parsing a string at line 1 column 4"},
        BadLine{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        BadLine{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        BadLine{R"("\x")", "invalid escape at line 1 column 3"},
        BadLine{R"("\u12G4")", "invalid escape at line 1 column 6"},
        BadLine{R"("\ud83d")", "lone leading surrogate in hex escape at line 1 column 7"},
        BadLine{R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        BadLine{R"("\ude00")", "lone trailing surrogate in hex escape at line 1 column 7"},
        BadLine{"01", "invalid number at line 1 column 2"},
        BadLine{"-", "EOF while parsing a value at line 1 column 1"},
        BadLine{"1.", "invalid number at line 1 column 2"},
        BadLine{"1e+", "invalid number at line 1 column 3"},
        BadLine{"-x", "invalid number at line 1 column 2"},
        BadLine{"1e400", "number out of range at line 1 column 5"},
        BadLine{"+1", "expected value at line 1 column 1"},
        // A number may lack only the digit before its point, and only when a digit follows the point.
        BadLine{".", "expected value at line 1 column 1"},
        BadLine{"-.", "invalid number at line 1 column 2"},
        BadLine{".e1", "expected value at line 1 column 1"},
        BadLine{"-.e1", "invalid number at line 1 column 2"},
        BadLine{"..5", "expected value at line 1 column 1"},
        BadLine{". 5", "expected value at line 1 column 1"},
        BadLine{"+.5", "expected value at line 1 column 1"},
        BadLine{"--.5", "invalid number at line 1 column 2"},
        BadLine{".5.", "trailing characters at line 1 column 3"},
        BadLine{".5e", "invalid number at line 1 column 3"},
        BadLine{"[.5.5]", "expected `,` or `]` at line 1 column 4"},
        BadLine{"00.5", "invalid number at line 1 column 2"},
        BadLine{"1.e5", "invalid number at line 1 column 3"},
        BadLine{".1e400", "number out of range at line 1 column 6"},
        BadLine{std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
        BadLine{std::string(200000, '{'), "key must be a string at line 1 column 2"},
        BadLine{std::string(200000, '['), "recursion limit exceeded at line 1 column 128"}));

// Some controllers write a number below 1 without the 0 before its point: it reads as that number,
// a float, wherever it stands, and is written back in the standard form.
struct PointCase {
    std::string text;
    double value;
    const char* compact;
};

class RmiJsonReaderLeadingPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(RmiJsonReaderLeadingPoint, ReadsTheNumber) {
    const PointCase& c = GetParam();
    // The same number stands alone, between spaces, as an array element and as an object member,
    // so the check covers what may come directly before and after it.
    for (const std::string& line : {c.text, " " + c.text + " ", "[" + c.text + "]", R"({"X": )" + c.text + "}"}) {
        auto r = parse_json(line);
        ASSERT_TRUE(r.ok()) << line << ": " << r.error().text();
        const JsonTree& t = r.value();
        // For a container the number is its first child; otherwise the root node itself is the
        // number.
        const JsonNode& n = t.node(t.node(0).kind == JsonKind::Array || t.node(0).kind == JsonKind::Object ? t.node(0).first : 0);
        EXPECT_EQ(n.kind, JsonKind::Float) << line;
        EXPECT_EQ(n.f, c.value) << line;
        // The equality above holds for 0.0 and -0.0 alike, so the sign needs its own check.
        EXPECT_EQ(std::signbit(n.f), std::signbit(c.value)) << line;
        // skip_value checks a value without building a tree, and it must accept the same spellings
        // as parse_json.
        JsonCursor skip(line);
        EXPECT_TRUE(skip.skip_value().ok()) << line;
    }
    EXPECT_EQ(json_compact(parse_json(c.text).value()), c.compact);
}

// The last two rows underflow: .1e-400 is too small for a double and reads as zero with its sign
// kept, whereas .1e400 is refused as out of range.
INSTANTIATE_TEST_SUITE_P(
    Table, RmiJsonReaderLeadingPoint,
    ::testing::Values(PointCase{".5", 0.5, "0.5"}, PointCase{"-.05", -0.05, "-0.05"},
                      PointCase{".000000", 0.0, "0.0"}, PointCase{"-.000000", -0.0, "-0.0"},
                      PointCase{".123456", 0.123456, "0.123456"}, PointCase{"-.999999", -0.999999, "-0.999999"},
                      PointCase{".5e1", 5.0, "5.0"}, PointCase{"-.25E-2", -0.0025, "-0.0025"},
                      PointCase{".1e-400", 0.0, "0.0"}, PointCase{"-.1e-400", -0.0, "-0.0"}));

TEST(RmiJsonReader, LeadingPointBetweenOtherValues) {
    // The point follows a bracket, a comma, a space and a colon here. The plain 1 between the
    // floats stays an integer and is written back without .0.
    auto r = parse_json(R"({"a":[.5,-.05,1,-.000000],"b": .000000,"c":{"d":-.5}})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(json_compact(r.value()), R"({"a":[0.5,-0.05,1,-0.0],"b":0.0,"c":{"d":-0.5}})");
}

TEST(RmiJsonReader, DepthLimitAndTinyNumbers) {
    // 127 levels is the deepest nesting parse_json accepts; one more gives the recursion error in
    // the table above.
    const std::string deep = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse_json(deep).ok());
    auto tiny = parse_json("[1e-400, -1e-400, 0.0000000000000000000000000000000000000000000000000000000000000000000"
                           "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000000000000000000000000000000000000000000000000000000000000000001]");
    ASSERT_TRUE(tiny.ok()) << tiny.error().text();
    EXPECT_EQ(json_compact(tiny.value()), "[0.0,-0.0,0.0]");
    // An ignored value is checked iteratively: no nesting depth exhausts the stack.
    const std::string skipped = std::string(100000, '[') + std::string(100000, ']');
    JsonCursor c(skipped);
    EXPECT_TRUE(c.skip_value().ok());
    // An ignored value is still checked for syntax. Column 20 is the brace after tru, the place
    // where the missing e was expected.
    JsonCursor bad(R"({"a": [1, {"b": tru}]})");
    auto r = bad.skip_value();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "expected ident at line 1 column 20");
}

// ---- shared record readers ----

struct RecordCase {
    const char* json;
    const char* error;   // nullptr: reads
};

class RmiJsonJointAnglesRead : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RmiJsonJointAnglesRead, ReadsOrRefuses) {
    auto tree = parse_json(GetParam().json);
    ASSERT_TRUE(tree.ok()) << tree.error().text();
    auto r = deserialize_joint_angles(tree.value(), 0);
    if (GetParam().error == nullptr) {
        ASSERT_TRUE(r.ok()) << r.error().text();
        // The rows that read spell the same record differently, as 5 or 5e0 and as 0.1 or
        // 0.10000000149011612, so one set of expected values serves them all.
        EXPECT_EQ(r.value().j1, 5.0f);
        EXPECT_EQ(r.value().j2, 0.1f);
        EXPECT_EQ(r.value().j9, -9.0f);
    } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), GetParam().error);
    }
}

// A record reads from an object in any key order or from an array in field order. Unknown keys are
// skipped together with their content, and keys are case-sensitive, so j1 counts as unknown and J1
// as missing. With several fields absent the first in field order is named: J7, not J8 or J9.
INSTANTIATE_TEST_SUITE_P(
    Table, RmiJsonJointAnglesRead,
    ::testing::Values(
        RecordCase{R"({"J1":5,"J2":0.10000000149011612,"J3":0,"J4":0,"J5":0,"J6":0,"J7":0,"J8":0,"J9":-9})", nullptr},
        RecordCase{R"({"J9":-9,"Q":[{"x":[]}],"J8":0,"J7":0,"J6":0,"J5":0,"J4":0,"J3":0,"J2":0.1,"J1":5e0})", nullptr},
        RecordCase{R"([5,0.1,0,0,0,0,0,0,-9])", nullptr},
        RecordCase{R"({"J1":5,"J2":0.1,"J3":0,"J4":0,"J5":0,"J6":0})", "missing field `J7`"},
        RecordCase{R"({"j1":5,"J2":0.1,"J3":0,"J4":0,"J5":0,"J6":0,"J7":0,"J8":0,"J9":-9})", "missing field `J1`"},
        RecordCase{R"({"J1":5,"J2":0.1,"J2":0.1,"J3":0,"J4":0,"J5":0,"J6":0,"J7":0,"J8":0,"J9":-9})",
                   "duplicate field `J2`"},
        RecordCase{R"({"J1":"5","J2":0.1,"J3":0,"J4":0,"J5":0,"J6":0,"J7":0,"J8":0,"J9":-9})",
                   "invalid type: string \"5\", expected f32"},
        RecordCase{R"({"J1":null})", "invalid type: null, expected f32"},
        RecordCase{R"([5,0.1,0,0,0,0,0,0])", "invalid length 8, expected struct JointAngles with 9 elements"},
        RecordCase{R"([5,0.1,0,0,0,0,0,0,-9,1])", "invalid length 10, expected 9 elements in sequence"},
        RecordCase{R"("x")", "invalid type: string \"x\", expected struct JointAngles"},
        RecordCase{R"(true)", "invalid type: boolean `true`, expected struct JointAngles"}));

}  // namespace
