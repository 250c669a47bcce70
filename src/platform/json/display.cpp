// The display writer: containers, entry separators and indentation, plain values.
#include "platform/json/display.hpp"

#include "platform/json/number.hpp"
#include "platform/json/value.hpp"

namespace corvane::platform::json {

void DisplayWriter::open(char c) {
    out_.push_back(c);
    ++depth_;
    has_entry_ = false;
}

void DisplayWriter::close(char c) {
    --depth_;
    if (has_entry_) {
        out_.push_back('\n');
        out_.append(2 * static_cast<std::size_t>(depth_), ' ');
    }
    out_.push_back(c);
    // A container is only ever the value of an entry, so the enclosing one has an entry now.
    has_entry_ = true;
}

void DisplayWriter::separate() {
    if (has_entry_) out_.push_back(',');
    out_.push_back('\n');
    out_.append(2 * static_cast<std::size_t>(depth_), ' ');
    has_entry_ = true;
}

void DisplayWriter::key(std::string_view key) {
    separate();
    append_json_string(out_, key);
    out_.append(": ");
}

void DisplayWriter::element() { separate(); }

void DisplayWriter::u64(uint64_t v) { append_json_u64(out_, v); }
void DisplayWriter::i64(int64_t v) { append_json_i64(out_, v); }
void DisplayWriter::f32(float v) { append_json_f32(out_, v); }
void DisplayWriter::f64(double v) { append_json_f64(out_, v); }
void DisplayWriter::string(std::string_view v) { append_json_string(out_, v); }

}  // namespace corvane::platform::json
