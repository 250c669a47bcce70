// The two functions of the submodule hspo, for the module start-up (its classes: hspo/classes.hpp).
#pragma once

#include "hspo/classes.hpp"

namespace corvane::hspo {

// The method records of `initialize_broker(listen_on, thread_config=None)` and `destroy_broker()`,
// for py::add_function.
const py::FunctionDecl* initialize_broker_def();
const py::FunctionDecl* destroy_broker_def();

}  // namespace corvane::hspo
