// HmiError becomes a Python exception here, on the Python thread that raises it.
#include "hmi/error_py.hpp"

#include <fmt/format.h>

#include "platform_py/errors_py.hpp"

namespace corvane::hmi {

py::ErrorValue hmi_error_into_pyerr(const HmiError& e) {
    if (e.is<hmi_error::Timeout>()) return py::ErrorValue::deferred(PyExc_TimeoutError, "Timeout");
    if (e.is<hmi_error::Io>()) return py::ErrorValue::deferred(PyExc_OSError, e.to_string());
    return py::ErrorValue::deferred(PyExc_Exception, fmt::format("HMI: {}", e.to_string()));
}

void throw_request_error(const proto::RequestError& e) {
    if (const auto* a = std::get_if<ArgumentError>(&e)) throw_argument(*a);
    throw_hmi(std::get<HmiError>(e));
}

}  // namespace corvane::hmi
