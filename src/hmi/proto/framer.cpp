// Cutting SNPX frames from a controller's byte stream: the message-type check, the frame's length,
// its decoding and a reply's header check.
#include "hmi/proto/framer.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace corvane::hmi::proto {

namespace {

bool can_start_frame(uint8_t msg_type) {
    switch (message_type_from_wire(msg_type)) {
        case MessageType::Init:
        case MessageType::ExtReq:
        case MessageType::ExtResp:
        case MessageType::Req:
        case MessageType::Resp:
        case MessageType::Error: return true;
        default: return false;
    }
}

// The decoder's own error for a header whose message type no frame can have: the decoder refuses
// such a type before it reads the body, so the header alone gives the same text.
HmiError bad_message_type_error(std::span<const uint8_t> header) {
    std::array<uint8_t, kFixedMessageSize> probe{};
    std::copy_n(header.begin(), kHeaderSize, probe.begin());
    auto decoded = decode(probe);
    if (!decoded) return std::move(decoded).error();
    return HmiError(hmi_error::Decoding{fmt::format("unexpected message type {}", header[kMsgTypeOffset])});
}

}  // namespace

Result<std::optional<Frame>, HmiError> next_frame(std::span<const uint8_t> buffered, bool opening) {
    if (buffered.size() < kHeaderSize) return std::optional<Frame>{};
    if (!can_start_frame(buffered[kMsgTypeOffset])) return Err{bad_message_type_error(buffered)};
    const std::size_t need = frame_bytes_needed(buffered);
    if (buffered.size() < need) return std::optional<Frame>{};
    auto m = decode(buffered.first(need));
    if (!m) return Err{std::move(m).error()};
    // Bytes taken for a header that no reply has: the stream is out of step.
    if (auto fault = opening ? std::nullopt : reply_header_fault(m->header))
        return Err{HmiError(hmi_error::Decoding{std::move(*fault)})};
    return std::optional<Frame>{Frame{need, std::move(m).value()}};
}

}  // namespace corvane::hmi::proto
