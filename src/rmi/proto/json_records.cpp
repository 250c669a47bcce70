// The JSON of the shared RMI records: display text and readers.
#include "rmi/proto/json_records.hpp"

namespace corvane::rmi::proto {

std::string joint_angles_pretty(const joints::JointAngles& angles) {
    DisplayWriter w(256);
    write_record_pretty(angles, w);
    return w.take();
}

Result<joints::JointAngles, JsonError> deserialize_joint_angles(const JsonTree& tree, uint32_t node) {
    joints::JointAngles out;
    if (auto r = read_json_record(tree, node, out); !r) return Err{std::move(r.error())};
    return out;
}

}  // namespace corvane::rmi::proto
