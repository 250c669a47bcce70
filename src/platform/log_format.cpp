// The console line of a log event: timestamp, level, thread, target, message and fields, with escaping.
#include "platform/log.hpp"

#include <ctime>
#include <fmt/format.h>

namespace corvane::log::detail {

namespace {

// Builds the one text line of an event by appending to a caller's string, and holds the escaping
// that other code uses too. format_line() writes the prefix, then the message and the fields,
// handing each value to append_value() by its kind. Texts pass through append_escaped(), which
// walks them one code point at a time with decode_utf8() and replaces what must not reach a
// terminal. is_valid_utf8() uses the same decoder, so both agree on what counts as valid. Nothing
// here keeps state between calls.
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

// Indexed by the Level number. The shorter names are padded to five characters so that the columns
// after them line up.
constexpr std::string_view kLevelText[5] = {"ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
// Red, yellow, green, blue, purple.
constexpr std::string_view kLevelColour[5] = {"\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when the byte starts none.
std::size_t decode_utf8(std::string_view s, std::size_t i, uint32_t& cp) {
    // Bytes go through uint8_t because a plain char may be signed, and the range tests below would
    // then miss everything from 0x80 up.
    const auto b = [&](std::size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    std::size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // `min` is the smallest code point that needs this length. C0 and C1 are left out above
        // because they could only start overlong forms.
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    // Each continuation byte adds six bits. E2 80 A8 starts with 0x2, becomes 0x80 and ends as
    // 0x2028.
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms such as E0 80 80, values past the Unicode range and surrogates. `cp`
    // has been overwritten by then, so callers must look at the returned length first.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Code points that a terminal acts on or that reorder the displayed text.
bool must_escape(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_padded(std::string& out, std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    // Counts the bytes that are not continuation bytes, so the width is in code points: "läser"
    // has six bytes but counts as five, and a width of 8 adds three spaces. A longer text is never
    // cut.
    for (char c : text)
        chars += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    if (chars < width)
        out.append(width - chars, ' ');
    out.append(text);
}

void append_value(std::string& out, const FieldValue& v) {
    switch (v.kind) {
        case FieldValue::Kind::Bool:
            out.append(v.b ? "true" : "false");
            break;
        case FieldValue::Kind::I64:
            fmt::format_to(std::back_inserter(out), "{}", v.i);
            break;
        case FieldValue::Kind::U64:
            fmt::format_to(std::back_inserter(out), "{}", v.u);
            break;
        case FieldValue::Kind::F64: {
            const std::size_t start = out.size();
            // fmt prints 1.0 as "1", so the fraction is added below. The search begins at `start`
            // to see this number alone; "1e+20", "inf" and "nan" contain other characters and stay
            // as they are.
            fmt::format_to(std::back_inserter(out), "{}", v.f);
            // Whole numbers keep a fraction so that they read as floating-point values.
            if (out.find_first_not_of("-0123456789", start) == std::string::npos)
                out.append(".0");
            break;
        }
        case FieldValue::Kind::Str:
            append_escaped(out, std::string_view(v.s.data, v.s.size), true);
            break;
        case FieldValue::Kind::Bytes: {
            out.push_back('[');
            for (std::size_t i = 0; i < v.s.size; ++i) {
                if (i)
                    out.append(", ");
                // The cast makes the byte print as a number from 0 to 255; through a signed char,
                // 200 would become -56.
                fmt::format_to(std::back_inserter(out), "{}", static_cast<uint8_t>(v.s.data[i]));
            }
            out.push_back(']');
            break;
        }
        case FieldValue::Kind::Custom:
            // The object is still the caller's own value, reached by pointer, so its text is made
            // here while the event call is running.
            append_escaped(out, v.c.debug(v.c.obj), false);
            break;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    uint32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = decode_utf8(text, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

void append_escaped(std::string& out, std::string_view text, bool quoted) {
    if (quoted)
        out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = 0;
        const std::size_t len = decode_utf8(text, i, cp);
        if (len == 0) {
            // Only one byte is consumed, so decoding resumes right after it and a valid character
            // that follows a broken sequence survives: E2 41 prints as \xe2A.
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<uint8_t>(text[i]));
            ++i;
            continue;
        }
        if (quoted && (cp == '"' || cp == '\\')) {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (must_escape(cp)) {
            switch (cp) {
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                case 0: out.append("\\0"); break;
                default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", cp); break;
            }
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    if (quoted)
        out.push_back('"');
}

void append_utc_time(std::string& out, bool ok, int64_t unix_seconds, uint32_t micros) {
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    // gmtime_r() returns null when the year does not fit into an int. Microseconds above 999999
    // would need more than the six digits of the format.
    if (!ok || micros > 999999 || gmtime_r(&t, &tm) == nullptr) {
        out.append("<unknown time>");
        return;
    }
    // tm_year counts from 1900, and it is widened before the addition so that a year near the int
    // limit cannot overflow. tm_mon starts at 0.
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                   static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min, tm.tm_sec, micros);
}

void format_line(std::string& out, const LineContext& ctx, Level level, std::string_view target,
                 std::string_view message, std::span<const Field> fields) {
    // Numbers beyond Trace are treated as Trace, which matches Site::enabled() and keeps the table
    // lookups in range.
    const unsigned lv = static_cast<unsigned>(level) < 5 ? static_cast<unsigned>(level) : 4;
    if (ctx.colour) {
        out.append(kDim).append(ctx.time).append(kReset).push_back(' ');
        out.append(kLevelColour[lv]).append(kLevelText[lv]).append(kReset).push_back(' ');
    } else {
        out.append(ctx.time).push_back(' ');
        out.append(kLevelText[lv]).push_back(' ');
    }
    if (!ctx.thread_name.empty()) {
        append_padded(out, ctx.thread_name, ctx.name_width);
        out.push_back(' ');
    }
    fmt::format_to(std::back_inserter(out), "ThreadId({:02}) ", ctx.thread_id);
    if (ctx.colour)
        out.append(kDim).append(target).append(":").append(kReset).push_back(' ');
    else
        out.append(target).append(": ");

    // The target already ended with a space, so a separator is needed only between the parts that
    // follow. With an empty message the first field comes directly after the target.
    bool first = true;
    if (!message.empty()) {
        append_escaped(out, message, false);
        first = false;
    }
    for (const Field& f : fields) {
        if (!first)
            out.push_back(' ');
        first = false;
        if (ctx.colour) {
            out.append(kItalic);
            append_escaped(out, f.name, false);
            out.append(kReset).append(kDim).append("=").append(kReset);
        } else {
            append_escaped(out, f.name, false);
            out.push_back('=');
        }
        append_value(out, f.value);
    }
    out.push_back('\n');
}

}  // namespace corvane::log::detail
