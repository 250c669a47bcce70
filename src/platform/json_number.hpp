// JSON number texts: shortest round-trip floats in the library's fixed/exponent layout, and integers.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::platform {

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

}  // namespace corvane::platform
