// Number texts: shortest digits from std::to_chars, laid out in fixed or exponent notation.
#include "platform/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <climits>
#include <string_view>

namespace corvane::platform::json {

namespace {

// How a float is laid out: the decimal exponent window, both ends included, inside which it is written
// in fixed notation; whether a whole number gets ".0"; whether a positive exponent gets "+"; and the
// texts of the non-finite values.
struct Layout {
    int lowest;
    int highest;
    bool whole_suffix;
    bool exponent_plus;
    const char* nan;
    const char* inf;
    const char* neg_inf;
};
constexpr Layout kJsonF32{-6, 12, true, true, "null", "null", "null"};
constexpr Layout kJsonF64{-5, 15, true, true, "null", "null", "null"};
constexpr Layout kDebug{-4, 15, true, false, "NaN", "inf", "-inf"};
constexpr Layout kDisplay{INT_MIN, INT_MAX, false, false, "NaN", "inf", "-inf"};

// Lays out the shortest scientific text of to_chars ("-1.2345e+02") by the given rules.
void lay_out(std::string& out, std::string_view sci, const Layout& window) {
    std::size_t pos = 0;
    if (sci[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    const std::size_t e_at = sci.find('e', pos);
    // Significant digits d1..dn without the point; to_chars never pads them with trailing zeros.
    char digits[24];
    std::size_t n = 0;
    for (std::size_t i = pos; i < e_at; ++i) {
        if (sci[i] != '.') digits[n++] = sci[i];
    }
    int exponent = 0;
    bool negative_exponent = false;
    std::size_t i = e_at + 1;
    if (sci[i] == '+' || sci[i] == '-') {
        negative_exponent = sci[i] == '-';
        ++i;
    }
    for (; i < sci.size(); ++i) exponent = exponent * 10 + (sci[i] - '0');
    if (negative_exponent) exponent = -exponent;

    const std::string_view d(digits, n);
    const int count = static_cast<int>(n);
    if (exponent >= window.lowest && exponent <= window.highest) {
        if (count <= exponent + 1) {
            out.append(d);
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            if (window.whole_suffix) out.append(".0");
        } else if (exponent >= 0) {
            out.append(d.substr(0, static_cast<std::size_t>(exponent + 1)));
            out.push_back('.');
            out.append(d.substr(static_cast<std::size_t>(exponent + 1)));
        } else {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(d);
        }
        return;
    }
    out.push_back(d[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(d.substr(1));
    }
    out.push_back('e');
    if (exponent < 0) out.push_back('-');
    else if (window.exponent_plus) out.push_back('+');
    char exp_digits[8];
    const int magnitude = exponent < 0 ? -exponent : exponent;
    const auto res = std::to_chars(exp_digits, exp_digits + sizeof exp_digits, magnitude);
    out.append(exp_digits, res.ptr);
}

template <class F>
void append_float(std::string& out, F value, const Layout& window) {
    if (std::isnan(value)) {
        out.append(window.nan);
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? window.neg_inf : window.inf);
        return;
    }
    if (value == F(0)) {
        if (std::signbit(value)) out.push_back('-');
        out.append(window.whole_suffix ? "0.0" : "0");
        return;
    }
    // Shortest round-trip digits in scientific form; at most 17 digits, a sign and "e-324".
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    lay_out(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), window);
}

}  // namespace

void append_json_f32(std::string& out, float value) { append_float(out, value, kJsonF32); }

void append_json_f64(std::string& out, double value) { append_float(out, value, kJsonF64); }

void append_debug_f32(std::string& out, float value) { append_float(out, value, kDebug); }

void append_debug_f64(std::string& out, double value) { append_float(out, value, kDebug); }

void append_display_f32(std::string& out, float value) { append_float(out, value, kDisplay); }

void append_json_u64(std::string& out, uint64_t value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_json_i64(std::string& out, int64_t value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

std::string json_f32(float value) {
    std::string out;
    append_json_f32(out, value);
    return out;
}

std::string json_f64(double value) {
    std::string out;
    append_json_f64(out, value);
    return out;
}

}  // namespace corvane::platform::json
