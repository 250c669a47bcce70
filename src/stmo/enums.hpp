// The I/O kinds a Stream Motion command can read or write, with the controller's numbers.
#pragma once

#include <cstdint>

#include "platform/enum_table.hpp"

namespace corvane::stmo {

enum class IoType : uint8_t {
    None = 0, DI = 1, DO = 2, RI = 8, RO = 9, SI = 11, SO = 12, WI = 16, WO = 17, UI = 20, UO = 21, WSI = 26, WSO = 27,
    F = 35, M = 36,
};

}  // namespace corvane::stmo

CORVANE_ENUM_TABLE(corvane::stmo::IoType, {"None", E::None}, {"DI", E::DI}, {"DO", E::DO}, {"RI", E::RI},
                   {"RO", E::RO}, {"SI", E::SI}, {"SO", E::SO}, {"WI", E::WI}, {"WO", E::WO}, {"UI", E::UI},
                   {"UO", E::UO}, {"WSI", E::WSI}, {"WSO", E::WSO}, {"F", E::F}, {"M", E::M});
