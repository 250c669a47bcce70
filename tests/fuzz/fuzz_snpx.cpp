// libFuzzer targets for the SNPX codec: the line's stream framing and frame decoding, reply decoders, request builders.
//
// One source, three targets, chosen when compiling (scripts/fuzz.sh builds each):
//   -DCORVANE_FUZZ_FRAMES    the input is a TCP byte stream from the controller
//   -DCORVANE_FUZZ_REPLIES   a few bytes pick a reply decoder and its parameters, the rest is a frame
//   -DCORVANE_FUZZ_REQUESTS  the input picks kind, index, count and values of a read or write
// Any property violation aborts, which libFuzzer reports as a crash.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "hmi/proto/framer.hpp"
#include "hmi/proto/ports.hpp"
#include "hmi/proto/wire.hpp"
#include "platform/bytes.hpp"

using namespace corvane::fuzz;
using namespace corvane::hmi::proto;
using corvane::platform::ByteReader;
using corvane::platform::DecodeError;

namespace {

// A decoded message survives encoding and decoding unchanged, and its size is announced right.
void check_round_trip(const Message& m) {
    const std::vector<uint8_t> bytes = encode(m);
    check(bytes.size() == encoded_size(m), "encoded_size matches encode");
    auto again = decode(bytes);
    check(again.ok(), "re-decoding an encoded message succeeds");
    check(again.value() == m, "decode(encode(m)) == m");
    (void)debug_string(m);
}

[[maybe_unused]] void fuzz_frames(std::span<const uint8_t> input) {
    // Decoding any prefix never reads past it.
    {
        ByteReader r(input);
        auto m = decode_message(r);
        check(r.position() <= input.size(), "cursor within input");
        if (m) check_round_trip(m.value());
    }
    // The line's framing over the same bytes, as on a new connection: the first frame answers the
    // opening request.
    std::span<const uint8_t> rest = input;
    for (bool opening = true;; opening = false) {
        const std::size_t need = frame_bytes_needed(rest);
        check(need >= kHeaderSize && need <= kFixedMessageSize + 0xFFFF, "frame length in range");
        auto f = next_frame(rest, opening);
        if (!f) {
            // The line ends here, with the decoder's text for a frame it cannot read: at once for a
            // type no frame has, else only once the frame is whole; past the opening frame also
            // for a header that no reply has.
            check(rest.size() >= kHeaderSize, "no error before the header is in");
            const std::string why = f.error().to_string();
            if (rest.size() < need) {
                const auto header = decode(rest.first(kHeaderSize));
                check(!header && header.error().to_string() == why, "refused early only for a bad message type");
            } else if (const auto whole = decode(rest.first(need)); !whole) {
                check(whole.error().to_string() == why, "a frame that does not decode gives the decoder's error");
            } else {
                const auto fault = reply_header_fault(whole.value().header);
                check(!opening && fault && why == "Decoding Error: " + *fault, "a decoded frame refused for its header");
            }
            break;
        }
        if (!f->has_value()) {
            check(rest.size() < need, "more bytes wanted only while the frame is short");
            if (rest.size() >= kHeaderSize) {
                ByteReader r(rest.first(kHeaderSize));
                const auto header = decode_message(r);
                check(header.ok() || header.error().kind != DecodeError::Kind::UnexpectedVariant,
                      "a message type no frame has is refused at once");
            }
            break;
        }
        check((*f)->size == need, "a frame is as long as its header says");
        const Message& m = (*f)->message;
        check(m == decode(rest.first(need)).value(), "the frame is what the decoder gives");
        check(opening || !reply_header_fault(m.header), "past the opening frame, only frames with a reply's header");
        check(m.header.seq1 == static_cast<uint16_t>(rest[2] | rest[3] << 8), "seq1 read from offset 2");
        if (const auto* ext = std::get_if<ExtRespBody>(&m.body))
            check(ext->payload.size() == m.header.text_len, "ExtResp payload is text_len bytes");
        if (const auto* ext = std::get_if<ExtReqBody>(&m.body))
            check(ext->payload.size() == m.header.text_len, "ExtReq payload is text_len bytes");
        // A refusal is what bytes 42 and 43 (and the message type) of a reply say, nothing else.
        const bool reply = std::holds_alternative<RespBody>(m.body) || std::holds_alternative<ExtRespBody>(m.body);
        const bool refuses = reply && (rest[31] == 0xD1 || rest[42] != 0 || rest[43] != 0);
        const auto refusal = refusal_of(m);
        check(refusal.has_value() == refuses, "refusal_of follows the status bytes");
        if (refusal) {
            const auto& r = std::get<corvane::hmi::hmi_error::Refused>(refusal->value);
            check(r.status1 == rest[42] && r.status2 == rest[43], "a refusal carries bytes 42 and 43");
        }
        check_round_trip(m);
        rest = rest.subspan(need);
    }
}

[[maybe_unused]] void fuzz_replies(std::span<const uint8_t> input) {
    if (input.size() < 5) return;
    const ReplyDecoder d{static_cast<ReplyShape>(input[0] % 5),
                         static_cast<uint16_t>(input[1] | input[2] << 8),
                         static_cast<uint16_t>(input[3] | input[4] << 8)};
    auto m = decode(input.subspan(5));
    if (!m) return;
    const std::size_t available = payload_of(m.value()).size();
    auto v = decode_reply(m.value(), d);
    if (!v) {
        check(v.error().is<corvane::hmi::hmi_error::MalformedResponse>(), "a failed decode is MalformedResponse");
        return;
    }
    switch (d.shape) {
        case ReplyShape::BitList: {
            check(std::get<std::vector<bool>>(v.value()).size() == d.param2, "bit list has count values");
            check(available >= ((d.param1 & 7u) + d.param2 + 7) / 8, "bit list only from enough bytes");
            break;
        }
        case ReplyShape::WordList:
            check(std::get<std::vector<int16_t>>(v.value()).size() == d.param2, "word list has count values");
            check(available >= 2u * d.param2, "word list only from enough bytes");
            break;
        case ReplyShape::BitValue: check(available >= 1, "bit value only from a byte"); break;
        case ReplyShape::WordValue: check(available >= 2, "word value only from two bytes"); break;
        case ReplyShape::WriteAck: break;
    }
}

uint64_t take_u64(std::span<const uint8_t>& in) {
    uint64_t v = 0;
    for (int i = 0; i < 8 && !in.empty(); ++i) {
        v |= static_cast<uint64_t>(in[0]) << (8 * i);
        in = in.subspan(1);
    }
    return v;
}

// Keeps small numbers common so that the edges around 65535 and the bases get hit.
uint64_t shape_number(uint64_t raw) {
    switch (raw & 3) {
        case 0: return (raw >> 2) & 0xFF;
        case 1: return (raw >> 2) & 0xFFFF;
        case 2: return 65536 - ((raw >> 2) & 0x3FFF);
        default: return raw >> 2;
    }
}

// A request that passes the checks stays inside the 16-bit fields, and encodes to a frame
// that decodes back to it.
[[maybe_unused]] void fuzz_requests(std::span<const uint8_t> input) {
    if (input.size() < 2) return;
    const auto kind = static_cast<PortKind>(input[0] % 19);   // 18: an unknown number
    const bool is_read = (input[1] & 1) != 0;
    input = input.subspan(2);
    const uint64_t index = shape_number(take_u64(input));
    if (is_read) {
        const uint64_t count = shape_number(take_u64(input));
        auto r = prepare_read(kind, index, count);
        if (!r) return;
        const PortRule* rule = port_rule(kind);
        const auto& b = std::get<ReqBody>(r->message.body);
        const uint64_t w = rule->minus_one ? index - 1 : index;
        check(count >= 1 && index <= 0xFFFF && count <= 0xFFFF, "read arguments in range");
        check(w + rule->base + count - 1 <= 0xFFFF, "read span inside the address field");
        check(b.target_index <= w + rule->base, "read target not above the wanted address");
        check(w + rule->base - b.target_index < 8, "read target within the byte of the first bit");
        check(r->reply.param1 == w, "decoder gets the wire index");
        const std::vector<uint8_t> bytes = encode(r->message);
        check(bytes.size() == kFixedMessageSize, "read requests are 56 bytes");
        check(decode(bytes).value() == r->message, "read request round trip");
        return;
    }
    const uint64_t n = shape_number(take_u64(input)) % 70000;
    WriteValues values;
    switch (port_rule(kind) ? port_rule(kind)->unit : PortUnit::Bit) {
        case PortUnit::Bit: values = std::vector<bool>(n, (n & 1) != 0); break;
        case PortUnit::Word: values = std::vector<int16_t>(n, static_cast<int16_t>(n)); break;
        case PortUnit::Text: values = std::vector<std::string>{std::string(n, 'A'), "B"}; break;
    }
    auto r = prepare_write(kind, index, values);
    if (!r) return;
    const std::vector<uint8_t> bytes = encode(r->message);
    check(bytes.size() == kFixedMessageSize + r->message.header.text_len, "write frame length");
    const uint16_t target = std::holds_alternative<ReqBody>(r->message.body)
                                ? std::get<ReqBody>(r->message.body).target_index
                                : std::get<ExtReqBody>(r->message.body).target_index;
    const PortRule* rule = port_rule(kind);
    check(target == (rule->minus_one ? index - 1 : index) + rule->base, "write target not wrapped");
    check(decode(bytes).value() == r->message, "write request round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> input(data, size);
#if defined(CORVANE_FUZZ_FRAMES)
    fuzz_frames(input);
#elif defined(CORVANE_FUZZ_REPLIES)
    fuzz_replies(input);
#elif defined(CORVANE_FUZZ_REQUESTS)
    fuzz_requests(input);
#else
#error "define CORVANE_FUZZ_FRAMES, CORVANE_FUZZ_REPLIES or CORVANE_FUZZ_REQUESTS"
#endif
    return 0;
}
