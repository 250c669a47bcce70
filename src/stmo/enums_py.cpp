// Declaration of IoType.
#include "stmo/enums_py.hpp"

using namespace corvane;

CORVANE_DEFINE_CLASS(stmo::IoType) {
    static const auto d = py::simple_enum<stmo::IoType>("IoType", "",
                                                        {{"None", 0}, {"DI", 1}, {"DO", 2}, {"RI", 8}, {"RO", 9},
                                                         {"SI", 11}, {"SO", 12}, {"WI", 16}, {"WO", 17}, {"UI", 20},
                                                         {"UO", 21}, {"WSI", 26}, {"WSO", 27}, {"F", 35}, {"M", 36}},
                                                        py::EnumStr::Yes)
                              .build();
    return d;
}
