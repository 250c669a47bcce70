// StreamMotionError as the Python exception callers see.
#pragma once

#include "bindings/error.hpp"
#include "stmo/error.hpp"

namespace corvane::stmo {

py::ErrorValue stream_motion_error_into_pyerr(const StreamMotionError& e);

[[noreturn]] inline void throw_stmo(const StreamMotionError& e) { throw py::Error(stream_motion_error_into_pyerr(e)); }

}  // namespace corvane::stmo
