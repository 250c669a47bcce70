// IoError and IoKind: an operating-system or I/O failure as a native value that crosses threads.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace corvane
