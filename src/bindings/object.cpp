// Borrow counter, base object allocation and the fault of an instance whose value was never built.
#include "bindings/object.hpp"

namespace corvane::py {

bool try_borrow_shared(PyObject* o) noexcept {
    auto& c = header(o)->borrow;
    int64_t cur = c.load(std::memory_order_relaxed);
    for (;;) {
        if (cur == -1) return false;
        if (c.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
}

bool try_borrow_exclusive(PyObject* o) noexcept {
    int64_t expected = 0;
    return header(o)->borrow.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                                     std::memory_order_relaxed);
}

void throw_mutably_borrowed() { throw_runtime_error("Already mutably borrowed"); }
void throw_already_borrowed() { throw_runtime_error("Already borrowed"); }

void panic_unconstructed() {
    panic("the object's native value was never initialised (was __new__ replaced?)");
}

PyObject* allocate_object(PyTypeObject* type) {
    // object.__new__ for the type (it refuses abstract classes); the memory comes zeroed, so
    // `constructed` starts false.
    static PyObject* const empty = PyTuple_New(0);   // the interpreter's immortal empty tuple
    PyObject* o = PyBaseObject_Type.tp_new(type, empty, nullptr);
    if (o == nullptr) throw_fetched();
    return o;
}

}  // namespace corvane::py
