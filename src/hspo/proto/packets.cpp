// Decoding HSPO datagrams field by field and printing the packets, both from their field lists.
#include "hspo/proto/packets.hpp"

#include <fmt/format.h>

#include "platform/bytes.hpp"
#include "platform/json/number.hpp"

namespace corvane::hspo::proto {

namespace {

using platform::ByteReader;
using platform::Endian;

// Reads one field at the reader's current position and moves past it, so the calls must come in
// wire order. A type with a std::tuple_size is taken as an array: std::array<float, 9> reads nine
// big-endian floats in a row, 36 bytes, while a scalar reads its own width.
template <class V>
void read_value(ByteReader& r, V& out) {
    if constexpr (requires { std::tuple_size<V>::value; }) {
        out = r.array<typename V::value_type, std::tuple_size_v<V>>(Endian::Big);
    } else {
        out = r.get<V>(Endian::Big);
    }
}

// The caller has checked the length, so the reader cannot run short.
template <class P>
P decode_fields(std::span<const uint8_t> datagram) {
    // The field list sets the byte offsets, so reordering its entries would shift every field
    // after the change. In a joint packet, version, index and clock fill bytes 0 to 11,
    // packet_type starts at 12, motion_group at 14, joints at 16, status at 52 and io at 56, which
    // ends at kJointPacketSize.
    P p;
    ByteReader r(datagram);
    platform::for_each_field(p, [&](const auto&, auto& value) { read_value(r, value); });
    return p;
}

// Arrays must hold floats, since each element goes through append_debug_f32. A scalar float goes
// through append_display_f32 instead, so a list element and a scalar of equal value need not share
// one text form. Integers take the fmt branch.
template <class V>
void append_value(std::string& out, const V& v) {
    if constexpr (std::is_same_v<V, float>) {
        platform::json::append_display_f32(out, v);
    } else if constexpr (requires { std::tuple_size<V>::value; }) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ", ";
            platform::json::append_debug_f32(out, v[i]);
        }
        out += ']';
    } else {
        fmt::format_to(std::back_inserter(out), "{}", v);
    }
}

template <class P>
std::string record_text(const char* name, const P& p) {
    std::string out = name;
    out += " {";
    bool first = true;
    platform::for_each_field(p, [&](const auto& field, const auto& value) {
        out += first ? " " : ", ";
        first = false;
        out += field.key;
        out += ": ";
        append_value(out, value);
    });
    out += " }";
    return out;
}

}  // namespace

// The header check has to come first, because the type is read from bytes 12 and 13.
std::optional<Packet> decode_datagram(std::span<const uint8_t> datagram) {
    if (datagram.size() < kHeaderSize) return std::nullopt;
    // Big-endian by hand: bytes 0x00 0x10 give 16, Variables.
    const uint16_t type = static_cast<uint16_t>(datagram[12] << 8 | datagram[13]);
    // A number without an enumerator is still a valid value of this uint16_t enum; it matches no
    // case and falls through to the final nullopt.
    switch (static_cast<PacketType>(type)) {
        case PacketType::TcpCartesianPosition:
            // Each size check is the precondition of the decode_fields call below it, which does
            // no length check of its own.
            if (datagram.size() < kTcpPacketSize) return std::nullopt;
            return Packet(decode_fields<TcpCartesianPositionPacket>(datagram));
        case PacketType::JointAngles:
            if (datagram.size() < kJointPacketSize) return std::nullopt;
            return Packet(decode_fields<JointAnglesPacket>(datagram));
        case PacketType::Variables:
            if (datagram.size() < kVarPacketSize) return std::nullopt;
            return Packet(decode_fields<VariablesPacket>(datagram));
    }
    return std::nullopt;
}

// Every alternative of Packet needs a clock member convertible to uint32_t, or this visit does not
// compile.
uint32_t packet_clock(const Packet& p) {
    return std::visit([](const auto& v) { return v.clock; }, p);
}

std::string to_string(const TcpCartesianPositionPacket& p) { return record_text("TcpCartesianPositionPacket", p); }
std::string to_string(const JointAnglesPacket& p) { return record_text("JointAnglesPacket", p); }
std::string to_string(const VariablesPacket& p) { return record_text("VariablesPacket", p); }

}  // namespace corvane::hspo::proto
