// Simple enums: one process-wide object per member, with __repr__, __int__ and (where declared) __str__.
//
//   CORVANE_SIMPLE_ENUM(JointType);
//   CORVANE_DEFINE_CLASS(JointType) {
//       static const auto d = py::simple_enum<JointType>("JointType", "doc", {{"Linear", 0}, {"Rotary", 1}},
//                                                        py::EnumStr::Yes).build();
//       return d;
//   }
#pragma once

#include "bindings/class.hpp"
#include "platform/enum_table.hpp"

#include <initializer_list>

namespace corvane::py {

enum class EnumStr : bool { No, Yes };

inline constexpr std::size_t kMaxEnumMembers = 32;

template <class E>
inline constinit std::atomic<PyObject*> member_cells[kMaxEnumMembers]{};

// Index of the member numbered `number` in declaration order; panics for a number the enum lacks.
std::size_t enum_member_index(const ClassDecl& d, uint16_t number);
PyObject* enum_member_slow(const ClassDecl& d, std::atomic<PyObject*>* cells, std::size_t index,
                           PyTypeObject* (*type)(), void (*store)(PyObject*, uint16_t));

template <class E>
void store_enum_value(PyObject* o, uint16_t number) {
    new (as_obj<E>(o)->storage) E(static_cast<E>(number));
}

// A new reference to the member object with this number.
template <class E>
inline PyObject* get_enum_member(E value) {
    const ClassDecl& d = decl<E>();
    std::size_t index = enum_member_index(d, static_cast<uint16_t>(value));
    if (PyObject* m = member_cells<E>[index].load(std::memory_order_acquire)) [[likely]]
        return Py_NewRef(m);
    return enum_member_slow(d, member_cells<E>, index, &type_object<E>, &store_enum_value<E>);
}

template <class E>
PyObject* build_member_attr(std::size_t index) {
    return get_enum_member<E>(static_cast<E>(decl<E>().members[index].number));
}

std::string enum_repr_text(const ClassDecl& d, uint16_t number);
std::string enum_str_text(const ClassDecl& d, uint16_t number);

template <class E>
std::string enum_repr(Self<E> s) {
    return enum_repr_text(decl<E>(), static_cast<uint16_t>(*s));
}
template <class E>
std::string enum_str(Self<E> s) {
    return enum_str_text(decl<E>(), static_cast<uint16_t>(*s));
}
template <class E>
unsigned enum_int(Self<E> s) {
    return static_cast<unsigned>(*s);
}

template <class E>
Builder<E> simple_enum(std::string name, std::string doc, std::vector<ClassDecl::Member> m, EnumStr has_str) {
    static_assert(std::is_enum_v<E>);
    Builder<E> b(std::move(name), std::move(doc), ClassKind::SimpleEnum);
    if (m.size() > kMaxEnumMembers) panic("too many enum members for the member cells");
    for (std::size_t i = 0; i < m.size(); ++i) b.class_attr(m[i].name, &build_member_attr<E>, i);
    b.slot(Py_tp_repr, reinterpret_cast<void*>(&UnarySlotStub<&enum_repr<E>>::call));
    b.slot(Py_nb_int, reinterpret_cast<void*>(&UnarySlotStub<&enum_int<E>>::call));
    if (has_str == EnumStr::Yes) b.slot(Py_tp_str, reinterpret_cast<void*>(&UnarySlotStub<&enum_str<E>>::call));
    b.members(std::move(m), has_str == EnumStr::Yes);
    return b;
}

template <class E>
Builder<E> simple_enum(std::string name, std::string doc, std::initializer_list<ClassDecl::Member> members,
                       EnumStr has_str) {
    return simple_enum<E>(std::move(name), std::move(doc), std::vector<ClassDecl::Member>(members), has_str);
}

// The members, in order, from the enum's name table (platform/enum_table.hpp).
template <platform::HasEnumTable E>
Builder<E> simple_enum(std::string name, std::string doc, EnumStr has_str) {
    std::vector<ClassDecl::Member> m;
    for (const auto& e : platform::enum_entries<E>())
        m.push_back(ClassDecl::Member{e.name, static_cast<uint16_t>(platform::enum_number(e.value))});
    return simple_enum<E>(std::move(name), std::move(doc), std::move(m), has_str);
}

template <class E>
struct IntoPyBound<E, std::enable_if_t<ClassTraits<E>::kind == ClassKind::SimpleEnum>> {
    static PyObject* convert(E v) { return get_enum_member(v); }
};

}  // namespace corvane::py

#define CORVANE_SIMPLE_ENUM(E) CORVANE_CLASS_TRAITS(E, ::corvane::py::ClassKind::SimpleEnum, false)
