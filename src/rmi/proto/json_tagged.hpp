// The shared walks of the packet families: a tagged sum written through a sink, and read back from a
// tree by its tag text or index, in object or array form.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "rmi/proto/json_fields.hpp"
#include "rmi/proto/json_records.hpp"

namespace corvane::rmi::proto {

// The family key with the packet name, then the record's keys in field order.
template <class V, std::size_t N>
void write_tagged(JsonSink& s, std::string_view tag_key, const std::array<std::string_view, N>& names, const V& v) {
    s.text(tag_key, names[v.index()]);
    std::visit([&](const auto& record) { write_fields(s, record); }, v);
}

template <class V, std::size_t N>
JsonTree tagged_to_json_value(std::string_view tag_key, const std::array<std::string_view, N>& names, const V& v) {
    JsonTree tree;
    tree.reserve(48, 128);
    WireSink s(tree, tree.add_object());
    write_tagged(s, tag_key, names, v);
    return tree;
}

template <class V, std::size_t N>
void tagged_pretty(std::string_view tag_key, const std::array<std::string_view, N>& names, const V& v,
                   DisplayWriter& w) {
    DisplaySink s(w);
    w.open_object();
    write_tagged(s, tag_key, names, v);
    w.close_object();
}

// Where a tagged line keeps its record: the entries of `object` beside the tag entry, or the array
// elements from `first_value` on.
struct TaggedSource {
    std::size_t variant = 0;
    bool array = false;
    uint32_t object = kNoNode;
    uint32_t tag = kNoNode;
    uint32_t first_value = kNoNode;
};

// Finds the tag (once, anywhere in an object, or first in an array) and decodes it to a variant index.
// `sum_name` is the sum's name for a top value of the wrong kind ("CommandResponse").
Result<TaggedSource, JsonError> read_tag(const JsonTree& tree, std::string_view tag_key,
                                         std::span<const std::string_view> names, std::string_view sum_name);

template <class V, std::size_t I>
Result<V, JsonError> read_alternative(const JsonTree& t, const TaggedSource& src, std::string_view packet_name) {
    using R = std::variant_alternative_t<I, V>;
    R record{};
    const JsonRecordDesc desc{json_read_rows<R>, JsonRecordName{packet_name, true}};
    auto r = src.array ? read_record_elements(t, src.first_value, desc, &record)
                       : read_record_entries(t, src.object, src.tag, desc, &record);
    if (!r) return Err{std::move(r.error())};
    return V(std::in_place_index<I>, std::move(record));
}

template <class V, std::size_t N>
Result<V, JsonError> read_tagged(const JsonTree& t, std::string_view tag_key,
                                 const std::array<std::string_view, N>& names, std::string_view sum_name) {
    static_assert(std::variant_size_v<V> == N, "one packet name per variant");
    auto src = read_tag(t, tag_key, names, sum_name);
    if (!src) return Err{std::move(src.error())};
    using Fn = Result<V, JsonError> (*)(const JsonTree&, const TaggedSource&, std::string_view);
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, N>{&read_alternative<V, I>...};
    }(std::make_index_sequence<N>{});
    return table[src.value().variant](t, src.value(), names[src.value().variant]);
}

// The pretty text routine: a fresh display writer with room for 128 bytes, at depth 0.
template <class V, class F>
std::string pretty_text_of(const V& v, F&& write) {
    DisplayWriter w(128);
    write(v, w);
    return w.take();
}

}  // namespace corvane::rmi::proto
