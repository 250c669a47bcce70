// How the Instruction alternatives of SendPacket and ResponsePacket cross into Python until the
// instruction classes exist: no Python object is an Instruction, and a held instruction response
// cannot be shown yet.
#pragma once

#include "bindings/convert.hpp"
#include "rmi/proto/instructions.hpp"

template <>
struct corvane::py::FromPy<corvane::rmi::Instruction> {
    static corvane::rmi::Instruction extract(PyObject* o);
};
template <>
struct corvane::py::IntoPy<corvane::rmi::Instruction> {
    static PyObject* convert(const corvane::rmi::Instruction& v);
};
template <>
struct corvane::py::FromPy<corvane::rmi::InstructionResponse> {
    static corvane::rmi::InstructionResponse extract(PyObject* o);
};
template <>
struct corvane::py::IntoPy<corvane::rmi::InstructionResponse> {
    static PyObject* convert(const corvane::rmi::InstructionResponse& v);
};
