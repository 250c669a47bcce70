// RmiError: the errors of the RMI driver, native values that cross threads and hold no Python object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/io_error.hpp"
#include "rmi/controller_codes.hpp"
#include "rmi/feature_gate.hpp"
#include "runtime/not_fulfilled.hpp"

namespace corvane::rmi {

namespace rmi_error {
struct Serialization { std::string text; };
struct PacketStructure { std::string text; };
struct PacketTypeMismatch {};
struct NotFulfilled { NotFulfilledError inner; };
struct Timeout {};
struct FeatureGate { FeatureGateError error; };
struct UnrecognizedPacket {};
struct InvalidString { uint64_t valid_up_to = 0; bool has_error_len = false; uint8_t error_len = 0; };
struct ControllerError { rmi::ControllerErrorCode code; };
struct SendFailed { IoError error; };
struct Disconnected {};
struct InitializeFailed { std::string text; };
struct SystemFault {};
// An instruction the controller dropped unanswered when its motion program ended (abort, initialize).
struct InstructionAborted { std::string_view name; uint32_t sequence_id = 0; };
// An instruction submitted after an FRC_Initialize that the controller refused: it was never written,
// since the controller kept its program and numbering.
struct InitializeRefused { std::string_view name; };
}  // namespace rmi_error

// Copies keep every payload whole, the operating-system number and text of a send failure included.
struct RmiError {
    using Value = std::variant<rmi_error::Serialization, rmi_error::PacketStructure,
                               rmi_error::PacketTypeMismatch, rmi_error::NotFulfilled,
                               rmi_error::Timeout, rmi_error::FeatureGate,
                               rmi_error::UnrecognizedPacket, rmi_error::InvalidString,
                               rmi_error::ControllerError, rmi_error::SendFailed,
                               rmi_error::Disconnected, rmi_error::InitializeFailed,
                               rmi_error::SystemFault, rmi_error::InstructionAborted,
                               rmi_error::InitializeRefused>;
    Value value;

    template <class V>
    RmiError(V v) : value(std::move(v)) {}

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }
    std::size_t tag() const { return value.index(); }
    std::string to_string() const;
    // Text of a UTF-8 failure: "invalid utf-8 sequence of {} bytes from index {}" or
    // "incomplete utf-8 byte sequence from index {}".
    static std::string utf8_error_text(const rmi_error::InvalidString& e);
};

}  // namespace corvane::rmi
