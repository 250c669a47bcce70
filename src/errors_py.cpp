// The error kinds become built-in Python exceptions here, on the Python thread that raises them.
#include "errors_py.hpp"
#include "platform/overload.hpp"

#include <fmt/format.h>

namespace corvane {


// Turns the native error kinds of the HMI, RMI and stream motion families, plus I/O and argument
// errors, into Python error values. Each converter picks a built-in exception class and a text and
// hands both to a deferred value. The exception is RMI's invalid UTF-8 case, which builds its
// Python object at once and so must run where Python calls are allowed. This switch serves plain
// I/O errors and returns a borrowed class pointer; Other, UnexpectedEof and InvalidInput fall
// through to OSError.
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

py::ErrorValue io_error_into_pyerr(const IoError& e) {
    return py::ErrorValue::deferred(io_exception_class(e.kind), e.to_string());
}

py::ErrorValue argument_error_into_pyerr(const ArgumentError& e) {
    PyObject* type = PyExc_ValueError;
    switch (e.kind) {
        case ArgumentError::Kind::Type: type = PyExc_TypeError; break;
        case ArgumentError::Kind::Value: type = PyExc_ValueError; break;
        case ArgumentError::Kind::Overflow: type = PyExc_OverflowError; break;
        case ArgumentError::Kind::Key: type = PyExc_KeyError; break;
        case ArgumentError::Kind::Permission: type = PyExc_PermissionError; break;
    }
    // KeyError shows its argument through repr, so a Key error's text appears in quotes when
    // printed, unlike the other kinds.
    return py::ErrorValue::deferred(type, e.text);
}

py::ErrorValue hmi_error_into_pyerr(const HmiError& e) {
    if (e.is<hmi_error::Timeout>()) return py::ErrorValue::deferred(PyExc_TimeoutError, "Timeout");
    // The IoKind is not consulted here: a refused HMI connection arrives as plain OSError, not
    // ConnectionRefusedError.
    if (e.is<hmi_error::Io>()) return py::ErrorValue::deferred(PyExc_OSError, e.to_string());
    return py::ErrorValue::deferred(PyExc_Exception, fmt::format("HMI: {}", e.to_string()));
}

py::ErrorValue stream_motion_error_into_pyerr(const StreamMotionError& e) {
    if (e.is<stmo_error::Timeout>()) return py::ErrorValue::deferred(PyExc_TimeoutError, "Timeout");
    if (e.is<stmo_error::Io>()) return py::ErrorValue::deferred(PyExc_OSError, e.to_string());
    return py::ErrorValue::deferred(PyExc_Exception, fmt::format("StreamMotionError: {}", e.to_string()));
}

py::ErrorValue rmi_error_into_pyerr(const RmiError& e) {
    using namespace rmi_error;
    if (const auto* s = std::get_if<InvalidString>(&e.value)) {
        // The RMI text itself is not kept; the object carries the positions the error knows.
        std::string reason = e.to_string();
        Py_ssize_t start = (Py_ssize_t)s->valid_up_to;
        // The end is exclusive. With valid_up_to 5 and error_len 2 the range is 5 to 7; for a
        // sequence cut short there is no length, so one byte is marked, 5 to 6.
        Py_ssize_t end = start + (s->has_error_len ? s->error_len : 1);
        PyObject* exc = PyObject_CallFunction(PyExc_UnicodeDecodeError, "sy#nns", "utf-8", "", (Py_ssize_t)0,
                                              start, end, reason.c_str());
        // A null result means that building the exception failed and left its own Python error
        // set; that one is taken instead.
        if (exc == nullptr) return py::ErrorValue::fetch();
        return py::ErrorValue::ready(exc);
    }
    if (const auto* s = std::get_if<SendFailed>(&e.value))
        return py::ErrorValue::deferred(PyExc_OSError, s->error.to_string());
    if (e.is<Disconnected>())
        return py::ErrorValue::deferred(PyExc_ConnectionError, "Controller appears to be disconnected");
    // Timeout has no branch above, so an RMI time-out is a RuntimeError, unlike in the other two
    // families.
    return py::ErrorValue::deferred(PyExc_RuntimeError, e.to_string());
}

}  // namespace corvane
