// HSPO packets: the three records a controller pushes, their datagram decoder and their text forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/enum_table.hpp"
#include "platform/fields.hpp"

namespace corvane::hspo::proto {

// The wire value at byte 12 of every datagram.
enum class PacketType : uint16_t { TcpCartesianPosition = 1, JointAngles = 4, Variables = 16 };

// Bytes every datagram of a type needs; bytes past them are ignored.
inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::size_t kTcpPacketSize = 48;
inline constexpr std::size_t kJointPacketSize = 60;
inline constexpr std::size_t kVarPacketSize = 54;

struct TcpCartesianPositionPacket {
    uint32_t version = 0;
    uint32_t index = 0;
    uint32_t clock = 0;
    uint16_t packet_type = 1;
    uint16_t motion_group = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    uint32_t status = 0;
    uint32_t io = 0;
};

// Joints in the controller's radian form (J3 relative to J2).
struct JointAnglesPacket {
    uint32_t version = 0;
    uint32_t index = 0;
    uint32_t clock = 0;
    uint16_t packet_type = 4;
    uint16_t motion_group = 0;
    std::array<float, 9> joints{};
    uint32_t status = 0;
    uint32_t io = 0;
};

struct VariablesPacket {
    uint32_t version = 0;
    uint32_t index = 0;
    uint32_t clock = 0;
    uint16_t packet_type = 16;
    std::array<float, 10> data{};
};

// One decoded datagram; the alternative order follows the receivers' three buffers.
using Packet = std::variant<TcpCartesianPositionPacket, JointAnglesPacket, VariablesPacket>;

// The packet a datagram carries, or none for one to discard: shorter than the header, of another
// type, or shorter than its type's size.
std::optional<Packet> decode_datagram(std::span<const uint8_t> datagram);

// The clock field of any packet.
uint32_t packet_clock(const Packet& p);

// "TcpCartesianPositionPacket { version: 1, ..., x: 100, ... }", joints and data as lists.
std::string to_string(const TcpCartesianPositionPacket& p);
std::string to_string(const JointAnglesPacket& p);
std::string to_string(const VariablesPacket& p);

}  // namespace corvane::hspo::proto

CORVANE_ENUM_TABLE(corvane::hspo::proto::PacketType,
                   {"TcpCartesianPosition", corvane::hspo::proto::PacketType::TcpCartesianPosition},
                   {"JointAngles", corvane::hspo::proto::PacketType::JointAngles},
                   {"Variables", corvane::hspo::proto::PacketType::Variables});

// Wire order: the fields follow one another as declared, big-endian, without padding. `type` is the
// key of packet_type in the text forms.
CORVANE_FIELDS(corvane::hspo::proto::TcpCartesianPositionPacket,
               field("version", &corvane::hspo::proto::TcpCartesianPositionPacket::version),
               field("index", &corvane::hspo::proto::TcpCartesianPositionPacket::index),
               field("clock", &corvane::hspo::proto::TcpCartesianPositionPacket::clock),
               field("packet_type", &corvane::hspo::proto::TcpCartesianPositionPacket::packet_type, "type"),
               field("motion_group", &corvane::hspo::proto::TcpCartesianPositionPacket::motion_group),
               field("x", &corvane::hspo::proto::TcpCartesianPositionPacket::x),
               field("y", &corvane::hspo::proto::TcpCartesianPositionPacket::y),
               field("z", &corvane::hspo::proto::TcpCartesianPositionPacket::z),
               field("yaw", &corvane::hspo::proto::TcpCartesianPositionPacket::yaw),
               field("pitch", &corvane::hspo::proto::TcpCartesianPositionPacket::pitch),
               field("roll", &corvane::hspo::proto::TcpCartesianPositionPacket::roll),
               field("status", &corvane::hspo::proto::TcpCartesianPositionPacket::status),
               field("io", &corvane::hspo::proto::TcpCartesianPositionPacket::io));

CORVANE_FIELDS(corvane::hspo::proto::JointAnglesPacket,
               field("version", &corvane::hspo::proto::JointAnglesPacket::version),
               field("index", &corvane::hspo::proto::JointAnglesPacket::index),
               field("clock", &corvane::hspo::proto::JointAnglesPacket::clock),
               field("packet_type", &corvane::hspo::proto::JointAnglesPacket::packet_type, "type"),
               field("motion_group", &corvane::hspo::proto::JointAnglesPacket::motion_group),
               field("joints", &corvane::hspo::proto::JointAnglesPacket::joints),
               field("status", &corvane::hspo::proto::JointAnglesPacket::status),
               field("io", &corvane::hspo::proto::JointAnglesPacket::io));

CORVANE_FIELDS(corvane::hspo::proto::VariablesPacket,
               field("version", &corvane::hspo::proto::VariablesPacket::version),
               field("index", &corvane::hspo::proto::VariablesPacket::index),
               field("clock", &corvane::hspo::proto::VariablesPacket::clock),
               field("packet_type", &corvane::hspo::proto::VariablesPacket::packet_type, "type"),
               field("data", &corvane::hspo::proto::VariablesPacket::data));
