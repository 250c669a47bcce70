// libFuzzer target for the HSPO datagram decoder and the packets' text forms.
//
// The whole input is one received datagram. Properties (any violation aborts, which libFuzzer
// reports as a crash):
//   - decoding reads nothing outside the datagram (ASan: the input is an exactly sized buffer);
//   - a datagram decodes exactly when it holds the 14-byte header, a known type at byte 12 (1, 4,
//     16) and at least its type's bytes (48, 60, 54); the packet is the one of its type;
//   - every decoded field equals the big-endian value at its offset, read here byte by byte, and
//     the packet's clock is the one at offset 8;
//   - a decoded packet prints a text that names its type and its clock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "fuzz_check.hpp"
#include "hspo/proto/packets.hpp"

using namespace corvane::fuzz;
using namespace corvane::hspo::proto;

namespace {

std::optional<std::size_t> type_size(uint16_t type) {
    switch (type) {
        case 1: return 48;
        case 4: return 60;
        case 16: return 54;
        default: return std::nullopt;
    }
}

template <class P>
void check_header(const P& p, const uint8_t* d) {
    check(p.version == be32(d, 0) && p.index == be32(d, 4) && p.clock == be32(d, 8), "version, index, clock at 0, 4, 8");
    check(p.packet_type == be16(d, 12), "packet type at 12");
}

void check_text(const std::string& text, const char* name, uint32_t clock) {
    check(text.rfind(name, 0) == 0, "the text starts with the packet's name");
    check(text.find("clock: " + std::to_string(clock) + ",") != std::string::npos, "the text carries the clock");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, std::size_t n) {
    const std::optional<Packet> packet = decode_datagram(std::span<const uint8_t>(d, n));
    const std::optional<std::size_t> need = n >= 14 ? type_size(be16(d, 12)) : std::nullopt;
    check(packet.has_value() == (need && n >= *need), "decoded exactly when the header, a known type and its bytes are there");
    if (!packet) return 0;
    check(packet_clock(*packet) == be32(d, 8), "packet_clock is the clock at 8");
    switch (be16(d, 12)) {
        case 1: {
            const auto* p = std::get_if<TcpCartesianPositionPacket>(&*packet);
            check(p != nullptr, "type 1 is a TCP position packet");
            check_header(*p, d);
            check(p->motion_group == be16(d, 14), "motion_group at 14");
            const std::array<float, 6> pose{p->x, p->y, p->z, p->yaw, p->pitch, p->roll};
            check(same_f32s(pose, d, 16), "x, y, z, yaw, pitch, roll at 16");
            check(p->status == be32(d, 40) && p->io == be32(d, 44), "status and io at 40, 44");
            check_text(to_string(*p), "TcpCartesianPositionPacket {", p->clock);
            break;
        }
        case 4: {
            const auto* p = std::get_if<JointAnglesPacket>(&*packet);
            check(p != nullptr, "type 4 is a joint packet");
            check_header(*p, d);
            check(p->motion_group == be16(d, 14), "motion_group at 14");
            check(same_f32s(p->joints, d, 16), "joints at 16");
            check(p->status == be32(d, 52) && p->io == be32(d, 56), "status and io at 52, 56");
            check_text(to_string(*p), "JointAnglesPacket {", p->clock);
            break;
        }
        case 16: {
            const auto* p = std::get_if<VariablesPacket>(&*packet);
            check(p != nullptr, "type 16 is a variables packet");
            check_header(*p, d);
            check(same_f32s(p->data, d, 14), "data at 14");
            check_text(to_string(*p), "VariablesPacket {", p->clock);
            break;
        }
        default: fail("a type without a layout decoded");
    }
    return 0;
}
