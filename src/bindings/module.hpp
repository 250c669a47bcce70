// Adding names to modules with __all__ kept in step, making the plain submodules, and the
// declaration of a module's content that both the module start-up and the stub generator walk.
#pragma once

#include "bindings/class.hpp"

namespace corvane::py {

// Appends `name` to the module's __all__ (made on first use), then sets the attribute.
void add_to_module(PyObject* module, const char* name, PyObject* value);

// Makes the class's type object (once per process) and adds it under its name.
void add_class(PyObject* module, const ClassDecl& d);
template <class T>
void add_class(PyObject* module) {
    add_class(module, decl<T>());
}

// A plain module named `name`, declared to run without the GIL, in no sys.modules entry.
Ref new_submodule(const char* name);
void add_submodule(PyObject* parent, PyObject* submodule);
// A built-in function bound to `module`, with that module's __name__ as its __module__.
void add_function(PyObject* module, const FunctionDecl* f);

// The Python type of the ready-made value called `name`, for the stubs.
using NamedStubTypeFn = std::string (*)(StubNamer&, const std::string& name);

// One step of a module's content, in __all__ order: the classes of a class list, one function, or
// ready-made values of one class (added by `add_values`, named by `value_names`, typed by `value_type`).
struct ModulePart {
    std::vector<const ClassDecl*> (*classes)() = nullptr;
    const FunctionDecl* (*function)() = nullptr;
    void (*add_values)(PyObject* module) = nullptr;
    std::vector<std::string> (*value_names)() = nullptr;
    NamedStubTypeFn value_type = nullptr;
};

struct ModuleDecl {
    const char* name;
    std::vector<ModulePart> parts;
};
// An extension module: its submodules (attributes of the root, in __all__ ahead of the root's own
// names) and the root's content.
struct ModuleLayout {
    std::vector<ModuleDecl> submodules;
    std::vector<ModulePart> root;
};

inline ModulePart function(const FunctionDecl* (*f)()) { return ModulePart{.function = f}; }
// Values whose stub type is `type(name)`: each one its own, where their one class cannot tell them apart.
inline ModulePart values(void (*add)(PyObject*), std::vector<std::string> (*names)(), NamedStubTypeFn type) {
    return ModulePart{.add_values = add, .value_names = names, .value_type = type};
}
template <class T>
ModulePart values(void (*add)(PyObject*), std::vector<std::string> (*names)()) {
    return values(add, names, [](StubNamer& n, const std::string&) { return stub_type_text<T>(n, StubUse::Result); });
}

// Adds every part to `module`, in order.
void fill_module(PyObject* module, const std::vector<ModulePart>& parts);
// Makes and adds the submodules, then fills the root.
void fill_module_layout(PyObject* root, const ModuleLayout& layout);

}  // namespace corvane::py
