// IoError and ArgumentError become built-in Python exceptions here, on the Python thread that raises them.
#include "platform_py/errors_py.hpp"

namespace corvane {

// Turns the library's two error records into Python errors: the record's kind picks a built-in
// exception class and its text becomes the message. Both conversions hand back a py::ErrorValue
// and raise nothing themselves; the throwing helpers of the header wrap that value in py::Error.
// The class pointers are borrowed from the interpreter, so a caller must not release them. An I/O
// kind without a case of its own falls back to plain OSError.
PyObject* io_exception_class(IoKind kind) {
    switch (kind) {
        case IoKind::BrokenPipe: return PyExc_BrokenPipeError;
        case IoKind::ConnectionRefused: return PyExc_ConnectionRefusedError;
        case IoKind::ConnectionAborted: return PyExc_ConnectionAbortedError;
        case IoKind::ConnectionReset: return PyExc_ConnectionResetError;
        case IoKind::Interrupted: return PyExc_InterruptedError;
        case IoKind::NotFound: return PyExc_FileNotFoundError;
        case IoKind::PermissionDenied: return PyExc_PermissionError;
        case IoKind::AlreadyExists: return PyExc_FileExistsError;
        case IoKind::WouldBlock: return PyExc_BlockingIOError;
        case IoKind::TimedOut: return PyExc_TimeoutError;
        default: return PyExc_OSError;
    }
}

// Every class the switch above can pick is OSError or a subclass of it, so `except OSError` in
// Python catches whatever comes out of here.
py::ErrorValue io_error_into_pyerr(const IoError& e) {
    return py::ErrorValue::deferred(io_exception_class(e.kind), e.to_string());
}

py::ErrorValue argument_error_into_pyerr(const ArgumentError& e) {
    // The start value keeps the type non-null even for a kind that matches no case below.
    PyObject* type = PyExc_ValueError;
    switch (e.kind) {
        case ArgumentError::Kind::Type: type = PyExc_TypeError; break;
        case ArgumentError::Kind::Value: type = PyExc_ValueError; break;
        case ArgumentError::Kind::Overflow: type = PyExc_OverflowError; break;
        // Python shows a KeyError's single argument by its repr, so this text prints in quotes,
        // unlike the others.
        case ArgumentError::Kind::Key: type = PyExc_KeyError; break;
        case ArgumentError::Kind::Permission: type = PyExc_PermissionError; break;
    }
    return py::ErrorValue::deferred(type, e.text);
}

}  // namespace corvane
