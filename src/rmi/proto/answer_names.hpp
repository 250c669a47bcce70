// The controller's own spellings of two answer names, read as the names the library gives them.
#pragma once

#include <string_view>

namespace corvane::rmi::proto {

// "FRC_GetUFrameUtool" and "FRC_SetUtool" (lower-case t) as the controller writes them; any other name
// comes back unchanged.
constexpr std::string_view canonical_answer_name(std::string_view name) {
    if (name == "FRC_GetUFrameUtool") return "FRC_GetUFrameUTool";
    if (name == "FRC_SetUtool") return "FRC_SetUTool";
    return name;
}

}  // namespace corvane::rmi::proto
