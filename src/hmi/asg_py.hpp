// AsgInterface, the ASG read and write paths, and the four HmiDriver registration methods, for Python.
#pragma once

#include <cstdint>

#include "hmi/classes.hpp"

namespace corvane::hmi {

// The converter of a read of `count` items of `tag` (one for every tag and count: the handle carries
// both, with the entry's range as its parameters), or nullptr for a count outside 1 to 100.
HandleConverter asg_read_converter(proto::AsgValueTag tag, uint64_t count);

// A decoded value as its Python object.
PyObject* asg_value_to_py(const AsgValue& value);

// HmiDriver's register_asg, register_sysvar_asg, register_asg_array and register_sysvar_asg_array.
AsgInterface register_asg(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs);
AsgInterface register_sysvar_asg(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs);
AsgInterface register_asg_array(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs);
AsgInterface register_sysvar_asg_array(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs);
// Their overloads in the stubs: one per row of their selection tables.
std::vector<py::StubOverload> register_asg_overloads(py::StubNamer& n);
std::vector<py::StubOverload> register_asg_array_overloads(py::StubNamer& n);
std::vector<py::StubOverload> register_sysvar_asg_overloads(py::StubNamer& n);
std::vector<py::StubOverload> register_sysvar_asg_array_overloads(py::StubNamer& n);

}  // namespace corvane::hmi
