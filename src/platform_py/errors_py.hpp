// IoError and ArgumentError as the built-in Python exceptions callers see.
#pragma once

#include "bindings/error.hpp"
#include "platform/argument_error.hpp"
#include "platform/io_error.hpp"

namespace corvane {

py::ErrorValue io_error_into_pyerr(const IoError& e);
py::ErrorValue argument_error_into_pyerr(const ArgumentError& e);
PyObject* io_exception_class(IoKind kind);

[[noreturn]] inline void throw_io(const IoError& e) { throw py::Error(io_error_into_pyerr(e)); }
[[noreturn]] inline void throw_argument(const ArgumentError& e) { throw py::Error(argument_error_into_pyerr(e)); }

}  // namespace corvane
