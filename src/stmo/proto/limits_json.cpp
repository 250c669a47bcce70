// Motion limits to and from JSON: a walk over the limit records' field lists into and out of a JSON tree.
#include "stmo/proto/limits_json.hpp"

#include "platform/fields.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

template <>
struct corvane::platform::json::JsonRecordTitle<corvane::stmo::AxisMotionConstraint> {
    static constexpr std::string_view name = "AxisMotionConstraint";
};
template <>
struct corvane::platform::json::JsonRecordTitle<corvane::stmo::JointMovementLimit> {
    static constexpr std::string_view name = "JointMovementLimit";
};
template <>
struct corvane::platform::json::JsonRecordTitle<corvane::stmo::JointMovementLimits> {
    static constexpr std::string_view name = "JointMovementLimits";
};

namespace corvane::stmo {

namespace {

using platform::json::JsonTree;

// Each add makes its node before its children, so the first record added is the root.
uint32_t add_value(JsonTree& t, uint32_t v) { return t.add_u64(v); }
uint32_t add_value(JsonTree& t, float v) { return t.add_f32(v); }
template <class V>
uint32_t add_value(JsonTree& t, const std::optional<V>& v);
template <class V, std::size_t N>
uint32_t add_value(JsonTree& t, const std::array<V, N>& values);

template <platform::HasFields R>
uint32_t add_value(JsonTree& t, const R& record) {
    const uint32_t obj = t.add_object();
    platform::for_each_field(record, [&](const auto& d, const auto& v) { t.insert(obj, d.key, add_value(t, v)); });
    return obj;
}

template <class V>
uint32_t add_value(JsonTree& t, const std::optional<V>& v) {
    return v ? add_value(t, *v) : t.add_null();
}

template <class V, std::size_t N>
uint32_t add_value(JsonTree& t, const std::array<V, N>& values) {
    const uint32_t arr = t.add_array();
    for (const V& v : values) t.push(arr, add_value(t, v));
    return arr;
}

}  // namespace

std::string limits_to_json(const JointMovementLimits& limits) {
    JsonTree tree;
    tree.reserve(3 + 9 * (1 + 3 * (3 + 40)), 0);   // root, vmax, the joints array, nine full slots
    add_value(tree, limits);
    return platform::json::json_compact(tree);
}

Result<JointMovementLimits, std::string> limits_from_json(std::string_view text) {
    auto tree = platform::json::parse_json(text);
    if (!tree) return Err{tree.error().text()};
    JointMovementLimits out;
    if (auto r = platform::json::read_json_record(*tree, tree->root(), out); !r) return Err{r.error().text()};
    return out;
}

}  // namespace corvane::stmo
