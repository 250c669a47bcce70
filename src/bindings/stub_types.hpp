// Python type names of native values, for the type stubs: one rule per kind of value, beside the
// conversions of convert.hpp that they describe. Only the stub generator ever calls them.
#pragma once

#include "bindings/convert.hpp"

namespace corvane::py {

// The Python type of native type T, as a parameter takes it or as a result gives it.
template <class T, class = void>
struct StubType {
    static std::string text(StubNamer&, StubUse) { return "Any"; }
};

template <class T>
std::string stub_type_text(StubNamer& n, StubUse use) {
    return StubType<std::remove_cvref_t<T>>::text(n, use);
}
// The type-erased form the declarations keep.
template <class T>
inline constexpr StubTypeFn stub_type_of = &stub_type_text<T>;

template <>
struct StubType<void> {
    static std::string text(StubNamer&, StubUse) { return "None"; }
};
template <>
struct StubType<bool> {
    static std::string text(StubNamer&, StubUse) { return "bool"; }
};
template <class T>
struct StubType<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static std::string text(StubNamer&, StubUse) { return "int"; }
};
template <class T>
struct StubType<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static std::string text(StubNamer&, StubUse) { return "float"; }
};
template <class T>
struct StubType<T, std::enable_if_t<std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                    std::is_same_v<T, const char*>>> {
    static std::string text(StubNamer&, StubUse) { return "str"; }
};
template <class T>
struct StubType<std::optional<T>> {
    static std::string text(StubNamer& n, StubUse use) { return stub_type_text<T>(n, use) + " | None"; }
};
// An argument that may be left out: the text signature gives its default.
template <class T>
struct StubType<Maybe<T>> {
    static std::string text(StubNamer& n, StubUse use) { return stub_type_text<T>(n, use); }
};
// A parameter takes any sequence but a str; a result is a list.
template <class T>
struct StubType<std::vector<T>> {
    static std::string text(StubNamer& n, StubUse use) {
        return (use == StubUse::Param ? "Sequence[" : "list[") + stub_type_text<T>(n, use) + "]";
    }
};
template <class T, std::size_t N>
struct StubType<std::array<T, N>> : StubType<std::vector<T>> {};
template <class T>
struct StubType<T, std::enable_if_t<is_bound_v<T>>> {
    static std::string text(StubNamer& n, StubUse) { return n.class_name(decl<T>()); }
};

// A result that is a pair (a Python tuple of two).
template <class A, class B>
struct StubType<std::pair<A, B>> {
    static std::string text(StubNamer& n, StubUse use) {
        return "tuple[" + stub_type_text<A>(n, use) + ", " + stub_type_text<B>(n, use) + "]";
    }
};

// The class object of library class T (no value has this type: it only names one for the stubs).
template <class T>
struct TypeOf {};
template <class T>
struct StubType<TypeOf<T>> {
    static std::string text(StubNamer& n, StubUse use) { return "type[" + stub_type_text<T>(n, use) + "]"; }
};

// The Python types of the elements of tuple Args from position Off on.
template <class Args, std::size_t Off, std::size_t... K>
constexpr std::array<StubTypeFn, sizeof...(K) + 1> stub_types_from(std::index_sequence<K...>) {
    return {stub_type_of<std::tuple_element_t<K + Off, Args>>..., nullptr};
}

}  // namespace corvane::py
