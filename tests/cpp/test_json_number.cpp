// Tests of the number texts: JSON, debug and display layouts of shortest digits, null, integers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <limits>
#include <string>
#include <utility>

#include "platform/json/number.hpp"

namespace {

using corvane::platform::json::append_debug_f32;
using corvane::platform::json::append_debug_f64;
using corvane::platform::json::append_debug_list;
using corvane::platform::json::append_display_f32;
using corvane::platform::json::append_json_f32;
using corvane::platform::json::append_json_f32_widened;
using corvane::platform::json::append_json_i64;
using corvane::platform::json::append_json_u64;
using corvane::platform::json::json_f32;
using corvane::platform::json::json_f64;

// Checks the exact text that each number formatter appends to a string. The JSON form writes null
// for NaN and infinity, the debug form names them and drops the plus sign from exponents, and the
// display form avoids exponents altogether. Tables feed values to the formatters, with many rows
// placed where fixed notation gives way to exponents. Float and double routines are tested apart,
// because the shortest digits and, for JSON, the switching points depend on the width.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One float with two texts. json_f32 needs just enough digits to identify the float, while the
// widened form identifies the double it becomes: 0.1f gives 0.1 and 0.10000000149011612. Parsing
// either text back to float returns the same value.
struct F32Case {
    float value;
    const char* display;   // 32-bit shortest form
    const char* wire;      // widened to 64 bits
};

// Nine significant digits are enough to tell any two floats apart in a failure message.
void PrintTo(const F32Case& c, std::ostream* os) { *os << std::setprecision(9) << c.value << "f"; }

class JsonNumberF32 : public ::testing::TestWithParam<F32Case> {};

TEST_P(JsonNumberF32, DisplayAndWireForms) {
    const F32Case& c = GetParam();
    EXPECT_EQ(json_f32(c.value), c.display);
    std::string wire;
    append_json_f32_widened(wire, c.value);
    EXPECT_EQ(wire, c.wire);
}

// The widened column also follows the 64-bit limits for fixed notation. 1e13f is 1e+13 as a float
// but 9999999827968.0 when widened; 0.00001f stays fixed as a float, but its widened value lies
// just below 1e-5 and so takes an exponent. 123456789.0f is held as 123456792; eight digits
// identify it, and a zero fills the last place.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonNumberF32,
    ::testing::Values(
        F32Case{0.0f, "0.0", "0.0"},
        F32Case{-0.0f, "-0.0", "-0.0"},
        F32Case{1.0f, "1.0", "1.0"},
        F32Case{10.0f, "10.0", "10.0"},
        F32Case{-20.5f, "-20.5", "-20.5"},
        F32Case{0.1f, "0.1", "0.10000000149011612"},
        F32Case{45.123f, "45.123", "45.12300109863281"},
        F32Case{-179.99f, "-179.99", "-179.99000549316406"},
        F32Case{1234.5f, "1234.5", "1234.5"},
        F32Case{100.0f, "100.0", "100.0"},
        F32Case{12.75f, "12.75", "12.75"},
        F32Case{57.29578f, "57.29578", "57.295780181884766"},
        F32Case{0.0001f, "0.0001", "0.00009999999747378752"},
        F32Case{0.00001f, "0.00001", "9.999999747378752e-6"},
        F32Case{0.000001f, "0.000001", "9.999999974752427e-7"},
        F32Case{0.0000001f, "1e-7", "1.0000000116860974e-7"},
        F32Case{-1.5e-7f, "-1.5e-7", "-1.500000053056283e-7"},
        F32Case{123456789.0f, "123456790.0", "123456792.0"},
        F32Case{1e12f, "1000000000000.0", "999999995904.0"},
        F32Case{1e13f, "1e+13", "9999999827968.0"},
        F32Case{1e16f, "1e+16", "1.0000000272564224e+16"},
        F32Case{1e21f, "1e+21", "1.0000000200408773e+21"},
        F32Case{3.4e38f, "3.4e+38", "3.3999999521443642e+38"},
        F32Case{std::numeric_limits<float>::max(), "3.4028235e+38", "3.4028234663852886e+38"},
        F32Case{std::numeric_limits<float>::denorm_min(), "1e-45", "1.401298464324817e-45"},
        F32Case{kNaNf, "null", "null"},
        F32Case{kInff, "null", "null"},
        F32Case{-kInff, "null", "null"}));

struct F64Case {
    double value;
    const char* text;
};

// Seventeen significant digits are enough to tell any two doubles apart.
void PrintTo(const F64Case& c, std::ostream* os) { *os << std::setprecision(17) << c.value; }

class JsonNumberF64 : public ::testing::TestWithParam<F64Case> {};

TEST_P(JsonNumberF64, ShortestForm) { EXPECT_EQ(json_f64(GetParam().value), GetParam().text); }

// Fixed notation covers decimal exponents -5 to 15 here, a different window from the 32-bit one.
// The extremes, 5e-324 and 1.7976931348623157e+308, need the shortest digits to work at both ends
// of the range.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonNumberF64,
    ::testing::Values(
        F64Case{0.0, "0.0"},
        F64Case{-0.0, "-0.0"},
        F64Case{1.0, "1.0"},
        F64Case{-1.0, "-1.0"},
        F64Case{0.1, "0.1"},
        F64Case{57.29577951308232, "57.29577951308232"},
        F64Case{1e15, "1000000000000000.0"},     // highest fixed exponent
        F64Case{1.5e15, "1500000000000000.0"},
        F64Case{1e16, "1e+16"},                  // first exponent form above
        F64Case{1e21, "1e+21"},
        F64Case{1.25e100, "1.25e+100"},
        F64Case{1e-5, "0.00001"},                // lowest fixed exponent
        F64Case{1.234e-5, "0.00001234"},
        F64Case{1e-6, "1e-6"},                   // first exponent form below
        F64Case{1e-7, "1e-7"},
        F64Case{-2.5e-300, "-2.5e-300"},
        F64Case{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        F64Case{std::numeric_limits<double>::denorm_min(), "5e-324"},
        F64Case{kNaN, "null"},
        F64Case{kInf, "null"},
        F64Case{-kInf, "null"}));

TEST(JsonNumber, AppendsToExistingText) {
    // The formatters append, so text already present must survive; null takes the place of a
    // number inside a list.
    std::string out = "[";
    append_json_f32(out, 2.5f);
    out.push_back(',');
    append_json_f32(out, kNaNf);
    out.push_back(']');
    EXPECT_EQ(out, "[2.5,null]");
}

TEST(JsonNumber, FixedWindowEdgesOfF32) {
    // Exponents -6 and 12 are the last written in fixed notation for 32-bit values.
    EXPECT_EQ(json_f32(1.5e-6f), "0.0000015");
    EXPECT_EQ(json_f32(1.5e-7f), "1.5e-7");
    EXPECT_EQ(json_f32(2.5e12f), "2500000000000.0");
    EXPECT_EQ(json_f32(2.5e13f), "2.5e+13");
}

TEST(JsonNumber, Integers) {
    // Two fields are needed because no single 64-bit type holds both UINT64_MAX and INT64_MIN;
    // is_signed selects the field and the routine.
    struct Case {
        bool is_signed;
        int64_t s;
        uint64_t u;
        const char* text;
    };
    // INT64_MIN matters because its magnitude does not fit in int64_t, so a formatter that simply
    // negates the value would overflow.
    const Case cases[] = {
        {false, 0, 0, "0"},
        {false, 0, 4294967295u, "4294967295"},
        {false, 0, UINT64_MAX, "18446744073709551615"},
        {true, -1, 0, "-1"},
        {true, 127, 0, "127"},
        {true, INT64_MIN, 0, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        std::string out;
        if (c.is_signed) {
            append_json_i64(out, c.s);
        } else {
            append_json_u64(out, c.u);
        }
        EXPECT_EQ(out, c.text);
    }
}

// The debug form (record texts): ".0" for whole values, exponent without "+" below 1e-4 or from 1e16.
struct DebugCase {
    double value;
    bool single;   // print the value rounded to f32 with the f32 routine
    const char* text;
};

void PrintTo(const DebugCase& c, std::ostream* os) { *os << std::setprecision(17) << c.value << (c.single ? "f" : ""); }

class DebugForm : public ::testing::TestWithParam<DebugCase> {};

TEST_P(DebugForm, Text) {
    const DebugCase& c = GetParam();
    std::string out;
    // Narrowing comes first, so the digits are chosen for the float: 0.1 prints as 0.1, and
    // 123456789 prints as 123456790.0.
    if (c.single) append_debug_f32(out, static_cast<float>(c.value));
    else append_debug_f64(out, c.value);
    EXPECT_EQ(out, c.text);
}

// Rows sit on both sides of each limit: 0.0001 is fixed and 0.00009999 becomes 9.999e-5;
// 9999999999999998.0, the largest double below 1e16, is fixed and 1e16 is not. Both widths share
// these limits, so the float 1e15 stays fixed here although JSON would give it an exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugForm,
    ::testing::Values(
        DebugCase{0.0, false, "0.0"}, DebugCase{-0.0, false, "-0.0"}, DebugCase{90.5, false, "90.5"},
        DebugCase{-90.0, false, "-90.0"}, DebugCase{0.1, false, "0.1"}, DebugCase{0.0001, false, "0.0001"},
        DebugCase{0.00009999, false, "9.999e-5"}, DebugCase{1e-5, false, "1e-5"},
        DebugCase{9999999999999998.0, false, "9999999999999998.0"}, DebugCase{1e16, false, "1e16"},
        DebugCase{-1.5e300, false, "-1.5e300"}, DebugCase{kNaN, false, "NaN"}, DebugCase{kInf, false, "inf"},
        DebugCase{-kInf, false, "-inf"},
        // 32-bit values keep their own shortest digits
        DebugCase{0.1, true, "0.1"}, DebugCase{1.0, true, "1.0"}, DebugCase{0.0001, true, "0.0001"},
        DebugCase{1e-5, true, "1e-5"}, DebugCase{1e16, true, "1e16"}, DebugCase{1e15, true, "1000000000000000.0"},
        DebugCase{123456789.0, true, "123456790.0"}, DebugCase{-0.0, true, "-0.0"}, DebugCase{kNaN, true, "NaN"},
        DebugCase{-kInf, true, "-inf"}));

TEST(DebugForm, ListOfValues) {
    std::string out;
    // Items are separated by a comma and a space, and NaN keeps its debug name instead of becoming
    // null. The element type selects the float or double digits.
    append_debug_list(out, std::array<float, 3>{1.0f, 0.5f, kNaNf});
    EXPECT_EQ(out, "[1.0, 0.5, NaN]");
    out.clear();
    append_debug_list(out, std::array<double, 2>{-90.0, 1e-5});
    EXPECT_EQ(out, "[-90.0, 1e-5]");
}

// The display form: never an exponent, no fraction for whole values.
TEST(DisplayForm, Text) {
    // Shortest digits are padded with zeros up to the decimal point: 1e20f is one digit and twenty
    // zeros, not the float's exact integer value. Negative zero keeps its sign even without a
    // fraction.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0"},     {-0.0f, "-0"},       {1.0f, "1"},         {0.5f, "0.5"},   {0.1f, "0.1"},
        {-90.0f, "-90"}, {1e20f, "100000000000000000000"},         {1.5e-7f, "0.00000015"},
        {kNaNf, "NaN"},  {kInff, "inf"},       {-kInff, "-inf"},
    };
    for (const auto& [v, text] : cases) {
        std::string out;
        append_display_f32(out, v);
        EXPECT_EQ(out, text) << v;
    }
}

}  // namespace
