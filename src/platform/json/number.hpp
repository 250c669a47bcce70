// Number texts: shortest round-trip floats in the JSON, debug and display layouts, and JSON integers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::platform::json {

// A float in its shortest form for its own width: "0.0", "-0.0", "100.0", "12.75", "0.000001",
// "1e+13", "1.5e-7". Fixed notation is used while the decimal exponent lies in -6..12 for f32 and
// -5..15 for f64; "null" is written for NaN and the infinities.
void append_json_f32(std::string& out, float value);
void append_json_f64(std::string& out, double value);

// The wire form of a 32-bit value: widened exactly to 64 bits and printed as an f64, so that the
// digits describe the stored value (0.1f becomes 0.10000000149011612).
inline void append_json_f32_widened(std::string& out, float value) {
    append_json_f64(out, static_cast<double>(value));
}

// Decimal digits, "-" in front of a negative value; no plus sign, no leading zeros.
void append_json_u64(std::string& out, uint64_t value);
void append_json_i64(std::string& out, int64_t value);

std::string json_f32(float value);
std::string json_f64(double value);

// Debug form of a float, as record texts print table and joint values: the shortest digits of its own
// width with at least one digit after the point ("0.0", "-90.0", "0.1"); exponent form without a plus
// sign when the magnitude is below 1e-4 and not zero, or at least 1e16 ("1e-5", "1.5e16");
// "NaN", "inf", "-inf".
void append_debug_f32(std::string& out, float value);
void append_debug_f64(std::string& out, double value);

// Display form of a 32-bit float: the shortest digits, never an exponent, no fractional part when
// whole ("0", "-0", "1.5", "0.1", "100000000000000000000"); "NaN", "inf", "-inf".
void append_display_f32(std::string& out, float value);

// "[a, b, c]" with each value in its debug form.
template <class F, std::size_t N>
void append_debug_list(std::string& out, const std::array<F, N>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out.append(", ");
        if constexpr (sizeof(F) == 4) append_debug_f32(out, values[i]);
        else append_debug_f64(out, values[i]);
    }
    out.push_back(']');
}

}  // namespace corvane::platform::json
