// RmiError as the Python exception callers see.
#pragma once

#include "bindings/error.hpp"
#include "rmi/error.hpp"

namespace corvane::rmi {

py::ErrorValue rmi_error_into_pyerr(const RmiError& e);

[[noreturn]] inline void throw_rmi(const RmiError& e) { throw py::Error(rmi_error_into_pyerr(e)); }

}  // namespace corvane::rmi
