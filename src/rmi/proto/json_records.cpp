// The JSON of the shared RMI records: the joint-angle display text and reader.
#include "rmi/proto/json_records.hpp"

namespace corvane::rmi::proto {

using platform::json::JsonError;
using platform::json::JsonTree;

std::string joint_angles_pretty(const JointAngles& angles) {
    platform::json::DisplayWriter w(256);
    write_record_pretty(angles, w);
    return w.take();
}

Result<JointAngles, JsonError> deserialize_joint_angles(const JsonTree& t, uint32_t n) {
    JointAngles out;
    if (auto r = platform::json::read_json_record(t, n, out); !r) return Err{std::move(r.error())};
    return out;
}

}  // namespace corvane::rmi::proto
