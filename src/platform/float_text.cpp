// Shortest digits from std::to_chars' scientific form, laid out positionally or with an exponent.
#include "platform/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corvane::platform {

namespace {

// The shortest digits that read back as v, without sign and point, and the decimal exponent of the
// first digit: 1.5 gives ("15", 0), 0.00015 gives ("15", -4).
struct Digits {
    char buf[48];
    // Points into this object's own buf, so a Digits is filled in place by reference; a copy's
    // view would still refer to the source's buffer.
    std::string_view digits;
    int exponent = 0;
    bool negative = false;
};

// Needs a finite v, since the text of an infinity or NaN has no 'e' to split at; both callers run
// append_non_finite first.
void shortest_digits(float v, Digits& d) {
    char sci[48];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string_view s(sci, static_cast<std::size_t>(res.ptr - sci));
    d.negative = !s.empty() && s.front() == '-';
    if (d.negative) s.remove_prefix(1);
    const std::size_t e_pos = s.find('e');
    std::size_t n = 0;
    for (char c : s.substr(0, e_pos))
        if (c != '.') d.buf[n++] = c;
    d.digits = std::string_view(d.buf, n);
    // from_chars takes a minus sign but no plus, so the plus is stepped over: "1e+20" gives 20.
    std::from_chars(s.data() + e_pos + 1 + (s[e_pos + 1] == '+' ? 1 : 0), s.data() + s.size(), d.exponent);
}

bool append_non_finite(std::string& out, float v) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// Positional layout; `min_fraction` is 0 or 1 digits after the point.
void append_positional(std::string& out, const Digits& d, int min_fraction) {
    if (d.negative) out += '-';
    // How many digits stand before the decimal point. For ("15", -4) it is -3, giving "0." then
    // three zeros then "15"; for ("15", 0) it is 1, giving "1.5"; for ("1", 20) it is 21, so
    // twenty zeros follow the "1".
    const long point = static_cast<long>(d.exponent) + 1;
    const long ndigits = static_cast<long>(d.digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += d.digits;
    } else if (point >= ndigits) {
        out += d.digits;
        out.append(static_cast<std::size_t>(point - ndigits), '0');
        if (min_fraction > 0) out += ".0";
    } else {
        out.append(d.digits.substr(0, static_cast<std::size_t>(point)));
        out += '.';
        out.append(d.digits.substr(static_cast<std::size_t>(point)));
    }
}

}  // namespace

void append_display_f32(std::string& out, float v) {
    if (append_non_finite(out, v)) return;
    Digits d;
    shortest_digits(v, d);
    append_positional(out, d, 0);
}

std::string display_f32(float v) {
    std::string s;
    append_display_f32(s, v);
    return s;
}

void append_list_entry_f32(std::string& out, float v) {
    if (append_non_finite(out, v)) return;
    Digits d;
    shortest_digits(v, d);
    const float a = std::fabs(v);
    // Zero is kept out of the exponent form, so it prints as "0.0" and not "0e0".
    if (a >= 1e16f || (a != 0.0f && a < 1e-4f)) {
        if (d.negative) out += '-';
        out += d.digits.front();
        // A lone digit gets no point: "1e16", but "1.5e-5".
        if (d.digits.size() > 1) {
            out += '.';
            out.append(d.digits.substr(1));
        }
        out += 'e';
        // to_string writes no plus and no padding zero, unlike the "e-05" of to_chars.
        out += std::to_string(d.exponent);
        return;
    }
    append_positional(out, d, 1);
}

}  // namespace corvane::platform
