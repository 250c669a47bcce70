// IoType as a Python class.
#pragma once

#include "bindings/enums.hpp"
#include "stmo/enums.hpp"

CORVANE_SIMPLE_ENUM(corvane::stmo::IoType);
