// Reading a tagged sum from a tree: the tag found by its key in an object or first in an array, as its
// alternative's name or index, and the alternative's record read from the entries or elements beside it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/json/fields.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

namespace corvane::platform::json {

// How a sum spells what its alternatives' names do not say. `tag_name` gives the name a tag text stands
// for, where a writer spells a name otherwise; `record_name` how an alternative's record names itself in
// failures (JsonRecordName::spell). Null: the tag text itself, "struct {name}".
struct TagSpelling {
    std::string_view (*tag_name)(std::string_view text) = nullptr;
    std::string (*record_name)(std::string_view name) = nullptr;
};

// Where a tagged value keeps its record: the entries of `object` beside the tag entry, or the array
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
                                         std::span<const std::string_view> names, std::string_view sum_name,
                                         const TagSpelling& spelling);

template <class V, std::size_t I>
Result<V, JsonError> read_alternative(const JsonTree& t, const TaggedSource& src, std::string_view name,
                                      const TagSpelling& spelling) {
    using R = std::variant_alternative_t<I, V>;
    R record{};
    const JsonRecordDesc desc{json_read_rows<R>, JsonRecordName{name, spelling.record_name}};
    auto r = src.array ? read_record_elements(t, src.first_value, desc, &record)
                       : read_record_entries(t, src.object, src.tag, desc, &record);
    if (!r) return Err{std::move(r.error())};
    return V(std::in_place_index<I>, std::move(record));
}

template <class V, std::size_t N>
Result<V, JsonError> read_tagged(const JsonTree& t, std::string_view tag_key,
                                 const std::array<std::string_view, N>& names, std::string_view sum_name,
                                 const TagSpelling& spelling) {
    static_assert(std::variant_size_v<V> == N, "one name per variant");
    auto src = read_tag(t, tag_key, names, sum_name, spelling);
    if (!src) return Err{std::move(src.error())};
    using Fn = Result<V, JsonError> (*)(const JsonTree&, const TaggedSource&, std::string_view, const TagSpelling&);
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, N>{&read_alternative<V, I>...};
    }(std::make_index_sequence<N>{});
    return table[src.value().variant](t, src.value(), names[src.value().variant], spelling);
}

}  // namespace corvane::platform::json
