// libFuzzer target for the Stream Motion wire format: the datagram decoder and the command encoder.
//
// The whole input is one received datagram; its bytes also build one outgoing packet. Properties
// (any violation aborts, which libFuzzer reports as a crash):
//   - decoding reads nothing outside the datagram (ASan: the input is an exactly sized buffer);
//   - a datagram decodes exactly when it holds the 8-byte header, a known type (0, 3, 4, 6) and at
//     least its layout's bytes; the record is the one of its type;
//   - every decoded field equals the big-endian value at its offset, read here byte by byte;
//   - the encoder writes the header, the type chosen by version and joint format, and a body that
//     reads back here to the packet it was given, and nothing past the length it returns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "stmo/proto/wire.hpp"

using namespace corvane::fuzz;
using namespace corvane::stmo;
using namespace corvane::stmo::proto;

namespace {

std::optional<std::size_t> layout_size(uint32_t type) {
    switch (type) {
        case 0: return 132;
        case 3: return 184;
        case 4: return 84;
        case 6: return 8;
        default: return std::nullopt;
    }
}

void check_decode(const uint8_t* d, std::size_t n) {
    const std::optional<IncomingPacket> packet = decode_stream_motion_packet(std::span<const uint8_t>(d, n));
    const std::optional<std::size_t> need = n >= 8 ? layout_size(be32(d, 0)) : std::nullopt;
    const bool expected = need && n >= *need;
    check(packet.has_value() == expected, "decoded exactly when the header, a known type and its layout are there");
    if (!packet) return;
    switch (be32(d, 0)) {
        case 0: {
            const auto* s = std::get_if<RobotStatusPacket>(&*packet);
            check(s != nullptr, "type 0 is a status packet");
            check(s->seq == be32(d, 8), "status seq at 8");
            check(s->status == d[12] && s->read_io_type == d[13], "status byte and read_io_type at 12, 13");
            check(s->read_io_index == be16(d, 14) && s->read_io_mask == be16(d, 16) && s->read_io_value == be16(d, 18),
                  "read_io index, mask, value at 14, 16, 18");
            check(s->time_stamp == be32(d, 20), "time_stamp at 20");
            check(same_f32s(pose_to_array(s->pose), d, 24), "pose at 24");
            check(same_f32s(s->joints, d, 60), "joints at 60");
            check(same_f32s(s->motor_current, d, 96), "motor_current at 96");
            const StatusBitfield bits = status_bits(s->status);
            check(bits.ready_for_commands == (d[12] & 1) && bits.command_received == ((d[12] >> 1) & 1) &&
                      bits.sysrdy == ((d[12] >> 2) & 1) && bits.in_motion == ((d[12] >> 3) & 1) &&
                      bits.packet_rate == d[12] >> 4,
                  "status bits");
            break;
        }
        case 3: {
            const auto* t = std::get_if<ThresholdTableReply>(&*packet);
            check(t != nullptr, "type 3 is a threshold-table reply");
            check(t->axis == be32(d, 8) && t->kind == be32(d, 12) && t->vmax == be32(d, 16) && t->unused == be32(d, 20),
                  "axis, kind, vmax, unused at 8, 12, 16, 20");
            check(same_f32s(t->no_payload, d, 24), "no_payload at 24");
            check(same_f32s(t->max_payload, d, 104), "max_payload at 104");
            break;
        }
        case 4: {
            const auto* c = std::get_if<CommandPositionResponsePacket>(&*packet);
            check(c != nullptr, "type 4 is a command-position response");
            check(c->timestamp == be32(d, 8), "timestamp at 8");
            check(same_f32s(pose_to_array(c->position), d, 12), "position at 12");
            check(same_f32s(c->joints, d, 48), "joints at 48");
            break;
        }
        case 6: {
            const auto* v = std::get_if<VersionReply>(&*packet);
            check(v != nullptr, "type 6 is a version reply");
            check(v->version == be32(d, 4), "version at 4");
            break;
        }
        default: fail("a type without a layout decoded");
    }
}

// Takes the next `width` input bytes as a big-endian number (zeros once the input is used up).
struct Input {
    const uint8_t* p;
    std::size_t n;
    std::size_t at = 0;
    uint64_t take(std::size_t width) {
        uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = v << 8 | (at < n ? p[at++] : 0);
        return v;
    }
};

MotionCommandPacketDouble command_from(Input& in) {
    MotionCommandPacketDouble c;
    c.seq = static_cast<uint32_t>(in.take(4));
    c.last_command = in.take(1) & 1;
    c.read_io_type = static_cast<IoType>(in.take(1));
    c.read_io_index = static_cast<uint16_t>(in.take(2));
    c.read_io_mask = static_cast<uint16_t>(in.take(2));
    c.joint_format = in.take(1) & 1;
    c.write_io_type = static_cast<IoType>(in.take(1));
    c.write_io_index = static_cast<uint16_t>(in.take(2));
    c.write_io_mask = static_cast<uint16_t>(in.take(2));
    c.write_io_value = static_cast<uint16_t>(in.take(2));
    for (uint16_t& r : c.reserved) r = static_cast<uint16_t>(in.take(2));
    for (double& j : c.joints) {
        const uint64_t bits = in.take(8);
        std::memcpy(&j, &bits, 8);
    }
    return c;
}

// Offsets 8 to 25, the same in both precisions but for the joint_format byte.
void check_command_fields(const MotionCommandPacketDouble& c, const uint8_t* b, uint8_t joint_format) {
    check(be32(b, 8) == c.seq, "command seq at 8");
    check(b[12] == (c.last_command ? 1 : 0), "last_command at 12");
    check(b[13] == static_cast<uint8_t>(c.read_io_type), "read_io_type at 13");
    check(be16(b, 14) == c.read_io_index && be16(b, 16) == c.read_io_mask, "read_io index and mask at 14, 16");
    check(b[18] == joint_format, "joint_format at 18");
    check(b[19] == static_cast<uint8_t>(c.write_io_type), "write_io_type at 19");
    check(be16(b, 20) == c.write_io_index && be16(b, 22) == c.write_io_mask && be16(b, 24) == c.write_io_value,
          "write_io index, mask, value at 20, 22, 24");
}

void check_encode(const uint8_t* d, std::size_t n) {
    Input in{d, n};
    const uint8_t kind = static_cast<uint8_t>(in.take(1));
    const uint32_t version = static_cast<uint32_t>(in.take(4));
    OutgoingPacket packet;
    uint32_t type = 0;
    std::size_t size = 8;
    switch (kind % 6) {
        case 0: packet = StartPacket{}; type = 0; break;
        case 1: packet = StopPacket{}; type = 2; break;
        case 2: packet = CommandPositionRequest{}; type = 4; break;
        case 3: packet = VersionRequest{}; type = 6; break;
        case 4: {
            ThresholdTableRequest r{static_cast<uint32_t>(in.take(4)), static_cast<uint32_t>(in.take(4))};
            packet = r;
            type = 3;
            size = 16;
            break;
        }
        default: {
            const MotionCommandPacketDouble c = command_from(in);
            packet = c;
            const bool dbl = version >= 2 && c.joint_format;
            type = dbl ? 5 : 1;
            size = dbl ? 104 : 64;
            break;
        }
    }
    std::array<uint8_t, kSendBufferSize> buf;
    buf.fill(0xA5);
    const std::size_t written = encode_stream_motion_packet(packet, version, std::span<uint8_t, kSendBufferSize>(buf));
    check(written == size, "encoded length is the packet's size");
    for (std::size_t i = written; i < buf.size(); ++i) check(buf[i] == 0xA5, "nothing written past the length");
    const uint8_t* b = buf.data();
    check(be32(b, 0) == type && be32(b, 4) == version, "type and version at 0 and 4");
    if (const auto* r = std::get_if<ThresholdTableRequest>(&packet)) {
        check(be32(b, 8) == r->axis && be32(b, 12) == r->kind, "axis and kind at 8 and 12");
    } else if (const auto* c = std::get_if<MotionCommandPacketDouble>(&packet)) {
        if (type == 5) {
            check_command_fields(*c, b, 1);
            for (std::size_t i = 0; i < 3; ++i) check(be16(b, 26 + 2 * i) == c->reserved[i], "reserved at 26, 28, 30");
            for (std::size_t i = 0; i < 9; ++i) {
                uint64_t bits;
                std::memcpy(&bits, &c->joints[i], 8);
                check(be(b, 32 + 8 * i, 8) == bits, "double values at 32");
            }
        } else {
            check_command_fields(*c, b, c->joint_format ? 1 : 0);
            check(be16(b, 26) == 0xFFFF, "0xFFFF at 26");
            for (std::size_t i = 0; i < 9; ++i)
                check(same_f32(static_cast<float>(c->joints[i]), b, 28 + 4 * i), "single values at 28");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    check_decode(data, size);
    check_encode(data, size);
    return 0;
}
