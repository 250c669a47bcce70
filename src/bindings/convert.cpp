// The conversion rules shared by every setter and argument, and the instance-check error.
#include "bindings/convert.hpp"

#include <atomic>

#include <fmt/format.h>

namespace corvane::py {

namespace {
// Leaves no Python error pending: each failed lookup is cleared and a placeholder name returned,
// so that building an error message cannot replace the error being reported.
std::string qualname_of(PyTypeObject* t) {
    PyObject* q = PyType_GetQualName(t);
    if (q == nullptr) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    std::string out;
    if (const char* u = PyUnicode_AsUTF8(q)) out = u;
    else {
        PyErr_Clear();
        out = "<failed to extract type name>";
    }
    Py_DECREF(q);
    return out;
}
}  // namespace

// None gets its own wording. With "str" expected, None gives "'None' is not an instance of 'str'",
// while an int gives "'int' object is not an instance of 'str'".
void throw_downcast_failure(PyObject* obj, std::string_view expected) {
    if (obj == Py_None) throw_type_error(fmt::format("'None' is not an instance of '{}'", expected));
    throw_type_error(fmt::format("'{}' object is not an instance of '{}'", qualname_of(Py_TYPE(obj)), expected));
}

void throw_downcast_failure(PyObject* obj, PyTypeObject* expected) {
    throw_downcast_failure(obj, qualname_of(expected));
}

// Puts the parameter's name in front of a TypeError's message, so "bad value" for `port` becomes
// "argument 'port': bad value". An error that fails the exact-type test comes back unchanged. A
// deferred error is edited in place, without creating a Python exception; a real one is replaced
// by a new TypeError.
ErrorValue wrap_argument_error(std::string_view name, ErrorValue e) {
    if (!e.is_exact_type_error()) return e;
    if (e.deferred_type() != nullptr) {
        e.set_deferred_message(fmt::format("argument '{}': {}", name, e.deferred_message()));
        return e;
    }
    // `old` is owned from here on, so both exits below must release it.
    PyObject* old = e.into_exception();
    std::string text;
    if (PyObject* s = PyObject_Str(old)) {
        if (const char* u = PyUnicode_AsUTF8(s)) text = u;
        Py_DECREF(s);
    }
    // A failing __str__ leaves `text` empty and an error pending; it must be cleared before more
    // Python objects are created.
    PyErr_Clear();
    PyObject* msg = check_alloc(new_str(fmt::format("argument '{}': {}", name, text)));
    PyObject* exc = PyObject_CallOneArg(PyExc_TypeError, msg);
    Py_DECREF(msg);
    if (exc == nullptr) {
        Py_DECREF(old);
        return ErrorValue::fetch();
    }
    // PyException_GetCause returns a new reference and PyException_SetCause steals it, so the
    // cause needs no release here.
    if (PyObject* cause = PyException_GetCause(old)) PyException_SetCause(exc, cause);
    Py_DECREF(old);
    return ErrorValue::ready(exc);
}

void throw_int_range() { throw_overflow_error("out of range integral type conversion attempted"); }

long extract_long(PyObject* o) {
    long v = PyLong_AsLong(o);
    // -1 is also a legitimate value, so only a pending error tells failure from success.
    if (v == -1 && PyErr_Occurred()) throw_fetched();
    return v;
}

uint64_t extract_u64(PyObject* o) {
    if (PyLong_Check(o)) {
        unsigned long long v = PyLong_AsUnsignedLongLong(o);
        if (v == (unsigned long long)-1 && PyErr_Occurred()) throw_fetched();
        return v;
    }
    // PyLong_AsUnsignedLongLong takes int objects only, so others go through __index__ first. A
    // float has none and is refused rather than truncated.
    Ref idx = Ref::steal(check(PyNumber_Index(o)));
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    if (v == (unsigned long long)-1 && PyErr_Occurred()) throw_fetched();
    return v;
}

double extract_f64(PyObject* o) {
    // Float subclasses and other numbers take the slower call, which honours __float__ and may
    // raise.
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw_fetched();
    return v;
}

namespace {
// numpy's boolean scalar, recognised by name and module, without importing numpy.
bool is_numpy_bool_type(PyTypeObject* t) {
    // The static type name settles the usual case; otherwise both the type's name and its
    // __module__ must match.
    std::string_view tp(t->tp_name);
    if (tp == "numpy.bool_" || tp == "numpy.bool") return true;
    Ref name = Ref::steal(PyType_GetName(t));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    const char* n = PyUnicode_AsUTF8(name.get());
    if (n == nullptr || (std::string_view(n) != "bool_" && std::string_view(n) != "bool")) {
        PyErr_Clear();
        return false;
    }
    Ref mod = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
    if (!mod || !PyUnicode_Check(mod.get())) {
        PyErr_Clear();
        return false;
    }
    const char* m = PyUnicode_AsUTF8(mod.get());
    if (m == nullptr) PyErr_Clear();
    return m != nullptr && std::string_view(m) == "numpy";
}
}  // namespace

// Truthiness is not enough: 1 or "yes" is refused with a TypeError, and only True, False and
// numpy's boolean scalar convert.
bool extract_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    PyTypeObject* t = Py_TYPE(o);
    if (is_numpy_bool_type(t)) {
        inquiry nb_bool = (inquiry)PyType_GetSlot(t, Py_nb_bool);
        if (nb_bool == nullptr)
            throw_type_error(fmt::format("object of type '{}' does not define a '__bool__' conversion",
                                         qualname_of(t)));
        int r = nb_bool(o);
        if (r < 0) throw_fetched();
        return r != 0;
    }
    throw_downcast_failure(o, "bool");
}

std::string extract_string(PyObject* o) {
    if (!PyUnicode_Check(o)) throw_downcast_failure(o, "str");
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(o, &n);
    if (u == nullptr) throw_fetched();
    // The buffer belongs to the str object, hence the copy; passing the length keeps embedded
    // NULs.
    return std::string(u, (std::size_t)n);
}

void check_sequence_length(PyObject* o, Py_ssize_t n) {
    if (!PySequence_Check(o)) throw_downcast_failure(o, "Sequence");
    Py_ssize_t len = PySequence_Size(o);
    // __len__ may be Python code, so taking the length can fail even after the check above.
    if (len < 0) throw_fetched();
    if (len != n) throw_value_error(fmt::format("expected a sequence of length {} (got {})", n, len));
}

// The result is borrowed: the cell keeps its reference for the life of the process.
PyObject* sequence_abc() {
    // A lock-free cell: a thread that loses the race drops its own reference.
    static std::atomic<PyObject*> cell{nullptr};
    if (PyObject* s = cell.load(std::memory_order_acquire)) return s;
    Ref mod = Ref::steal(check(PyImport_ImportModule("collections.abc")));
    PyObject* fresh = check(PyObject_GetAttrString(mod.get(), "Sequence"));
    PyObject* expected = nullptr;
    // On failure the exchange writes the winner's pointer into `expected`, which is then returned.
    if (!cell.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
        Py_DECREF(fresh);
        return expected;
    }
    return fresh;
}

// Lists and tuples skip the isinstance call, which can run Python code and raise.
bool is_sequence(PyObject* o) {
    if (PyList_Check(o) || PyTuple_Check(o)) return true;
    const int r = PyObject_IsInstance(o, sequence_abc());
    if (r < 0) throw_fetched();
    return r == 1;
}

void check_sequence_not_str(PyObject* o) {
    // Must come first: a str also passes PySequence_Check, and "abc" would be taken as three
    // one-character items.
    if (PyUnicode_Check(o)) throw_type_error("Can't extract `str` to `Vec`");
    if (!PySequence_Check(o)) throw_downcast_failure(o, "Sequence");
}

PyObject* new_int(long long v) { return check_alloc(PyLong_FromLongLong(v)); }
PyObject* new_uint(unsigned long long v) { return check_alloc(PyLong_FromUnsignedLongLong(v)); }
PyObject* new_float(double v) { return check_alloc(PyFloat_FromDouble(v)); }
PyObject* new_str(std::string_view s) {
    PyObject* r = PyUnicode_FromStringAndSize(s.data(), (Py_ssize_t)s.size());
    if (r == nullptr) {
        // Invalid UTF-8 is the caller's error to see, not an allocation failure.
        if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw_fetched();
        panic_null_object();
    }
    return r;
}
// The n slots start out null; the caller must fill them all before Python code can see the list.
PyObject* new_list(Py_ssize_t n) { return check_alloc(PyList_New(n)); }

}  // namespace corvane::py
