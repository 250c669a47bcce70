// The ready-made DataPort values of HmiDriver's Python surface, for the module start-up.
#pragma once

#include "hmi/classes.hpp"

namespace corvane::hmi {

// Adds one ready-made DataPort to `module` under the kind's name (and to __all__).
void add_data_port_constant(PyObject* module, proto::PortKind kind, bool readable, bool writable);
// The eighteen of them, kinds 0 to 17, with the flags of their kinds.
void add_data_port_constants(PyObject* module);
// Their names, in the same order (for the stubs).
std::vector<std::string> data_port_constant_names();
// The stub type of the one called `name`: DataPort[Literal["Register"]], so that overloads tell them apart.
std::string data_port_stub_type(py::StubNamer& n, const std::string& name);

}  // namespace corvane::hmi
