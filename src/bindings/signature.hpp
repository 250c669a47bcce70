// Text signatures as compile-time values: the one source of a member's doc and its parameter record.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvane::py {

// A string literal usable as a template argument.
template <std::size_t N>
struct Str {
    char s[N]{};
    constexpr Str(const char (&v)[N]) {
        for (std::size_t i = 0; i < N; ++i) s[i] = v[i];
    }
    constexpr std::string_view view() const { return {s, N - 1}; }
    constexpr const char* c_str() const { return s; }
};

enum class Receiver : uint8_t { None, Self, Cls };

inline constexpr std::size_t kMaxParams = 16;

// The parameter record of one vector-call member or constructor.
struct ParameterSpec {
    std::string_view function;   // "read", "__new__"
    std::array<std::string_view, kMaxParams> names{};
    std::size_t count = 0;
    std::size_t required = 0;
    Receiver receiver = Receiver::None;
    bool varargs = false;        // "(*args, **kwargs)"
};

// Plain loops: the library's string_view search is not usable in constant evaluation under the
// sanitizers' instrumentation. Usable at run time too (the stub writer reads the signatures).
constexpr std::size_t sig_find(std::string_view s, char c, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (s[i] == c) return i;
    return std::string_view::npos;
}
constexpr std::size_t sig_rfind(std::string_view s, char c) {
    for (std::size_t i = s.size(); i > 0; --i)
        if (s[i - 1] == c) return i - 1;
    return std::string_view::npos;
}

constexpr bool sig_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// One item of a text signature's parameter list: "$self", "*args", "a" or "b=1" (name "b", default "1").
struct SignatureItem {
    std::string_view name;
    std::string_view default_text;
    bool has_default = false;
};

// Splits "name(a, b=1)": calls f(item) for each parameter in order and returns the name in front.
// There are no commas within a default.
template <class F>
constexpr std::string_view split_signature(std::string_view sig, F&& f) {
    std::size_t open = sig_find(sig, '(');
    std::size_t close = sig_rfind(sig, ')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        throw "malformed text signature";
    std::string_view body = sig.substr(open + 1, close - open - 1);
    while (!body.empty()) {
        std::size_t comma = sig_find(body, ',');
        std::string_view item = body.substr(0, comma);
        body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty()) throw "empty parameter in text signature";
        std::size_t eq = sig_find(item, '=');
        if (eq == std::string_view::npos) f(SignatureItem{item, {}, false});
        else f(SignatureItem{item.substr(0, eq), item.substr(eq + 1), true});
    }
    return sig.substr(0, open);
}

// Parses "name($self, a, b=1)" into a ParameterSpec. Constructors pass is_ctor: the name in front
// is the class's, and the function is "__new__".
consteval ParameterSpec parse_signature(std::string_view sig, bool is_ctor) {
    ParameterSpec p;
    bool seen_default = false;
    bool first = true;
    std::string_view name = split_signature(sig, [&](const SignatureItem& item) {
        const bool at_start = first;
        first = false;
        if (at_start && sig_equal(item.name, "$self")) {
            p.receiver = Receiver::Self;
            return;
        }
        if (at_start && sig_equal(item.name, "$cls")) {
            p.receiver = Receiver::Cls;
            return;
        }
        if (sig_equal(item.name, "*args") || sig_equal(item.name, "**kwargs")) {
            p.varargs = true;
            return;
        }
        if (item.has_default) {
            seen_default = true;
        } else {
            if (seen_default) throw "required parameter after an optional one";
            ++p.required;
        }
        if (p.count == kMaxParams) throw "too many parameters";
        p.names[p.count++] = item.name;
    });
    p.function = is_ctor ? std::string_view("__new__") : name;
    return p;
}

// Concatenation of compile-time strings (for docs made of a signature and a body).
template <std::size_t A, std::size_t B>
constexpr Str<A + B - 1> concat(const Str<A>& a, const Str<B>& b) {
    char buf[A + B - 1]{};
    for (std::size_t i = 0; i < A - 1; ++i) buf[i] = a.s[i];
    for (std::size_t i = 0; i < B; ++i) buf[A - 1 + i] = b.s[i];
    return Str<A + B - 1>(buf);
}

}  // namespace corvane::py
