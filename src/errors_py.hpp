// Conversion of the native error kinds into the built-in Python exceptions callers see.
#pragma once

#include "bindings/error.hpp"
#include "errors.hpp"

namespace corvane {

// Declares the conversions from native errors to Python error values, and wraps four of them in
// throwing helpers for code called from Python.
py::ErrorValue hmi_error_into_pyerr(const HmiError& e);
py::ErrorValue rmi_error_into_pyerr(const RmiError& e);
py::ErrorValue stream_motion_error_into_pyerr(const StreamMotionError& e);
py::ErrorValue io_error_into_pyerr(const IoError& e);
py::ErrorValue argument_error_into_pyerr(const ArgumentError& e);
// Returns a borrowed reference to a built-in class; callers must not release it.
PyObject* io_exception_class(IoKind kind);

// These helpers do not return, so callers may use a result's value right after the error test
// without an else branch.
[[noreturn]] inline void throw_hmi(const HmiError& e) { throw py::Error(hmi_error_into_pyerr(e)); }
[[noreturn]] inline void throw_rmi(const RmiError& e) { throw py::Error(rmi_error_into_pyerr(e)); }
[[noreturn]] inline void throw_stmo(const StreamMotionError& e) { throw py::Error(stream_motion_error_into_pyerr(e)); }
[[noreturn]] inline void throw_argument(const ArgumentError& e) { throw py::Error(argument_error_into_pyerr(e)); }

}  // namespace corvane
