// IoError from errno values, and its display text.
#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace corvane {

namespace {

std::string system_message(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // The conversion to std::string copies the text before buf goes out of scope.
    return text;
}
}  // namespace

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
        case EAGAIN: return IoKind::WouldBlock;
        case ETIMEDOUT: return IoKind::TimedOut;
        case EINVAL: return IoKind::InvalidInput;
        // Errors without a kind of their own stay distinguishable, because from_errno keeps the
        // number in os_code.
        default: return IoKind::Other;
    }
}

IoError IoError::from_errno(int err) {
    // Works from the err passed in and does not read errno, so calls made after the failure cannot
    // change the result.
    return IoError{io_kind_from_errno(err), err, system_message(err)};
}

IoError IoError::custom(IoKind kind, std::string message) {
    // Code 0 marks an error that has no errno, which makes to_string leave out the suffix.
    return IoError{kind, 0, std::move(message)};
}

std::string IoError::to_string() const {
    // The code decides here, not the kind: a custom TimedOut error prints its message alone.
    if (os_code != 0) return fmt::format("{} (os error {})", message, os_code);
    return message;
}

}  // namespace corvane
