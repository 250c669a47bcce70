// Float display and the text forms of the ASG value records, walks over their field lists.
#include "hmi/proto/asg_values.hpp"

#include "platform/json/number.hpp"
#include "platform/record_text.hpp"

namespace corvane::hmi {

void append_display_f32(std::string& out, float v) { platform::json::append_display_f32(out, v); }

std::string display_f32(float v) {
    std::string s;
    append_display_f32(s, v);
    return s;
}

using platform::record_text;

std::string to_string(const CartesianData& c) { return record_text(c); }
std::string to_string(const JointData& j) { return record_text(j); }
std::string to_string(const FrameData& f) { return record_text(f); }
std::string to_string(const PositionData& p) { return record_text(p); }
std::string to_string(const TimeData& t) { return record_text(t); }
std::string to_string(const AlarmData& a) { return record_text(a); }
std::string to_string(const ProgramStatus& s) { return record_text(s); }

}  // namespace corvane::hmi
