// Motion limits to and from JSON: a walk over the limit records' field lists into and out of the RMI JSON tree.
#include "stmo/proto/limits_json.hpp"

#include "rmi/proto/json_fields.hpp"
#include "rmi/proto/json_reader.hpp"
#include "rmi/proto/json_value.hpp"

namespace corvane::rmi::proto {

template <>
struct JsonRecordTitle<stmo::AxisMotionConstraint> {
    static constexpr std::string_view name = "AxisMotionConstraint";
};
template <>
struct JsonRecordTitle<stmo::JointMovementLimit> {
    static constexpr std::string_view name = "JointMovementLimit";
};
template <>
struct JsonRecordTitle<stmo::JointMovementLimits> {
    static constexpr std::string_view name = "JointMovementLimits";
};

}  // namespace corvane::rmi::proto

namespace corvane::stmo {

namespace {

using rmi::proto::JsonTree;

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
    return rmi::proto::json_compact(tree);
}

Result<JointMovementLimits, std::string> limits_from_json(std::string_view text) {
    auto tree = rmi::proto::parse_json(text);
    if (!tree) return Err{tree.error().text()};
    JointMovementLimits out;
    if (auto r = rmi::proto::read_json_record(*tree, tree->root(), out); !r) return Err{r.error().text()};
    return out;
}

}  // namespace corvane::stmo
