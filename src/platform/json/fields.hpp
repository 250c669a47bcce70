// JSON fields: one sink interface for the tree and display forms, and the record readers driven by each
// record's field list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/fields.hpp"
#include "platform/json/display.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

namespace corvane::platform::json {

// ---------------------------------------------------------------------------------------------------
// Writing. A record writer names each entry once; the sink decides the form. Keys are static strings.

class JsonSink {
public:
    virtual void u64(std::string_view key, uint64_t v) = 0;
    virtual void i64(std::string_view key, int64_t v) = 0;
    virtual void f32(std::string_view key, float v) = 0;    // null when not finite
    virtual void text(std::string_view key, std::string_view v) = 0;
    virtual void null(std::string_view key) = 0;
    virtual void begin_object(std::string_view key) = 0;
    virtual void end_object() = 0;

protected:
    ~JsonSink() = default;
};

// Inserts into a tree object; 32-bit floats widened exactly to 64 bits.
class WireSink final : public JsonSink {
public:
    WireSink(JsonTree& tree, uint32_t object) : tree_(tree) { stack_[0] = object; }
    void u64(std::string_view key, uint64_t v) override { tree_.insert_u64(top(), key, v); }
    void i64(std::string_view key, int64_t v) override { tree_.insert_i64(top(), key, v); }
    void f32(std::string_view key, float v) override { tree_.insert_f64(top(), key, static_cast<double>(v)); }
    void text(std::string_view key, std::string_view v) override { tree_.insert_string(top(), key, v); }
    void null(std::string_view key) override { tree_.insert_null(top(), key); }
    void begin_object(std::string_view key) override;
    void end_object() override { --depth_; }

private:
    uint32_t top() const { return stack_[depth_]; }
    JsonTree& tree_;
    // Room for eight levels of nested objects, more than any record written through it holds.
    std::array<uint32_t, 8> stack_{};
    std::size_t depth_ = 0;
};

// Appends to a display writer; 32-bit floats in their own shortest form.
class DisplaySink final : public JsonSink {
public:
    explicit DisplaySink(DisplayWriter& w) : w_(w) {}
    void u64(std::string_view key, uint64_t v) override { w_.key(key); w_.u64(v); }
    void i64(std::string_view key, int64_t v) override { w_.key(key); w_.i64(v); }
    void f32(std::string_view key, float v) override { w_.key(key); w_.f32(v); }
    void text(std::string_view key, std::string_view v) override { w_.key(key); w_.string(v); }
    void null(std::string_view key) override { w_.key(key); w_.null(); }
    void begin_object(std::string_view key) override { w_.key(key); w_.open_object(); }
    void end_object() override { w_.close_object(); }

private:
    DisplayWriter& w_;
};

// ---- Value kinds ----

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsFixedArray : std::false_type {};
template <class T, std::size_t N>
struct IsFixedArray<std::array<T, N>> : std::true_type {};

// ---------------------------------------------------------------------------------------------------
// Reading. A record is read through a table of rows made from its field list: key (and the alias the
// field list may give it), presence and a converter into the field. The walk itself (keys, duplicates, missing keys, array form) is shared.

using JsonReadFn = Result<void, JsonError> (*)(const JsonTree& tree, uint32_t node, void* field);

struct JsonReadRow {
    std::string_view key;
    std::string_view alias;  // empty, or a second spelling of the key; giving both is a duplicate
    bool optional;
    JsonReadFn read;
    void* (*field)(void* record);
};

// How a record names itself in failures: "struct {base}" ("struct Position"), or what `spell` makes of
// the base where a family names its records otherwise (a record named after its tag, say).
struct JsonRecordName {
    std::string_view base;
    std::string (*spell)(std::string_view base) = nullptr;
    std::string text() const;
};

struct JsonRecordDesc {
    std::span<const JsonReadRow> rows;
    JsonRecordName name;
};

// Converters of the plain value kinds (integers in range, floats from any number, strings).
Result<void, JsonError> read_json_u8(const JsonTree& t, uint32_t n, void* f);
Result<void, JsonError> read_json_u16(const JsonTree& t, uint32_t n, void* f);
Result<void, JsonError> read_json_u32(const JsonTree& t, uint32_t n, void* f);
Result<void, JsonError> read_json_i8(const JsonTree& t, uint32_t n, void* f);
Result<void, JsonError> read_json_i16(const JsonTree& t, uint32_t n, void* f);
Result<void, JsonError> read_json_i32(const JsonTree& t, uint32_t n, void* f);
Result<void, JsonError> read_json_f32(const JsonTree& t, uint32_t n, void* f);
Result<void, JsonError> read_json_string(const JsonTree& t, uint32_t n, void* f);
// A 32-bit float inside a fixed array: null, which the writers put for a non-finite value, reads as NaN.
Result<void, JsonError> read_json_f32_or_null(const JsonTree& t, uint32_t n, void* f);
// A JSON array of exactly `count` elements, each read by `element` into slots `stride` bytes apart.
Result<void, JsonError> read_json_fixed_array(const JsonTree& t, uint32_t n, void* first, std::size_t count,
                                              std::size_t stride, JsonReadFn element);

// The record as an object (entries of `object` other than `skip`) or by position (elements from
// `first` on); `record` is the default-built record to fill.
Result<void, JsonError> read_record_entries(const JsonTree& t, uint32_t object, uint32_t skip,
                                            const JsonRecordDesc& desc, void* record);
Result<void, JsonError> read_record_elements(const JsonTree& t, uint32_t first, const JsonRecordDesc& desc,
                                             void* record);
// A record held by one value: object, array, or a wrong-kind failure.
Result<void, JsonError> read_record_value(const JsonTree& t, uint32_t node, const JsonRecordDesc& desc,
                                          void* record);

// The name of a shared record in failures; specialised next to the record's JSON.
template <class R>
struct JsonRecordTitle;

template <class V>
constexpr JsonReadFn json_reader_of();

namespace detail {

template <class R, std::size_t I>
void* field_address(void* record) {
    return &(static_cast<R*>(record)->*(field_at<R, I>.member));
}

template <class V>
Result<void, JsonError> read_optional(const JsonTree& t, uint32_t n, void* f) {
    auto& opt = *static_cast<std::optional<V>*>(f);
    if (t.node(n).kind == JsonKind::Null) {
        opt.reset();
        return {};
    }
    V value{};
    if (auto r = json_reader_of<V>()(t, n, &value); !r) return r;
    opt = std::move(value);
    return {};
}

template <class R>
Result<void, JsonError> read_nested(const JsonTree& t, uint32_t n, void* f);

template <class A>
Result<void, JsonError> read_array(const JsonTree& t, uint32_t n, void* f) {
    using E = typename A::value_type;
    JsonReadFn element;
    if constexpr (std::is_same_v<E, float>) element = &read_json_f32_or_null;
    else element = json_reader_of<E>();
    return read_json_fixed_array(t, n, static_cast<A*>(f)->data(), std::tuple_size_v<A>, sizeof(E), element);
}

constexpr std::string_view alias_of(const char* alias) { return alias != nullptr ? alias : std::string_view(); }

template <class R, std::size_t... I>
constexpr auto make_rows(std::index_sequence<I...>) {
    using FieldTypes = std::tuple<typename std::remove_cvref_t<decltype(field_at<R, I>)>::Value...>;
    return std::array<JsonReadRow, sizeof...(I)>{JsonReadRow{
        field_at<R, I>.key, alias_of(field_at<R, I>.alias),
        IsOptional<std::tuple_element_t<I, FieldTypes>>::value,
        json_reader_of<std::tuple_element_t<I, FieldTypes>>(), &field_address<R, I>}...};
}

}  // namespace detail

template <class R>
inline constexpr auto json_read_rows = [] {
    if constexpr (HasFields<R>) {
        return detail::make_rows<R>(std::make_index_sequence<field_count_v<R>>{});
    } else {
        return std::array<JsonReadRow, 0>{};
    }
}();

template <class V>
constexpr JsonReadFn json_reader_of() {
    if constexpr (IsOptional<V>::value) {
        return &detail::read_optional<typename V::value_type>;
    } else if constexpr (IsFixedArray<V>::value) {
        return &detail::read_array<V>;
    } else if constexpr (std::is_same_v<V, uint8_t>) {
        return &read_json_u8;
    } else if constexpr (std::is_same_v<V, uint16_t>) {
        return &read_json_u16;
    } else if constexpr (std::is_same_v<V, uint32_t>) {
        return &read_json_u32;
    } else if constexpr (std::is_same_v<V, int8_t>) {
        return &read_json_i8;
    } else if constexpr (std::is_same_v<V, int16_t>) {
        return &read_json_i16;
    } else if constexpr (std::is_same_v<V, int32_t>) {
        return &read_json_i32;
    } else if constexpr (std::is_same_v<V, float>) {
        return &read_json_f32;
    } else if constexpr (std::is_same_v<V, std::string>) {
        return &read_json_string;
    } else {
        static_assert(HasFields<V>, "no JSON reader for this field type");
        return &detail::read_nested<V>;
    }
}

// Reads a record named by its JsonRecordTitle from one buffered value.
template <class R>
Result<void, JsonError> read_json_record(const JsonTree& t, uint32_t node, R& out) {
    const JsonRecordDesc desc{json_read_rows<R>, JsonRecordName{JsonRecordTitle<R>::name}};
    return read_record_value(t, node, desc, &out);
}

template <class R>
Result<void, JsonError> detail::read_nested(const JsonTree& t, uint32_t n, void* f) {
    return read_json_record(t, n, *static_cast<R*>(f));
}

}  // namespace corvane::platform::json
