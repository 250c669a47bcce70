// The JSON value tree: insertion-ordered objects in one node array, written compact or indented.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::json {

enum class JsonKind : uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };

inline constexpr uint32_t kNoNode = UINT32_MAX;

// One value. Containers link their children through `next`; an object child carries its key.
struct JsonNode {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    bool single = false;   // Float: a 32-bit value, written in its own shortest form
    uint32_t next = kNoNode;
    uint32_t first = kNoNode;
    uint32_t last = kNoNode;
    uint32_t count = 0;
    // Key: a static string (wire objects) or, when key_static is null, a span of the tree's text.
    const char* key_static = nullptr;
    uint32_t key_off = 0;
    uint32_t key_len = 0;
    union {
        uint64_t u;
        int64_t i;
        double f;
        struct {
            uint32_t off;
            uint32_t len;
        } s;
    };
    JsonNode() : u(0) {}
};

// A tree of JSON values. Node 0 is the root once one is made. Keys written by the library are views of
// static strings (no allocation per key); strings and the keys a reader met live in `text`.
class JsonTree {
public:
    JsonTree() = default;

    // ---- building ----
    uint32_t add_node(JsonKind kind);
    uint32_t add_object() { return add_node(JsonKind::Object); }
    uint32_t add_array() { return add_node(JsonKind::Array); }
    uint32_t add_null() { return add_node(JsonKind::Null); }
    uint32_t add_bool(bool v);
    uint32_t add_u64(uint64_t v);
    uint32_t add_i64(int64_t v);   // a non-negative value becomes an unsigned number
    uint32_t add_f64(double v);    // NaN and the infinities become null
    uint32_t add_f32(float v);     // the same, written in the 32-bit shortest form ("0.1", "1.0")
    uint32_t add_string(std::string_view v);

    // Inserts `value` under a static key; a key already present keeps its place and takes the value.
    void insert(uint32_t object, std::string_view static_key, uint32_t value);
    // Appends an entry whose key already stands in the text store at [key_off, key_off + key_len).
    void link_entry(uint32_t object, uint32_t key_off, uint32_t key_len, uint32_t value);
    void push(uint32_t array, uint32_t value);

    // Convenience inserts under static keys; the object form returns the new nested object.
    void insert_u64(uint32_t obj, std::string_view key, uint64_t v) { insert(obj, key, add_u64(v)); }
    void insert_i64(uint32_t obj, std::string_view key, int64_t v) { insert(obj, key, add_i64(v)); }
    void insert_f64(uint32_t obj, std::string_view key, double v) { insert(obj, key, add_f64(v)); }
    void insert_string(uint32_t obj, std::string_view key, std::string_view v) { insert(obj, key, add_string(v)); }
    void insert_null(uint32_t obj, std::string_view key) { insert(obj, key, add_null()); }
    uint32_t insert_object(uint32_t obj, std::string_view key);

    // Appends raw bytes to the text store and returns their offset (the reader unescapes into it).
    std::string& text_store() { return text_; }
    std::size_t text_size() const { return text_.size(); }

    // ---- reading ----
    bool empty() const { return nodes_.empty(); }
    uint32_t root() const { return 0; }
    const JsonNode& node(uint32_t i) const { return nodes_[i]; }
    JsonNode& node_mut(uint32_t i) { return nodes_[i]; }
    std::string_view key(const JsonNode& n) const {
        return n.key_static != nullptr ? std::string_view(n.key_static, n.key_len)
                                       : std::string_view(text_.data() + n.key_off, n.key_len);
    }
    std::string_view string(const JsonNode& n) const { return std::string_view(text_.data() + n.s.off, n.s.len); }
    // The entry of `object` under `key`, or kNoNode (first match).
    uint32_t find(uint32_t object, std::string_view key) const;
    void reserve(std::size_t nodes, std::size_t text) {
        nodes_.reserve(nodes);
        text_.reserve(text);
    }
    void clear() {
        nodes_.clear();
        text_.clear();
    }

private:
    std::vector<JsonNode> nodes_;
    std::string text_;
};

// A string in quotes with the library's escaping: quote and backslash escaped, \b \t \n \f \r, other
// bytes below 0x20 as \u00xx; 0x7F and every byte of a non-ASCII character copied unchanged.
void append_json_string(std::string& out, std::string_view text);

// Compact form: no whitespace anywhere; floats in the 64-bit shortest form.
void write_json_compact(const JsonTree& tree, uint32_t node, std::string& out);
std::string json_compact(const JsonTree& tree);

// Indented form of a tree (two spaces per level, ": " after keys), with the numbers of the compact form.
std::string json_pretty(const JsonTree& tree);

}  // namespace corvane::platform::json
