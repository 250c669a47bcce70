// Builds a heap type from a class declaration with PyType_FromSpec.
#include "bindings/class_decl.hpp"

#include <fmt/format.h>
#include <memory>

namespace corvane::py {

struct CreatedType {
    PyTypeObject* type = nullptr;   // owned
    // The interpreter keeps pointers into these tables for the life of the type.
    std::unique_ptr<PyMethodDef[]> methods;
    std::unique_ptr<PyGetSetDef[]> getset;
    std::string qualified_name;
};

namespace {

// Lets variant objects answer the sequence protocol (iteration, unpacking) through __getitem__.
PyObject* sequence_item_forwarder(PyObject* self, Py_ssize_t index) {
    PyObject* key = PyLong_FromSsize_t(index);
    if (key == nullptr) return nullptr;
    PyObject* r = PyObject_GetItem(self, key);
    Py_DECREF(key);
    return r;
}

}  // namespace

CreatedType* build_type_object(const ClassDecl& d) {
    auto created = std::make_unique<CreatedType>();
    std::vector<PyType_Slot> slots;
    unsigned flags = Py_TPFLAGS_DEFAULT;
    bool has_new = false, has_subscript = false;

    if (!d.doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(d.doc.c_str())});

    std::size_t n_methods = 0, n_props = 0;
    for (const ItemDef& it : d.items) {
        if (it.kind == ItemKind::Method) ++n_methods;
        if (it.kind == ItemKind::Property) ++n_props;
    }
    if (n_methods) created->methods = std::make_unique<PyMethodDef[]>(n_methods + 1);
    if (n_props) created->getset = std::make_unique<PyGetSetDef[]>(n_props + 1);
    std::size_t mi = 0, pi = 0;
    for (const ItemDef& it : d.items) {
        switch (it.kind) {
            case ItemKind::Method:
                created->methods[mi++] = PyMethodDef{it.name, it.meth, it.flags, it.doc};
                break;
            case ItemKind::Property:
                created->getset[pi++] = PyGetSetDef{it.name, it.get, it.set, "", nullptr};
                break;
            case ItemKind::Slot:
                if (it.slot == Py_tp_new) has_new = true;
                if (it.slot == Py_mp_subscript) has_subscript = true;
                slots.push_back({it.slot, it.slot_fn});
                break;
            case ItemKind::ClassAttribute:
                break;   // assigned after creation, by the type cache
        }
    }
    if (d.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (n_methods) {
        created->methods[mi] = PyMethodDef{nullptr, nullptr, 0, nullptr};
        slots.push_back({Py_tp_methods, created->methods.get()});
    }
    if (n_props) {
        created->getset[pi] = PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr};
        slots.push_back({Py_tp_getset, created->getset.get()});
    }
    if (has_subscript) slots.push_back({Py_sq_item, reinterpret_cast<void*>(&sequence_item_forwarder)});

    PyTypeObject* base = d.base ? d.base() : &PyBaseObject_Type;
    slots.push_back({Py_tp_base, base});
    if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(d.dealloc)});
    slots.push_back({0, nullptr});

    created->qualified_name = fmt::format("builtins.{}", d.name);
    PyType_Spec spec{created->qualified_name.c_str(), static_cast<int>(d.basicsize), 0, flags, slots.data()};
    PyObject* t = PyType_FromSpec(&spec);
    if (t == nullptr) throw_fetched();
    created->type = reinterpret_cast<PyTypeObject*>(t);
    return created.release();
}

void release_created_type(CreatedType* c) {
    // The dropped type may outlive this call (the free-threaded build may defer its freeing to the
    // collector) and its descriptors point into the tables, so the tables are kept. This happens
    // only when two threads race a class's first use.
    Py_XDECREF(c->type);
    c->type = nullptr;
}

PyTypeObject* created_type(const CreatedType* c) { return c->type; }

}  // namespace corvane::py
