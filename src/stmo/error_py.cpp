// StreamMotionError becomes a Python exception here, on the Python thread that raises it.
#include "stmo/error_py.hpp"

#include <fmt/format.h>

namespace corvane::stmo {

py::ErrorValue stream_motion_error_into_pyerr(const StreamMotionError& e) {
    if (e.is<stmo_error::Timeout>()) return py::ErrorValue::deferred(PyExc_TimeoutError, "Timeout");
    if (e.is<stmo_error::Io>()) return py::ErrorValue::deferred(PyExc_OSError, e.to_string());
    return py::ErrorValue::deferred(PyExc_Exception, fmt::format("StreamMotionError: {}", e.to_string()));
}

}  // namespace corvane::stmo
