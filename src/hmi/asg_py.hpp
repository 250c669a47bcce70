// AsgInterface, the ASG read and write paths, and the four HmiDriver registration methods, for Python.
#pragma once

#include <cstdint>

#include "bindings/class.hpp"
#include "hmi/hmi_handle.hpp"
#include "hmi/proto/asg.hpp"

namespace corvane::hmi {

// The native value of a Python AsgInterface; fixed when made.
struct AsgInterface {
    proto::AsgEntryRef entry;   // shared with the driver's registry
    uint64_t count = 1;         // items one read returns
    bool writable = false;
};

// The HmiDriver declaration with register_asg, register_sysvar_asg, register_asg_array and
// register_sysvar_asg_array inserted after is_connected (their place in the method table).
py::ClassDecl with_asg_methods(py::ClassDecl driver);

// The converter of a read of `count` items of `tag`: the scalar reader for 1, an array caster for
// 2 to 100, nullptr for any other count. The parameters it is called with are the entry's range.
HandleConverter asg_read_converter(proto::AsgValueTag tag, uint64_t count);

// A decoded value as its Python object.
PyObject* asg_value_to_py(const AsgValue& value);

}  // namespace corvane::hmi

CORVANE_PLAIN_CLASS(corvane::hmi::AsgInterface);
