// Declaration of IoType.
#include "stmo/enums_py.hpp"

using namespace corvane;

CORVANE_DEFINE_CLASS(stmo::IoType) {
    static const auto d = py::simple_enum<stmo::IoType>("IoType", "", py::EnumStr::Yes).build();
    return d;
}
