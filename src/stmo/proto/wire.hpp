// The Stream Motion wire format: big-endian encoding of outgoing packets and decoding of received datagrams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/bytes.hpp"
#include "platform/result.hpp"
#include "stmo/proto/packets.hpp"

namespace corvane::stmo::proto {

inline constexpr std::size_t kSendBufferSize = 1024;
inline constexpr std::size_t kHeaderSize = 8;

// Type codes at offset 0 of every packet.
inline constexpr uint32_t kTypeStart = 0;
inline constexpr uint32_t kTypeMotionSingle = 1;
inline constexpr uint32_t kTypeStop = 2;
inline constexpr uint32_t kTypeThresholdTable = 3;
inline constexpr uint32_t kTypeCommandPosition = 4;
inline constexpr uint32_t kTypeMotionDouble = 5;
inline constexpr uint32_t kTypeVersion = 6;
inline constexpr uint32_t kTypeStatus = 0;   // incoming

// Sizes of the incoming layouts, header included.
inline constexpr std::size_t kStatusSize = 132;
inline constexpr std::size_t kThresholdTableSize = 184;
inline constexpr std::size_t kCommandPositionSize = 84;
inline constexpr std::size_t kVersionSize = 8;

// Writes `packet` with header `version` at the start of `buf` and returns the bytes written (8, 16, 64
// or 104). A motion command goes out in double precision (type 5) when version >= 2 and it carries
// joints, otherwise in single precision (type 1). Cannot fail and allocates nothing.
std::size_t encode_stream_motion_packet(const OutgoingPacket& packet, uint32_t version,
                                        std::span<uint8_t, kSendBufferSize> buf);

// Nine big-endian 32-bit floats; fails with an unexpected end when fewer than 36 bytes remain.
Result<std::array<float, 9>, platform::DecodeError> decode_f32x9_be(platform::ByteReader& cursor);

// One received datagram as a record, or nothing when it is too short for its type or of an unknown
// type. Logs the too-short header and the overlong status and command-position packets at WARN.
std::optional<IncomingPacket> decode_stream_motion_packet(std::span<const uint8_t> datagram);

}  // namespace corvane::stmo::proto
