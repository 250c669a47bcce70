// The tag of a tagged sum: found by key anywhere in the object or first in an array, as text or index.
#include "platform/json/tagged.hpp"

#include <fmt/format.h>

namespace corvane::platform::json {

namespace {

// Reduces the top value of a tree to a variant index and the place where the record's values
// start. read_tag handles the object and array forms and passes the tag node to decode_tag, which
// takes a string or an unsigned integer. The record itself is not read here: read_alternative does
// that later, going by `array` to use either `first_value` or `object` with `tag`.
JsonError fail(std::string message) { return JsonError{std::move(message), 0, 0}; }

Result<std::size_t, JsonError> decode_tag(const JsonTree& t, uint32_t n, std::span<const std::string_view> names,
                                          const TagSpelling& spelling) {
    const JsonNode& v = t.node(n);
    if (v.kind == JsonKind::String) {
        const std::string_view text = t.string(v);
        // The mapped name serves the comparison alone; the failure below quotes the text as it
        // stood in the input.
        const std::string_view name = spelling.tag_name != nullptr ? spelling.tag_name(text) : text;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        std::string expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) expected.append(", ");
            expected.append(fmt::format("`{}`", names[i]));
        }
        return Err{fail(fmt::format("unknown variant `{}`, expected one of {}", text, expected))};
    }
    if (v.kind == JsonKind::UInt) {
        // Compared at 64 bits before the cast. With three names, 0 to 2 pass and 3 fails, so
        // read_tagged can index its table unchecked.
        if (v.u < names.size()) return static_cast<std::size_t>(v.u);
        return Err{fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", v.u, names.size()))};
    }
    return Err{fail(fmt::format("invalid type: {}, expected variant identifier", describe_json_value(t, n)))};
}

}  // namespace

Result<TaggedSource, JsonError> read_tag(const JsonTree& t, std::string_view tag_key,
                                         std::span<const std::string_view> names, std::string_view sum_name,
                                         const TagSpelling& spelling) {
    TaggedSource src;
    if (t.empty()) return Err{fail(fmt::format("invalid type: null, expected internally tagged enum {}", sum_name))};
    const JsonNode& root = t.node(t.root());
    if (root.kind == JsonKind::Object) {
        src.object = t.root();
        // The walk goes on after a match, so that a second tag entry is noticed.
        for (uint32_t c = root.first; c != kNoNode; c = t.node(c).next) {
            if (t.key(t.node(c)) != tag_key) continue;
            // Tested before decoding: a repeated tag is reported as a duplicate even if its value
            // is invalid.
            if (src.tag != kNoNode) return Err{fail(fmt::format("duplicate field `{}`", tag_key))};
            auto index = decode_tag(t, c, names, spelling);
            if (!index) return Err{std::move(index.error())};
            src.variant = index.value();
            src.tag = c;
        }
        if (src.tag == kNoNode) return Err{fail(fmt::format("missing field `{}`", tag_key))};
        return src;
    }
    if (root.kind == JsonKind::Array) {
        if (root.first == kNoNode) return Err{fail(fmt::format("missing field `{}`", tag_key))};
        auto index = decode_tag(t, root.first, names, spelling);
        if (!index) return Err{std::move(index.error())};
        src.array = true;
        src.variant = index.value();
        // kNoNode when the tag is the only element.
        src.first_value = t.node(root.first).next;
        return src;
    }
    return Err{fail(fmt::format("invalid type: {}, expected internally tagged enum {}", describe_json_value(t, t.root()),
                                sum_name))};
}

}  // namespace corvane::platform::json
