// JSON fields: the tree sink's nesting, the value converters and the shared record walks.
#include "platform/json/fields.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace corvane::platform::json {

// The child is inserted under the current top before the depth grows, and later entries go into it
// until end_object steps back. Slot 0 holds the constructor's object, so at most seven nested
// objects may be open at once.
void WireSink::begin_object(std::string_view key) {
    const uint32_t child = tree_.insert_object(top(), key);
    stack_[++depth_] = child;
}

std::string JsonRecordName::text() const {
    if (spell != nullptr) return spell(base);
    return fmt::format("struct {}", base);
}

namespace {

JsonError fail(std::string message) { return JsonError{std::move(message), 0, 0}; }

JsonError invalid_type(const JsonTree& t, uint32_t n, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_json_value(t, n), expected));
}

// An integer literal within [lo, hi], stored through `store`.
template <class I>
Result<void, JsonError> read_integer(const JsonTree& t, uint32_t n, void* f, std::string_view type_name) {
    const JsonNode& v = t.node(n);
    // The lower bound is signed and the upper unsigned to match v.i and v.u, so neither comparison
    // below mixes signs.
    constexpr auto lo = static_cast<int64_t>(std::numeric_limits<I>::min());
    constexpr auto hi = static_cast<uint64_t>(std::numeric_limits<I>::max());
    if (v.kind == JsonKind::UInt) {
        // Checked before the narrowing cast, which would otherwise wrap: 256 for a u8 fails
        // instead of storing 0.
        if (v.u > hi) return Err{fail(fmt::format("invalid value: integer `{}`, expected {}", v.u, type_name))};
        *static_cast<I*>(f) = static_cast<I>(v.u);
        return {};
    }
    if (v.kind == JsonKind::NegInt) {
        // For unsigned types lo is 0, so -1 is reported as an invalid value rather than as a wrong
        // type.
        if (v.i < lo) return Err{fail(fmt::format("invalid value: integer `{}`, expected {}", v.i, type_name))};
        *static_cast<I*>(f) = static_cast<I>(v.i);
        return {};
    }
    // Float nodes end here too, even when their value is whole.
    return Err{invalid_type(t, n, type_name)};
}

std::string length_expectation(const JsonRecordDesc& d) {
    const std::size_t n = d.rows.size();
    return fmt::format("{} with {} element{}", d.name.text(), n, n == 1 ? "" : "s");
}

// The failure for a record without rows that is given an entry or element; n is the node the
// message describes.
Result<void, JsonError> unit_extra(const JsonTree& t, uint32_t n, const JsonRecordDesc& d) {
    return Err{invalid_type(t, n, fmt::format("unit {}", d.name.text()))};
}

}  // namespace

Result<void, JsonError> read_json_u8(const JsonTree& t, uint32_t n, void* f) { return read_integer<uint8_t>(t, n, f, "u8"); }
Result<void, JsonError> read_json_u16(const JsonTree& t, uint32_t n, void* f) { return read_integer<uint16_t>(t, n, f, "u16"); }
Result<void, JsonError> read_json_u32(const JsonTree& t, uint32_t n, void* f) { return read_integer<uint32_t>(t, n, f, "u32"); }
Result<void, JsonError> read_json_i8(const JsonTree& t, uint32_t n, void* f) { return read_integer<int8_t>(t, n, f, "i8"); }
Result<void, JsonError> read_json_i16(const JsonTree& t, uint32_t n, void* f) { return read_integer<int16_t>(t, n, f, "i16"); }
Result<void, JsonError> read_json_i32(const JsonTree& t, uint32_t n, void* f) { return read_integer<int32_t>(t, n, f, "i32"); }

Result<void, JsonError> read_json_f32(const JsonTree& t, uint32_t n, void* f) {
    const JsonNode& v = t.node(n);
    float out;
    switch (v.kind) {
        // Integers round to the nearest 32-bit float directly; fractions go through the 64-bit value.
        case JsonKind::UInt: out = static_cast<float>(v.u); break;
        case JsonKind::NegInt: out = static_cast<float>(v.i); break;
        case JsonKind::Float: out = static_cast<float>(v.f); break;
        default: return Err{invalid_type(t, n, "f32")};
    }
    *static_cast<float*>(f) = out;
    return {};
}

Result<void, JsonError> read_json_string(const JsonTree& t, uint32_t n, void* f) {
    const JsonNode& v = t.node(n);
    if (v.kind != JsonKind::String) return Err{invalid_type(t, n, "a string")};
    // assign copies the characters, so the field does not depend on the tree's lifetime.
    static_cast<std::string*>(f)->assign(t.string(v));
    return {};
}

Result<void, JsonError> read_json_f32_or_null(const JsonTree& t, uint32_t n, void* f) {
    if (t.node(n).kind == JsonKind::Null) {
        *static_cast<float*>(f) = std::numeric_limits<float>::quiet_NaN();
        return {};
    }
    // read_json_f32 itself refuses null, so a plain float field does not take it.
    return read_json_f32(t, n, f);
}

Result<void, JsonError> read_json_fixed_array(const JsonTree& t, uint32_t n, void* first, std::size_t count,
                                              std::size_t stride, JsonReadFn element) {
    const JsonNode& v = t.node(n);
    if (v.kind != JsonKind::Array) return Err{invalid_type(t, n, fmt::format("an array of length {}", count))};
    // Checking the length before the loop keeps slot within the caller's count places.
    if (v.count != count)
        return Err{fail(fmt::format("invalid length {}, expected an array of length {}", v.count, count))};
    auto* slot = static_cast<unsigned char*>(first);
    // The element type is unknown here, so slots are reached by byte stride. A failing element
    // ends the walk with the earlier slots already written.
    for (uint32_t c = v.first; c != kNoNode; c = t.node(c).next, slot += stride)
        if (auto r = element(t, c, slot); !r) return r;
    return {};
}

Result<void, JsonError> read_record_entries(const JsonTree& t, uint32_t object, uint32_t skip,
                                            const JsonRecordDesc& d, void* record) {
    // Records have at most a few dozen keys; one bit each.
    uint64_t seen = 0;
    for (uint32_t c = t.node(object).first; c != kNoNode; c = t.node(c).next) {
        // Tested before the check for empty rows, so a record without fields still accepts an
        // object whose sole entry is the skipped one. read_record_value passes kNoNode, which no
        // entry in this loop can equal.
        if (c == skip) continue;
        if (d.rows.empty()) return unit_extra(t, object, d);
        const std::string_view key = t.key(t.node(c));
        // A key that matches no row falls out of this loop and is ignored.
        for (std::size_t i = 0; i < d.rows.size(); ++i) {
            const JsonReadRow& row = d.rows[i];
            // Without the test for an empty alias, an empty JSON key would match the first row
            // that has no alias.
            if (row.key != key && (row.alias.empty() || row.alias != key)) continue;
            // Key and alias share bit i, so giving both spellings counts as a duplicate, reported
            // under the spelling met second. One bit per row in 64 bits limits a record to 64
            // rows.
            if ((seen >> i) & 1U) return Err{fail(fmt::format("duplicate field `{}`", key))};
            seen |= uint64_t{1} << i;
            if (auto r = row.read(t, c, row.field(record)); !r) return r;
            break;
        }
    }
    // Runs after all entries, so the first missing field is named in row order, whatever the order
    // in the JSON. An absent optional field keeps the value the record was built with.
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
        if (!((seen >> i) & 1U) && !d.rows[i].optional)
            return Err{fail(fmt::format("missing field `{}`", d.rows[i].key))};
    }
    return {};
}

// Matches elements to rows purely by position, so the order of the field list is part of the
// format.
Result<void, JsonError> read_record_elements(const JsonTree& t, uint32_t first, const JsonRecordDesc& d,
                                             void* record) {
    uint32_t c = first;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
        const JsonReadRow& row = d.rows[i];
        if (c == kNoNode) {
            // Goes on instead of stopping, because a required row further down must still fail.
            if (row.optional) continue;
            // With three required rows and two elements this reports length 2, expected 3
            // elements.
            return Err{fail(fmt::format("invalid length {}, expected {}", i, length_expectation(d)))};
        }
        if (auto r = row.read(t, c, row.field(record)); !r) return r;
        ++taken;
        c = t.node(c).next;
    }
    if (c != kNoNode) {
        if (d.rows.empty()) return unit_extra(t, c, d);
        std::size_t total = taken;
        // Counts the rest just for the message: three rows and five elements give taken 3 plus 2
        // left over, reported as length 5.
        for (; c != kNoNode; c = t.node(c).next) ++total;
        const std::size_t n = d.rows.size();
        return Err{fail(fmt::format("invalid length {}, expected {} element{} in sequence", total, n,
                                    n == 1 ? "" : "s"))};
    }
    return {};
}

// The two forms differ in strictness: an object may carry unknown keys, while an array with
// surplus elements fails.
Result<void, JsonError> read_record_value(const JsonTree& t, uint32_t node, const JsonRecordDesc& d, void* record) {
    const JsonNode& v = t.node(node);
    if (v.kind == JsonKind::Object) return read_record_entries(t, node, kNoNode, d, record);
    if (v.kind == JsonKind::Array) return read_record_elements(t, v.first, d, record);
    return Err{invalid_type(t, node, d.name.text())};
}

}  // namespace corvane::platform::json
