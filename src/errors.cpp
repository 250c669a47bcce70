// Display texts of the error kinds; no Python here, so runner threads may format them.
#include "errors.hpp"
#include "platform/overload.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace corvane {

namespace {

// Turns OS error numbers and the error variants into text. IoError::from_errno stores a portable
// kind, the raw number and the system's message together, and the texts of errors that wrap an
// IoError are built from its to_string(). The to_string() methods of the larger errors visit the
// alternative they hold and prefix the text of any nested error that needs context. The debug()
// methods write a constructor-like form instead, and StreamMotionError's nests that of
// JointDataSizeError.
std::string system_message(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // The conversion to std::string copies the text before `buf` goes out of scope.
    return text;
}
}  // namespace

// The mapping loses detail: EACCES and EPERM both become PermissionDenied, and unlisted numbers
// become Other. Code that needs the exact cause has to use the number that from_errno keeps in
// `os_code`.
IoKind io_kind_from_errno(int err) {
    switch (err) {
        case EPIPE: return IoKind::BrokenPipe;
        case ECONNREFUSED: return IoKind::ConnectionRefused;
        case ECONNABORTED: return IoKind::ConnectionAborted;
        case ECONNRESET: return IoKind::ConnectionReset;
        case EINTR: return IoKind::Interrupted;
        case ENOENT: return IoKind::NotFound;
        case EACCES:
        case EPERM: return IoKind::PermissionDenied;
        case EEXIST: return IoKind::AlreadyExists;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so a separate case for it would be a
        // duplicate and fail to compile.
        case EAGAIN: return IoKind::WouldBlock;
        case ETIMEDOUT: return IoKind::TimedOut;
        case EINVAL: return IoKind::InvalidInput;
        default: return IoKind::Other;
    }
}

// The number is a parameter, so the caller must save errno before another call can change it.
IoError IoError::from_errno(int err) {
    return IoError{io_kind_from_errno(err), err, system_message(err)};
}

// An `os_code` of 0 marks an error that did not come from the system, and to_string() then leaves
// out the number.
IoError IoError::custom(IoKind kind, std::string message) {
    return IoError{kind, 0, std::move(message)};
}

// On Linux with the default locale, ENOENT gives "No such file or directory (os error 2)", while a
// custom error gives its message unchanged.
std::string IoError::to_string() const {
    if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
    return message;
}

std::string JointDataSizeError::to_string() const {
    return fmt::format("Joint data len is too small: {}", len);
}

// For a length of 3 this gives "JointDataSizeError(3)", which StreamMotionError::debug() wraps as
// "JointDataTooSmall(JointDataSizeError(3))".
std::string JointDataSizeError::debug() const {
    return fmt::format("JointDataSizeError({})", len);
}

std::string HmiError::to_string() const {
    using namespace hmi_error;
    // std::visit needs one return type from all the lambdas, hence the explicit std::string on
    // those that return plain literals. There is no catch-all, so a new alternative needs its own
    // lambda here.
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
                return fmt::format("Unexpected Sequence Number: {}", e.seq);
            },
            [](const MalformedResponse&) -> std::string { return "Malformed Response"; },
            [](const NotFulfilled&) -> std::string { return NotFulfilledError::text; },
            [](const Other& e) { return fmt::format("Other Error: {}", e.text); },
        },
        value);
}

// Distinguishes bytes that can't be UTF-8 from input that stops inside a character. With
// `error_len` 1 and `valid_up_to` 4 the text is "invalid utf-8 sequence of 1 bytes from index 4";
// the plural is fixed.
std::string RmiError::utf8_error_text(const rmi_error::InvalidString& e) {
    if (e.has_error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", e.error_len, e.valid_up_to);
    // `error_len` has no meaning in this case and is not read.
    return fmt::format("incomplete utf-8 byte sequence from index {}", e.valid_up_to);
}

std::string RmiError::to_string() const {
    using namespace rmi_error;
    // Alternatives that wrap another error append its text to their own prefix, so a message can
    // have several levels: InvalidString gives "Failed to parse RMI string: " followed by the
    // result of utf8_error_text().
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
                return fmt::format("Failed to parse RMI string: {}", RmiError::utf8_error_text(e));
            },
            [](const ControllerError& e) {
                return fmt::format("Controller returned error#: {}", e.code.to_string());
            },
            [](const SendFailed& e) { return fmt::format("Failed to send data: {}", e.error.to_string()); },
            [](const Disconnected&) -> std::string { return "Controller appears to be disconnected"; },
            [](const InitializeFailed& e) { return fmt::format("Failed to initialize: {}", e.text); },
            [](const SystemFault&) -> std::string { return "Rmi system fault or terminate received"; },
        },
        value);
}

std::string StreamMotionError::to_string() const {
    using namespace stmo_error;
    // JointDataTooSmall passes on the inner text without a prefix, because that text already names
    // the problem; Io adds one, because a system message alone does not say where it came from.
    return std::visit(
        Overload{
            [](const Timeout&) -> std::string { return "Timeout"; },
            [](const NotConnected&) -> std::string { return "Not connected"; },
            [](const NotStarted&) -> std::string { return "Not started"; },
            [](const Io& e) { return fmt::format("I/O Error: {}", e.error.to_string()); },
            [](const JointDataTooSmall& e) { return e.error.to_string(); },
            [](const InvalidJointCount& e) { return fmt::format("Invalid Joint Count: {}", e.count); },
            [](const Other& e) { return fmt::format("Other Error: {}", e.text); },
        },
        value);
}

// Unlike to_string(), this names the alternative itself, so an error can be told apart even when
// its display text is just a nested message.
std::string StreamMotionError::debug() const {
    using namespace stmo_error;
    // The `{:?}` format quotes and escapes strings: a text of a"b appears as Other("a\"b"). Io
    // quotes the display text of its inner error, so the kind is not shown, while counts are
    // written bare, as in InvalidJointCount(7).
    return std::visit(
        Overload{
            [](const Timeout&) -> std::string { return "Timeout"; },
            [](const NotConnected&) -> std::string { return "NotConnected"; },
            [](const NotStarted&) -> std::string { return "NotStarted"; },
            [](const Io& e) { return fmt::format("Io({:?})", e.error.to_string()); },
            [](const JointDataTooSmall& e) { return fmt::format("JointDataTooSmall({})", e.error.debug()); },
            [](const InvalidJointCount& e) { return fmt::format("InvalidJointCount({})", e.count); },
            [](const Other& e) { return fmt::format("Other({:?})", e.text); },
        },
        value);
}

}  // namespace corvane
