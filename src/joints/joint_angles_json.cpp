// Pretty JSON text of a JointAngles record.
#include "joints/joint_angles_json.hpp"

#include "platform/json/number.hpp"

namespace corvane::joints {

namespace {
// A count of zero or less appends nothing, so at depth 0 the closing brace stands at the line
// start.
void append_indent(std::string& out, std::string_view indent, int times) {
    for (int i = 0; i < times; ++i) out.append(indent);
}
}  // namespace

void write_joint_angles_pretty(std::string& out, const JointAngles& angles, std::string_view indent,
                               int depth) {
    static constexpr std::string_view kKeys[9] = {"\"J1\": ", "\"J2\": ", "\"J3\": ",
                                                  "\"J4\": ", "\"J5\": ", "\"J6\": ",
                                                  "\"J7\": ", "\"J8\": ", "\"J9\": "};
    // The array runs from j1 to j9, so index i also selects the matching key.
    const Joints9 values = joint_angles_to_array(angles);
    out.push_back('{');
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The separator goes before each entry, which leaves no comma after J9.
        out.append(i == 0 ? "\n" : ",\n");
        append_indent(out, indent, depth + 1);
        out.append(kKeys[i]);
        platform::json::append_json_f32(out, values[i]);
    }
    out.push_back('\n');
    // The brace sits one level shallower than the keys: at depth 1 with a two-space indent, keys
    // get four spaces and the brace two. The opening brace gets none, since the caller has already
    // placed it.
    append_indent(out, indent, depth);
    out.push_back('}');
}

std::string joint_angles_pretty_json(const JointAngles& angles) {
    std::string out;
    out.reserve(128);
    write_joint_angles_pretty(out, angles, "  ", 0);
    return out;
}

}  // namespace corvane::joints
