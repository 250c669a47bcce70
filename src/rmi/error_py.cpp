// RmiError becomes a Python exception here, on the Python thread that raises it.
#include "rmi/error_py.hpp"

#include <fmt/format.h>

namespace corvane::rmi {

py::ErrorValue rmi_error_into_pyerr(const RmiError& e) {
    using namespace rmi_error;
    if (const auto* s = std::get_if<InvalidString>(&e.value)) {
        // The RMI text itself is not kept; the object carries the positions the error knows.
        std::string reason = e.to_string();
        Py_ssize_t start = (Py_ssize_t)s->valid_up_to;
        Py_ssize_t end = start + (s->has_error_len ? s->error_len : 1);
        PyObject* exc = PyObject_CallFunction(PyExc_UnicodeDecodeError, "sy#nns", "utf-8", "", (Py_ssize_t)0,
                                              start, end, reason.c_str());
        if (exc == nullptr) return py::ErrorValue::fetch();
        return py::ErrorValue::ready(exc);
    }
    if (const auto* s = std::get_if<SendFailed>(&e.value)) {
        // A time-out is told apart from other failures by its type, as `except TimeoutError` expects.
        PyObject* type = s->error.kind == IoKind::TimedOut ? PyExc_TimeoutError : PyExc_OSError;
        return py::ErrorValue::deferred(type, s->error.to_string());
    }
    if (e.is<Disconnected>())
        return py::ErrorValue::deferred(PyExc_ConnectionError, "Controller appears to be disconnected");
    return py::ErrorValue::deferred(PyExc_RuntimeError, e.to_string());
}

}  // namespace corvane::rmi
