// Record texts: "Name { key: value, ... }" as a walk over a record's CORVANE_FIELDS list, values by kind.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "platform/enum_table.hpp"
#include "platform/fields.hpp"
#include "platform/json/number.hpp"

namespace corvane::platform {

// One value: bool as true/false, a float in its display form, a text as it is, an integer in decimal, an
// enum member by name (a number outside its table as the number), an array of floats as a debug list,
// other arrays item by item, a nested record in braces under its own name.
inline void append_text(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void append_text(std::string& out, float v) { json::append_display_f32(out, v); }
inline void append_text(std::string& out, const std::string& v) { out += v; }
template <class N>
    requires std::is_integral_v<N>
void append_text(std::string& out, N v) {
    fmt::format_to(std::back_inserter(out), "{}", v);
}
template <HasEnumTable E>
void append_text(std::string& out, E v) {
    const std::string_view name = enum_name(v);
    if (name.empty()) append_text(out, enum_number(v));
    else out += name;
}
template <class V, std::size_t N>
void append_text(std::string& out, const std::array<V, N>& values);
template <HasFields T>
void append_text(std::string& out, const T& record);

// Writes no field itself: every field in its default text.
struct NoSpecialFields {
    template <class V>
    bool operator()(std::string& out, std::string_view name, const V& value) const {
        (void)out, (void)name, (void)value;
        return false;
    }
};

// `name`, `open`, "key: value" per field (leaving out the field named `skip`; `special` may write a value
// itself and then returns true), `close`.
template <HasFields T, class Special = NoSpecialFields>
void append_record(std::string& out, std::string_view name, const T& record, std::string_view open = " { ",
                   std::string_view close = " }", std::string_view skip = {}, Special&& special = {}) {
    out += name;
    out += open;
    bool first = true;
    for_each_field(record, [&](const auto& d, const auto& v) {
        if (d.name == skip) return;
        if (!first) out += ", ";
        first = false;
        out += d.key;
        out += ": ";
        if (!special(out, d.name, v)) append_text(out, v);
    });
    out += close;
}

template <class V, std::size_t N>
void append_text(std::string& out, const std::array<V, N>& values) {
    if constexpr (std::is_floating_point_v<V>) {
        json::append_debug_list(out, values);
    } else {
        out += '[';
        for (std::size_t i = 0; i < N; ++i) {
            if (i > 0) out += ", ";
            append_text(out, values[i]);
        }
        out += ']';
    }
}

template <HasFields T>
void append_text(std::string& out, const T& record) {
    append_record(out, record_name<T>(), record);
}

template <HasFields T>
std::string record_text(const T& record) {
    std::string s;
    append_text(s, record);
    return s;
}

}  // namespace corvane::platform
