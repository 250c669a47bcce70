// Out-of-line pieces of the class templates.
#include "bindings/class.hpp"

namespace corvane::py {

void throw_no_deleter() { throw_error(PyExc_AttributeError, "property has no deleter"); }

void report_dealloc_panic() noexcept {
    // Objects are often freed while an exception is pending (the arguments of a failed call):
    // the report must leave it in place.
    PyObject* pending = PyErr_GetRaisedException();
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            ErrorValue::panic(e.what()).restore();
        } catch (...) {
            ErrorValue::panic("panic while destroying a native value").restore();
        }
        PyErr_WriteUnraisable(nullptr);
    } catch (...) {
        fatal_boundary_fault();
    }
    PyErr_SetRaisedException(pending);
}

}  // namespace corvane::py
