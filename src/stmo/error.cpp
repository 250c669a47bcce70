// Display texts of StreamMotionError; no Python here, so runner threads may format them.
#include "stmo/error.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/overload.hpp"

namespace corvane::stmo {

namespace {

// As Python writes it: "nan" whatever the sign bit, "inf", "-inf".
std::string non_finite_text(double v) { return std::isnan(v) ? "nan" : fmt::format("{}", v); }

}  // namespace

// Gives the text meant for users; an InvalidJointCount of 7 reads "Invalid Joint Count: 7".
// std::visit needs a handler for every alternative, so a new error kind does not compile until it
// is added here and in debug().
std::string StreamMotionError::to_string() const {
    using namespace stmo_error;
    // The handlers must agree on one return type, which is why those returning a literal name
    // std::string explicitly.
    return std::visit(
        Overload{
            [](const Timeout&) -> std::string { return "Timeout"; },
            [](const NotConnected&) -> std::string { return "Not connected"; },
            [](const NotStarted&) -> std::string { return "Not started"; },
            [](const Io& e) { return fmt::format("I/O Error: {}", e.error.to_string()); },
            [](const JointDataTooSmall& e) { return e.error.to_string(); },
            [](const InvalidJointCount& e) { return fmt::format("Invalid Joint Count: {}", e.count); },
            [](const Other& e) { return fmt::format("Other Error: {}", e.text); },
            [](const NonFiniteValue& e) {
                // Goes through the helper so that a NaN with its sign bit set prints as "nan" and
                // not "-nan".
                return fmt::format("Set-point value is not finite: {}", non_finite_text(e.value));
            },
        },
        value);
}

// Gives the form for logs and diagnosis, with the alternative's name around its content. The {:?}
// format quotes and escapes text, so an Other holding two words reads Other("two words").
std::string StreamMotionError::debug() const {
    using namespace stmo_error;
    return std::visit(
        Overload{
            [](const Timeout&) -> std::string { return "Timeout"; },
            [](const NotConnected&) -> std::string { return "NotConnected"; },
            [](const NotStarted&) -> std::string { return "NotStarted"; },
            [](const Io& e) { return fmt::format("Io({:?})", e.error.to_string()); },
            [](const JointDataTooSmall& e) { return fmt::format("JointDataTooSmall({})", e.error.debug()); },
            [](const InvalidJointCount& e) { return fmt::format("InvalidJointCount({})", e.count); },
            [](const Other& e) { return fmt::format("Other({:?})", e.text); },
            [](const NonFiniteValue& e) { return fmt::format("NonFiniteValue({})", non_finite_text(e.value)); },
        },
        value);
}

}  // namespace corvane::stmo
