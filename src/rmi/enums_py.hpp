// The RMI simple enums as Python classes.
#pragma once

#include "bindings/enums.hpp"
#include "rmi/enums.hpp"

// Declares the RMI enums to the binding layer, one line per type, so that code including this
// header can pass them to and from Python.
CORVANE_SIMPLE_ENUM(corvane::rmi::OnOff);
CORVANE_SIMPLE_ENUM(corvane::rmi::ApplicationType);
CORVANE_SIMPLE_ENUM(corvane::rmi::LcbType);
CORVANE_SIMPLE_ENUM(corvane::rmi::PortType);
CORVANE_SIMPLE_ENUM(corvane::rmi::TermType);
CORVANE_SIMPLE_ENUM(corvane::rmi::SpeedType);
CORVANE_SIMPLE_ENUM(corvane::rmi::SoftwareOptions);
CORVANE_SIMPLE_ENUM(corvane::rmi::PalletizingMode);
