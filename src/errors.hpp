// Error kinds of the three driver families: native values that cross threads and hold no Python object.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "rmi/controller_codes.hpp"
#include "rmi/feature_gate.hpp"

namespace corvane {

// Kind of an operating-system or I/O failure; decides the Python exception class of io_error_into_pyerr.
enum class IoKind : uint8_t {
    Other,
    BrokenPipe,
    ConnectionRefused,
    ConnectionAborted,
    ConnectionReset,
    Interrupted,
    NotFound,
    PermissionDenied,
    AlreadyExists,
    WouldBlock,
    TimedOut,
    UnexpectedEof,
    InvalidInput,
};

struct IoError {
    IoKind kind = IoKind::Other;
    int os_code = 0;          // errno, 0 when the error did not come from the system
    std::string message;      // description without the code

    static IoError from_errno(int err);
    static IoError custom(IoKind kind, std::string message);
    // "Connection refused (os error 111)" for system errors, the message alone otherwise.
    std::string to_string() const;
};

IoKind io_kind_from_errno(int err);

// A handle read before its answer came; shared by the HMI and RMI handles.
struct NotFulfilledError {
    static constexpr const char* text = "Response has not been fulfilled yet";
};

struct JointDataSizeError {
    uint64_t len = 0;
    std::string to_string() const;   // "Joint data len is too small: {}"
    std::string debug() const;       // "JointDataSizeError(3)"
};

inline constexpr const char* kIntConversionText = "out of range integral type conversion attempted";

// Misuse of an argument found by native code (an index too large, a bad name): raised as the built-in
// exception of its kind, made only when it reaches Python.
struct ArgumentError {
    enum class Kind : uint8_t { Type, Value, Overflow, Key, Permission };
    Kind kind = Kind::Value;
    std::string text;

    static ArgumentError value(std::string t) { return {Kind::Value, std::move(t)}; }
    static ArgumentError type(std::string t) { return {Kind::Type, std::move(t)}; }
    static ArgumentError overflow(std::string t) { return {Kind::Overflow, std::move(t)}; }
};

// ---- HmiError ----
namespace hmi_error {
struct Timeout {};
struct NotConnected {};
struct NotStarted {};
struct Io { IoError error; };
struct InvalidIntSize {};
struct ZeroIndex {};
struct Encoding { std::string text; };
struct Decoding { std::string text; };
struct BinaryCodec { std::string text; };
struct UnexpectedSequenceNumber { uint8_t seq; };
struct MalformedResponse {};
struct NotFulfilled { NotFulfilledError inner; };
struct Other { std::string text; };
}  // namespace hmi_error

struct HmiError {
    using Value = std::variant<hmi_error::Timeout, hmi_error::NotConnected, hmi_error::NotStarted,
                               hmi_error::Io, hmi_error::InvalidIntSize, hmi_error::ZeroIndex,
                               hmi_error::Encoding, hmi_error::Decoding, hmi_error::BinaryCodec,
                               hmi_error::UnexpectedSequenceNumber, hmi_error::MalformedResponse,
                               hmi_error::NotFulfilled, hmi_error::Other>;
    Value value;

    template <class V>
    HmiError(V v) : value(std::move(v)) {}

    static HmiError io(IoError e) { return HmiError(hmi_error::Io{std::move(e)}); }
    static HmiError other(std::string text) { return HmiError(hmi_error::Other{std::move(text)}); }

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }
    std::size_t tag() const { return value.index(); }
    std::string to_string() const;   // display text
};

// ---- RmiError ----
using rmi::FeatureGateError;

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
}  // namespace rmi_error

// Copies keep every payload whole, the operating-system number and text of a send failure included.
struct RmiError {
    using Value = std::variant<rmi_error::Serialization, rmi_error::PacketStructure,
                               rmi_error::PacketTypeMismatch, rmi_error::NotFulfilled,
                               rmi_error::Timeout, rmi_error::FeatureGate,
                               rmi_error::UnrecognizedPacket, rmi_error::InvalidString,
                               rmi_error::ControllerError, rmi_error::SendFailed,
                               rmi_error::Disconnected, rmi_error::InitializeFailed,
                               rmi_error::SystemFault>;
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

// ---- StreamMotionError ----
namespace stmo_error {
struct Timeout {};
struct NotConnected {};
struct NotStarted {};
struct Io { IoError error; };
struct JointDataTooSmall { JointDataSizeError error; };
struct InvalidJointCount { uint8_t count; };
struct Other { std::string text; };
}  // namespace stmo_error

struct StreamMotionError {
    using Value = std::variant<stmo_error::Timeout, stmo_error::NotConnected, stmo_error::NotStarted,
                               stmo_error::Io, stmo_error::JointDataTooSmall,
                               stmo_error::InvalidJointCount, stmo_error::Other>;
    Value value;

    template <class V>
    StreamMotionError(V v) : value(std::move(v)) {}

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }
    std::size_t tag() const { return value.index(); }
    std::string to_string() const;
    std::string debug() const;   // "InvalidJointCount(7)"
};

}  // namespace corvane
