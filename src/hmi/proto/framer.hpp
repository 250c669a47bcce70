// Cutting SNPX frames from a controller's byte stream: the one framing step that the line runs on
// what it reads, and that the fuzz target and the tests run on their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "hmi/error.hpp"
#include "hmi/proto/wire.hpp"
#include "platform/result.hpp"

namespace corvane::hmi::proto {

// A whole frame at the front of the bytes: its length on the wire and what it decodes to.
struct Frame {
    std::size_t size = 0;
    Message message;
};

// The frame at the front of `buffered` (the bytes received and not yet taken): nullopt while more
// bytes are needed, or the error that ends the line:
// - a message type that no frame can have, as soon as the header is in (rather than waiting for the
//   bytes its text_len announces), with the decoder's own text;
// - a whole frame that does not decode;
// - a frame whose header no reply has (Decoding "stream out of step: ..."), unless `opening`: the
//   frame answers the opening request, whose sender takes it as it is.
Result<std::optional<Frame>, HmiError> next_frame(std::span<const uint8_t> buffered, bool opening);

}  // namespace corvane::hmi::proto
