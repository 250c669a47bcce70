// Field descriptors: a record names its fields once, and properties, text forms and codecs walk that list.
//
//   struct JointData { float j1, j2; bool is_valid; };
//   CORVANE_FIELDS(corvane::hmi::JointData, field("j1", &T::j1), field("j2", &T::j2), field("is_valid", &T::is_valid));
//
// The list stands at global scope after the record, which it names in full; inside it `T` is the record.
//
// A field's `key` is its name in a text or wire form when that differs from the attribute name; its
// `alias`, when given, is an older spelling that readers also accept (writers always use `key`).
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

namespace corvane::platform {

template <class C, class V>
struct Field {
    using Class = C;
    using Value = V;
    const char* name;   // attribute name; a string literal, so it outlives every use
    V C::*member;
    const char* key;    // name in text and wire forms
    const char* alias;  // a second name readers accept, or nullptr
};

template <class C, class V>
constexpr Field<C, V> field(const char* name, V C::*member, const char* key = nullptr, const char* alias = nullptr) {
    return Field<C, V>{name, member, key != nullptr ? key : name, alias};
}

// Specialised through CORVANE_FIELDS: `fields` is a tuple of Field values, in declaration order.
template <class T>
struct FieldList;

template <class T>
concept HasFields = requires { FieldList<T>::fields; };

template <class T>
inline constexpr std::size_t field_count_v = std::tuple_size_v<std::remove_cvref_t<decltype(FieldList<T>::fields)>>;

// The I-th descriptor as a constant (usable as a template argument through its member pointer).
template <class T, std::size_t I>
inline constexpr auto field_at = std::get<I>(FieldList<T>::fields);

// The record's own name, without its namespaces ("JointData").
template <class T>
constexpr std::string_view record_name() {
    constexpr std::string_view q = FieldList<T>::qualified_name;
    constexpr std::size_t colon = q.rfind(':');
    return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

// Calls f(descriptor) for every field in order.
template <class T, class F>
constexpr void for_each_field(F&& f) {
    std::apply([&](const auto&... d) { (f(d), ...); }, FieldList<T>::fields);
}

// Calls f(descriptor, value) for every field of `obj` in order (value is const or not with obj).
template <class T, class F>
constexpr void for_each_field(T& obj, F&& f) {
    using R = std::remove_const_t<T>;
    std::apply([&](const auto&... d) { (f(d, obj.*(d.member)), ...); }, FieldList<R>::fields);
}

}  // namespace corvane::platform

// At namespace scope, after the record: its field list. Names in the list are looked up in
// corvane::platform, so `field(...)` needs no qualification.
#define CORVANE_FIELDS(R, ...)                                    \
    template <>                                                   \
    struct corvane::platform::FieldList<R> {                      \
        using T = R;                                              \
        static constexpr std::string_view qualified_name = #R;    \
        static constexpr auto fields = std::tuple{__VA_ARGS__};   \
    }
