// Encoder of the outgoing Stream Motion packets and decoder of the received datagrams.
#include "stmo/proto/wire.hpp"

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/overload.hpp"

namespace corvane::stmo::proto {

using platform::ByteReader;
using platform::Endian;
using platform::SpanWriter;

namespace {

constexpr Endian kBig = Endian::Big;

uint8_t io_byte(IoType t) { return static_cast<uint8_t>(t); }

// Offsets 8 to 25, shared by both precisions; only the joint_format byte differs.
void put_command_fields(SpanWriter& w, const MotionCommandPacketDouble& c, bool joint_format) {
    w.put(c.seq, kBig);
    w.u8(c.last_command ? 1 : 0);
    w.u8(io_byte(c.read_io_type));
    w.put(c.read_io_index, kBig);
    w.put(c.read_io_mask, kBig);
    w.u8(joint_format ? 1 : 0);
    w.u8(io_byte(c.write_io_type));
    w.put(c.write_io_index, kBig);
    w.put(c.write_io_mask, kBig);
    w.put(c.write_io_value, kBig);
}

// The type code and the body; the header's version is written by the caller.
uint32_t put_body(SpanWriter& w, const OutgoingPacket& packet, uint32_t version) {
    return std::visit(
        Overload{
            [&](const MotionCommandPacketDouble& c) -> uint32_t {
                if (version >= 2 && c.joint_format) {
                    put_command_fields(w, c, true);
                    w.array(c.reserved, kBig);
                    w.array(c.joints, kBig);
                    return kTypeMotionDouble;
                }
                put_command_fields(w, c, c.joint_format);
                w.put(uint16_t{0xFFFF}, kBig);
                for (double v : c.joints) w.put(static_cast<float>(v), kBig);
                return kTypeMotionSingle;
            },
            [](const StartPacket&) { return kTypeStart; },
            [](const StopPacket&) { return kTypeStop; },
            [](const CommandPositionRequest&) { return kTypeCommandPosition; },
            [&](const ThresholdTableRequest& r) {
                w.put(r.axis, kBig);
                w.put(r.kind, kBig);
                return kTypeThresholdTable;
            },
            [](const VersionRequest&) { return kTypeVersion; },
        },
        packet);
}

}  // namespace

std::size_t encode_stream_motion_packet(const OutgoingPacket& packet, uint32_t version,
                                        std::span<uint8_t, kSendBufferSize> buf) {
    SpanWriter body(std::span<uint8_t>(buf).subspan(kHeaderSize));
    const uint32_t type = put_body(body, packet, version);
    SpanWriter header(std::span<uint8_t>(buf).first(kHeaderSize));
    header.put(type, kBig);
    header.put(version, kBig);
    CORVANE_TRACE("corvane::stmo::proto", fmt::format("Encoded packet type {} with {} bytes of data", type, body.size()));
    return kHeaderSize + body.size();
}

Result<std::array<float, 9>, platform::DecodeError> decode_f32x9_be(ByteReader& cursor) {
    std::array<float, 9> out{};
    for (float& v : out) {
        v = cursor.get<float>(kBig);
        if (cursor.failed()) return Err{cursor.error()};
    }
    return out;
}

namespace {

// Fails the decode when an array runs short (the length rules below make that impossible).
bool read_f32x9(ByteReader& r, std::array<float, 9>& out) {
    auto v = decode_f32x9_be(r);
    if (!v) return false;
    out = *v;
    return true;
}

std::optional<IncomingPacket> decode_status(ByteReader& r) {
    RobotStatusPacket s;
    s.seq = r.get<uint32_t>(kBig);
    s.status = r.u8();
    s.read_io_type = r.u8();
    s.read_io_index = r.get<uint16_t>(kBig);
    s.read_io_mask = r.get<uint16_t>(kBig);
    s.read_io_value = r.get<uint16_t>(kBig);
    s.time_stamp = r.get<uint32_t>(kBig);
    std::array<float, 9> pose{};
    if (!read_f32x9(r, pose) || !read_f32x9(r, s.joints) || !read_f32x9(r, s.motor_current)) return std::nullopt;
    s.pose = pose_from_array(pose);
    return IncomingPacket(s);
}

std::optional<IncomingPacket> decode_command_position(ByteReader& r) {
    CommandPositionResponsePacket c;
    c.timestamp = r.get<uint32_t>(kBig);
    std::array<float, 9> position{};
    if (!read_f32x9(r, position) || !read_f32x9(r, c.joints)) return std::nullopt;
    c.position = pose_from_array(position);
    return IncomingPacket(c);
}

std::optional<IncomingPacket> decode_threshold_table(ByteReader& r) {
    ThresholdTableReply t;
    t.axis = r.get<uint32_t>(kBig);
    t.kind = r.get<uint32_t>(kBig);
    t.vmax = r.get<uint32_t>(kBig);
    t.unused = r.get<uint32_t>(kBig);
    t.no_payload = r.array<float, 20>(kBig);
    t.max_payload = r.array<float, 20>(kBig);
    if (r.failed()) return std::nullopt;
    return IncomingPacket(t);
}

}  // namespace

std::optional<IncomingPacket> decode_stream_motion_packet(std::span<const uint8_t> datagram) {
    const std::size_t len = datagram.size();
    if (len < kHeaderSize) {
        CORVANE_WARN("corvane::stmo::proto", fmt::format("Received packet too short: {} bytes", len));
        return std::nullopt;
    }
    ByteReader r(datagram);
    const uint32_t type = r.get<uint32_t>(kBig);
    const uint32_t version = r.get<uint32_t>(kBig);
    switch (type) {
        case kTypeVersion:
            return IncomingPacket(VersionReply{version});
        case kTypeCommandPosition:
            if (len < kCommandPositionSize) return std::nullopt;
            if (len > kCommandPositionSize)
                CORVANE_WARN("corvane::stmo::proto",
                             fmt::format("Warning: CommandPositionResponsePacket decoded length {} does not match "
                                         "data length {}",
                                         kCommandPositionSize - kHeaderSize, len - kHeaderSize));
            return decode_command_position(r);
        case kTypeThresholdTable:
            if (len < kThresholdTableSize) return std::nullopt;
            return decode_threshold_table(r);
        case kTypeStatus:
            if (len < kStatusSize) return std::nullopt;
            if (len > kStatusSize)
                CORVANE_WARN("corvane::stmo::proto",
                             fmt::format("Warning: RobotStatusPacket decoded length {} does not match data length {}",
                                         kStatusSize - kHeaderSize, len - kHeaderSize));
            return decode_status(r);
        default:
            return std::nullopt;
    }
}

}  // namespace corvane::stmo::proto
