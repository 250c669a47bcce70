// Conversions between Python values and native values: one rule per kind of value, used alike by
// property setters, constructor arguments and method arguments.
#pragma once

#include "bindings/class_decl.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::py {

template <class T>
inline constexpr bool is_bound_v = ClassTraits<std::remove_cvref_t<T>>::bound;

// ---- instance checks ----
// The TypeError "'{}' object is not an instance of '{}'" ("'None' is not an instance of '{}'").
[[noreturn]] void throw_downcast_failure(PyObject* obj, PyTypeObject* expected);
[[noreturn]] void throw_downcast_failure(PyObject* obj, std::string_view expected_name);

inline bool is_instance(PyObject* o, PyTypeObject* t) {
    return Py_TYPE(o) == t || PyType_IsSubtype(Py_TYPE(o), t);
}

template <class T>
inline PyObject* downcast(PyObject* o) {
    PyTypeObject* t = type_object<T>();
    if (!is_instance(o, t)) [[unlikely]]
        throw_downcast_failure(o, t);
    require_constructed(o);
    return o;
}

// Rewrites an exact TypeError as "argument '{name}': {text}"; every other error passes unchanged.
ErrorValue wrap_argument_error(std::string_view name, ErrorValue e);

// Runs `f`, wrapping a Python error it throws as the error of argument `name`.
template <class F>
inline decltype(auto) with_argument_name(std::string_view name, F&& f) {
    try {
        return f();
    } catch (Error& e) {
        throw Error(wrap_argument_error(name, std::move(e.value())));
    }
}

// ---- scalar rules ----
long extract_long(PyObject* o);                       // interpreter's conversion to a C long
uint64_t extract_u64(PyObject* o);
double extract_f64(PyObject* o);
bool extract_bool(PyObject* o);
std::string extract_string(PyObject* o);
[[noreturn]] void throw_int_range();                  // OverflowError "out of range integral ..."

template <class T, class = void>
struct FromPy;   // T extract(PyObject*): throws the unwrapped Python error

template <class T>
struct FromPy<T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>>> {
    static T extract(PyObject* o) {
        long v = extract_long(o);
        if constexpr (sizeof(T) < sizeof(long)) {
            if (v < (long)std::numeric_limits<T>::min() || v > (long)std::numeric_limits<T>::max())
                throw_int_range();
        }
        return (T)v;
    }
};

template <class T>
struct FromPy<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>>> {
    static T extract(PyObject* o) {
        if constexpr (sizeof(T) >= 4) {
            uint64_t v = extract_u64(o);
            if constexpr (sizeof(T) < 8) {
                if (v > std::numeric_limits<T>::max()) throw_int_range();
            }
            return (T)v;
        } else {
            long v = extract_long(o);
            if (v < 0 || v > (long)std::numeric_limits<T>::max()) throw_int_range();
            return (T)v;
        }
    }
};

template <>
struct FromPy<bool> {
    static bool extract(PyObject* o) { return extract_bool(o); }
};
template <>
struct FromPy<double> {
    static double extract(PyObject* o) { return extract_f64(o); }
};
template <>
struct FromPy<float> {
    static float extract(PyObject* o) { return (float)extract_f64(o); }
};
template <>
struct FromPy<std::string> {
    static std::string extract(PyObject* o) { return extract_string(o); }
};

// None (or an omitted argument) is the absent value.
template <class T>
struct FromPy<std::optional<T>> {
    static std::optional<T> extract(PyObject* o) {
        if (o == nullptr || o == Py_None) return std::nullopt;
        return FromPy<T>::extract(o);
    }
};

// A sequence of exactly N items.
void check_sequence_length(PyObject* o, Py_ssize_t n);
template <class T, std::size_t N>
struct FromPy<std::array<T, N>> {
    static std::array<T, N> extract(PyObject* o) {
        check_sequence_length(o, (Py_ssize_t)N);
        std::array<T, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            Ref item = Ref::steal(check(PySequence_GetItem(o, (Py_ssize_t)i)));
            out[i] = FromPy<T>::extract(item.get());
        }
        return out;
    }
};

// collections.abc.Sequence (imported on first need, kept for the process): the test typing.Sequence
// parameters go by.
PyObject* sequence_abc();
// A list, a tuple or any other collections.abc.Sequence (str included).
bool is_sequence(PyObject* o);

// Calls f(item) for every item of `o` in iteration order (borrowed for the call). Iterating rather
// than indexing stays consistent while another thread resizes a list.
template <class F>
void for_each_item(PyObject* o, F&& f) {
    Ref it = Ref::steal(check(PyObject_GetIter(o)));
    while (PyObject* item = PyIter_Next(it.get())) {
        Ref hold = Ref::steal(item);
        f(item);
    }
    if (PyErr_Occurred()) throw_fetched();
}

// Any sequence that is not a str, items in iteration order.
void check_sequence_not_str(PyObject* o);
template <class T>
struct FromPy<std::vector<T>> {
    static std::vector<T> extract(PyObject* o) {
        check_sequence_not_str(o);
        std::vector<T> out;
        for_each_item(o, [&](PyObject* item) { out.push_back(FromPy<T>::extract(item)); });
        return out;
    }
};

// A raw borrowed object (null when an optional argument was omitted).
template <>
struct FromPy<PyObject*> {
    static PyObject* extract(PyObject* o) { return o; }
};

// An optional parameter: empty when omitted; None is converted like any other value.
template <class T>
struct Maybe {
    std::optional<T> value;
    T value_or(T d) const { return value ? *value : d; }
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
};
template <class T>
struct FromPy<Maybe<T>> {
    static Maybe<T> extract(PyObject* o) {
        if (o == nullptr) return Maybe<T>{};
        return Maybe<T>{FromPy<T>::extract(o)};
    }
};

// An argument converted as A and typed in the stubs as S (bindings/stub_types.hpp): a raw object that the
// implementation checks itself (an address, a thread_config), or a value that a generic class's type
// parameter types.
template <class S, class A = PyObject*>
struct Typed {
    A value;
};
template <class S, class A>
struct FromPy<Typed<S, A>> {
    static Typed<S, A> extract(PyObject* o) { return Typed<S, A>{FromPy<A>::extract(o)}; }
};

// ---- native to Python ----
template <class T, class = void>
struct IntoPy;   // PyObject* convert(T): a new reference

PyObject* new_int(long long v);
PyObject* new_uint(unsigned long long v);
PyObject* new_float(double v);
PyObject* new_str(std::string_view s);
inline PyObject* new_bool(bool b) { return Py_NewRef(b ? Py_True : Py_False); }
inline PyObject* new_none() { return Py_NewRef(Py_None); }

template <class T>
struct IntoPy<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static PyObject* convert(T v) {
        if constexpr (std::is_signed_v<T>) return new_int(v);
        else return new_uint(v);
    }
};
template <>
struct IntoPy<bool> {
    static PyObject* convert(bool v) { return new_bool(v); }
};
template <class T>
struct IntoPy<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static PyObject* convert(T v) { return new_float((double)v); }
};
template <>
struct IntoPy<std::string> {
    static PyObject* convert(const std::string& v) { return new_str(v); }
};
template <>
struct IntoPy<std::string_view> {
    static PyObject* convert(std::string_view v) { return new_str(v); }
};
template <>
struct IntoPy<const char*> {
    static PyObject* convert(const char* v) { return new_str(v); }
};
template <>
struct IntoPy<PyObject*> {
    static PyObject* convert(PyObject* v) {
        if (v == nullptr) throw_fetched();
        return v;
    }
};
template <>
struct IntoPy<Ref> {
    static PyObject* convert(Ref v) {
        if (!v) throw_fetched();
        return v.release();
    }
};
template <class T>
struct IntoPy<std::optional<T>> {
    static PyObject* convert(const std::optional<T>& v) {
        if (!v) return new_none();
        return IntoPy<T>::convert(*v);
    }
};
PyObject* new_list(Py_ssize_t n);
template <class Seq>
PyObject* sequence_into_list(const Seq& v) {
    using E = std::remove_cvref_t<decltype(*std::begin(v))>;
    Ref list = Ref::steal(new_list((Py_ssize_t)std::size(v)));
    Py_ssize_t i = 0;
    for (const auto& item : v) PyList_SET_ITEM(list.get(), i++, IntoPy<E>::convert(item));
    return list.release();
}
template <class T>
struct IntoPy<std::vector<T>> {
    static PyObject* convert(const std::vector<T>& v) { return sequence_into_list(v); }
};
template <class T, std::size_t N>
struct IntoPy<std::array<T, N>> {
    static PyObject* convert(const std::array<T, N>& v) { return sequence_into_list(v); }
};

template <class T>
inline PyObject* into_py(T&& v) {
    return IntoPy<std::remove_cvref_t<T>>::convert(std::forward<T>(v));
}

}  // namespace corvane::py
