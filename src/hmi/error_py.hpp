// HmiError as the Python exception callers see.
#pragma once

#include "bindings/error.hpp"
#include "hmi/error.hpp"
#include "hmi/proto/ports.hpp"

namespace corvane::hmi {

py::ErrorValue hmi_error_into_pyerr(const HmiError& e);

[[noreturn]] inline void throw_hmi(const HmiError& e) { throw py::Error(hmi_error_into_pyerr(e)); }

// Raises a refused request: an ArgumentError as its built-in exception, an HmiError as its own.
[[noreturn]] void throw_request_error(const proto::RequestError& e);

}  // namespace corvane::hmi
