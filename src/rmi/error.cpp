// Display texts of RmiError; no Python here, so runner threads may format them.
#include "rmi/error.hpp"

#include <fmt/format.h>

#include "platform/overload.hpp"

namespace corvane::rmi {

// Builds the message for every kind of RmiError by visiting its variant, with a separate helper
// for UTF-8 failures. The Python conversion uses these texts for its messages, so a change in
// wording reaches callers.
std::string RmiError::utf8_error_text(const rmi_error::InvalidString& e) {
    // With valid_up_to 5 and error_len 2 this reads "invalid utf-8 sequence of 2 bytes from index
    // 5".
    if (e.has_error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", e.error_len, e.valid_up_to);
    // Without a length the text only says where the unfinished sequence starts.
    return fmt::format("incomplete utf-8 byte sequence from index {}", e.valid_up_to);
}

// The Disconnected text is also written out in rmi_error_into_pyerr, so the two have to be changed
// together.
std::string RmiError::to_string() const {
    using namespace rmi_error;
    // There is no catch-all handler, so a new alternative fails to compile until it gets a text.
    // std::visit needs one common return type, which is why handlers returning a literal declare
    // std::string.
    return std::visit(
        Overload{
            [](const Serialization& e) { return fmt::format("SerDe error: {}", e.text); },
            [](const PacketStructure& e) { return fmt::format("Rmi packet structure error: {}", e.text); },
            [](const PacketTypeMismatch&) -> std::string { return "Packet type does not match expected type"; },
            [](const NotFulfilled&) -> std::string { return NotFulfilledError::text; },
            [](const Timeout&) -> std::string { return "Operation timed out"; },
            [](const FeatureGate& e) {
                return fmt::format("Rmi feature gate validation error: {}", e.error.to_string());
            },
            [](const UnrecognizedPacket&) -> std::string { return "Received an unrecognized packet from the robot"; },
            [](const InvalidString& e) {
                // Reuses the helper, so the detail after the prefix matches what utf8_error_text
                // gives on its own.
                return fmt::format("Failed to parse RMI string: {}", RmiError::utf8_error_text(e));
            },
            [](const ControllerError& e) {
                return fmt::format("Controller returned error#: {}", e.code.to_string());
            },
            [](const SendFailed& e) { return fmt::format("Failed to send data: {}", e.error.to_string()); },
            [](const Disconnected&) -> std::string { return "Controller appears to be disconnected"; },
            [](const InitializeFailed& e) { return fmt::format("Failed to initialize: {}", e.text); },
            [](const SystemFault&) -> std::string { return "Rmi system fault or terminate received"; },
            [](const InstructionAborted& e) {
                return fmt::format("Rmi instruction aborted: {} SequenceID {}", e.name, e.sequence_id);
            },
            [](const InitializeRefused& e) {
                // Carries no sequence number, unlike the aborted case, because the instruction was
                // never written.
                return fmt::format("Rmi instruction not sent: {}, FRC_Initialize was refused", e.name);
            },
        },
        value);
}

}  // namespace corvane::rmi
