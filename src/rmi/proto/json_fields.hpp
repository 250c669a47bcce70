// RMI JSON fields: the value kinds of packet fields and the texts of the RMI enums, written through the
// JSON library's sinks.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "platform/enum_table.hpp"
#include "platform/fields.hpp"
#include "platform/json/display.hpp"
#include "platform/json/fields.hpp"
#include "rmi/enums.hpp"

namespace corvane::rmi::proto {

// ---- Enum texts ----

// The JSON text of a member is its name, except where the controller spells it otherwise.
template <class E>
constexpr std::string_view json_enum_text(E v) {
    return platform::enum_name(v);
}
constexpr std::string_view json_enum_text(SpeedType v) {
    switch (v) {
        case SpeedType::MMSec: return "mmSec";
        case SpeedType::InchMin: return "InchMin";
        case SpeedType::TimeSec: return "Time";
        case SpeedType::MilliSeconds: return "mSec";
    }
    return {};
}

// A value outside the table cannot be built through the Python surface; it is written as its number.
template <class E>
void write_enum(platform::json::JsonSink& s, std::string_view key, E v) {
    const std::string_view text = json_enum_text(v);
    if (!text.empty()) {
        s.text(key, text);
    } else {
        s.u64(key, static_cast<uint64_t>(v));
    }
}

// ---- Records ----

// Records whose keys stand directly in the enclosing object instead of a nested one.
template <class T>
struct JsonFlattened : std::false_type {};

template <class R>
void write_fields(platform::json::JsonSink& s, const R& record);

// One entry by the value's kind: an absent optional and a false flag leave no key; a flag is "ON".
template <class V>
void write_field(platform::json::JsonSink& s, std::string_view key, const V& v) {
    if constexpr (platform::json::IsOptional<V>::value) {
        if (v.has_value()) write_field(s, key, *v);
    } else if constexpr (std::is_same_v<V, bool>) {
        if (v) s.text(key, "ON");
    } else if constexpr (std::is_same_v<V, PortType>) {
        s.u64(key, static_cast<uint64_t>(v));
    } else if constexpr (std::is_enum_v<V>) {
        write_enum(s, key, v);
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
        s.i64(key, v);
    } else if constexpr (std::is_integral_v<V>) {
        s.u64(key, v);
    } else if constexpr (std::is_same_v<V, float>) {
        s.f32(key, v);
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        s.text(key, std::string_view(v));
    } else if constexpr (JsonFlattened<V>::value) {
        write_fields(s, v);
    } else {
        static_assert(platform::HasFields<V>, "a JSON record needs its CORVANE_FIELDS list");
        s.begin_object(key);
        write_fields(s, v);
        s.end_object();
    }
}

// Every field of a record in its declaration order, under its key.
template <class R>
void write_fields(platform::json::JsonSink& s, const R& record) {
    if constexpr (platform::HasFields<R>) {
        platform::for_each_field(record, [&](const auto& d, const auto& v) { write_field(s, d.key, v); });
    }
}

// A record as a display object with no key in front, at the writer's current depth.
template <class R>
void write_record_pretty(const R& record, platform::json::DisplayWriter& w) {
    platform::json::DisplaySink s(w);
    w.open_object();
    write_fields(s, record);
    w.close_object();
}

}  // namespace corvane::rmi::proto
