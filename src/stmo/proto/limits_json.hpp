// The JSON text of a set of motion limits, written and read through the JSON library's tree and reader.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "stmo/proto/limits.hpp"

namespace corvane::stmo {

// Compact: {"vmax":N,"joints":[nine entries, null for an absent slot]}, each joint
// {"velocity":…,"acceleration":…,"jerk":…}, each of those {"no_payload":[20],"max_payload":[20]};
// floats in their 32-bit shortest form, a non-finite entry as null.
std::string limits_to_json(const JointMovementLimits& limits);

// The same shape, with objects in any key order (unknown keys skipped) or as arrays in field order; a null
// table entry reads as NaN, so any written text reads back. Fails with the reader's message.
Result<JointMovementLimits, std::string> limits_from_json(std::string_view text);

}  // namespace corvane::stmo
