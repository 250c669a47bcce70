// Declarations of the RMI simple enums.
#include "rmi/classes.hpp"

using namespace corvane;
using namespace corvane::rmi;
using py::EnumStr;

// Registers each RMI enum as a Python class with its Python name, docstring and string behaviour.
// The members are not repeated here, so this list changes only when an enum type is added or
// removed.
CORVANE_CLASS(OnOff, py::simple_enum<OnOff>("OnOff", "", EnumStr::No));
CORVANE_CLASS(ApplicationType, py::simple_enum<ApplicationType>("ApplicationType", "", EnumStr::No));
CORVANE_CLASS(LcbType, py::simple_enum<LcbType>("LcbType", "", EnumStr::No));
CORVANE_CLASS(PortType, py::simple_enum<PortType>("PortType", "", EnumStr::No));
CORVANE_CLASS(TermType, py::simple_enum<TermType>("TermType", "", EnumStr::No));
// The docstring is visible to Python users. Adjacent literals are joined with nothing between
// them, so every line break needs its own \n and every word gap a space inside the quotes.
CORVANE_CLASS(SpeedType,
              py::simple_enum<SpeedType>(
                  "SpeedType",
                  "Represents different types of speed measurements.\n\nThis enum provides various units of speed that "
                  "can be used\nto specify movement or duration in different contexts.\n\n# Variants\n\n* `MMSec` - "
                  "Represents speed in millimeters per second (mm/sec).\n* `InchMin` - Represents speed in inches per "
                  "second.\n* `Time` - Represents time in 0.1 second increments.\n* `MilliSeconds` - Represents time in "
                  "milliseconds (0.001 seconds).",
                  EnumStr::No));
CORVANE_CLASS(SoftwareOptions, py::simple_enum<SoftwareOptions>("SoftwareOptions", "", EnumStr::No));
CORVANE_CLASS(PalletizingMode, py::simple_enum<PalletizingMode>("PalletizingMode", "", EnumStr::No));
