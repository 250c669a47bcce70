// The JSON reader: white space, strings with \u escapes and surrogate pairs, numbers, nesting, positions.
#include "platform/json/reader.hpp"

#include <charconv>
#include <fmt/format.h>
#include <string>

#include "platform/json/number.hpp"

namespace corvane::platform::json {

// Turns JSON text into a JsonTree, or checks a value and drops it, and words both failures and
// values for messages. parse_json_into clears the tree and runs a JsonCursor over the text;
// parse_value picks a branch by the next byte and calls itself through parse_container for nested
// values, while skip_value walks the same grammar with its own stack. All of them share one byte
// offset, which each reader leaves just after what it consumed. Lines and columns are worked out
// from that offset only when an error is built. String values and keys are unescaped into the
// tree's single text store and referred to by offset and length.
std::string JsonError::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

JsonError error_at(std::string_view text, std::size_t end, std::string message) {
    JsonError e{std::move(message), 1, 0};
    for (std::size_t i = 0; i < end && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++e.line;
            e.column = 0;
        } else {
            ++e.column;
        }
    }
    return e;
}

// Takes an int so that the -1 of peek() at the end of the text can be passed straight in and
// simply is not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; read_string rejects or combines
// surrogates before calling. The lead byte holds the top bits and each further byte six more: 0xE9
// becomes C3 A9, and 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

JsonError JsonCursor::error(std::string message) const { return error_at(text_, pos_, std::move(message)); }

JsonError JsonCursor::peek_error(std::string message) const {
    // At the end of the text there is no next byte to count, so the position falls back to that of
    // error().
    return error_at(text_, pos_ < text_.size() ? pos_ + 1 : pos_, std::move(message));
}

int JsonCursor::skip_ws() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        // The byte is returned without being consumed, so a following peek_error points at it. The
        // cast keeps a byte such as 0xFF apart from the -1 that marks the end.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
        ++pos_;
    }
    return -1;
}

Result<uint32_t, JsonError> JsonCursor::read_hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= text_.size()) return Err{error("EOF while parsing a string")};
        const int h = hex_value(text_[pos_++]);
        if (h < 0) return Err{error("invalid escape")};
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    return v;
}

// Plain bytes are not copied one at a time: `run` marks where the pending stretch began, and it is
// flushed at an escape or at the closing quote. The text `a\nb` is thus appended as "a", a line
// feed, then "b". On failure `out` keeps whatever was appended before the error.
Result<void, JsonError> JsonCursor::read_string(std::string& out) {
    std::size_t run = pos_;
    while (true) {
        if (pos_ >= text_.size()) return Err{error("EOF while parsing a string")};
        const auto b = static_cast<unsigned char>(text_[pos_]);
        if (b == '"') {
            out.append(text_.data() + run, pos_ - run);
            ++pos_;
            return {};
        }
        // The byte is unsigned here, so the bytes of multi-byte UTF-8 are not mistaken for control
        // characters; they are copied as they stand, without a check of their encoding.
        if (b < 0x20) {
            ++pos_;
            return Err{error("control character (\\u0000-\\u001F) found while parsing a string")};
        }
        if (b != '\\') {
            ++pos_;
            continue;
        }
        out.append(text_.data() + run, pos_ - run);
        ++pos_;
        if (pos_ >= text_.size()) return Err{error("EOF while parsing a string")};
        const char e = text_[pos_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto first = read_hex4();
                if (!first) return Err{std::move(first.error())};
                uint32_t cp = first.value();
                // A trailing surrogate means something only after a leading one, and that case is
                // consumed below, so one met first is an error.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return Err{error("lone trailing surrogate in hex escape")};
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                        return Err{error("lone leading surrogate in hex escape")};
                    pos_ += 2;
                    auto second = read_hex4();
                    if (!second) return Err{std::move(second.error())};
                    const uint32_t low = second.value();
                    if (low < 0xDC00 || low > 0xDFFF) return Err{error("lone leading surrogate in hex escape")};
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: return Err{error("invalid escape")};
        }
        // The next stretch starts after the whole escape; without this its raw characters would be
        // appended a second time.
        run = pos_;
    }
}

// What follows the word is not looked at: "nullx" passes here, and the x is left for the caller to
// reject, for instance as trailing characters.
Result<void, JsonError> JsonCursor::read_word(std::string_view rest) {
    for (const char expected : rest) {
        if (pos_ >= text_.size()) return Err{error("EOF while parsing a value")};
        if (text_[pos_++] != expected) return Err{error("expected ident")};
    }
    return {};
}

// Works in two passes. The first walks the grammar and gathers the integer value and the facts
// needed to judge a range failure; the second applies only to floats and hands the same bytes to
// std::from_chars. The sign is kept apart from the magnitude so that the full unsigned range can
// be read.
Result<JsonNumber, JsonError> JsonCursor::read_number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (pos_ >= text_.size()) return Err{error("EOF while parsing a value")};
    uint64_t magnitude = 0;
    bool overflow = false;
    int int_digits = 0;   // significant digits before the point
    const char lead = text_[pos_++];
    if (lead == '0') {
        // A leading zero must stand alone, so "01" fails. After a lone 0 int_digits stays 0, which
        // lets the fraction decide the size of the number further down.
        if (is_digit(peek())) return Err{peek_error("invalid number")};
    } else if (lead >= '1' && lead <= '9') {
        magnitude = static_cast<uint64_t>(lead - '0');
        int_digits = 1;
        while (is_digit(peek())) {
            const auto d = static_cast<uint64_t>(text_[pos_++] - '0');
            ++int_digits;
            // Tests before multiplying, since the product itself would wrap. With
            // 1844674407370955161 read so far, a 5 still fits and gives UINT64_MAX, while a 6
            // overflows. Digits are still consumed after that, but the magnitude is frozen.
            if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
            if (!overflow) magnitude = magnitude * 10 + d;
        }
    } else if (lead == '.' && is_digit(peek())) {
        --pos_;   // no digit before the point: read on as if a 0 stood there
    } else {
        return Err{error("invalid number")};
    }
    // An integer too large for 64 bits is not an error; it is read again as a float and may lose
    // precision.
    bool is_float = overflow;
    int leading_fraction_zeros = 0;
    bool fraction_nonzero = false;
    if (peek() == '.') {
        is_float = true;
        ++pos_;
        if (!is_digit(peek())) return Err{peek_error("invalid number")};
        while (is_digit(peek())) {
            const char d = text_[pos_++];
            // Only zeros ahead of the first nonzero digit count: "0.0012" gives 2, and zeros after
            // the 1 would change nothing.
            if (!fraction_nonzero && d == '0') {
                ++leading_fraction_zeros;
            } else {
                fraction_nonzero = true;
            }
        }
    }
    long long exponent = 0;
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        ++pos_;
        bool exp_negative = false;
        if (peek() == '+' || peek() == '-') {
            exp_negative = peek() == '-';
            ++pos_;
        }
        if (!is_digit(peek())) return Err{peek_error("invalid number")};
        while (is_digit(peek())) {
            // Stops accumulating once the value reaches 1000000000, so an exponent of any length
            // cannot overflow, yet the remaining digits are still stepped over. A capped exponent
            // is far outside the range of a double anyway.
            if (exponent < 1000000000) exponent = exponent * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
    }
    JsonNumber n;
    if (!is_float) {
        if (!negative) {
            n.kind = JsonKind::UInt;
            n.u = magnitude;
            return n;
        }
        // "-0" and magnitudes beyond the signed range are floats, as with the common readers.
        if (magnitude != 0 && magnitude <= (uint64_t{1} << 63)) {
            n.kind = JsonKind::NegInt;
            // 2^63 has no positive int64_t counterpart, so negating it after a cast would
            // overflow; the minimum is named directly.
            n.i = magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
            return n;
        }
    }
    n.kind = JsonKind::Float;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // The span starts at the sign, so "-0" comes out as negative zero. The grammar was checked
    // above, which keeps out forms from_chars would take but this reader does not, such as "inf".
    const auto res = std::from_chars(first, last, n.f);
    if (res.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the leading significant digit: below zero the value only underflowed.
        const long long lead_exp = int_digits > 0 ? (int_digits - 1) + exponent
                                                  : (fraction_nonzero ? -(leading_fraction_zeros + 1) + exponent : -1);
        if (lead_exp >= 0) return Err{error("number out of range")};
        n.f = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc{}) {
        return Err{error("invalid number")};
    }
    return n;
}

// Returns the index of the new node. The first byte alone settles the branch. On failure, nodes
// and string bytes already added stay in the tree.
Result<uint32_t, JsonError> JsonCursor::parse_value(JsonTree& tree, unsigned depth) {
    const int c = skip_ws();
    switch (c) {
        case -1: return Err{peek_error("EOF while parsing a value")};
        case 'n': {
            ++pos_;
            if (auto r = read_word("ull"); !r) return Err{std::move(r.error())};
            return tree.add_null();
        }
        case 't': {
            ++pos_;
            if (auto r = read_word("rue"); !r) return Err{std::move(r.error())};
            return tree.add_bool(true);
        }
        case 'f': {
            ++pos_;
            if (auto r = read_word("alse"); !r) return Err{std::move(r.error())};
            return tree.add_bool(false);
        }
        case '"': {
            ++pos_;
            std::string& store = tree.text_store();
            // Kept as an offset, not a pointer, because the store may move its bytes as it grows.
            const auto off = static_cast<uint32_t>(store.size());
            if (auto r = read_string(store); !r) return Err{std::move(r.error())};
            const uint32_t node = tree.add_node(JsonKind::String);
            JsonNode& n = tree.node_mut(node);
            n.s.off = off;
            n.s.len = static_cast<uint32_t>(store.size() - off);
            return node;
        }
        case '[': return parse_container(tree, depth, false);
        case '{': return parse_container(tree, depth, true);
        default:
            if (at_number()) {
                auto num = read_number();
                if (!num) return Err{std::move(num.error())};
                const JsonNumber& v = num.value();
                if (v.kind == JsonKind::UInt) return tree.add_u64(v.u);
                if (v.kind == JsonKind::NegInt) return tree.add_i64(v.i);
                return tree.add_f64(v.f);
            }
            return Err{peek_error("expected value")};
    }
}

Result<uint32_t, JsonError> JsonCursor::parse_container(JsonTree& tree, unsigned depth, bool object) {
    // Checked before the bracket is consumed, so the error points at it. The outermost container
    // has depth 0 and passes; the 128th nested one has depth 127 and fails.
    if (depth + 1 >= kJsonDepthLimit) return Err{peek_error("recursion limit exceeded")};
    ++pos_;
    // Made ahead of its members, because linking each of them needs the container's index.
    const uint32_t container = object ? tree.add_object() : tree.add_array();
    const char close = object ? '}' : ']';
    const char* eof_text = object ? "EOF while parsing an object" : "EOF while parsing a list";
    int c = skip_ws();
    if (c == close) {
        ++pos_;
        return container;
    }
    // On entry to each round `c` is the next byte after white space, not yet consumed; the lines
    // before the loop and the comma branch both set it up that way.
    while (true) {
        if (object) {
            if (c == -1) return Err{peek_error(eof_text)};
            if (c != '"') return Err{peek_error("key must be a string")};
            ++pos_;
            std::string& store = tree.text_store();
            const auto key_off = static_cast<uint32_t>(store.size());
            if (auto r = read_string(store); !r) return Err{std::move(r.error())};
            // Must be taken before the value is parsed, since strings inside the value are
            // appended to the same store and would be counted into the key.
            const auto key_len = static_cast<uint32_t>(store.size() - key_off);
            c = skip_ws();
            if (c != ':') return Err{peek_error(c == -1 ? eof_text : "expected `:`")};
            ++pos_;
            auto value = parse_value(tree, depth + 1);
            if (!value) return value;
            tree.link_entry(container, key_off, key_len, value.value());
        } else {
            if (c == -1) return Err{peek_error(eof_text)};
            auto value = parse_value(tree, depth + 1);
            if (!value) return value;
            tree.push(container, value.value());
        }
        c = skip_ws();
        if (c == ',') {
            ++pos_;
            c = skip_ws();
            // Needed because the closing byte is otherwise accepted only after a member. For an
            // object it would be reported as a bad key, for an array as a missing value.
            if (c == close) return Err{peek_error("trailing comma")};
            continue;
        }
        if (c == close) {
            ++pos_;
            return container;
        }
        if (c == -1) return Err{peek_error(eof_text)};
        return Err{peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`")};
    }
}

// The outer loop reads the start of a value, and the inner loop deals with what may follow one.
// `open` takes the place of the call stack, one byte per container, and kJsonDepthLimit is not
// applied here.
Result<void, JsonError> JsonCursor::skip_value() {
    // Iterative, so that no nesting depth of an ignored value can exhaust the stack.
    std::string open;   // the containers entered, innermost last
    // Strings are unescaped into this buffer only so that their escapes get checked; clearing it
    // before each one keeps it from growing with the whole value.
    std::string scratch;
    while (true) {
        // A value starts here.
        int c = skip_ws();
        switch (c) {
            case -1: return Err{peek_error("EOF while parsing a value")};
            case 'n': ++pos_; if (auto r = read_word("ull"); !r) return r; break;
            case 't': ++pos_; if (auto r = read_word("rue"); !r) return r; break;
            case 'f': ++pos_; if (auto r = read_word("alse"); !r) return r; break;
            case '"': {
                ++pos_;
                scratch.clear();
                if (auto r = read_string(scratch); !r) return r;
                break;
            }
            case '[':
            case '{': {
                ++pos_;
                const char close = c == '[' ? ']' : '}';
                const int d = skip_ws();
                if (d == close) {
                    ++pos_;
                    // An empty container is a finished value, so it never goes onto `open`; this
                    // leaves the switch and continues with the closing step.
                    break;
                }
                // From here on the container has a member to read. An object's first key and colon
                // are consumed right away, so that the outer loop resumes at a value for both
                // kinds.
                open.push_back(static_cast<char>(c));
                if (c == '{') {
                    if (d == -1) return Err{peek_error("EOF while parsing an object")};
                    if (d != '"') return Err{peek_error("key must be a string")};
                    ++pos_;
                    scratch.clear();
                    if (auto r = read_string(scratch); !r) return r;
                    const int colon = skip_ws();
                    if (colon != ':') return Err{peek_error(colon == -1 ? "EOF while parsing an object" : "expected `:`")};
                    ++pos_;
                } else if (d == -1) {
                    return Err{peek_error("EOF while parsing a list")};
                }
                continue;   // the first member's value
            }
            default:
                if (at_number()) {
                    auto num = read_number();
                    if (!num) return Err{std::move(num.error())};
                    break;
                }
                return Err{peek_error("expected value")};
        }
        // A value ended: close containers or move to the next member.
        while (true) {
            // With no container left open, the value just ended is the one asked for; the cursor
            // stays right behind it, and what follows is not examined.
            if (open.empty()) return {};
            const bool object = open.back() == '{';
            const char close = object ? '}' : ']';
            const char* eof_text = object ? "EOF while parsing an object" : "EOF while parsing a list";
            c = skip_ws();
            if (c == close) {
                ++pos_;
                open.pop_back();
                // Closing a container ends a value in its parent, so the same check runs again: in
                // "[[1]]" both brackets are closed here without returning to the outer loop.
                continue;
            }
            if (c == -1) return Err{peek_error(eof_text)};
            if (c != ',') return Err{peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`")};
            ++pos_;
            c = skip_ws();
            if (c == close) return Err{peek_error("trailing comma")};
            if (object) {
                if (c == -1) return Err{peek_error(eof_text)};
                if (c != '"') return Err{peek_error("key must be a string")};
                ++pos_;
                scratch.clear();
                if (auto r = read_string(scratch); !r) return r;
                const int colon = skip_ws();
                if (colon != ':') return Err{peek_error(colon == -1 ? eof_text : "expected `:`")};
                ++pos_;
            }
            break;   // the next member's value
        }
    }
}

// Reuses a tree the caller owns and drops its former content first. After a failure the tree may
// hold a partial parse and should not be read as a result.
Result<void, JsonError> parse_json_into(std::string_view text, JsonTree& tree) {
    tree.clear();
    tree.reserve(text.size() / 6 + 4, text.size());
    JsonCursor cursor(text);
    auto root = cursor.parse_value(tree, 0);
    if (!root) return Err{std::move(root.error())};
    if (cursor.skip_ws() != -1) return Err{cursor.peek_error("trailing characters")};
    return {};
}

Result<JsonTree, JsonError> parse_json(std::string_view text) {
    JsonTree tree;
    if (auto r = parse_json_into(text, tree); !r) return Err{std::move(r.error())};
    return tree;
}

std::string describe_float(double v) {
    std::string s = json_f64(v);
    // Only a positive exponent holds "e+", so "1e+16" becomes "1e16", while "1e-7" and fixed forms
    // such as "3.0" pass unchanged.
    const auto e = s.find("e+");
    if (e != std::string::npos) s.erase(e + 1, 1);
    return s;
}

// Escapes quotes, backslashes and control characters so that the description stays on one line.
std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case 0: out.append("\\0"); break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    out.append(fmt::format("\\u{{{:x}}}", b));
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string describe_json_number(const JsonNumber& n) {
    switch (n.kind) {
        case JsonKind::UInt: return fmt::format("integer `{}`", n.u);
        case JsonKind::NegInt: return fmt::format("integer `{}`", n.i);
        // Stands for Float, the one other kind that read_number produces.
        default: return fmt::format("floating point `{}`", describe_float(n.f));
    }
}

// Scalars are shown with their value, but containers only by kind, so the text does not grow with
// their content.
std::string describe_json_value(const JsonTree& tree, uint32_t index) {
    const JsonNode& n = tree.node(index);
    switch (n.kind) {
        case JsonKind::Null: return "null";
        case JsonKind::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
        case JsonKind::UInt: return fmt::format("integer `{}`", n.u);
        case JsonKind::NegInt: return fmt::format("integer `{}`", n.i);
        case JsonKind::Float: return fmt::format("floating point `{}`", describe_float(n.f));
        case JsonKind::String: return describe_string(tree.string(n));
        case JsonKind::Array: return "sequence";
        case JsonKind::Object: return "map";
    }
    return "value";
}

}  // namespace corvane::platform::json
