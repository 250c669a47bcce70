// LoggingLevel and config_logging(level): the Python face of the console log set-up.
#pragma once

#include "bindings/class_list.hpp"
#include "platform/log.hpp"

// Listed by the module start-up's root list.
CORVANE_LIBRARY_CLASS(corvane::log::Level);

namespace corvane {

// The method record of the root function `config_logging(level)`, for py::add_function.
const py::FunctionDecl* config_logging_def();

}  // namespace corvane
