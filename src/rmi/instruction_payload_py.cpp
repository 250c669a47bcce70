// The Instruction alternatives' conversions while the instruction classes are not built.
#include "rmi/instruction_payload_py.hpp"

#include <fmt/format.h>

namespace corvane::py {

namespace {
// Refuses every conversion of instruction payloads between C++ and Python. Reading one from a
// Python object fails as a downcast error, and showing one raises NotImplementedError. The
// functions need no return statement, as the helpers they call always throw.
[[noreturn]] void throw_not_built(std::string_view family) {
    throw_error(PyExc_NotImplementedError, fmt::format("the {} classes are not built yet", family));
}
}  // namespace

rmi::Instruction FromPy<rmi::Instruction>::extract(PyObject* o) { throw_downcast_failure(o, "Instruction"); }
PyObject* IntoPy<rmi::Instruction>::convert(const rmi::Instruction&) { throw_not_built("Instruction"); }
rmi::InstructionResponse FromPy<rmi::InstructionResponse>::extract(PyObject* o) {
    throw_downcast_failure(o, "InstructionResponse");
}
PyObject* IntoPy<rmi::InstructionResponse>::convert(const rmi::InstructionResponse&) {
    throw_not_built("InstructionResponse");
}

}  // namespace corvane::py
