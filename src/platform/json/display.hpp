// The display writer of JSON: one entry per line, two spaces of indent per level, ": " after a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::platform::json {

class DisplayWriter {
public:
    explicit DisplayWriter(std::size_t reserve = 128) { out_.reserve(reserve); }

    // Containers: "{" / "[" and, when they had entries, a line break and the indent before the close.
    void open_object() { open('{'); }
    void close_object() { close('}'); }
    void open_array() { open('['); }
    void close_array() { close(']'); }

    // Starts an entry of the innermost object: separator, indent, the key in quotes, ": ".
    void key(std::string_view key);
    // Starts an element of the innermost array: separator and indent.
    void element();

    // Plain values, written after key() or element().
    void null() { out_.append("null"); }
    void boolean(bool v) { out_.append(v ? "true" : "false"); }
    void u64(uint64_t v);
    void i64(int64_t v);
    void f32(float v);    // 32-bit shortest form, null when not finite
    void f64(double v);   // 64-bit shortest form, null when not finite
    void string(std::string_view v);

    unsigned depth() const { return depth_; }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void open(char c);
    void close(char c);
    void separate();

    std::string out_;
    unsigned depth_ = 0;
    bool has_entry_ = false;   // of the innermost open container
};

}  // namespace corvane::platform::json
