// The controller error table: ids 0x270401 to 0x270439 in order, and the few numbers outside that run.
#include "rmi/controller_codes.hpp"

#include <array>
#include <fmt/format.h>

namespace corvane::rmi {

namespace {

// The position is the key: entry i belongs to id kFirstControllerErrorId + i, so "Invalid Position
// Register." at index 3 is 2556932. Inserting, removing or swapping a line renames every id it
// shifts.
constexpr std::array<std::string_view, 57> kTexts = {
    "Internal System Error.",
    "Invalid UTool Number.",
    "Invalid UFrame Number.",
    "Invalid Position Register.",
    "Invalid Speed Override.",
    "Cannot Execute TP program.",
    "Controller Servo is Off.",
    "Teach Pendant is Enabled.",
    "RMI is Not Running.",
    "TP Program is Not Paused.",
    "Cannot Resume TP Program.",
    "Cannot Reset Controller.",
    "Invalid RMI Command.",
    "RMI Command Fail.",
    "Invalid Controller State.",
    "Please Cycle Power.",
    "Invalid Payload Schedule.",
    "Invalid Motion Option.",
    "Invalid Vision Register.",
    "Invalid RMI Instruction.",
    "Invalid Value.",
    "Invalid Text String.",
    "Invalid Position Data.",
    "RMI is In HOLD State.",
    "Remote Device Disconnected.",
    "Robot is Already Connected.",
    "Wait for Command Done.",
    "Wait for Instruction Done.",
    "Invalid sequence ID number.",
    "Invalid Speed Type.",
    "Invalid Speed Value.",
    "Invalid Term Type.",
    "Invalid Term Value.",
    "Invalid LCB Port Type.",
    "Invalid ACC Value.",
    "Invalid Destination Position.",
    "Invalid VIA Position.",
    "Invalid Port Number.",
    "Invalid Group Number.",
    "Invalid Group Mask.",
    "Joint motion with COORD.",
    "Incremental motn with COORD.",
    "Robot in Single Step Mode.",
    "Invalid Position Data Type.",
    "Not Ready for ASCII Packet.",
    "ASCII Conversion Failed.",
    "Invalid ASCII Instruction.",
    "Invalid Number of Groups.",
    "Invalid Instruction packet.",
    "Invalid ASCII String packet.",
    "Invalid ASCII string size.",
    "Invalid Application Tool.",
    "Invalid Call Program Name.",
    "Joint Motion with ALIM.",
    "ALIM option is not loaded.",
    "Need to finish S-motion.",
    "Spline option is not loaded.",
};
// 0x270439 - 0x270401 + 1 is 57. The array size, the strings and the two bounds in the header have
// to change together.
static_assert(kTexts.size() == kLastControllerErrorId - kFirstControllerErrorId + 1);

// For ids too far from the run to be an index; they are found by comparing.
struct OtherCode {
    uint32_t id;
    std::string_view text;
};

// Answers to FRC_Initialize while the controller's motion program is selected or left from before.
constexpr std::array<OtherCode, 2> kOtherTexts = {{
    {7004, "Specific program is in use."},
    {7015, "Program already exists."},
}};

}  // namespace

// The view points at string literals, so it stays valid after the code object is gone.
std::string_view ControllerErrorCode::text() const {
    // Both bounds are tested before the subtraction, which is unsigned and would wrap for a
    // smaller id. 2556937 gives index 8, "RMI is Not Running."
    if (id_ >= kFirstControllerErrorId && id_ <= kLastControllerErrorId) return kTexts[id_ - kFirstControllerErrorId];
    for (const OtherCode& c : kOtherTexts)
        if (c.id == id_) return c.text;
    // Also the answer for 0, the default value, so callers test for 0 before they treat a number
    // as an error.
    return "Unrecognized Controller Error ID";
}

// The number is printed in decimal and keeps an unnamed code identifiable: 0x270401 gives
// "Internal System Error. (2556929)", and 5 gives "Unrecognized Controller Error ID (5)".
std::string ControllerErrorCode::to_string() const {
    return fmt::format("{} ({})", text(), id_);
}

}  // namespace corvane::rmi
