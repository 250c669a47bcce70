// Display texts of 32-bit floats: shortest round-trip digits in the two layouts the records print.
#pragma once

#include <string>

namespace corvane::platform {

// A single value: never an exponent, no fractional part when whole: "0", "1.5", "-90", "0.1",
// "0.0000001", "100000000000000000000", "-0"; "NaN", "inf", "-inf".
void append_display_f32(std::string& out, float v);
std::string display_f32(float v);

// An entry of a printed list: at least one fractional digit ("1.0", "0.0", "-0.0"), and exponent
// form with a lower-case e and no plus sign once |v| >= 1e16 or 0 < |v| < 1e-4 ("1e16", "1.5e-5");
// "NaN", "inf", "-inf".
void append_list_entry_f32(std::string& out, float v);

}  // namespace corvane::platform
