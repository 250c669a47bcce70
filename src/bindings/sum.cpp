// Out-of-line pieces of the sum-type templates.
#include "bindings/sum.hpp"

#include <fmt/format.h>

namespace corvane::py {

// Supplies the sum-type templates with the names, match tuple and failures that need no template
// parameter.
std::string_view variant_name(const ClassDecl& sum, std::size_t index) { return sum.members.at(index).name; }

PyObject* new_qualname(const ClassDecl& sum, std::size_t index) {
    return new_str(fmt::format("{}.{}", sum.name, variant_name(sum, index)));
}

PyObject* new_match_args() {
    Ref s = Ref::steal(new_str("_0"));
    // PyTuple_Pack takes its own reference to the string, so Ref has to drop the one that new_str
    // returned.
    return check_alloc(PyTuple_Pack(1, s.get()));
}

void throw_tuple_index() { throw_error(PyExc_IndexError, "tuple index out of range"); }

void panic_variant_mismatch() { panic("the stored variant does not match the object's class"); }

}  // namespace corvane::py
