// Python type names of native values, for the type stubs: one rule per kind of value, beside the
// conversions of convert.hpp that they describe. Only the stub generator ever calls them.
#pragma once

#include "bindings/convert.hpp"

#include <initializer_list>
#include <tuple>
#include <utility>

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

// "name[arg, ...]"
std::string generic_text(std::string name, std::initializer_list<std::string> args);
// A float as a Python literal: "1.0", "0.016", "1e-05".
std::string python_float_text(double v);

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

// A result that is a pair or a tuple (a Python tuple of as many).
template <class A, class B>
struct StubType<std::pair<A, B>> {
    static std::string text(StubNamer& n, StubUse use) {
        return generic_text("tuple", {stub_type_text<A>(n, use), stub_type_text<B>(n, use)});
    }
};
template <class... A>
struct StubType<std::tuple<A...>> {
    static std::string text(StubNamer& n, StubUse use) {
        return generic_text("tuple", {stub_type_text<A>(n, use)...});
    }
};

// The subscript of a class object (what __class_getitem__ gives).
struct GenericAlias {};
template <>
struct StubType<GenericAlias> {
    static std::string text(StubNamer&, StubUse) { return "types.GenericAlias"; }
};

// The class object of library class T (no value has this type: it only names one for the stubs).
template <class T>
struct TypeOf {};
template <class T>
struct StubType<TypeOf<T>> {
    static std::string text(StubNamer& n, StubUse use) { return "type[" + stub_type_text<T>(n, use) + "]"; }
};

template <class S, class A>
struct StubType<Typed<S, A>> : StubType<S> {};

// Type parameter I of a generic class (see Builder::generic), as its methods name it.
template <std::size_t I>
struct TypeParam {};
std::string type_param_name(std::size_t i);   // "_T0", "_T1", ...
template <std::size_t I>
struct StubType<TypeParam<I>> {
    static std::string text(StubNamer&, StubUse) { return type_param_name(I); }
};

// An object of generic library class G with type arguments A... (a name for the stubs only).
template <class G, class... A>
struct Of {};
template <class G, class... A>
struct StubType<Of<G, A...>> {
    static std::string text(StubNamer& n, StubUse use) {
        return generic_text(stub_type_text<G>(n, use), {stub_type_text<A>(n, use)...});
    }
};

// The type no value has: a parameter that refuses whatever it is given.
struct NoValue {};
template <>
struct StubType<NoValue> {
    static std::string text(StubNamer&, StubUse) { return "Never"; }
};

// The Python types of the elements of tuple Args from position Off on.
template <class Args, std::size_t Off, std::size_t... K>
constexpr std::array<StubTypeFn, sizeof...(K) + 1> stub_types_from(std::index_sequence<K...>) {
    return {stub_type_of<std::tuple_element_t<K + Off, Args>>..., nullptr};
}

}  // namespace corvane::py
