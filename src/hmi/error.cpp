// Display texts of HmiError; no Python here, so runner threads may format them.
#include "hmi/error.hpp"

#include <fmt/format.h>

#include "platform/argument_error.hpp"
#include "platform/overload.hpp"

namespace corvane::hmi {

// Turns the alternative held in an HmiError into the text that a Python caller ends up reading. In
// hmi_error_into_pyerr an Io text goes into an OSError as it stands, while the kinds other than
// Timeout and Io get "HMI: " put in front, so no text here carries that prefix itself.
std::string HmiError::to_string() const {
    using namespace hmi_error;
    // There is no catch-all lambda, so a new alternative in HmiError::Value fails to compile until
    // it gets a text here. Lambdas returning a literal spell out std::string because std::visit
    // needs one return type from all of them.
    return std::visit(
        Overload{
            [](const Timeout&) -> std::string { return "Timeout"; },
            [](const NotConnected&) -> std::string { return "Not connected"; },
            [](const NotStarted&) -> std::string { return "Not started"; },
            [](const Io& e) { return fmt::format("I/O Error: {}", e.error.to_string()); },
            [](const InvalidIntSize&) { return fmt::format("Invalid Int Size: {}", kIntConversionText); },
            [](const ZeroIndex&) -> std::string { return "Zero Index"; },
            [](const Encoding& e) { return fmt::format("Encoding Error: {}", e.text); },
            [](const Decoding& e) { return fmt::format("Decoding Error: {}", e.text); },
            [](const BinaryCodec& e) { return fmt::format("Codec Error: {}", e.text); },
            [](const UnexpectedSequenceNumber& e) {
                // fmt prints a uint8_t as a number, so 65 gives "65", not "A".
                return fmt::format("Unexpected Sequence Number: {}", e.seq);
            },
            [](const MalformedResponse&) -> std::string { return "Malformed Response"; },
            [](const NotFulfilled&) -> std::string { return NotFulfilledError::text; },
            [](const Other& e) { return fmt::format("Other Error: {}", e.text); },
            [](const Refused& e) {
                // Two upper-case hex digits per byte, zero-padded: 5 and 244 read "05 F4".
                return fmt::format("Request refused by the controller (status {:02X} {:02X})", e.status1, e.status2);
            },
        },
        value);
}

}  // namespace corvane::hmi
