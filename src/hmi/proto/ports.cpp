// One table of per-kind addressing drives every data-port read and write request and reply decoder.
#include "hmi/proto/ports.hpp"
#include "platform/overload.hpp"

#include <array>
#include <optional>
#include <fmt/format.h>

#include "platform/log.hpp"

namespace corvane::hmi::proto {

namespace {


using S = SegmentSelector;
using U = PortUnit;

// Outputs of the robot live in the segments the code set calls InputBit / AnalogInput, inputs in
// OutputBit / AnalogOutput. Every kind but Command names its signal by its own number, from 1,
// as the pendant does: signal x sits at the 0-based address x - 1 of its range.
constexpr std::array<PortRule, kPortKindCount> kRules{{
    {PortKind::DigitalInput, S::OutputBit, U::Bit, 0, true, true, false},
    {PortKind::DigitalOutput, S::InputBit, U::Bit, 0, true, true, true},
    {PortKind::RobotInput, S::OutputBit, U::Bit, 5000, true, true, false},
    {PortKind::RobotOutput, S::InputBit, U::Bit, 5000, true, true, true},
    {PortKind::UopInput, S::OutputBit, U::Bit, 6000, true, true, false},
    {PortKind::UopOutput, S::InputBit, U::Bit, 6000, true, true, true},
    {PortKind::SopInput, S::OutputBit, U::Bit, 7000, true, true, false},
    {PortKind::SopOutput, S::InputBit, U::Bit, 7000, true, true, true},
    {PortKind::WeldInput, S::OutputBit, U::Bit, 8000, true, true, false},
    {PortKind::WeldOutput, S::InputBit, U::Bit, 8000, true, true, true},
    {PortKind::WireStickInput, S::OutputBit, U::Bit, 8400, true, true, false},
    {PortKind::WireStickOutput, S::InputBit, U::Bit, 8400, true, true, true},
    {PortKind::GroupInput, S::AnalogOutput, U::Word, 0, true, true, false},
    {PortKind::GroupOutput, S::AnalogInput, U::Word, 0, true, true, true},
    {PortKind::AnalogInput, S::AnalogOutput, U::Word, 1000, true, true, false},
    {PortKind::AnalogOutput, S::AnalogInput, U::Word, 1000, true, true, true},
    {PortKind::Register, S::Registers, U::Word, 0, true, true, true},
    {PortKind::Command, S::GlobalByte, U::Text, 0, false, false, true},
}};

// Held in 64 bits so that the sums compared with it are computed and tested at full width before
// any cast to uint16_t.
constexpr uint64_t kMax16 = 0xFFFF;

// ---- Refusals, out of line ----

Err<RequestError> int_conversion_error() {
    // Answers an index or count above 65535, tested before any address is computed from it.
    return Err{RequestError{ArgumentError::value(kIntConversionText)}};
}

// Used for rules that number signals from 1. It has to come before index - 1 is taken, because 0 -
// 1 in uint64_t would wrap to the largest value.
Err<RequestError> zero_index_error() {
    return Err{RequestError{HmiError(hmi_error::ZeroIndex{})}};
}

// The first address itself is too high. RobotInput has base 5000, so index 60537 gives w = 60536
// and target 65536, one past the limit.
[[gnu::noinline]] Err<RequestError> target_error(const PortRule& rule, uint64_t index, uint64_t target) {
    return Err{RequestError{ArgumentError::value(fmt::format(
        "{} index {} is out of range: its target address {} does not fit the 16-bit address field",
        port_kind_name(rule.kind), index, target))}};
}

// The first address fits but the last one does not. DigitalInput index 65535 with 3 values starts
// at w = 65534 and would end at 65536.
[[gnu::noinline]] Err<RequestError> span_error(const PortRule& rule, uint64_t index, uint64_t count,
                                               uint64_t last) {
    return Err{RequestError{ArgumentError::value(fmt::format(
        "{} index {} with {} values is out of range: its last address {} does not fit the 16-bit "
        "address field",
        port_kind_name(rule.kind), index, count, last))}};
}

// Both addresses fit but a length does not. Reading 65535 bits from index 1 ends at address 65534,
// yet rounding up to whole bytes makes the size 65536. `what` is the direction and `field` names
// the length that overflowed.
[[gnu::noinline]] Err<RequestError> size_error(const PortRule& rule, std::string_view what, uint64_t count,
                                               std::string_view field, uint64_t size) {
    return Err{RequestError{ArgumentError::value(fmt::format(
        "{} {} of {} values is too large: its {} {} does not fit the 16-bit field", port_kind_name(rule.kind), what,
        count, field, size))}};
}

// CR separates command texts on the wire, so a control character inside one text would make the
// controller run a command nobody asked for.
[[gnu::noinline]] std::optional<Err<RequestError>> control_character_error(const std::vector<std::string>& texts) {
    // Stops at the first offending byte and reports its text and offset; nullopt means that every
    // text may be joined.
    for (const std::string& text : texts) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed, fail
            // the c >= 0x20 test and be refused as control characters.
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != 0x7F) continue;
            return Err{RequestError{ArgumentError::value(
                fmt::format("Command text must not contain control characters: {} holds 0x{:02X} at byte {}",
                            log::debug_string(text), c, i))}};
        }
    }
    return std::nullopt;
}

// The element type named in prepare_write's type error. Text leaves the switch by break, so it
// shares the final return with any number that is no member.
std::string_view family_type_name(PortUnit unit) {
    switch (unit) {
        case U::Bit: return "bool";
        case U::Word: return "int";
        case U::Text: break;
    }
    return "str";
}

// prepare_write relies on this test: its later std::get calls name the alternative that belongs to
// the rule's unit and would throw std::bad_variant_access on another one.
bool family_matches(PortUnit unit, const WriteValues& values) {
    switch (unit) {
        case U::Bit: return std::holds_alternative<std::vector<bool>>(values);
        case U::Word: return std::holds_alternative<std::vector<int16_t>>(values);
        case U::Text: break;
    }
    return std::holds_alternative<std::vector<std::string>>(values);
}

[[gnu::noinline]] void log_malformed(std::size_t expected, std::size_t got) {
    CORVANE_ERROR("corvane::hmi::hmi_handle",
                  fmt::format("Malformed response: expected at least {} bytes, got {} bytes", expected, got));
}

// The two lengths go to the log only; the returned error is built without them.
Err<HmiError> malformed(std::size_t expected, std::size_t got) {
    log_malformed(expected, got);
    return Err{HmiError(hmi_error::MalformedResponse{})};
}

// Fields every request the library sends shares; the body is the caller's.
Header request_header(Operation op, MessageType type, uint16_t text_len) {
    // No sequence number is set here; the build_* functions stamp it on the finished message.
    // text_len is 0 when the data sits inside the Req body and the payload's byte count for an
    // extended request.
    Header h;
    h.pkt_type = PacketType::Transmit;
    h.text_len = text_len;
    h.operation1 = op;
    h.operation2 = op;
    h.msg_type = type;
    h.mbox_dst = kMailboxDestination;
    h.pkt_num = 1;
    h.total_pkt_num = 1;
    return h;
}

// ---- Reads ----

// Addresses computed in 64 bits so that nothing wraps into the memory of another port.
Result<PreparedRequest, RequestError> plan_read(const PortRule& rule, uint64_t index, uint64_t count,
                                                ReplyShape shape) {
    // Must precede the subtraction below. Both callers have already capped index and count at
    // 65535, so none of the sums here can overflow 64 bits.
    if (rule.minus_one && index == 0) return zero_index_error();
    const uint64_t w = rule.minus_one ? index - 1 : index;
    const bool single = shape == ReplyShape::BitValue || shape == ReplyShape::WordValue;
    uint64_t target = 0;
    uint64_t size = 0;
    if (rule.unit == U::Bit) {
        // Whole bytes from the byte holding bit w to the byte holding bit w + count - 1.
        target = (w & ~uint64_t{7}) + rule.base;
        // Index 11 with count 10 means bits 10 to 19: target is 8 and size is 24 - 8 = 16,
        // covering bits 8 to 23. Rounding is done on w, not on w + base, which is sound because
        // each bit base in kRules is a multiple of 8 (5000 = 625 * 8); a base that is not would
        // break the byte alignment. A single bit asks for size 1 at the byte's first address, and
        // the decoder picks the bit out.
        size = single ? 1 : ((w + count + 7) & ~uint64_t{7}) - (w & ~uint64_t{7});
    } else {
        // Words need no alignment, so the range asked for is exactly the one the caller named.
        target = w + rule.base;
        size = count;
    }
    if (target > kMax16) return target_error(rule, index, target);
    // prepare_register_read lets a count of 0 through. Without this guard, w = 0 with count 0
    // would compute 0 - 1, wrap, and be refused as out of range.
    if (count > 0) {
        const uint64_t last = w + rule.base + count - 1;
        if (last > kMax16) return span_error(rule, index, count, last);
    }
    // For bits this catches the rounding up to whole bytes, which can pass the limit although the
    // last requested address did not.
    if (size > kMax16) return size_error(rule, "read", count, "target size", size);
    // The reply carries two bytes a word in one frame, whose payload length is 16 bits.
    if (rule.unit == U::Word && 2 * size > kMax16)
        return size_error(rule, "read", count, "reply payload length", 2 * size);

    PreparedRequest out;
    out.message.header = request_header(Operation::Reading, MessageType::Req, 0);
    ReqBody body;
    body.service_request = ServiceRequest::ReadSysMemory;
    body.segment = rule.segment;
    body.target_index = static_cast<uint16_t>(target);
    body.target_size = static_cast<uint16_t>(size);
    out.message.body = body;
    // The decoder needs w again, since the reply starts at the rounded-down byte and w & 7 is
    // where the first wanted bit lies. The casts lose nothing, as w and count are at most 65535.
    out.reply = ReplyDecoder{shape, static_cast<uint16_t>(w), static_cast<uint16_t>(single ? 1 : count)};
    return out;
}

// ---- Writes ----

struct Packed {
    // Counted in the rule's own unit (bits, words or text bytes), so it differs from bytes.size()
    // for bits and words.
    uint64_t target_size = 0;
    std::vector<uint8_t> bytes;   // the payload, exact length
};

// Lays the bits out as they sit in the controller's bytes, starting at the target's offset within
// its byte. Three values true, false, true at target 10 give o = 2, one byte, and bits 2 and 4
// set: 0x14. target_size stays 3, the number of values and not of padded bits.
Packed pack_bits(const std::vector<bool>& values, uint64_t target) {
    const uint64_t o = target & 7;
    Packed p;
    p.target_size = values.size();
    p.bytes.assign((o + values.size() + 7) / 8, 0);
    for (std::size_t k = 0; k < values.size(); ++k) {
        // The buffer was filled with zeros, so false values and the padding around the range need
        // no work.
        if (!values[k]) continue;
        const uint64_t bit = o + k;
        p.bytes[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    }
    return p;
}

// Low byte first, matching the i16_le reads in the reply decoders: -2 becomes 0xFFFE and is sent
// as FE FF.
Packed pack_words(const std::vector<int16_t>& values) {
    Packed p;
    p.target_size = values.size();
    p.bytes.reserve(2 * values.size());
    for (int16_t v : values) {
        const auto u = static_cast<uint16_t>(v);
        p.bytes.push_back(static_cast<uint8_t>(u));
        p.bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return p;
}

// Units the write addresses (bits, words or bytes of joined text), in 64 bits.
uint64_t write_unit_count(const WriteValues& values) {
    return std::visit(
        Overload{
            [](const std::vector<bool>& v) -> uint64_t { return v.size(); },
            [](const std::vector<int16_t>& v) -> uint64_t { return v.size(); },
            [](const std::vector<std::string>& v) -> uint64_t {
                // An empty list has no separators; size() - 1 below would wrap.
                if (v.empty()) return 0;
                // One separator between neighbouring texts, so "AB" and "C" count 1 + 3 = 4. This
                // must agree with what join_command_texts produces, because the address checks in
                // prepare_write use this number before the texts are joined.
                uint64_t n = v.size() - 1;
                for (const std::string& s : v) n += s.size();
                return n;
            },
        },
        values);
}

}  // namespace

// ---- Kinds ----

const PortRule* port_rule(PortKind kind) {
    // The kind's number is its row in kRules, so the rows must keep the order of those numbers. A
    // value cast from a number beyond the table gives null, which the prepare functions turn into
    // an "Unsupported port" error.
    const auto n = static_cast<std::size_t>(kind);
    return n < kRules.size() ? &kRules[n] : nullptr;
}

std::optional<PortKind> port_kind_from_number(uint64_t number) {
    // Tested in 64 bits before the cast, so a large number cannot be narrowed into a valid kind.
    if (number >= kPortKindCount) return std::nullopt;
    return static_cast<PortKind>(number);
}

std::string_view port_kind_name(PortKind kind) { return platform::enum_name(kind); }

std::string request_error_text(const RequestError& e) {
    return std::visit(
        Overload{
            [](const ArgumentError& a) { return a.text; },
            [](const HmiError& h) { return h.to_string(); },
        },
        e);
}

// Flattens the two kinds of refusal into one type: an ArgumentError keeps only its text, losing
// whether it was a value or a type error, while an HmiError passes through unchanged.
HmiError hmi_error_from_request(RequestError e) {
    if (auto* a = std::get_if<ArgumentError>(&e)) return HmiError::other(std::move(a->text));
    return std::get<HmiError>(std::move(e));
}

// ---- Reads ----

Result<PreparedRequest, RequestError> prepare_read(PortKind kind, uint64_t index, uint64_t count) {
    // The order of the tests decides which error a request with several faults gets: the port
    // first, then a zero count, then the 16-bit limit, and the zero index last, inside plan_read.
    const PortRule* rule = port_rule(kind);
    if (rule == nullptr || !rule->readable)
        return Err{RequestError{HmiError::other("Unsupported port for read")}};
    if (count == 0) return Err{RequestError{ArgumentError::value("Count must be positive")}};
    if (index > kMax16 || count > kMax16) return int_conversion_error();
    // A count of 1 yields a bare value and anything larger a list, so the shape is fixed by the
    // request and not by the reply's length.
    ReplyShape shape;
    if (rule->unit == U::Bit)
        shape = count == 1 ? ReplyShape::BitValue : ReplyShape::BitList;
    else
        shape = count == 1 ? ReplyShape::WordValue : ReplyShape::WordList;
    return plan_read(*rule, index, count, shape);
}

// Unlike prepare_read, this gives a list even for one register and accepts a count of 0, which
// makes a zero-size request whose reply decodes to an empty list. Index 0 is still refused, by
// plan_read.
Result<PreparedRequest, RequestError> prepare_register_read(uint64_t index, uint64_t count) {
    if (index > kMax16 || count > kMax16) return int_conversion_error();
    return plan_read(kRules[static_cast<std::size_t>(PortKind::Register)], index, count, ReplyShape::WordList);
}

Result<PreparedRequest, RequestError> build_read_request(PortKind kind, uint64_t index, uint64_t count,
                                                         uint8_t seq) {
    auto req = prepare_read(kind, index, count);
    // The sequence number is stamped only on success; a refusal is returned as it came.
    if (req) set_sequence(req->message, seq);
    return req;
}

// ---- Writes ----

std::vector<uint8_t> join_command_texts(const std::vector<std::string>& texts) {
    std::vector<uint8_t> out;
    // Reserves the exact joined length, separators included.
    out.reserve(static_cast<std::size_t>(write_unit_count(WriteValues{texts})));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator goes between texts and not after the last: "AB" and "C" give 41 42 0D 43.
        // A CR inside a text could not be told from it, hence the control-character check in
        // prepare_write.
        if (i > 0) out.push_back(0x0D);
        out.insert(out.end(), texts[i].begin(), texts[i].end());
    }
    return out;
}

// Builds the list shown in the trace message of prepare_write, such as [true, false] or [1, -2];
// an empty list gives [].
std::string values_list_text(const WriteValues& values) {
    return std::visit(
        Overload{
            [](const std::vector<bool>& v) {
                std::string out = "[";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0) out += ", ";
                    out += v[i] ? "true" : "false";
                }
                return out + "]";
            },
            [](const std::vector<int16_t>& v) { return fmt::format("[{}]", fmt::join(v, ", ")); },
            [](const std::vector<std::string>& v) {
                std::string out = "[";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i > 0) out += ", ";
                    out += log::debug_string(v[i]);
                }
                return out + "]";
            },
        },
        values);
}

// All refusals come before anything is packed, so the casts and std::get calls further down can
// rely on them. Payloads of up to 6 bytes travel in a Req, longer ones in an ExtReq.
Result<PreparedRequest, RequestError> prepare_write(PortKind kind, uint64_t index, const WriteValues& values) {
    const PortRule* rule = port_rule(kind);
    if (rule == nullptr) return Err{RequestError{HmiError::other("Unsupported port for write")}};
    // Comes before the index tests, so a wrong element type is reported even when the index is bad
    // too.
    if (!family_matches(rule->unit, values))
        return Err{RequestError{ArgumentError::type(
            fmt::format("Expected sequence of type {}", family_type_name(rule->unit)))}};
    if (index > kMax16) return int_conversion_error();
    // Command does not count from 1, so index 0 is accepted for it and used as the address.
    if (rule->minus_one && index == 0) return zero_index_error();
    if (rule->unit == U::Text) {
        if (auto e = control_character_error(std::get<std::vector<std::string>>(values))) return *e;
    }

    const uint64_t w = rule->minus_one ? index - 1 : index;
    const uint64_t target = w + rule->base;
    // For text this is the joined length with its CRs, not the number of commands.
    const uint64_t count = write_unit_count(values);
    if (target > kMax16) return target_error(*rule, index, target);
    // An empty list skips this test and goes out as an inline write of size 0; without the guard,
    // target 0 would wrap in the subtraction.
    if (count > 0 && target + count - 1 > kMax16) return span_error(*rule, index, count, target + count - 1);
    // After the span test, the one count that can still fail is 65536 from target 0: it ends at
    // 65535, yet the count itself needs 17 bits.
    if (count > kMax16) return size_error(*rule, "write", count, "target size", count);

    Packed p;
    switch (rule->unit) {
        case U::Bit: p = pack_bits(std::get<std::vector<bool>>(values), target); break;
        case U::Word:
            // Two bytes a word must fit the header's 16-bit text_len, so 32767 words (65534 bytes)
            // is the most one write can carry.
            if (2 * count > kMax16) return size_error(*rule, "write", count, "payload length", 2 * count);
            p = pack_words(std::get<std::vector<int16_t>>(values));
            break;
        case U::Text:
            p.bytes = join_command_texts(std::get<std::vector<std::string>>(values));
            // Equals count, which was checked above, so the cast to 16 bits below is exact.
            p.target_size = p.bytes.size();
            break;
    }
    // Up to 6 bytes (48 - o bits, 3 words, 6 bytes of text) travel inside the Req body.
    const bool extended = p.bytes.size() > kInlinePayloadSize;

    CORVANE_TRACE("corvane::hmi::proto::wire",
                  fmt::format("Packing write request for port {} at index {} and count {} with data {} "
                              "into {} payload",
                              port_kind_name(rule->kind), target, p.target_size, values_list_text(values),
                              extended ? "extended" : "inline"));

    PreparedRequest out;
    if (!extended) {
        // text_len is 0 here because the data sits inside the fixed-size body.
        out.message.header = request_header(Operation::Writing, MessageType::Req, 0);
        ReqBody body;
        body.service_request = ServiceRequest::WriteSysMemory;
        body.segment = rule->segment;
        body.target_index = static_cast<uint16_t>(target);
        body.target_size = static_cast<uint16_t>(p.target_size);
        // The copy stays within the inline payload because extended is false; a shorter payload
        // leaves the remaining bytes as the body initialised them.
        std::copy(p.bytes.begin(), p.bytes.end(), body.payload.begin());
        out.message.body = body;
    } else {
        CORVANE_DEBUG("corvane::hmi::proto::wire",
                      fmt::format("Extended write payload size: {} bytes", p.bytes.size()));
        // The header takes the payload's length here, before the bytes are moved into the body;
        // read afterwards, it would come from a moved-from vector.
        out.message.header =
            request_header(Operation::Writing, MessageType::ExtReq, static_cast<uint16_t>(p.bytes.size()));
        ExtReqBody body;
        body.pkt_num = 1;
        body.total_pkt_num = 1;
        body.service_request = ServiceRequest::WriteSysMemory;
        body.segment = rule->segment;
        body.target_index = static_cast<uint16_t>(target);
        body.target_size = static_cast<uint16_t>(p.target_size);
        body.payload = std::move(p.bytes);
        out.message.body = std::move(body);
    }
    // The zeros are unused: decode_reply looks at neither parameter for a WriteAck.
    out.reply = ReplyDecoder{ReplyShape::WriteAck, 0, 0};
    return out;
}

Result<PreparedRequest, RequestError> build_write_request(PortKind kind, uint64_t index,
                                                          const WriteValues& values, uint8_t seq) {
    auto req = prepare_write(kind, index, values);
    if (req) set_sequence(req->message, seq);
    return req;
}

// ---- Reply decoders ----

Result<std::vector<bool>, HmiError> decode_bit_list(const Message& reply, uint16_t w, uint16_t count) {
    // Mirrors the rounding in plan_read. For w = 10 and count = 10 the offset is 2 and need is (2
    // + 10 + 7) / 8 = 2 bytes; value 0 is bit 2 of the first byte and value 6 is bit 0 of the
    // second.
    const std::span<const uint8_t> payload = payload_of(reply);
    const std::size_t o = w & 7u;
    const std::size_t need = (o + count + 7) / 8;
    // Guards the indexing below. Only a short payload is refused; extra bytes are ignored.
    if (payload.size() < need) return malformed(need, payload.size());
    std::vector<bool> out(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t bit = o + j;
        out[j] = ((payload[bit >> 3] >> (bit & 7)) & 1u) != 0;
    }
    return out;
}

// The request started at the byte holding the bit, so the wanted one is bit w & 7 of the first
// payload byte: for w = 10, bit 2.
Result<bool, HmiError> decode_bit_value(const Message& reply, uint16_t w) {
    const std::span<const uint8_t> payload = payload_of(reply);
    if (payload.empty()) return malformed(1, 0);
    return ((payload[0] >> (w & 7u)) & 1u) != 0;
}

Result<std::vector<int16_t>, HmiError> decode_word_list(const Message& reply, uint16_t count) {
    const std::span<const uint8_t> payload = payload_of(reply);
    // Widened before doubling. A count of 0 needs no bytes and gives an empty list.
    const std::size_t need = 2 * static_cast<std::size_t>(count);
    if (payload.size() < need) return malformed(need, payload.size());
    platform::ByteReader in(payload);
    std::vector<int16_t> out(count);
    for (int16_t& v : out) v = in.i16_le();
    return out;
}

Result<int16_t, HmiError> decode_word_value(const Message& reply) {
    const std::span<const uint8_t> payload = payload_of(reply);
    // Checked before the reader is made, so the two-byte read below stays inside the payload.
    if (payload.size() < 2) return malformed(2, payload.size());
    platform::ByteReader in(payload);
    return in.i16_le();
}

// The message is not inspected: whatever reply reaches this call counts as success.
Result<void, HmiError> decode_write_ack(const Message&) {
    return {};
}

// `d` must be the decoder prepared with the request being answered, as the reply is read purely by
// its shape, bit position and count.
Result<ReplyValue, HmiError> decode_reply(const Message& reply, const ReplyDecoder& d) {
    auto wrap = [](auto r) -> Result<ReplyValue, HmiError> {
        using T = std::remove_cvref_t<decltype(r.value())>;
        if (!r) return Err{std::move(r).error()};
        // The alternative is chosen by the decoder's exact type, so a bool or an int16_t cannot be
        // converted into a different alternative of ReplyValue.
        return ReplyValue(std::in_place_type<T>, std::move(r).value());
    };
    switch (d.shape) {
        case ReplyShape::BitValue: return wrap(decode_bit_value(reply, d.param1));
        case ReplyShape::BitList: return wrap(decode_bit_list(reply, d.param1, d.param2));
        case ReplyShape::WordValue: return wrap(decode_word_value(reply));
        case ReplyShape::WordList: return wrap(decode_word_list(reply, d.param2));
        case ReplyShape::WriteAck: break;
    }
    // A write acknowledgement ends here with the empty alternative, as would a shape number
    // outside the enum.
    return ReplyValue{std::monostate{}};
}

}  // namespace corvane::hmi::proto
