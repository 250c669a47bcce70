// match_arguments for both call forms, with the interpreter's wording for every misuse.
#include "bindings/arguments.hpp"

#include <fmt/format.h>
#include <vector>

namespace corvane::py {

// Sorts a call's arguments into one slot per parameter and throws a TypeError when they do not
// fit. The two match functions differ in where the arguments come from, a vectorcall array or a
// tuple and dictionary; both then check the positional count, copy the positionals, place keywords
// with fill_keyword and look for gaps with check_required. Slots must arrive all null, because
// null means not given and a filled slot exposes a duplicate. No reference is taken, so the
// arguments must outlive the slots.
std::string full_name(const ParameterSpec& spec, std::string_view class_name) {
    if (class_name.empty()) return fmt::format("{}()", spec.function);
    return fmt::format("{}.{}()", class_name, spec.function);
}

namespace {

// Called only with given above spec.count, so "was" appears just for one argument to a function
// that takes none. With required 1 and count 2, three arguments read "takes from 1 to 2 positional
// arguments but 3 were given".
[[noreturn]] void too_many(const ParameterSpec& spec, std::string_view cls, Py_ssize_t given) {
    const char* verb = given == 1 ? "was" : "were";
    if (spec.required == spec.count)
        throw_type_error(fmt::format("{} takes {} positional arguments but {} {} given", full_name(spec, cls),
                                     spec.count, given, verb));
    throw_type_error(fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                 full_name(spec, cls), spec.required, spec.count, given, verb));
}

void fill_keyword(const ParameterSpec& spec, std::string_view cls, PyObject* key, PyObject* value,
                  PyObject** slots) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
    if (utf8 == nullptr) {
        // The failed conversion may have left an exception set; it is dropped because the error
        // built below replaces it.
        PyErr_Clear();
    } else {
        std::string_view name(utf8, (std::size_t)len);
        for (std::size_t i = 0; i < spec.count; ++i) {
            if (spec.names[i] != name) continue;
            // Filled already, by a positional argument or an earlier keyword.
            if (slots[i] != nullptr)
                throw_type_error(fmt::format("{} got multiple values for argument '{}'", full_name(spec, cls), name));
            slots[i] = value;
            return;
        }
    }
    // Formatted by the interpreter, so a keyword that is not valid UTF-8 (a lone surrogate) still
    // shows as its str().
    std::string fn = full_name(spec, cls);
    PyObject* msg = PyUnicode_FromFormat("%s got an unexpected keyword argument '%S'", fn.c_str(), key);
    if (msg == nullptr) throw_fetched();
    PyObject* exc = PyObject_CallOneArg(PyExc_TypeError, msg);
    Py_DECREF(msg);
    if (exc == nullptr) throw_fetched();
    throw Error(ErrorValue::ready(exc));
}

void check_required(const ParameterSpec& spec, std::string_view cls, Py_ssize_t nargs, PyObject** slots) {
    // Positionals fill the slots from the left and the required parameters come first, so this
    // many leave no gap and the scan can be skipped.
    if ((std::size_t)nargs >= spec.required) return;
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < spec.required; ++i)
        if (slots[i] == nullptr) missing.push_back(spec.names[i]);
    if (missing.empty()) return;
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) {
            // Two names give "'a' and 'b'"; three give "'a', 'b', and 'c'".
            if (missing.size() == 2) list += " and ";
            else if (i + 1 == missing.size()) list += ", and ";
            else list += ", ";
        }
        list += fmt::format("'{}'", missing[i]);
    }
    throw_type_error(fmt::format("{} missing {} required positional {}: {}", full_name(spec, cls), missing.size(),
                                 missing.size() == 1 ? "argument" : "arguments", list));
}

}  // namespace

void match_vector_arguments(const ParameterSpec& spec, std::string_view cls, PyObject* const* args,
                            Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
    // Has to precede the copy, which would otherwise write past the slots.
    if ((std::size_t)nargs > spec.count) too_many(spec, cls, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    if (kwnames != nullptr) {
        Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        // Keyword values follow the positionals in args: with nargs 2, the first keyword's value
        // is args[2].
        for (Py_ssize_t k = 0; k < nk; ++k)
            fill_keyword(spec, cls, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], slots);
    }
    check_required(spec, cls, nargs, slots);
}

void match_tuple_arguments(const ParameterSpec& spec, std::string_view cls, PyObject* args, PyObject* kwargs,
                           PyObject** slots) {
    // A null args counts as an empty tuple.
    Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
    if ((std::size_t)nargs > spec.count) too_many(spec, cls, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        // Keyword dictionaries of a call are private to it; no other thread mutates them.
        while (PyDict_Next(kwargs, &pos, &key, &value)) fill_keyword(spec, cls, key, value, slots);
    }
    check_required(spec, cls, nargs, slots);
}

}  // namespace corvane::py
