// Adding names to modules with __all__ kept in step, and making the plain submodules.
#pragma once

#include "bindings/class.hpp"

namespace corvane::py {

// Appends `name` to the module's __all__ (made on first use), then sets the attribute.
void add_to_module(PyObject* module, const char* name, PyObject* value);

template <class T>
void add_class(PyObject* module) {
    PyTypeObject* t = get_or_create_type_object(decl<T>());
    add_to_module(module, decl<T>().name.c_str(), reinterpret_cast<PyObject*>(t));
}

// A plain module named `name`, declared to run without the GIL, in no sys.modules entry.
Ref new_submodule(const char* name);
void add_submodule(PyObject* parent, PyObject* submodule);
// A built-in function bound to `module`, with that module's __name__ as its __module__.
void add_function(PyObject* module, PyMethodDef* def);

}  // namespace corvane::py
