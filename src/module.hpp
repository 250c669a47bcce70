// Module start-up: fills the root module and its four submodules.
#pragma once

#include "bindings/python.hpp"

namespace corvane {

// The exec step of the module definition; 0, or -1 with the exception set.
int module_exec(PyObject* module) noexcept;

}  // namespace corvane
