// The JSON of the shared RMI records: the joint-angle display text and the record readers.
#include "rmi/proto/json_records.hpp"

namespace corvane::rmi::proto {

std::string joint_angles_pretty(const JointAngles& angles) {
    DisplayWriter w(256);
    write_record_pretty(angles, w);
    return w.take();
}

namespace {

template <class R>
Result<R, JsonError> read_record(const JsonTree& tree, uint32_t node) {
    R out;
    if (auto r = read_json_record(tree, node, out); !r) return Err{std::move(r.error())};
    return out;
}

}  // namespace

Result<Position, JsonError> deserialize_position(const JsonTree& t, uint32_t n) { return read_record<Position>(t, n); }
Result<FrameData, JsonError> deserialize_frame_data(const JsonTree& t, uint32_t n) { return read_record<FrameData>(t, n); }
Result<JointAngles, JsonError> deserialize_joint_angles(const JsonTree& t, uint32_t n) {
    return read_record<JointAngles>(t, n);
}
Result<Configuration, JsonError> deserialize_configuration(const JsonTree& t, uint32_t n) {
    return read_record<Configuration>(t, n);
}

}  // namespace corvane::rmi::proto
