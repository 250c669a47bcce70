// LoggingLevel and config_logging(level): the Python face of the console log set-up.
#pragma once

#include "root_classes.hpp"

namespace corvane {

// The method record of the root function `config_logging(level)`, for py::add_function.
const py::FunctionDecl* config_logging_def();

}  // namespace corvane
