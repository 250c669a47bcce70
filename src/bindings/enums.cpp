// Member objects of simple enums: made once per process, published without ever waiting.
#include "bindings/enums.hpp"

#include <fmt/format.h>

namespace corvane::py {

std::size_t enum_member_index(const ClassDecl& d, uint16_t number) {
    if (number < d.members.size() && d.members[number].number == number) return number;
    for (std::size_t i = 0; i < d.members.size(); ++i)
        if (d.members[i].number == number) return i;
    panic(fmt::format("{} has no member numbered {}", d.name, number));
}

PyObject* enum_member_slow(const ClassDecl& d, std::atomic<PyObject*>* cells, std::size_t index,
                           PyTypeObject* (*type)(), void (*store)(PyObject*, uint16_t)) {
    // The enum's class comes first: while this thread prepares it, this is the re-entrant answer,
    // so a member never waits on a cell that its own thread is filling.
    PyTypeObject* t = type();
    if (PyObject* m = cells[index].load(std::memory_order_acquire)) return Py_NewRef(m);
    PyObject* made = allocate_object(t);
    store(made, d.members[index].number);
    header(made)->borrow.store(0, std::memory_order_relaxed);
    header(made)->constructed = 1;
    PyObject* expected = nullptr;
    if (!cells[index].compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        Py_DECREF(made);   // lost the race; nobody saw it
        return Py_NewRef(expected);
    }
    return Py_NewRef(made);   // the cell keeps the first reference for the process
}

std::string enum_repr_text(const ClassDecl& d, uint16_t number) {
    return fmt::format("{}.{}", d.name, d.members[enum_member_index(d, number)].name);
}

std::string enum_str_text(const ClassDecl& d, uint16_t number) {
    return d.members[enum_member_index(d, number)].name;
}

}  // namespace corvane::py
