// The simple enums shared by the RMI packets: native values with the controller's numbers.
#pragma once

#include <cstdint>

#include "platform/enum_table.hpp"

namespace corvane::rmi {

enum class OnOff : uint8_t { ON = 0, OFF = 1 };
enum class ApplicationType : uint8_t { Handling = 0, Arc = 1, Spot = 2, Dispense = 3 };
enum class LcbType : uint8_t { TB = 0, DB = 1, TA = 2 };
enum class PortType : uint8_t { DOUT = 1, ROUT = 2 };
enum class TermType : uint8_t { FINE = 0, CNT = 1, CR = 2 };
enum class SpeedType : uint8_t { MMSec = 0, InchMin = 1, TimeSec = 2, MilliSeconds = 3 };
enum class SoftwareOptions : uint16_t { R921 = 921, R792 = 792, R640 = 640, R904 = 904, R806 = 806 };
enum class PalletizingMode : uint8_t { ZERODN = 0, ZEROUP = 1, PSPIDN = 2, PSPIUP = 3, MSPIDN = 4, MSPIUP = 5 };

}  // namespace corvane::rmi

// Member names in class order, read by the Python enum classes and by the native texts (an option's name
// in a feature-gate message).
namespace corvane {
CORVANE_ENUM_TABLE(rmi::OnOff, {"ON", rmi::OnOff::ON}, {"OFF", rmi::OnOff::OFF});
CORVANE_ENUM_TABLE(rmi::ApplicationType, {"Handling", rmi::ApplicationType::Handling},
                   {"Arc", rmi::ApplicationType::Arc}, {"Spot", rmi::ApplicationType::Spot},
                   {"Dispense", rmi::ApplicationType::Dispense});
CORVANE_ENUM_TABLE(rmi::LcbType, {"TB", rmi::LcbType::TB}, {"DB", rmi::LcbType::DB}, {"TA", rmi::LcbType::TA});
CORVANE_ENUM_TABLE(rmi::PortType, {"DOUT", rmi::PortType::DOUT}, {"ROUT", rmi::PortType::ROUT});
CORVANE_ENUM_TABLE(rmi::TermType, {"FINE", rmi::TermType::FINE}, {"CNT", rmi::TermType::CNT},
                   {"CR", rmi::TermType::CR});
CORVANE_ENUM_TABLE(rmi::SpeedType, {"MMSec", rmi::SpeedType::MMSec}, {"InchMin", rmi::SpeedType::InchMin},
                   {"TimeSec", rmi::SpeedType::TimeSec}, {"MilliSeconds", rmi::SpeedType::MilliSeconds});
CORVANE_ENUM_TABLE(rmi::SoftwareOptions, {"R921", rmi::SoftwareOptions::R921}, {"R792", rmi::SoftwareOptions::R792},
                   {"R640", rmi::SoftwareOptions::R640}, {"R904", rmi::SoftwareOptions::R904},
                   {"R806", rmi::SoftwareOptions::R806});
CORVANE_ENUM_TABLE(rmi::PalletizingMode, {"ZERODN", rmi::PalletizingMode::ZERODN},
                   {"ZEROUP", rmi::PalletizingMode::ZEROUP}, {"PSPIDN", rmi::PalletizingMode::PSPIDN},
                   {"PSPIUP", rmi::PalletizingMode::PSPIUP}, {"MSPIDN", rmi::PalletizingMode::MSPIDN},
                   {"MSPIUP", rmi::PalletizingMode::MSPIUP});
}  // namespace corvane
