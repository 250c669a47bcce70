// Module start-up: fills the root module and its four submodules.
#pragma once

#include "bindings/module.hpp"

namespace corvane {

// The exec step of the module definition; 0, or -1 with the exception set.
int module_exec(PyObject* module) noexcept;

// What module_exec adds, and what the stub generator writes.
const py::ModuleLayout& module_layout();

}  // namespace corvane
