// Float display and the text forms of the ASG value records, walks over their field lists.
#include "hmi/proto/asg_values.hpp"

#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "platform/json_number.hpp"

namespace corvane::hmi {

namespace {

// An enum field in a record's text: its member name; a value that is no member (only a native caller
// can make one) shows its number rather than vanishing.
template <class E>
void append_member(std::string& out, E v) {
    std::string_view name = member_name(v);
    if (name.empty()) fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned>(v));
    else out += name;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

void append_display_f32(std::string& out, float v) { platform::append_display_f32(out, v); }

std::string display_f32(float v) {
    std::string s;
    append_display_f32(s, v);
    return s;
}

namespace {

// The text form of a record is a walk over its field list: "Name { key: value, ... }".
template <platform::HasFields T>
void append_value(std::string& out, const T& record);

void append_value(std::string& out, float v) { append_display_f32(out, v); }
void append_value(std::string& out, bool v) { out += bool_text(v); }
void append_value(std::string& out, const std::string& v) { out += v; }
template <class N>
    requires std::is_integral_v<N>
void append_value(std::string& out, N v) {
    fmt::format_to(std::back_inserter(out), "{}", v);
}
template <platform::HasEnumTable E>
void append_value(std::string& out, E v) {
    append_member(out, v);
}
template <class V, std::size_t N>
void append_value(std::string& out, const std::array<V, N>& values) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ", ";
        append_value(out, values[i]);
    }
    out += ']';
}

template <platform::HasFields T>
void append_value(std::string& out, const T& record) {
    out += platform::record_name<T>();
    out += " { ";
    bool first = true;
    platform::for_each_field(record, [&](const auto& field, const auto& value) {
        if (!first) out += ", ";
        first = false;
        out += field.key;
        out += ": ";
        append_value(out, value);
    });
    out += " }";
}

template <class T>
std::string record_text(const T& record) {
    std::string s;
    append_value(s, record);
    return s;
}

}  // namespace

std::string to_string(const CartesianData& c) { return record_text(c); }
std::string to_string(const JointData& j) { return record_text(j); }
std::string to_string(const FrameData& f) { return record_text(f); }
std::string to_string(const PositionData& p) { return record_text(p); }
std::string to_string(const TimeData& t) { return record_text(t); }
std::string to_string(const AlarmData& a) { return record_text(a); }
std::string to_string(const ProgramStatus& s) { return record_text(s); }

}  // namespace corvane::hmi
