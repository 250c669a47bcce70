// Class lists: one per subsystem names its Python classes in module order, makes each a library class
// and is registered by one call.
//
//   // hmi/classes.hpp
//   CORVANE_CLASS_LIST(hmi, corvane::hmi::HmiDriver, corvane::hmi::proto::PortKind, corvane::hmi::DataPort);
//   // module start-up
//   py::add_classes<py::lists::hmi>(module);
//
// The kind of each class follows from its native type: an enum is a simple enum (members from its
// CORVANE_ENUM_TABLE), a type deriving from std::variant a sum type (frozen), anything else a plain class.
// A class that no list of its own subsystem names (one that the module start-up's list places, or one
// that no module receives) is made a library class with CORVANE_LIBRARY_CLASS in its subsystem; a list of
// such classes is a plain ClassList. A plain class whose objects never change after creation is marked
// with CORVANE_FROZEN_CLASS before its list: it takes no borrows and has read-only properties.
#pragma once

#include "bindings/enums.hpp"
#include "bindings/module.hpp"
#include "bindings/sum.hpp"

namespace corvane::py {

template <class T>
constexpr ClassKind native_class_kind() {
    if constexpr (std::is_enum_v<T>) return ClassKind::SimpleEnum;
    else if constexpr (requires { typename T::variant; }) return ClassKind::ComplexEnum;
    else return ClassKind::Plain;
}

template <class T>
struct FrozenClass : std::false_type {};

template <class T>
constexpr bool native_class_frozen() {
    return native_class_kind<T>() == ClassKind::ComplexEnum || FrozenClass<T>::value;
}

template <class... T>
struct ClassList {
    static constexpr std::size_t size = sizeof...(T);
};

// The declarations of the list's classes, in list order.
template <class... T>
std::vector<const ClassDecl*> class_decls_of(ClassList<T...>*) {
    return {&decl<T>()...};
}
template <class List>
std::vector<const ClassDecl*> class_decls() {
    return class_decls_of(static_cast<List*>(nullptr));
}

// Adds every class of the list to `module`, in list order.
template <class List>
void add_classes(PyObject* module) {
    for (const ClassDecl* d : class_decls<List>()) add_class(module, *d);
}
// The list as one part of a module declaration.
template <class List>
ModulePart classes() {
    return ModulePart{.classes = &class_decls<List>};
}

}  // namespace corvane::py

// Applies m to every argument (up to 1024 of them).
#define CORVANE_PP_PARENS ()
#define CORVANE_PP_EXPAND(...) CORVANE_PP_EXPAND4(CORVANE_PP_EXPAND4(CORVANE_PP_EXPAND4(CORVANE_PP_EXPAND4(__VA_ARGS__))))
#define CORVANE_PP_EXPAND4(...) CORVANE_PP_EXPAND3(CORVANE_PP_EXPAND3(CORVANE_PP_EXPAND3(CORVANE_PP_EXPAND3(__VA_ARGS__))))
#define CORVANE_PP_EXPAND3(...) CORVANE_PP_EXPAND2(CORVANE_PP_EXPAND2(CORVANE_PP_EXPAND2(CORVANE_PP_EXPAND2(__VA_ARGS__))))
#define CORVANE_PP_EXPAND2(...) CORVANE_PP_EXPAND1(CORVANE_PP_EXPAND1(CORVANE_PP_EXPAND1(CORVANE_PP_EXPAND1(__VA_ARGS__))))
#define CORVANE_PP_EXPAND1(...) __VA_ARGS__
#define CORVANE_PP_FOR_EACH(m, ...) __VA_OPT__(CORVANE_PP_EXPAND(CORVANE_PP_FOR_EACH_STEP(m, __VA_ARGS__)))
#define CORVANE_PP_FOR_EACH_STEP(m, a, ...) m(a) __VA_OPT__(CORVANE_PP_FOR_EACH_AGAIN CORVANE_PP_PARENS(m, __VA_ARGS__))
#define CORVANE_PP_FOR_EACH_AGAIN() CORVANE_PP_FOR_EACH_STEP

// At global scope, with qualified names: T is a library class of the kind its native type gives.
#define CORVANE_LIBRARY_CLASS(T) \
    CORVANE_CLASS_TRAITS(T, ::corvane::py::native_class_kind<T>(), ::corvane::py::native_class_frozen<T>())
// At global scope, with the qualified name, before the class list that names T.
#define CORVANE_FROZEN_CLASS(T) \
    template <>                 \
    struct corvane::py::FrozenClass<T> : std::true_type {}
#define CORVANE_PP_LISTED_CLASS(T) CORVANE_LIBRARY_CLASS(T);

// At global scope, with qualified names: the classes of one subsystem in module order, as
// corvane::py::lists::NAME.
#define CORVANE_CLASS_LIST(NAME, ...)                                   \
    CORVANE_PP_FOR_EACH(CORVANE_PP_LISTED_CLASS, __VA_ARGS__)           \
    namespace corvane::py::lists {                                      \
    using NAME = ::corvane::py::ClassList<__VA_ARGS__>;                 \
    }                                                                   \
    static_assert(true, "")
