// Parsing and evaluation of the log filter directives (`target=level`, bare levels, bare targets).
#include "platform/log.hpp"

#include <fmt/format.h>

namespace corvane::log::detail {

namespace {

// Turns the text of a filter specification into directives, and answers how far a given target is
// enabled under them. parse_directives() cuts the text at commas and sorts each trimmed piece into
// a bare level, a bare target or a target=level pair; a piece that fits none becomes an error
// entry while the rest are still used. filter_level() then works on the finished list alone,
// without any parsing. Both sides share the level numbers: 0 to 4 as in Level, and -1 for off.
constexpr std::string_view kExpectedLevels = "expected one of off, error, warn, info, debug, trace";

std::string_view trim(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only `a` is folded, and only its ASCII letters, so `b` must already be lower case: "WARN" equals
// "warn", but swapping the two arguments would fail.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// -2 when the word is no level name.
int parse_level(std::string_view word) {
    // The order must follow the numbers of Level, because the index found here is returned as the
    // level.
    static constexpr std::string_view names[] = {"error", "warn", "info", "debug", "trace"};
    // Off is a real result, -1, and must stay distinct from -2, which lets the caller try the word
    // as a target instead.
    if (equals_ignore_case(word, "off"))
        return -1;
    for (int i = 0; i < 5; ++i)
        if (equals_ignore_case(word, names[i]))
            return i;
    return -2;
}

bool target_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
}

std::string escaped(std::string_view s) {
    std::string out;
    append_escaped(out, s, false);
    return out;
}

// Empty text on success.
std::string check_target(std::string_view target) {
    if (target.empty())
        return "empty target";
    // The check goes byte by byte, so a non-ASCII letter is reported by its first byte: "é" gives
    // `\xc3`.
    for (char c : target)
        if (!target_char(c))
            return fmt::format("invalid character `{}` in target `{}`", escaped(std::string_view(&c, 1)),
                               escaped(target));
    // A word such as "3" would pass as a target, yet it is most likely a level number, so it is
    // rejected with the list of level names.
    bool digits_only = true;
    for (char c : target)
        digits_only = digits_only && c >= '0' && c <= '9';
    if (digits_only)
        return fmt::format("invalid level `{}`, {}", target, kExpectedLevels);
    return {};
}

}  // namespace

ParsedDirectives parse_directives(std::string_view spec) {
    ParsedDirectives out;
    while (true) {
        const std::size_t comma = spec.find(',');
        // Without a comma the count is npos, and substr() then takes all that is left.
        const std::string_view piece = trim(spec.substr(0, comma));
        if (!piece.empty()) {
            std::string reason;
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                const int level = parse_level(piece);
                if (level != -2) {
                    // The empty target is a prefix of every target, and with length 0 it loses to
                    // any longer match.
                    out.directives.push_back({std::string(), static_cast<int8_t>(level)});
                } else if (reason = check_target(piece); reason.empty()) {
                    // A bare target enables everything of it.
                    out.directives.push_back({std::string(piece), 4});
                }
            } else {
                const std::string_view target = trim(piece.substr(0, eq));
                const std::string_view level_text = trim(piece.substr(eq + 1));
                const int level = parse_level(level_text);
                // The split was at the first `=`, so another one ends up in the level text:
                // "a=b=info" leaves "b=info". This test comes first so that the shape is reported
                // rather than a bad level.
                if (level_text.find('=') != std::string_view::npos)
                    reason = "expected `target=level`";
                else if (reason = check_target(target); !reason.empty()) {
                } else if (level == -2)
                    reason = fmt::format("invalid level `{}`, {}", escaped(level_text), kExpectedLevels);
                else
                    out.directives.push_back({std::string(target), static_cast<int8_t>(level)});
            }
            if (!reason.empty())
                out.errors.push_back({std::string(piece), std::move(reason)});
        }
        if (comma == std::string_view::npos)
            break;
        spec.remove_prefix(comma + 1);
    }
    return out;
}

// The match is purely textual and knows no module borders. With
// "info,corvane=off,corvane::hmi=debug", the target corvane::hmi::runner gets 3, corvane::rmi gets
// -1 and other::x gets 2.
int filter_level(std::span<const Directive> directives, std::string_view target) noexcept {
    int level = -1;
    std::size_t best = 0;
    bool matched = false;
    for (const Directive& d : directives) {
        // Longest prefix wins; of equal prefixes the later one.
        if (target.starts_with(d.target) && (!matched || d.target.size() >= best)) {
            matched = true;
            best = d.target.size();
            level = d.level;
        }
    }
    return level;
}

}  // namespace corvane::log::detail
