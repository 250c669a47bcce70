// Adding names to modules: one rule for classes, functions, submodules and ready-made values.
#include "bindings/module.hpp"

#include <atomic>

namespace corvane::py {

namespace {
// Returns a borrowed, interned "__all__" that the static cell keeps for the process, so callers
// must not release it. Threads may race to make it: the loser drops its own reference and uses the
// stored one.
PyObject* all_name() {
    static std::atomic<PyObject*> cached{nullptr};
    PyObject* s = cached.load(std::memory_order_acquire);
    if (s) return s;
    PyObject* made = check_alloc(PyUnicode_InternFromString("__all__"));
    PyObject* expected = nullptr;
    if (!cached.compare_exchange_strong(expected, made)) {
        Py_DECREF(made);
        return expected;
    }
    return made;
}
}  // namespace

void add_to_module(PyObject* module, const char* name, PyObject* value) {
    PyObject* all = PyObject_GetAttr(module, all_name());
    if (all == nullptr) {
        // Only a missing __all__ leads to a new list; an error of another type is passed on.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_fetched();
        PyErr_Clear();
        all = check_alloc(PyList_New(0));
        if (PyObject_SetAttr(module, all_name(), all) < 0) {
            Py_DECREF(all);
            throw_fetched();
        }
    }
    // On both paths one reference is owned here, either from the attribute lookup or from making
    // the list. The module holds its own, so the list outlives this release.
    Ref hold = Ref::steal(all);
    if (!PyList_Check(all)) throw_downcast_failure(all, "list");
    Ref n = Ref::steal(new_str(name));
    if (PyList_Append(all, n.get()) < 0) throw_fetched();
    if (PyObject_SetAttr(module, n.get(), value) < 0) throw_fetched();
}

Ref new_submodule(const char* name) {
    Ref n = Ref::steal(new_str(name));
    Ref m = Ref::steal(check(PyModule_NewObject(n.get())));
    if (PyUnstable_Module_SetGIL(m.get(), Py_MOD_GIL_NOT_USED) < 0) throw_fetched();
    return m;
}

void add_submodule(PyObject* parent, PyObject* submodule) {
    Ref name = Ref::steal(check(PyModule_GetNameObject(submodule)));
    Py_ssize_t len = 0;
    const char* u = PyUnicode_AsUTF8AndSize(name.get(), &len);
    if (u == nullptr) throw_fetched();
    // The view points into the str's own UTF-8 buffer, so name must stay alive until the last part
    // is copied out.
    std::string_view full(u, (std::size_t)len);
    std::size_t dot = full.rfind('.');
    // The parent gets only the part after the last dot: "a.b.c" is added as "c", and a name
    // without a dot is used whole.
    std::string last(dot == std::string_view::npos ? full : full.substr(dot + 1));
    add_to_module(parent, last.c_str(), submodule);
}

void add_class(PyObject* module, const ClassDecl& d) {
    PyTypeObject* t = get_or_create_type_object(d);
    add_to_module(module, d.name.c_str(), reinterpret_cast<PyObject*>(t));
}

void add_function(PyObject* module, const FunctionDecl* f) {
    Ref modname = Ref::steal(check(PyModule_GetNameObject(module)));
    // The interpreter only reads the record; it wants it non-const.
    auto* def = const_cast<PyMethodDef*>(&f->def);
    // The module is bound as the function's self argument, and its name becomes the function's
    // __module__.
    Ref fn = Ref::steal(check(PyCMethod_New(def, module, modname.get(), nullptr)));
    Ref name = Ref::steal(check(PyObject_GetAttrString(fn.get(), "__name__")));
    if (!PyUnicode_Check(name.get())) throw_downcast_failure(name.get(), "str");
    const char* u = PyUnicode_AsUTF8(name.get());
    if (u == nullptr) throw_fetched();
    add_to_module(module, u, fn.get());
}

// Within a part, classes go in first, then the function, then the values; empty fields are
// skipped. This order is also the order of names appended to __all__.
void fill_module(PyObject* module, const std::vector<ModulePart>& parts) {
    for (const ModulePart& part : parts) {
        if (part.classes)
            for (const ClassDecl* d : part.classes()) add_class(module, *d);
        if (part.function) add_function(module, part.function());
        if (part.add_values) part.add_values(module);
    }
}

void fill_module_layout(PyObject* root, const ModuleLayout& layout) {
    for (const ModuleDecl& m : layout.submodules) {
        Ref sub = new_submodule(m.name);
        fill_module(sub.get(), m.parts);
        // Each submodule is filled before it is attached. The root's own parts come after the
        // loop, so submodule names precede them in the root's __all__.
        add_submodule(root, sub.get());
    }
    fill_module(root, layout.root);
}

}  // namespace corvane::py
