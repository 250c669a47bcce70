// The simple enums shared by the RMI packets: native values with the controller's numbers.
#pragma once

#include <cstdint>

#include "platform/enum_table.hpp"

namespace corvane::rmi {

// Defines the enums with fixed numeric values and, below, the tables that pair each member with
// its text name. Code elsewhere converts between member, number and name through those tables, so
// a new member needs a line in both places. The numbers are the controller's and must not be
// renumbered; note that ON is 0 and OFF is 1, the reverse of a bool.
enum class OnOff : uint8_t { ON = 0, OFF = 1 };
enum class ApplicationType : uint8_t { Handling = 0, Arc = 1, Spot = 2, Dispense = 3 };
enum class LcbType : uint8_t { TB = 0, DB = 1, TA = 2 };
// Starts at 1, so a zero-initialised PortType matches no member.
enum class PortType : uint8_t { DOUT = 1, ROUT = 2 };
enum class TermType : uint8_t { FINE = 0, CNT = 1, CR = 2 };
enum class SpeedType : uint8_t { MMSec = 0, InchMin = 1, TimeSec = 2, MilliSeconds = 3 };
// Needs 16 bits, since a number such as 921 does not fit in a uint8_t.
enum class SoftwareOptions : uint16_t { R921 = 921, R792 = 792, R640 = 640, R904 = 904, R806 = 806 };
enum class PalletizingMode : uint8_t { ZERODN = 0, ZEROUP = 1, PSPIDN = 2, PSPIUP = 3, MSPIDN = 4, MSPIUP = 5 };

}  // namespace corvane::rmi

CORVANE_ENUM_TABLE(corvane::rmi::OnOff, {"ON", E::ON}, {"OFF", E::OFF});
CORVANE_ENUM_TABLE(corvane::rmi::ApplicationType, {"Handling", E::Handling}, {"Arc", E::Arc}, {"Spot", E::Spot},
                   {"Dispense", E::Dispense});
CORVANE_ENUM_TABLE(corvane::rmi::LcbType, {"TB", E::TB}, {"DB", E::DB}, {"TA", E::TA});
CORVANE_ENUM_TABLE(corvane::rmi::PortType, {"DOUT", E::DOUT}, {"ROUT", E::ROUT});
CORVANE_ENUM_TABLE(corvane::rmi::TermType, {"FINE", E::FINE}, {"CNT", E::CNT}, {"CR", E::CR});
CORVANE_ENUM_TABLE(corvane::rmi::SpeedType, {"MMSec", E::MMSec}, {"InchMin", E::InchMin}, {"TimeSec", E::TimeSec},
                   {"MilliSeconds", E::MilliSeconds});
// The feature gate's error texts take option names from this table, so 921 is shown as "R921".
CORVANE_ENUM_TABLE(corvane::rmi::SoftwareOptions, {"R921", E::R921}, {"R792", E::R792}, {"R640", E::R640},
                   {"R904", E::R904}, {"R806", E::R806});
CORVANE_ENUM_TABLE(corvane::rmi::PalletizingMode, {"ZERODN", E::ZERODN}, {"ZEROUP", E::ZEROUP}, {"PSPIDN", E::PSPIDN},
                   {"PSPIUP", E::PSPIUP}, {"MSPIDN", E::MSPIDN}, {"MSPIUP", E::MSPIUP});
