// Out-of-line pieces of the class templates.
#include "bindings/class.hpp"

namespace corvane::py {

void throw_no_deleter() { throw_error(PyExc_AttributeError, "property has no deleter"); }

void report_dealloc_panic() noexcept {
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
}

}  // namespace corvane::py
