// Declarations of the RMI simple enums; their members come from the name tables of rmi/enums.hpp.
#include "rmi/enums_py.hpp"

using namespace corvane;
using namespace corvane::rmi;
using py::EnumStr;

CORVANE_DEFINE_CLASS(OnOff) {
    static const auto d = py::simple_enum<OnOff>("OnOff", "", EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(ApplicationType) {
    static const auto d = py::simple_enum<ApplicationType>("ApplicationType", "", EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(LcbType) {
    static const auto d = py::simple_enum<LcbType>("LcbType", "", EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(PortType) {
    static const auto d = py::simple_enum<PortType>("PortType", "", EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(TermType) {
    static const auto d = py::simple_enum<TermType>("TermType", "", EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(SpeedType) {
    static const auto d =
        py::simple_enum<SpeedType>(
            "SpeedType",
            "Represents different types of speed measurements.\n\nThis enum provides various units of speed that can "
            "be used\nto specify movement or duration in different contexts.\n\n# Variants\n\n* `MMSec` - Represents "
            "speed in millimeters per second (mm/sec).\n* `InchMin` - Represents speed in inches per second.\n* "
            "`Time` - Represents time in 0.1 second increments.\n* `MilliSeconds` - Represents time in milliseconds "
            "(0.001 seconds).",
            EnumStr::No)
            .build();
    return d;
}

CORVANE_DEFINE_CLASS(SoftwareOptions) {
    static const auto d = py::simple_enum<SoftwareOptions>("SoftwareOptions", "", EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(PalletizingMode) {
    static const auto d = py::simple_enum<PalletizingMode>("PalletizingMode", "", EnumStr::No).build();
    return d;
}
