// Simple enums: one process-wide object per member, with __repr__, __int__ and (where declared) __str__.
// The members are the enum's CORVANE_ENUM_TABLE, the one list its native text forms read too:
//
//   enum class JointType : uint8_t { Linear = 0, Rotary = 1 };                      // native header
//   CORVANE_ENUM_TABLE(JointType, {"Linear", JointType::Linear}, {"Rotary", JointType::Rotary});
//   CORVANE_CLASS(JointType, py::simple_enum<JointType>("JointType", "doc", py::EnumStr::Yes));
#pragma once

#include "bindings/class.hpp"
#include "platform/enum_table.hpp"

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

// What the Python members need of a table: distinct names and numbers, numbers that fit the
// member records, and no more members than cells. Checked at compile time for every simple enum.
template <class E>
constexpr bool enum_table_fits_python() {
    const auto entries = platform::enum_entries<E>();
    if (entries.empty() || entries.size() > kMaxEnumMembers) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto n = static_cast<long long>(platform::enum_number(entries[i].value));
        if (n < 0 || n > 0xFFFF) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[j].value == entries[i].value) return false;
            if (std::string_view(entries[j].name) == entries[i].name) return false;
        }
    }
    return true;
}

// The Python members in table order, each with the enumerator's number.
template <class E>
std::vector<ClassDecl::Member> enum_members() {
    std::vector<ClassDecl::Member> m;
    for (const auto& e : platform::enum_entries<E>())
        m.push_back({e.name, static_cast<uint16_t>(platform::enum_number(e.value))});
    return m;
}

template <class E>
Builder<E> simple_enum(std::string name, std::string doc, EnumStr has_str) {
    static_assert(std::is_enum_v<E>);
    static_assert(platform::HasEnumTable<E>, "a simple enum takes its members from its CORVANE_ENUM_TABLE");
    static_assert(enum_table_fits_python<E>(), "enum table: names and numbers must be distinct, numbers 0..65535, "
                                               "at most kMaxEnumMembers members");
    Builder<E> b(std::move(name), std::move(doc), ClassKind::SimpleEnum);
    std::vector<ClassDecl::Member> m = enum_members<E>();
    for (std::size_t i = 0; i < m.size(); ++i) b.class_attr(m[i].name, &build_member_attr<E>, i, stub_type_of<E>);
    b.slot(Py_tp_repr, reinterpret_cast<void*>(&UnarySlotStub<&enum_repr<E>>::call));
    b.slot(Py_nb_int, reinterpret_cast<void*>(&UnarySlotStub<&enum_int<E>>::call));
    if (has_str == EnumStr::Yes) b.slot(Py_tp_str, reinterpret_cast<void*>(&UnarySlotStub<&enum_str<E>>::call));
    b.members(std::move(m), has_str == EnumStr::Yes);
    return b;
}

template <class E>
struct IntoPyBound<E, std::enable_if_t<ClassTraits<E>::kind == ClassKind::SimpleEnum>> {
    static PyObject* convert(E v) { return get_enum_member(v); }
};

}  // namespace corvane::py

