// The JSON reader: a byte cursor with line and column, and the parse into a JsonTree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"
#include "platform/result.hpp"

namespace corvane::platform::json {

// A reader failure. `line` 0 means no position (failures found after the text was parsed).
struct JsonError {
    std::string message;
    uint32_t line = 0;
    uint32_t column = 0;

    // "{message} at line {line} column {column}", or the message alone without a position.
    std::string text() const;
};

// Nesting deeper than this fails the read, so that a hostile line cannot exhaust the stack.
inline constexpr unsigned kJsonDepthLimit = 128;

// A number literal as read: an integer without fraction or exponent, or a float.
struct JsonNumber {
    JsonKind kind = JsonKind::UInt;   // UInt, NegInt or Float
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0.0;
};

// Reads JSON text front to back. Positions count bytes: line from 1, column = bytes of the line read so
// far. Errors at "the next byte" include that byte in the column; others stop after the last byte read.
class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : text_(text) {}

    // Skips space, tab, LF and CR; returns the next byte, or -1 at the end.
    int skip_ws();
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
    void bump() { ++pos_; }
    std::size_t offset() const { return pos_; }
    // Whether a number starts at the next byte: "-" or a digit, or "." before a digit, as some
    // controllers write a number below 1 (".5", "-.05").
    bool at_number() const {
        const int c = peek();
        if (c == '-' || (c >= '0' && c <= '9')) return true;
        return c == '.' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9';
    }

    // Errors positioned after the bytes read, or at the next byte.
    JsonError error(std::string message) const;
    JsonError peek_error(std::string message) const;

    // After the opening quote: the unescaped string, appended to `out`.
    Result<void, JsonError> read_string(std::string& out);
    // At the first byte of a number (where at_number() holds).
    Result<JsonNumber, JsonError> read_number();
    // At the first byte of "null", "true" or "false": checks the rest of the word.
    Result<void, JsonError> read_word(std::string_view rest);

    // Parses one value at the cursor into `tree` (after white space), nesting limited to kJsonDepthLimit.
    Result<uint32_t, JsonError> parse_value(JsonTree& tree, unsigned depth = 0);
    // Checks one value's syntax without keeping it (white space before it skipped).
    Result<void, JsonError> skip_value();

private:
    Result<uint32_t, JsonError> parse_container(JsonTree& tree, unsigned depth, bool object);
    Result<uint32_t, JsonError> read_hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
};

// One line as a tree: one value, then only white space (else "trailing characters" with its position).
Result<JsonTree, JsonError> parse_json(std::string_view text);
Result<void, JsonError> parse_json_into(std::string_view text, JsonTree& tree);

// How a value is described in reader failures: "integer `5`", "string \"a\"", "floating point `3.0`",
// "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const JsonTree& tree, uint32_t node);
std::string describe_json_number(const JsonNumber& n);
// The float text used in those descriptions: the 64-bit shortest form with its exponent unsigned ("1e16").
std::string describe_float(double v);
std::string describe_string(std::string_view s);

}  // namespace corvane::platform::json
