// SNPX message codec: code-set mapping, little-endian layout of header and bodies, framing, debug text.
#include "hmi/proto/wire.hpp"
#include "platform/overload.hpp"

#include <fmt/format.h>

namespace corvane::hmi::proto {

using platform::ByteReader;
using platform::ByteWriter;
using platform::DecodeError;
using platform::Endian;


// ---- Code sets ----

PacketType packet_type_from_wire(uint16_t v) {
    // The sets of codes are closed: a number with no member becomes Unknown and the number itself
    // is lost. Encoding a decoded header therefore need not give back the same bytes. A wire value
    // of 5 decodes to Unknown and is written again as 8.
    switch (v) {
        case 0: return PacketType::InitTx;
        case 1: return PacketType::InitRx;
        case 2: return PacketType::Transmit;
        case 3: return PacketType::Receive;
        default: return PacketType::Unknown;
    }
}

Operation operation_from_wire(uint32_t v) {
    // The operation takes four bytes on the wire, so the whole 32-bit number has to match. 0x100
    // is Writing, while 0x101 or 0x10100 gives Invalid. An Invalid operation does not fail the
    // decoding; the caller sees it in the header.
    switch (v) {
        case 0: return Operation::Init;
        case 1: return Operation::InitFinish;
        case 0x100: return Operation::Writing;
        case 0x200: return Operation::Reading;
        default: return Operation::Invalid;
    }
}

MessageType message_type_from_wire(uint8_t v) {
    // This result picks the body layout in decode_message. Unlike the other code sets, an unlisted
    // value here ends in a decode error, because without a known type the bytes after the header
    // cannot be laid out.
    switch (v) {
        case 0x00: return MessageType::Init;
        case 0x80: return MessageType::ExtReq;
        case 0x94: return MessageType::ExtResp;
        case 0xC0: return MessageType::Req;
        case 0xD1: return MessageType::Error;
        case 0xD4: return MessageType::Resp;
        default: return MessageType::Invalid;
    }
}

ServiceRequest service_request_from_wire(uint8_t v) {
    switch (v) {
        // The cast below is reached only for the numbers listed here, so a ServiceRequest made
        // from the wire always holds a named member. A new member must be added to this list as
        // well as to code_name, or it will decode as Unknown. For example, 0x01 and 0x02 fall
        // through to Unknown.
        case 0x00: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x38: case 0x39:
        case 0x43: case 0x4F:
            return static_cast<ServiceRequest>(v);
        default: return ServiceRequest::Unknown;
    }
}

SegmentSelector segment_selector_from_wire(uint8_t v) {
    // As with service requests, the list guards the cast. The values have gaps, so a range check
    // could not replace it: 70 and 72 are segments, but 71 gives Unknown.
    switch (v) {
        case 0: case 1: case 4: case 8: case 10: case 12: case 16: case 18: case 20: case 22:
        case 24: case 26: case 28: case 30: case 56: case 70: case 72: case 74: case 76: case 78:
        case 80: case 82: case 84: case 86:
            return static_cast<SegmentSelector>(v);
        default: return SegmentSelector::Unknown;
    }
}

std::string_view code_name(PacketType v) {
    // There is no default label, here or in the other code_name overloads, so a compiler that
    // warns about unhandled members can point out a newly added one. The return after the switch
    // also serves numbers that match no member.
    switch (v) {
        case PacketType::InitTx: return "InitTx";
        case PacketType::InitRx: return "InitRx";
        case PacketType::Transmit: return "Transmit";
        case PacketType::Receive: return "Receive";
        case PacketType::Unknown: break;
    }
    return "Unknown";
}

std::string_view code_name(Operation v) {
    switch (v) {
        case Operation::Init: return "Init";
        case Operation::InitFinish: return "InitFinish";
        case Operation::Writing: return "Writing";
        case Operation::Reading: return "Reading";
        case Operation::Invalid: break;
    }
    return "Invalid";
}

std::string_view code_name(MessageType v) {
    switch (v) {
        case MessageType::Init: return "Init";
        case MessageType::ExtReq: return "ExtReq";
        case MessageType::ExtResp: return "ExtResp";
        case MessageType::Req: return "Req";
        case MessageType::Error: return "Error";
        case MessageType::Resp: return "Resp";
        case MessageType::Invalid: break;
    }
    return "Invalid";
}

std::string_view code_name(ServiceRequest v) {
    switch (v) {
        case ServiceRequest::PLCStatus: return "PLCStatus";
        case ServiceRequest::ReturnProgName: return "ReturnProgName";
        case ServiceRequest::ReadSysMemory: return "ReadSysMemory";
        case ServiceRequest::ReadTaskMemory: return "ReadTaskMemory";
        case ServiceRequest::ReadProgMemory: return "ReadProgMemory";
        case ServiceRequest::WriteSysMemory: return "WriteSysMemory";
        case ServiceRequest::WriteTaskMemory: return "WriteTaskMemory";
        case ServiceRequest::WriteProgMemory: return "WriteProgMemory";
        case ServiceRequest::ProgLogon: return "ProgLogon";
        case ServiceRequest::ChangePriv: return "ChangePriv";
        case ServiceRequest::SetCpuId: return "SetCpuId";
        case ServiceRequest::SetPlcRun: return "SetPlcRun";
        case ServiceRequest::SetPlcTime: return "SetPlcTime";
        case ServiceRequest::ReturnDateTime: return "ReturnDateTime";
        case ServiceRequest::GetFault: return "GetFault";
        case ServiceRequest::ClearFault: return "ClearFault";
        case ServiceRequest::ReturnControllerType: return "ReturnControllerType";
        case ServiceRequest::Magic: return "Magic";
        case ServiceRequest::Unknown: break;
    }
    return "Unknown";
}

std::string_view code_name(SegmentSelector v) {
    switch (v) {
        case SegmentSelector::Init: return "Init";
        case SegmentSelector::Magic: return "Magic";
        case SegmentSelector::ProgramBlockData: return "ProgramBlockData";
        case SegmentSelector::Registers: return "Registers";
        case SegmentSelector::AnalogInput: return "AnalogInput";
        case SegmentSelector::AnalogOutput: return "AnalogOutput";
        case SegmentSelector::InputByte: return "InputByte";
        case SegmentSelector::OutputByte: return "OutputByte";
        case SegmentSelector::TimerByte: return "TimerByte";
        case SegmentSelector::FlagByte: return "FlagByte";
        case SegmentSelector::SAByte: return "SAByte";
        case SegmentSelector::SBByte: return "SBByte";
        case SegmentSelector::SCByte: return "SCByte";
        case SegmentSelector::SByte: return "SByte";
        case SegmentSelector::GlobalByte: return "GlobalByte";
        case SegmentSelector::InputBit: return "InputBit";
        case SegmentSelector::OutputBit: return "OutputBit";
        case SegmentSelector::TimerBit: return "TimerBit";
        case SegmentSelector::FlagBit: return "FlagBit";
        case SegmentSelector::SABit: return "SABit";
        case SegmentSelector::SBBit: return "SBBit";
        case SegmentSelector::SCBit: return "SCBit";
        case SegmentSelector::SBit: return "SBit";
        case SegmentSelector::GlobalBit: return "GlobalBit";
        case SegmentSelector::Unknown: break;
    }
    return "Unknown";
}

// ---- Helpers on messages ----

std::span<const uint8_t> payload_of(const Message& m) {
    // Each branch names the span type because std::visit needs one return type for fixed arrays
    // and vectors alike. The span points into the message's own body, so it must not outlive the
    // message or be used after the body is replaced. Calling this on a temporary message leaves
    // the span dangling once the full expression ends.
    return std::visit(
        Overload{
            [](const ReqBody& b) { return std::span<const uint8_t>(b.payload); },
            [](const RespBody& b) { return std::span<const uint8_t>(b.payload); },
            [](const ExtReqBody& b) { return std::span<const uint8_t>(b.payload); },
            [](const ExtRespBody& b) { return std::span<const uint8_t>(b.payload); },
        },
        m.body);
}

Message init_message() {
    // The first handshake message is made entirely of the default member values, so changing a
    // default in Header or ReqBody changes what is sent here. It also changes what is_init_ack
    // accepts.
    return Message{};
}

Message setup_message() {
    Message m;
    Header& h = m.header;
    h.pkt_type = PacketType::Unknown;   // encodes as 8
    h.operation1 = Operation::Writing;
    h.operation2 = Operation::Writing;
    // The message type and the body alternative are set separately and nothing checks that they
    // agree. The encoder picks the body layout by the alternative, the decoder by msg_type, so a
    // Req header must go with a ReqBody, as it does here.
    h.msg_type = MessageType::Req;
    h.mbox_dst = kMailboxDestination;
    h.pkt_num = 1;
    h.total_pkt_num = 1;
    set_sequence(m, 1);
    ReqBody body;
    body.service_request = ServiceRequest::Magic;
    body.segment = SegmentSelector::Magic;
    m.body = body;
    return m;
}

// The whole header must equal the defaults apart from the two fields set here, so a nonzero
// sequence number or text length makes the answer false. The body test tells little for an Init
// reply, because decode_message gives each of those a default ReqBody without reading the body
// bytes.
bool is_init_ack(const Message& reply) {
    Header expected;
    expected.pkt_type = PacketType::InitRx;
    expected.operation1 = Operation::InitFinish;
    const auto* body = std::get_if<ReqBody>(&reply.body);
    return reply.header == expected && body != nullptr && *body == ReqBody{};
}

// An empty result means that nothing is wrong with the pairing of message type and packet type,
// not that the message is a reply. A Resp that arrives as Transmit gives "stream out of step: a
// Resp message with packet type Transmit instead of Receive".
std::optional<std::string> reply_header_fault(const Header& h) {
    PacketType expected;
    switch (h.msg_type) {
        case MessageType::Resp:
        case MessageType::ExtResp: expected = PacketType::Receive; break;
        case MessageType::Init: expected = PacketType::InitRx; break;
        // Requests from the peer are no replies and are dropped; a refusal (Error) is taken with
        // whatever packet type it comes, as it ends only its own request.
        default: return std::nullopt;
    }
    if (h.pkt_type == expected) return std::nullopt;
    return fmt::format("stream out of step: a {} message with packet type {} instead of {}", code_name(h.msg_type),
                       code_name(h.pkt_type), code_name(expected));
}

// The status is the first two body bytes in both reply layouts. A RespBody holds them as one
// little-endian number, so they are split low byte first: unk1 of 0x0205 gives status 5, 2. An
// ExtRespBody already keeps them as separate bytes.
std::optional<HmiError> refusal_of(const Message& reply) {
    uint8_t status[2] = {0, 0};
    if (const auto* r = std::get_if<RespBody>(&reply.body)) {
        status[0] = static_cast<uint8_t>(r->unk1);
        status[1] = static_cast<uint8_t>(r->unk1 >> 8);
    } else if (const auto* e = std::get_if<ExtRespBody>(&reply.body)) {
        status[0] = e->unk[0];
        status[1] = e->unk[1];
    } else {
        return std::nullopt;   // no reply body: nothing to refuse with
    }
    // For an ordinary reply a nonzero status byte is what makes it a refusal. An Error message is
    // a refusal whatever its status, so it can yield Refused with 0, 0.
    if (reply.header.msg_type != MessageType::Error && status[0] == 0 && status[1] == 0) return std::nullopt;
    return HmiError(hmi_error::Refused{status[0], status[1]});
}

void set_sequence(Message& m, uint8_t seq) {
    // The number is stored twice, as a 16-bit field and as an 8-bit one. Taking it as 8 bits keeps
    // the two equal.
    m.header.seq1 = seq;
    m.header.seq2 = seq;
}

// Gives the same bytes as numbering the message before encoding it, without encoding again. The
// span must start at the first header byte and reach past kSeq2Offset; no bounds are checked here.
void set_sequence(std::span<uint8_t> encoded, uint8_t seq) {
    encoded[kSeq1Offset] = seq;
    // seq1 is two bytes, low byte first. Clearing the high byte matters when the buffer already
    // carries another value there.
    encoded[kSeq1Offset + 1] = 0;
    encoded[kSeq2Offset] = seq;
}

// ---- Encoding ----

std::size_t encoded_size(const Message& m) {
    // All four bodies have 14 fixed bytes after the 42-byte header, and the inline payload of Req
    // and Resp lies within those 14. Only the extended forms add to that, so a 10-byte payload
    // makes a message of 66 bytes. The explicit return types keep the literal 0 from being an int,
    // which std::visit would reject beside the size_t branches.
    return kFixedMessageSize + std::visit(
        Overload{
            [](const ReqBody&) -> std::size_t { return 0; },
            [](const RespBody&) -> std::size_t { return 0; },
            [](const ExtReqBody& b) { return b.payload.size(); },
            [](const ExtRespBody& b) { return b.payload.size(); },
        },
        m.body);
}

namespace {
// The order and widths of these writes are the wire layout, 42 bytes in all, and decode_header_raw
// must mirror them. Moving or resizing a field also shifts the places that set_sequence patches
// and frame_bytes_needed reads: seq1 at byte 2, text_len at 4 and seq2 at 30.
void encode_header(const Header& h, ByteWriter& w) {
    w.u16_le(static_cast<uint16_t>(h.pkt_type));
    w.u16_le(h.seq1);
    // text_len is written as it stands and is not worked out from the payload. Whoever builds an
    // extended message must set it to the payload size, because the receiving side takes the frame
    // length from it.
    w.u16_le(h.text_len);
    w.u16_le(h.unk1);
    w.u32_le(static_cast<uint32_t>(h.operation1));
    w.u32_le(h.unk2);
    w.u32_le(static_cast<uint32_t>(h.operation2));
    w.u32_le(h.unk3);
    w.u16_le(h.unk4);
    w.array(h.time);
    w.u8(h.unk5);
    w.u8(h.seq2);
    w.u8(static_cast<uint8_t>(h.msg_type));
    w.u32_le(h.mbox_src);
    w.u32_le(h.mbox_dst);
    w.u8(h.pkt_num);
    w.u8(h.total_pkt_num);
}

void encode_body(const MessageBody& body, ByteWriter& w) {
    // The variant's alternative decides the layout; the header is not consulted.
    std::visit(
        Overload{
            [&](const ReqBody& b) {
                w.u8(static_cast<uint8_t>(b.service_request));
                w.u8(static_cast<uint8_t>(b.segment));
                w.u16_le(b.target_index);
                w.u16_le(b.target_size);
                w.array(b.payload);
                w.u16_le(b.unk);
            },
            [&](const RespBody& b) {
                w.u16_le(b.unk1);
                w.array(b.payload);
                w.u8(b.plc_status.ctrl_prog_num);
                w.u8(b.plc_status.priv_lvl);
                w.u16_le(b.plc_status.last_sweep);
                w.u16_le(b.plc_status.status_flags.bits);
            },
            [&](const ExtReqBody& b) {
                // These six bytes have no inline data in them, since in the extended forms the
                // payload follows the 14 fixed bytes.
                w.array(b.unk);
                w.u8(b.pkt_num);
                w.u8(b.total_pkt_num);
                w.u8(static_cast<uint8_t>(b.service_request));
                w.u8(static_cast<uint8_t>(b.segment));
                w.u16_le(b.target_index);
                w.u16_le(b.target_size);
                // No length goes before the payload. A reader knows its size only from text_len in
                // the header.
                w.bytes(b.payload);
            },
            [&](const ExtRespBody& b) {
                w.array(b.unk);
                w.u8(b.pkt_num);
                w.u8(b.total_pkt_num);
                w.u8(static_cast<uint8_t>(b.service_request));
                w.u8(static_cast<uint8_t>(b.segment));
                // The last four fixed bytes differ from ExtReq: where a request has target index
                // and size, a reply has unk2 and the status flags.
                w.u16_le(b.unk2);
                w.u16_le(b.plc_flags.bits);
                w.bytes(b.payload);
            },
        },
        body);
}
}  // namespace

void encode_into(const Message& m, ByteWriter& out) {
    encode_header(m.header, out);
    encode_body(m.body, out);
}

std::vector<uint8_t> encode(const Message& m) {
    // The size is computed before anything is written, so encoded_size and encode_body have to
    // change together.
    ByteWriter w(encoded_size(m));
    encode_into(m, w);
    return w.take();
}

// ---- Decoding ----

namespace {
// The raw msg_type byte is kept for the error of an unlisted type; the header keeps the member.
Result<Header, DecodeError> decode_header_raw(ByteReader& in, uint8_t& raw_msg_type) {
    Header h;
    // Every read moves the reader on, so the statements must stay in wire order. The reads are not
    // checked one by one; finish settles at the end whether the header could be read.
    h.pkt_type = packet_type_from_wire(in.u16_le());
    h.seq1 = in.u16_le();
    h.text_len = in.u16_le();
    h.unk1 = in.u16_le();
    h.operation1 = operation_from_wire(in.u32_le());
    h.unk2 = in.u32_le();
    h.operation2 = operation_from_wire(in.u32_le());
    h.unk3 = in.u32_le();
    h.unk4 = in.u16_le();
    h.time = in.byte_array<3>();
    h.unk5 = in.u8();
    h.seq2 = in.u8();
    raw_msg_type = in.u8();
    h.msg_type = message_type_from_wire(raw_msg_type);
    h.mbox_src = in.u32_le();
    h.mbox_dst = in.u32_le();
    h.pkt_num = in.u8();
    h.total_pkt_num = in.u8();
    return in.finish(h);
}
}  // namespace

Result<Header, DecodeError> decode_header(ByteReader& in) {
    // The raw type byte is dropped here, and an unlisted type is no error: the header comes back
    // with MessageType::Invalid. Only decode_message turns that into a DecodeError.
    uint8_t raw = 0;
    return decode_header_raw(in, raw);
}

namespace {
DecodeError unexpected_message_type(uint8_t found) {
    return DecodeError::unexpected_variant("Message", {0xC0, 0xD4, 0xD1, 0x80, 0x94}, found);
}
}  // namespace

Result<Message, DecodeError> decode_message(ByteReader& in) {
    uint8_t raw_msg_type = 0;
    auto header = decode_header_raw(in, raw_msg_type);
    // The header must have been read in full before its msg_type and text_len can steer the
    // reading of the body.
    if (!header) return Err{std::move(header).error()};
    Message m;
    m.header = header.value();

    switch (m.header.msg_type) {
        case MessageType::Init:
            // The body bytes of an Init message are neither read nor compared, and the reader
            // stays just behind the header. A caller that goes on with the same reader has to
            // allow for the remaining 14 bytes.
            m.body = ReqBody{};
            return m;
        case MessageType::Req: {
            ReqBody b;
            b.service_request = service_request_from_wire(in.u8());
            b.segment = segment_selector_from_wire(in.u8());
            b.target_index = in.u16_le();
            b.target_size = in.u16_le();
            b.payload = in.byte_array<kInlinePayloadSize>();
            b.unk = in.u16_le();
            m.body = b;
            break;
        }
        case MessageType::Resp:
        case MessageType::Error: {   // a refusal has the layout of a Resp
            RespBody b;
            b.unk1 = in.u16_le();
            b.payload = in.byte_array<kInlinePayloadSize>();
            b.plc_status.ctrl_prog_num = in.u8();
            b.plc_status.priv_lvl = in.u8();
            b.plc_status.last_sweep = in.u16_le();
            b.plc_status.status_flags.bits = in.u16_le();
            m.body = b;
            break;
        }
        case MessageType::ExtReq: {
            ExtReqBody b;
            b.unk = in.byte_array<6>();
            b.pkt_num = in.u8();
            b.total_pkt_num = in.u8();
            b.service_request = service_request_from_wire(in.u8());
            b.segment = segment_selector_from_wire(in.u8());
            b.target_index = in.u16_le();
            b.target_size = in.u16_le();
            // The length comes from the peer's header, from 0 to 65535 bytes. If the frame holds
            // fewer, the failure is picked up by the check after the switch.
            b.payload = in.byte_vector(m.header.text_len);
            m.body = std::move(b);
            break;
        }
        case MessageType::ExtResp: {
            ExtRespBody b;
            b.unk = in.byte_array<6>();
            b.pkt_num = in.u8();
            b.total_pkt_num = in.u8();
            b.service_request = service_request_from_wire(in.u8());
            b.segment = segment_selector_from_wire(in.u8());
            b.unk2 = in.u16_le();
            b.plc_flags.bits = in.u16_le();
            b.payload = in.byte_vector(m.header.text_len);
            m.body = std::move(b);
            break;
        }
        case MessageType::Invalid:
            // The header now holds only Invalid, so the error reports the byte as it was received,
            // for example 0x81.
            return Err{unexpected_message_type(raw_msg_type)};
    }
    // One check covers the body reads of every case that breaks out of the switch. A message
    // filled by failed reads is dropped here and never reaches the caller.
    if (in.failed()) return Err{in.error()};
    return m;
}

Result<Message, HmiError> decode(std::span<const uint8_t> frame) {
    // The frame must begin at a header. Bytes left over after the message are not reported, so
    // cutting the stream into frames is the caller's work, with frame_bytes_needed.
    ByteReader in(frame);
    auto m = decode_message(in);
    // The DecodeError is flattened to its text, so callers see one error type for the whole HMI
    // layer but can no longer branch on the cause.
    if (!m) return Err{HmiError(hmi_error::Decoding{m.error().to_string()})};
    return std::move(m).value();
}

// Returns the total length counted from the start of the buffer, not the number of bytes still
// missing. It works in two steps: until a full header is there it asks for the header alone, then
// for the whole message. The caller must therefore ask again after reading more.
std::size_t frame_bytes_needed(std::span<const uint8_t> buffered) {
    if (buffered.size() < kHeaderSize) return kHeaderSize;
    // text_len is read straight from its place in the header, low byte first: bytes 0x2C and 0x01
    // give 300, so 300 bytes are added to the fixed size. It counts for every message type, so a
    // Req or Resp needs a text_len of 0 to match the size that encoded_size gives.
    const std::size_t text_len = static_cast<std::size_t>(buffered[4]) | (static_cast<std::size_t>(buffered[5]) << 8);
    return kFixedMessageSize + text_len;
}

// ---- Debug form ----

namespace {
template <std::size_t N>
std::string byte_list(const std::array<uint8_t, N>& bytes) {
    // Bytes are shown in decimal, as in [1, 0, 255].
    return fmt::format("[{}]", fmt::join(bytes, ", "));
}

std::string byte_list(const std::vector<uint8_t>& bytes) {
    // An empty payload gives [].
    return fmt::format("[{}]", fmt::join(bytes, ", "));
}
}  // namespace

std::string debug_string(PlcStatusFlags f) {
    static constexpr std::pair<uint16_t, std::string_view> kNamed[] = {
        {PlcStatusFlags::OVERSWEEP, "OVERSWEEP"},
        {PlcStatusFlags::CONSTANT_SWEEP_MODE, "CONSTANT_SWEEP_MODE"},
        {PlcStatusFlags::PLC_FAULT_ENTRY_SINCE_LAST_READ, "PLC_FAULT_ENTRY_SINCE_LAST_READ"},
        {PlcStatusFlags::IO_FAULT_ENTRY_SINCE_LAST_READ, "IO_FAULT_ENTRY_SINCE_LAST_READ"},
        {PlcStatusFlags::PLC_FAULT_ENTRY_PRESENT, "PLC_FAULT_ENTRY_PRESENT"},
        {PlcStatusFlags::IO_FAULT_ENTRY_PRESENT, "IO_FAULT_ENTRY_PRESENT"},
        {PlcStatusFlags::PROGRAMMER_ATTACHMENT_FOUND, "PROGRAMMER_ATTACHMENT_FOUND"},
        {PlcStatusFlags::OUTPUTS_DISABLED, "OUTPUTS_DISABLED"},
        {PlcStatusFlags::RUN_MODE, "RUN_MODE"},
        {PlcStatusFlags::OEM_PROTECTION_IN_EFFECT, "OEM_PROTECTION_IN_EFFECT"},
        {PlcStatusFlags::PLC_STATE_MASK, "PLC_STATE_MASK"},
    };
    // Without this case a zero value would come out as empty parentheses.
    if (f.bits == 0) return "PlcStatusFlags(0x0)";
    std::string out = "PlcStatusFlags(";
    uint16_t left = f.bits;
    bool first = true;
    // Names appear in table order, not in the order of the bits.
    for (const auto& [mask, name] : kNamed) {
        // A mask of several bits is named only when all of them are set. The test uses f.bits
        // rather than what is left, so a name still appears if an earlier mask shares its bits.
        if ((f.bits & mask) != mask) continue;
        if (!first) out += " | ";
        out += name;
        first = false;
        // Inverting the mask promotes it to int, hence the cast back to 16 bits.
        left = static_cast<uint16_t>(left & ~mask);
    }
    // Bits that no name covered, including those of a partly set mask, are shown together as one
    // hex number, so no set bit is missing from the text.
    if (left != 0) {
        if (!first) out += " | ";
        out += fmt::format("0x{:x}", left);
    }
    out += ')';
    return out;
}

std::string debug_string(const PlcStatus& s) {
    // In fmt strings a doubled brace prints a single one.
    return fmt::format("PlcStatus {{ ctrl_prog_num: {}, priv_lvl: {}, last_sweep: {}, status_flags: {} }}",
                       s.ctrl_prog_num, s.priv_lvl, s.last_sweep, debug_string(s.status_flags));
}

std::string debug_string(const Header& h) {
    // Codes are shown by name only, so an unlisted packet type reads as Unknown with no number.
    // Keep placeholders and arguments in the same order: fmt would not notice two integer fields
    // swapped.
    return fmt::format(
        "Header {{ pkt_type: {}, seq1: {}, text_len: {}, unk1: {}, operation1: {}, unk2: {}, "
        "operation2: {}, unk3: {}, unk4: {}, time: {}, unk5: {}, seq2: {}, msg_type: {}, "
        "mbox_src: {}, mbox_dst: {}, pkt_num: {}, total_pkt_num: {} }}",
        code_name(h.pkt_type), h.seq1, h.text_len, h.unk1, code_name(h.operation1), h.unk2,
        code_name(h.operation2), h.unk3, h.unk4, byte_list(h.time), h.unk5, h.seq2,
        code_name(h.msg_type), h.mbox_src, h.mbox_dst, h.pkt_num, h.total_pkt_num);
}

std::string debug_string(const MessageBody& body) {
    return std::visit(
        Overload{
            [](const ReqBody& b) {
                return fmt::format(
                    "Req {{ service_request: {}, segment: {}, target_index: {}, target_size: {}, "
                    "payload: {}, unk: {} }}",
                    code_name(b.service_request), code_name(b.segment), b.target_index,
                    b.target_size, byte_list(b.payload), b.unk);
            },
            [](const RespBody& b) {
                // A decoded Error message also appears as Resp, because it shares that body; the
                // msg_type in the header text tells them apart.
                return fmt::format("Resp {{ unk1: {}, payload: {}, plc_status: {} }}", b.unk1,
                                   byte_list(b.payload), debug_string(b.plc_status));
            },
            [](const ExtReqBody& b) {
                return fmt::format(
                    "ExtReq {{ unk: {}, pkt_num: {}, total_pkt_num: {}, service_request: {}, "
                    "segment: {}, target_index: {}, target_size: {}, payload: {} }}",
                    byte_list(b.unk), b.pkt_num, b.total_pkt_num, code_name(b.service_request),
                    code_name(b.segment), b.target_index, b.target_size, byte_list(b.payload));
            },
            [](const ExtRespBody& b) {
                // The payload is printed in full, so a long reply gives a long line: up to 65535
                // numbers for a decoded message.
                return fmt::format(
                    "ExtResp {{ unk: {}, pkt_num: {}, total_pkt_num: {}, service_request: {}, "
                    "segment: {}, unk2: {}, plc_flags: {}, payload: {} }}",
                    byte_list(b.unk), b.pkt_num, b.total_pkt_num, code_name(b.service_request),
                    code_name(b.segment), b.unk2, debug_string(b.plc_flags), byte_list(b.payload));
            },
        },
        body);
}

std::string debug_string(const Message& m) {
    return fmt::format("Message {{ header: {}, body: {} }}", debug_string(m.header), debug_string(m.body));
}

}  // namespace corvane::hmi::proto
