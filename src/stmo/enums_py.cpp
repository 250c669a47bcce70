// Declaration of IoType.
#include "stmo/classes.hpp"

using namespace corvane;

// Defines the Python class of IoType as a simple enum.
CORVANE_CLASS(stmo::IoType, py::simple_enum<stmo::IoType>("IoType", "", py::EnumStr::Yes));
