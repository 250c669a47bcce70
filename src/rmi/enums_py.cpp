// Declarations of the RMI simple enums.
#include "rmi/enums_py.hpp"

using namespace corvane;
using namespace corvane::rmi;
using py::EnumStr;

CORVANE_DEFINE_CLASS(OnOff) {
    static const auto d = py::simple_enum<OnOff>("OnOff", "", {{"ON", 0}, {"OFF", 1}}, EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(ApplicationType) {
    static const auto d = py::simple_enum<ApplicationType>(
                              "ApplicationType", "", {{"Handling", 0}, {"Arc", 1}, {"Spot", 2}, {"Dispense", 3}},
                              EnumStr::No)
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(LcbType) {
    static const auto d =
        py::simple_enum<LcbType>("LcbType", "", {{"TB", 0}, {"DB", 1}, {"TA", 2}}, EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(PortType) {
    static const auto d = py::simple_enum<PortType>("PortType", "", {{"DOUT", 1}, {"ROUT", 2}}, EnumStr::No).build();
    return d;
}

CORVANE_DEFINE_CLASS(TermType) {
    static const auto d =
        py::simple_enum<TermType>("TermType", "", {{"FINE", 0}, {"CNT", 1}, {"CR", 2}}, EnumStr::No).build();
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
            {{"MMSec", 0}, {"InchMin", 1}, {"TimeSec", 2}, {"MilliSeconds", 3}}, EnumStr::No)
            .build();
    return d;
}

CORVANE_DEFINE_CLASS(SoftwareOptions) {
    static const auto d = py::simple_enum<SoftwareOptions>(
                              "SoftwareOptions", "",
                              {{"R921", 921}, {"R792", 792}, {"R640", 640}, {"R904", 904}, {"R806", 806}}, EnumStr::No)
                              .build();
    return d;
}

CORVANE_DEFINE_CLASS(PalletizingMode) {
    static const auto d =
        py::simple_enum<PalletizingMode>(
            "PalletizingMode", "",
            {{"ZERODN", 0}, {"ZEROUP", 1}, {"PSPIDN", 2}, {"PSPIUP", 3}, {"MSPIDN", 4}, {"MSPIUP", 5}}, EnumStr::No)
            .build();
    return d;
}
