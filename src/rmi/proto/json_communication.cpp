// Communication JSON: connect and disconnect requests, the four responses, and the connect reply reader.
#include <array>
#include <fmt/format.h>
#include <optional>

#include "platform/json/display.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/tagged.hpp"
#include "platform/json/value.hpp"
#include "rmi/proto/json_packets.hpp"
#include "rmi/proto/json_tagged.hpp"

namespace corvane::rmi::proto {

using platform::json::describe_json_number;
using platform::json::describe_string;
using platform::json::DisplayWriter;
using platform::json::JsonCursor;
using platform::json::JsonError;
using platform::json::JsonKind;
using platform::json::JsonNumber;
using platform::json::JsonTree;

namespace {
// The key that holds the packet name for this family. The connect reply reader further down does
// not check it and skips it like an unknown key.
constexpr std::string_view kTag = "Communication";
}  // namespace

JsonTree communication_to_json_value(const Communication& communication) {
    return tagged_to_json_value(kTag, COMMUNICATION_PACKET_NAMES, communication);
}

// Wraps a default FrcConnect in the variant so that the connect request is built by the same path
// as the other communication packets.
JsonTree build_connect_json() { return communication_to_json_value(Communication(FrcConnect{})); }

void serialize_communication_pretty(const Communication& communication, DisplayWriter& w) {
    tagged_pretty(kTag, COMMUNICATION_PACKET_NAMES, communication, w);
}

void serialize_communication_response_pretty(const CommunicationResponse& response, DisplayWriter& w) {
    tagged_pretty(kTag, COMMUNICATION_RESPONSE_PACKET_NAMES, response, w);
}

std::string pretty_text(const Communication& v) { return pretty_text_of(v, serialize_communication_pretty); }
std::string pretty_text(const CommunicationResponse& v) {
    return pretty_text_of(v, serialize_communication_response_pretty);
}

// Works on a finished tree, whereas parse_connect_response below reads the text directly and can
// therefore report where it failed.
Result<CommunicationResponse, JsonError> deserialize_communication_response(const JsonTree& tree) {
    return platform::json::read_tagged<CommunicationResponse>(tree, kTag, COMMUNICATION_RESPONSE_PACKET_NAMES,
                                                              "CommunicationResponse", kAnswerSpelling);
}

// ---- the connect reply, read as it streams past ----
//
// Failures found by the grammar carry the position where they were met. Failures of the record itself
// (a duplicate or missing key, a wrong length) are positioned after the reader has closed the object or
// array around them, as the connect exchange reports them.

namespace {

constexpr std::string_view kConnectRecord = "struct FrcConnectResponse";
// The index into this table is shared: read_connect_field takes the width from it, store the
// member, and the array form the element's place. Reordering the names alone would put values into
// the wrong members.
constexpr std::array<std::string_view, 4> kConnectKeys = {"ErrorID", "PortNumber", "MajorVersion", "MinorVersion"};

// An error without a position yet: placed once the enclosing container is closed.
struct Pending {
    JsonError error;
    // True keeps the error as it is; false means that just its message is used, and
    // parse_connect_response adds the position.
    bool positioned;
};

// A value of the wrong kind, described after reading it ("[" and "{" are described unread).
JsonError invalid_type_here(JsonCursor& c, std::string_view expected) {
    // Peeks without consuming, so the bracket cases and the final fallback leave the cursor on the
    // offending byte.
    const int b = c.peek();
    std::string found;
    switch (b) {
        case 'n':
            c.bump();
            // The first letter is already consumed, so the rest of the word is matched. A broken
            // literal returns the reader's own error instead of an invalid type.
            if (auto r = c.read_word("ull"); !r) return std::move(r.error());
            found = "null";
            break;
        case 't':
            c.bump();
            if (auto r = c.read_word("rue"); !r) return std::move(r.error());
            found = "boolean `true`";
            break;
        case 'f':
            c.bump();
            if (auto r = c.read_word("alse"); !r) return std::move(r.error());
            found = "boolean `false`";
            break;
        case '"': {
            c.bump();
            std::string s;
            if (auto r = c.read_string(s); !r) return std::move(r.error());
            found = describe_string(s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            // read_unsigned handles numbers before calling this function, so a number gets here
            // when it is the whole reply instead of an object or array.
            if (c.at_number()) {
                auto n = c.read_number();
                if (!n) return std::move(n.error());
                found = describe_json_number(n.value());
                break;
            }
            return c.peek_error("expected value");
    }
    // For `true` in "PortNumber" this gives "invalid type: boolean `true`, expected u16".
    return c.error(fmt::format("invalid type: {}, expected {}", found, expected));
}

// An unsigned integer of the field's width: no fraction, no exponent, no sign.
Result<uint32_t, JsonError> read_unsigned(JsonCursor& c, uint32_t max, std::string_view type_name) {
    // skip_ws returns the next byte without consuming it, or -1 at the end of the text.
    const int b = c.skip_ws();
    if (b == -1) return Err{c.peek_error("EOF while parsing a value")};
    if (!c.at_number()) return Err{invalid_type_here(c, type_name)};
    auto n = c.read_number();
    if (!n) return Err{std::move(n.error())};
    const JsonNumber& v = n.value();
    // The comparison is made on the wide value before the cast. A "PortNumber" of 70000 exceeds
    // 65535 and falls through to the "invalid value" error instead of being cut to 4464.
    if (v.kind == JsonKind::UInt && v.u <= max) return static_cast<uint32_t>(v.u);
    if (v.kind == JsonKind::Float)
        return Err{c.error(fmt::format("invalid type: {}, expected {}", describe_json_number(v), type_name))};
    return Err{c.error(fmt::format("invalid value: {}, expected {}", describe_json_number(v), type_name))};
}

// Index 0, the error number, gets 32 bits; the port and the two version numbers get 16.
Result<uint32_t, JsonError> read_connect_field(JsonCursor& c, std::size_t index) {
    return index == 0 ? read_unsigned(c, UINT32_MAX, "u32") : read_unsigned(c, UINT16_MAX, "u16");
}

// The casts lose nothing, because read_connect_field has already held these indexes to 16 bits.
// The default case stands for index 3, so callers must pass an index below 4.
void store(FrcConnectResponse& out, std::size_t index, uint32_t v) {
    switch (index) {
        case 0: out.error_id = v; break;
        case 1: out.port_number = static_cast<uint16_t>(v); break;
        case 2: out.major_version = static_cast<uint16_t>(v); break;
        default: out.minor_version = static_cast<uint16_t>(v); break;
    }
}

std::optional<Pending> read_connect_object(JsonCursor& c, FrcConnectResponse& out) {
    // Records which keys have arrived, since a member still at its default cannot be told from one
    // that was sent as 0.
    bool seen[4] = {};
    bool first = true;
    std::string key;
    while (true) {
        int b = c.skip_ws();
        // Leaves the brace unread for close_container. An empty object also ends here and then
        // fails on its first missing key.
        if (b == '}') break;
        if (b == ',' && !first) {
            c.bump();
            b = c.skip_ws();
        } else if (b == -1) {
            return Pending{c.peek_error("EOF while parsing an object"), true};
        } else if (!first) {
            return Pending{c.peek_error("expected `,` or `}`"), true};
        }
        first = false;
        // A brace seen at this point follows a comma, because one without a comma has already
        // ended the loop above.
        if (b == '}') return Pending{c.peek_error("trailing comma"), true};
        if (b == -1) return Pending{c.peek_error("EOF while parsing a value"), true};
        // Also catches a comma straight after the opening brace: with `first` still true it passes
        // the comma branches and is refused as a key.
        if (b != '"') return Pending{c.peek_error("key must be a string"), true};
        c.bump();
        key.clear();
        if (auto r = c.read_string(key); !r) return Pending{std::move(r.error()), true};
        // The table size marks an unknown key, as no real index reaches it.
        std::size_t index = kConnectKeys.size();
        for (std::size_t i = 0; i < kConnectKeys.size(); ++i)
            if (kConnectKeys[i] == key) index = i;
        // Checked before the colon and value are read, so a repeated key fails whatever its second
        // value is. Unknown keys may repeat.
        if (index < kConnectKeys.size() && seen[index])
            return Pending{JsonError{fmt::format("duplicate field `{}`", kConnectKeys[index])}, false};
        b = c.skip_ws();
        if (b != ':') return Pending{c.peek_error(b == -1 ? "EOF while parsing an object" : "expected `:`"), true};
        c.bump();
        if (index == kConnectKeys.size()) {
            // Any other key, "Communication" included, is skipped with its value.
            if (auto r = c.skip_value(); !r) return Pending{std::move(r.error()), true};
            continue;
        }
        auto v = read_connect_field(c, index);
        if (!v) return Pending{std::move(v.error()), true};
        store(out, index, v.value());
        seen[index] = true;
    }
    // Reports the first gap in table order, not text order: an object with just "PortNumber" fails
    // with "missing field `ErrorID`".
    for (std::size_t i = 0; i < kConnectKeys.size(); ++i)
        if (!seen[i]) return Pending{JsonError{fmt::format("missing field `{}`", kConnectKeys[i])}, false};
    return std::nullopt;
}

std::optional<Pending> read_connect_array(JsonCursor& c, FrcConnectResponse& out) {
    for (std::size_t i = 0; i < kConnectKeys.size(); ++i) {
        int b = c.skip_ws();
        // Here `i` is the number of elements already read, so `[0,5]` reports "invalid length 2".
        if (b == ']')
            return Pending{JsonError{fmt::format("invalid length {}, expected {} with 4 elements", i, kConnectRecord)},
                           false};
        if (b == ',' && i > 0) {
            c.bump();
            b = c.skip_ws();
        } else if (b == -1) {
            return Pending{c.peek_error("EOF while parsing a list"), true};
        } else if (i > 0) {
            return Pending{c.peek_error("expected `,` or `]`"), true};
        }
        if (b == ']') return Pending{c.peek_error("trailing comma"), true};
        if (b == -1) return Pending{c.peek_error("EOF while parsing a value"), true};
        auto v = read_connect_field(c, i);
        if (!v) return Pending{std::move(v.error()), true};
        store(out, i, v.value());
    }
    // Returns after the fourth value without looking for the bracket; close_container finds out
    // whether more follows.
    return std::nullopt;
}

// Closes the container: its own failure counts only when the record was read without one.
std::optional<JsonError> close_container(JsonCursor& c, char close) {
    int b = c.skip_ws();
    if (b == close) {
        c.bump();
        return std::nullopt;
    }
    if (b == -1) return c.peek_error(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list");
    // After four good elements, `[0,1,2,3,]` gives "trailing comma" and `[0,1,2,3,4]` gives
    // "trailing characters".
    if (b == ',') {
        if (close == '}') return c.peek_error("trailing comma");
        c.bump();
        return c.peek_error(c.skip_ws() == ']' ? "trailing comma" : "trailing characters");
    }
    return c.peek_error("trailing characters");
}

}  // namespace

Result<FrcConnectResponse, JsonError> parse_connect_response(std::string_view text) {
    JsonCursor c(text);
    const int b = c.skip_ws();
    if (b == -1) return Err{c.peek_error("EOF while parsing a value")};
    if (b != '{' && b != '[') return Err{invalid_type_here(c, kConnectRecord)};
    c.bump();
    FrcConnectResponse out;
    const char close = b == '{' ? '}' : ']';
    std::optional<Pending> pending = b == '{' ? read_connect_object(c, out) : read_connect_array(c, out);
    // Runs even when the record failed, because it moves the cursor: for a missing key it consumes
    // the closing brace, and the error is then placed behind it. After a duplicate key the cursor
    // stands before the colon, so no brace is consumed.
    const std::optional<JsonError> closing = close_container(c, close);
    // The record's failure wins over the closing one, which after an early stop is often just a
    // result of it.
    if (pending) {
        if (pending->positioned) return Err{std::move(pending->error)};
        return Err{c.error(std::move(pending->error.message))};
    }
    if (closing) return Err{*closing};
    // Only whitespace may follow the container; a second value after it rejects the whole reply.
    if (c.skip_ws() != -1) return Err{c.peek_error("trailing characters")};
    return out;
}

}  // namespace corvane::rmi::proto
