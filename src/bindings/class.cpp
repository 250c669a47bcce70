// Out-of-line pieces of the class templates.
#include "bindings/class.hpp"

namespace corvane::py {

void throw_no_deleter() { throw_error(PyExc_AttributeError, "property has no deleter"); }

}  // namespace corvane::py
