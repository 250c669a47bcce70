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

CORVANE_ENUM_TABLE(corvane::stmo::IoType, {"None", corvane::stmo::IoType::None}, {"DI", corvane::stmo::IoType::DI},
                   {"DO", corvane::stmo::IoType::DO}, {"RI", corvane::stmo::IoType::RI},
                   {"RO", corvane::stmo::IoType::RO}, {"SI", corvane::stmo::IoType::SI},
                   {"SO", corvane::stmo::IoType::SO}, {"WI", corvane::stmo::IoType::WI},
                   {"WO", corvane::stmo::IoType::WO}, {"UI", corvane::stmo::IoType::UI},
                   {"UO", corvane::stmo::IoType::UO}, {"WSI", corvane::stmo::IoType::WSI},
                   {"WSO", corvane::stmo::IoType::WSO}, {"F", corvane::stmo::IoType::F},
                   {"M", corvane::stmo::IoType::M});
