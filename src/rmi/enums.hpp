// The simple enums shared by the RMI packets: native values with the controller's numbers.
#pragma once

#include <cstdint>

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
