// The JSON value tree: building with insertion order, compact and indented writing, string escaping.
#include "platform/json/value.hpp"

#include <cmath>

#include "platform/json/display.hpp"
#include "platform/json/number.hpp"

namespace corvane::platform::json {

// Stores a tree as a flat vector of nodes that refer to each other by index, with string bytes in
// one shared text buffer. The add functions append an unlinked node and return its index; insert,
// link_entry or push then hangs it under a parent. The first node made is the root, so the
// outermost container has to be created before its children. Adding a node may move the vector, so
// indices stay good where references do not. Both writers walk the finished tree recursively along
// `first` and `next`.
uint32_t JsonTree::add_node(JsonKind kind) {
    nodes_.emplace_back();
    nodes_.back().kind = kind;
    return static_cast<uint32_t>(nodes_.size() - 1);
}

uint32_t JsonTree::add_bool(bool v) {
    const uint32_t i = add_node(JsonKind::Bool);
    nodes_[i].boolean = v;
    return i;
}

uint32_t JsonTree::add_u64(uint64_t v) {
    const uint32_t i = add_node(JsonKind::UInt);
    nodes_[i].u = v;
    return i;
}

uint32_t JsonTree::add_i64(int64_t v) {
    // Keeps one kind per number: 5 is UInt whether it came in signed or unsigned, and NegInt holds
    // negative values only.
    if (v >= 0) return add_u64(static_cast<uint64_t>(v));
    const uint32_t i = add_node(JsonKind::NegInt);
    nodes_[i].i = v;
    return i;
}

uint32_t JsonTree::add_f64(double v) {
    if (!std::isfinite(v)) return add_null();
    const uint32_t i = add_node(JsonKind::Float);
    nodes_[i].f = v;
    return i;
}

uint32_t JsonTree::add_f32(float v) {
    const uint32_t i = add_f64(static_cast<double>(v));
    // add_f64 returns a Null node for NaN and the infinities, so the flag is set only when a Float
    // was really made. It tells the writers to narrow the value again: 0.1f is held as
    // 0.10000000149011612 but written as 0.1.
    nodes_[i].single = nodes_[i].kind == JsonKind::Float;
    return i;
}

uint32_t JsonTree::add_string(std::string_view v) {
    const uint32_t i = add_node(JsonKind::String);
    // An offset rather than a pointer, because text_ may move as it grows.
    nodes_[i].s.off = static_cast<uint32_t>(text_.size());
    nodes_[i].s.len = static_cast<uint32_t>(v.size());
    text_.append(v);
    return i;
}

namespace {

// One bit per key of an object (its `u` is otherwise unused): a clear bit proves the key is new, so
// that building an object does not compare every key with every earlier one.
uint64_t key_bit(std::string_view k) {
    // Equal keys give equal bits, but different keys may share one, so a set bit only means the
    // entries must be searched. For "id": 2 * 7 + 100 * 3 + 105 = 419, and 419 & 63 = 35.
    const std::size_t h = k.size() * 7 + (k.empty() ? 0 : static_cast<unsigned char>(k.back()) * 3 +
                                                             static_cast<unsigned char>(k.front()));
    return uint64_t{1} << (h & 63);
}

// `last` lets a child be appended without walking the list. The child must not be linked yet: its
// `next` is not reset here, so it has to be kNoNode already.
void link_child(std::vector<JsonNode>& nodes, uint32_t parent, uint32_t child) {
    JsonNode& p = nodes[parent];
    if (p.last == kNoNode) {
        p.first = child;
    } else {
        nodes[p.last].next = child;
    }
    p.last = child;
    ++p.count;
}

}  // namespace

// The node keeps the pointer to the key's bytes, not a copy, so they must outlive the tree. The
// length is stored too, so no terminator is needed.
void JsonTree::insert(uint32_t object, std::string_view static_key, uint32_t value) {
    const uint64_t bit = key_bit(static_key);
    const bool maybe_present = (nodes_[object].u & bit) != 0;
    nodes_[object].u |= bit;
    for (uint32_t c = maybe_present ? nodes_[object].first : kNoNode; c != kNoNode; c = nodes_[c].next) {
        if (key(nodes_[c]) == static_key) {
            // Replace the value in place: the entry keeps its key, its place and its link.
            JsonNode& dst = nodes_[c];
            const JsonNode& src = nodes_[value];
            const uint32_t next = dst.next;
            const char* k = dst.key_static;
            const uint32_t ko = dst.key_off;
            const uint32_t kl = dst.key_len;
            // Copies the whole node, so a container brings its children along through `first`,
            // `last` and `count`, and an object its key bits in `u`. The node at `value` stays in
            // the vector but outside the tree; later changes must go through the index of the
            // replaced entry.
            dst = src;
            dst.next = next;
            dst.key_static = k;
            dst.key_off = ko;
            dst.key_len = kl;
            return;
        }
    }
    JsonNode& n = nodes_[value];
    n.key_static = static_key.data();
    n.key_len = static_cast<uint32_t>(static_key.size());
    link_child(nodes_, object, value);
}

// Does not look for an equal key: duplicates stay as separate entries, and find returns the first.
void JsonTree::link_entry(uint32_t object, uint32_t key_off, uint32_t key_len, uint32_t value) {
    JsonNode& n = nodes_[value];
    n.key_static = nullptr;
    n.key_off = key_off;
    n.key_len = key_len;
    // Without this bit a later insert of the same key would skip its search and append a second
    // entry.
    nodes_[object].u |= key_bit(std::string_view(text_.data() + key_off, key_len));
    link_child(nodes_, object, value);
}

void JsonTree::push(uint32_t array, uint32_t value) { link_child(nodes_, array, value); }

// An entry already under `k` is replaced by an empty object, not merged with it.
uint32_t JsonTree::insert_object(uint32_t obj, std::string_view k) {
    const uint32_t child = add_object();
    insert(obj, k, child);
    // A replaced entry took over the new node's (empty) contents; hand back the node now in the tree.
    const uint32_t found = find(obj, k);
    return found;
}

uint32_t JsonTree::find(uint32_t object, std::string_view k) const {
    for (uint32_t c = nodes_[object].first; c != kNoNode; c = nodes_[c].next)
        if (key(nodes_[c]) == k) return c;
    return kNoNode;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;   // start of the bytes copied unchanged
    std::size_t i = 0;
    while (i < text.size()) {
        // Unsigned, since bytes of non-ASCII characters could be negative as plain char and pass
        // for control characters.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == '"' || b == '\\') break;
        ++i;
    }
    if (i == text.size()) {
        // The common case, keys and names: one append of the quoted text.
        const std::size_t at = out.size();
        // Two more bytes for the quotes. The resize may move the buffer, so `text` must not be a
        // view of `out`.
        out.resize(at + text.size() + 2);
        char* p = out.data() + at;
        p[0] = '"';
        text.copy(p + 1, text.size());
        p[text.size() + 1] = '"';
        return;
    }
    // `i` stands at the first byte to escape and `run` is still 0, so the clean start goes out
    // with the first append. For a"b the scan stops at 1: a is copied, then the escaped quote,
    // `run` becomes 2, and b follows after the loop.
    out.push_back('"');
    for (; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b != '"' && b != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (b) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                // Only bytes below 0x20 get here, so the first two hex digits are zero: 0x1F ends
                // in 1f.
                out.append("\\u00");
                out.push_back(kHex[b >> 4]);
                out.push_back(kHex[b & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

// Recurses once per nesting level, so stack use grows with the depth of the tree.
void write_json_compact(const JsonTree& tree, uint32_t index, std::string& out) {
    const JsonNode& n = tree.node(index);
    switch (n.kind) {
        case JsonKind::Null: out.append("null"); break;
        case JsonKind::Bool: out.append(n.boolean ? "true" : "false"); break;
        case JsonKind::UInt: append_json_u64(out, n.u); break;
        case JsonKind::NegInt: append_json_i64(out, n.i); break;
        case JsonKind::Float:
            // Exact, because `f` was widened from a float when `single` was set by add_f32.
            if (n.single) append_json_f32(out, static_cast<float>(n.f));
            else append_json_f64(out, n.f);
            break;
        case JsonKind::String: append_json_string(out, tree.string(n)); break;
        case JsonKind::Array:
            out.push_back('[');
            for (uint32_t c = n.first; c != kNoNode; c = tree.node(c).next) {
                if (c != n.first) out.push_back(',');
                write_json_compact(tree, c, out);
            }
            out.push_back(']');
            break;
        case JsonKind::Object:
            out.push_back('{');
            for (uint32_t c = n.first; c != kNoNode; c = tree.node(c).next) {
                if (c != n.first) out.push_back(',');
                append_json_string(out, tree.key(tree.node(c)));
                out.push_back(':');
                write_json_compact(tree, c, out);
            }
            out.push_back('}');
            break;
    }
}

std::string json_compact(const JsonTree& tree) {
    std::string out;
    // An empty tree has no node 0 to read; it gives an empty text, not "null".
    if (!tree.empty()) write_json_compact(tree, tree.root(), out);
    return out;
}

namespace {

// The same walk as write_json_compact, but no separators are written here: element() and key()
// announce each child before its value, and the writer handles the layout.
void write_pretty(const JsonTree& tree, uint32_t index, DisplayWriter& w) {
    const JsonNode& n = tree.node(index);
    switch (n.kind) {
        case JsonKind::Null: w.null(); break;
        case JsonKind::Bool: w.boolean(n.boolean); break;
        case JsonKind::UInt: w.u64(n.u); break;
        case JsonKind::NegInt: w.i64(n.i); break;
        case JsonKind::Float:
            if (n.single) w.f32(static_cast<float>(n.f));
            else w.f64(n.f);
            break;
        case JsonKind::String: w.string(tree.string(n)); break;
        case JsonKind::Array:
            w.open_array();
            for (uint32_t c = n.first; c != kNoNode; c = tree.node(c).next) {
                w.element();
                write_pretty(tree, c, w);
            }
            w.close_array();
            break;
        case JsonKind::Object:
            w.open_object();
            for (uint32_t c = n.first; c != kNoNode; c = tree.node(c).next) {
                w.key(tree.key(tree.node(c)));
                write_pretty(tree, c, w);
            }
            w.close_object();
            break;
    }
}

}  // namespace

std::string json_pretty(const JsonTree& tree) {
    if (tree.empty()) return {};
    DisplayWriter w(128);
    write_pretty(tree, tree.root(), w);
    return w.take();
}

}  // namespace corvane::platform::json
