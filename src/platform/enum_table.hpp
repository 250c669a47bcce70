// Enum name tables: one constexpr list of (name, enumerator) per enum, read by native text forms and
// by the Python enum classes alike, so a member's name is written once.
//
//   enum class OnOff : uint8_t { ON = 0, OFF = 1 };
//   CORVANE_ENUM_TABLE(corvane::rmi::OnOff, {"ON", E::ON}, {"OFF", E::OFF});
//
// The table stands at global scope after the enum, which it names in full; inside it `E` is the enum.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace corvane::platform {

template <class E>
struct EnumEntry {
    const char* name;
    E value;
};

// Specialised through CORVANE_ENUM_TABLE: `entries`, the members in their declaration order.
template <class E>
struct EnumTable;

template <class E>
concept HasEnumTable = requires { EnumTable<E>::entries; };

template <class E>
constexpr std::span<const EnumEntry<E>> enum_entries() {
    return std::span<const EnumEntry<E>>(EnumTable<E>::entries);
}

template <class E>
constexpr auto enum_number(E v) {
    return static_cast<std::underlying_type_t<E>>(v);
}

// The member's name, or an empty view for a value outside the table.
template <class E>
constexpr std::string_view enum_name(E v) {
    for (const auto& e : enum_entries<E>())
        if (e.value == v) return e.name;
    return {};
}

template <class E, class N>
constexpr std::optional<E> enum_from_number(N number) {
    for (const auto& e : enum_entries<E>())
        if (static_cast<long long>(enum_number(e.value)) == static_cast<long long>(number)) return e.value;
    return std::nullopt;
}

}  // namespace corvane::platform

#define CORVANE_ENUM_TABLE(T, ...)                                                \
    template <>                                                                   \
    struct corvane::platform::EnumTable<T> {                                      \
        using E = T;                                                              \
        static constexpr ::corvane::platform::EnumEntry<E> entries[] = {__VA_ARGS__}; \
    }
