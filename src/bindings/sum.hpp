// Sum types: a base class without constructor and one final variant class per variant, each holding
// one immutable payload, read through `_0`, `[0]`, iteration and class patterns.
//
//   struct AsgValue : std::variant<int32_t, int16_t, ...> { using variant::variant; };   // native header
//   CORVANE_CLASS(AsgValue, py::complex_enum<AsgValue>("AsgValue", {"Integer", "Short", ...}));
#pragma once

#include "bindings/class.hpp"

#include <initializer_list>
#include <variant>

namespace corvane::py {

// The class of variant I of sum type S. Its instances have S's layout.
template <class S, std::size_t I>
struct VariantOf {};

// `S::variant` is the class name that S inherits from its std::variant base, so S has to derive
// from std::variant itself.
template <class S>
using VariantBase = typename S::variant;   // the std::variant that S derives from

template <class S>
inline constexpr std::size_t variant_count_v = std::variant_size_v<VariantBase<S>>;

std::string_view variant_name(const ClassDecl& sum, std::size_t index);
PyObject* new_qualname(const ClassDecl& sum, std::size_t index);
PyObject* new_match_args();
[[noreturn]] void throw_tuple_index();   // IndexError "tuple index out of range"
[[noreturn]] void panic_variant_mismatch();

// Turns a run-time index into a compile-time variant: the pack expands to a table with one getter
// per alternative, and index 1 calls `type_object<VariantOf<S, 1>>`. Only the chosen getter runs,
// so the other variant classes are not created here.
template <class S, std::size_t... I>
inline PyTypeObject* variant_type_at(std::size_t index, std::index_sequence<I...>) {
    static PyTypeObject* (*const getters[])() = {&type_object<VariantOf<S, I>>...};
    return getters[index]();   // index comes from the std::variant itself: always in range
}

template <class S>
inline PyTypeObject* variant_type(std::size_t index) {
    return variant_type_at<S>(index, std::make_index_sequence<variant_count_v<S>>{});
}

// Moves a native sum value into a new object of its variant class.
template <class S>
inline PyObject* sum_into_py(S value) {
    // The active alternative selects the class, which keeps the object's Python type and its
    // stored index in step; payload() panics if they ever differ.
    PyTypeObject* t = variant_type<S>(value.index());
    return new_instance(t, std::move(value));
}

template <class S>
struct IntoPyBound<S, std::enable_if_t<ClassTraits<S>::kind == ClassKind::ComplexEnum>> {
    static PyObject* convert(S v) { return sum_into_py(std::move(v)); }
};

// Runs while the class attributes of S are being filled, with `index` taken from the attribute's
// argument. Creating the variant class asks for its base S on the same thread, which works because
// the type cache hands the unfinished type to the thread that is filling it. The new reference
// belongs to the caller, which drops it after the assignment.
template <class S>
PyObject* build_variant_attr(std::size_t index) {
    return Py_NewRef(reinterpret_cast<PyObject*>(variant_type<S>(index)));
}

template <class S, std::size_t... I>
std::vector<StubTypeFn> variant_payload_types(std::index_sequence<I...>) {
    return {stub_type_of<std::variant_alternative_t<I, VariantBase<S>>>...};
}

template <class S, std::size_t I>
struct VariantStubs {
    using Payload = std::variant_alternative_t<I, VariantBase<S>>;
    static constexpr ParameterSpec spec = [] {
        ParameterSpec p;
        p.function = "__new__";
        p.names[0] = "_0";
        p.count = 1;
        p.required = 1;
        return p;
    }();

    // Guards the entry points that receive a bare self. It returns self so that calls can nest, as
    // in `payload(checked(self))`.
    static PyObject* checked(PyObject* self) {
        PyTypeObject* t = type_object<VariantOf<S, I>>();
        if (!is_instance(self, t)) throw_downcast_failure(self, t);
        require_constructed(self);
        return self;
    }
    static PyObject* payload(PyObject* self) {
        const S& s = value_of<S>(self);
        // The class check in checked() says nothing about the stored alternative, so the index is
        // compared before std::get reads it.
        if (s.index() != I) panic_variant_mismatch();
        // Reading through a const reference leaves the payload in place, so `_0` can be read
        // again.
        return into_py(std::get<I>(static_cast<const VariantBase<S>&>(s)));
    }

    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return guarded<PyObject*, nullptr>([&] {
            PyObject* slots[1] = {};
            match_tuple_arguments(spec, variant_name(decl<S>(), I), args, kwargs, slots);
            Payload p = extract_param<Payload>(slots[0], "_0");
            // The alternative is chosen by position, not by payload type, so two variants that
            // carry the same type stay distinct.
            return new_instance(type, S(std::in_place_index<I>, std::move(p)));
        });
    }
    static PyObject* get_0(PyObject* self, void*) {
        return guarded<PyObject*, nullptr>([&] { return payload(checked(self)); });
    }
    static Py_ssize_t len(PyObject* self) {
        return guarded<Py_ssize_t, -1>([&] {
            checked(self);
            return Py_ssize_t(1);
        });
    }
    static PyObject* getitem(PyObject* self, PyObject* key) {
        return guarded<PyObject*, nullptr>([&] {
            checked(self);
            uint64_t idx = extract_param<uint64_t>(key, "idx");
            // Iteration depends on this IndexError: the sequence protocol asks for 0 and gets the
            // payload, then asks for 1 and stops. A negative key is not counted from the end.
            if (idx != 0) throw_tuple_index();
            return payload(self);
        });
    }
    // The index comes from the template argument; the unnamed parameter is there only to fit the
    // signature of attribute builders. For variant `Integer` of `AsgValue` the result is
    // "AsgValue.Integer".
    static PyObject* qualname(std::size_t) { return new_qualname(decl<S>(), I); }
    static PyObject* match_args(std::size_t) { return new_match_args(); }

    // Reads the variant's name from the declaration of S, so that declaration must be obtainable
    // first. The base is passed as a function and is called only when the type is built. Having a
    // Py_tp_new slot keeps the class instantiable, and the subscript slot makes the type builder
    // add the sequence forwarder.
    static ClassDecl make_decl() {
        std::string name(variant_name(decl<S>(), I));
        return Builder<S>(name, "", ClassKind::Variant)
            .signature(name + "(_0)")
            .slot(Py_tp_new, reinterpret_cast<void*>(&tp_new))
            .slot(Py_mp_length, reinterpret_cast<void*>(&len))
            .slot(Py_mp_subscript, reinterpret_cast<void*>(&getitem))
            .base(&type_object<S>)
            .cache(&type_cache<VariantOf<S, I>>)
            .raw_getter("_0", &get_0)
            .class_attr("__qualname__", &qualname)
            .class_attr("__match_args__", &match_args)
            .build();
    }
};

template <class S, std::size_t I>
struct ClassTraits<VariantOf<S, I>> {
    static constexpr bool bound = true;
    static constexpr ClassKind kind = ClassKind::Variant;
    static constexpr bool frozen = true;
    // The local static is built once, on first use, even when several threads arrive together.
    static const ClassDecl& decl() {
        static const ClassDecl d = VariantStubs<S, I>::make_decl();
        return d;
    }
};

// `variants`: the variant names in variant order, strings that live as long as the process.
template <class S>
Builder<S> complex_enum(std::string name, const std::vector<const char*>& variants) {
    Builder<S> b(std::move(name), "", ClassKind::ComplexEnum);
    std::vector<ClassDecl::Member> m;
    uint16_t i = 0;
    for (const char* v : variants) {
        b.class_attr(v, &build_variant_attr<S>, i);
        // The attribute above and this member must carry the same index, so `i` advances only
        // here: {"Integer", "Short"} gives 0 and 1 in both lists.
        m.push_back({v, i++});
    }
    // With too many names an attribute index would run past the getter table; with too few,
    // variant_name() would throw for the last variants.
    if (m.size() != variant_count_v<S>) panic("variant names do not match the sum type");
    b.members(std::move(m), false);
    b.variant_payloads(variant_payload_types<S>(std::make_index_sequence<variant_count_v<S>>{}));
    return b;
}

template <class S>
Builder<S> complex_enum(std::string name, std::initializer_list<const char*> variants) {
    return complex_enum<S>(std::move(name), std::vector<const char*>(variants));
}

}  // namespace corvane::py
