// SNPX messages: the 42-byte header and the four bodies, their code sets, byte layout, framing and debug text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hmi/error.hpp"
#include "platform/argument_error.hpp"
#include "platform/bytes.hpp"
#include "platform/result.hpp"

namespace corvane::hmi::proto {

// ---- Code sets. Decoding never fails on an unlisted number: it yields the set's catch-all. ----

enum class PacketType : uint16_t { InitTx = 0, InitRx = 1, Transmit = 2, Receive = 3, Unknown = 8 };

enum class Operation : uint32_t {
    Init = 0,
    InitFinish = 1,
    Writing = 0x100,
    Reading = 0x200,
    Invalid = 0xFFFFFFFF,
};

enum class MessageType : uint8_t {
    Init = 0x00,
    ExtReq = 0x80,
    ExtResp = 0x94,
    Req = 0xC0,
    Error = 0xD1,
    Resp = 0xD4,
    Invalid = 0xFF,
};

enum class ServiceRequest : uint8_t {
    PLCStatus = 0x00,
    ReturnProgName = 0x03,
    ReadSysMemory = 0x04,
    ReadTaskMemory = 0x05,
    ReadProgMemory = 0x06,
    WriteSysMemory = 0x07,
    WriteTaskMemory = 0x08,
    WriteProgMemory = 0x09,
    ProgLogon = 0x20,
    ChangePriv = 0x21,
    SetCpuId = 0x22,
    SetPlcRun = 0x23,
    SetPlcTime = 0x24,
    ReturnDateTime = 0x25,
    GetFault = 0x38,
    ClearFault = 0x39,
    ReturnControllerType = 0x43,
    Magic = 0x4F,
    Unknown = 0xFF,
};

enum class SegmentSelector : uint8_t {
    Init = 0,
    Magic = 1,
    ProgramBlockData = 4,
    Registers = 8,
    AnalogInput = 10,
    AnalogOutput = 12,
    InputByte = 16,
    OutputByte = 18,
    TimerByte = 20,
    FlagByte = 22,
    SAByte = 24,
    SBByte = 26,
    SCByte = 28,
    SByte = 30,
    GlobalByte = 56,
    InputBit = 70,
    OutputBit = 72,
    TimerBit = 74,
    FlagBit = 76,
    SABit = 78,
    SBBit = 80,
    SCBit = 82,
    SBit = 84,
    GlobalBit = 86,
    Unknown = 255,
};

PacketType packet_type_from_wire(uint16_t v);
Operation operation_from_wire(uint32_t v);
MessageType message_type_from_wire(uint8_t v);
ServiceRequest service_request_from_wire(uint8_t v);
SegmentSelector segment_selector_from_wire(uint8_t v);

std::string_view code_name(PacketType v);
std::string_view code_name(Operation v);
std::string_view code_name(MessageType v);
std::string_view code_name(ServiceRequest v);
std::string_view code_name(SegmentSelector v);

// PLC status bits, kept exactly as received (unnamed bits included).
struct PlcStatusFlags {
    static constexpr uint16_t OVERSWEEP = 0x0001;
    static constexpr uint16_t CONSTANT_SWEEP_MODE = 0x0002;
    static constexpr uint16_t PLC_FAULT_ENTRY_SINCE_LAST_READ = 0x0004;
    static constexpr uint16_t IO_FAULT_ENTRY_SINCE_LAST_READ = 0x0008;
    static constexpr uint16_t PLC_FAULT_ENTRY_PRESENT = 0x0010;
    static constexpr uint16_t IO_FAULT_ENTRY_PRESENT = 0x0020;
    static constexpr uint16_t PROGRAMMER_ATTACHMENT_FOUND = 0x0040;
    static constexpr uint16_t OUTPUTS_DISABLED = 0x0080;
    static constexpr uint16_t RUN_MODE = 0x0100;
    static constexpr uint16_t OEM_PROTECTION_IN_EFFECT = 0x0200;
    static constexpr uint16_t PLC_STATE_MASK = 0xF000;   // a four-bit field, not a flag

    uint16_t bits = 0;
    bool operator==(const PlcStatusFlags&) const = default;
};

struct PlcStatus {
    uint8_t ctrl_prog_num = 0;
    uint8_t priv_lvl = 0;
    uint16_t last_sweep = 0;
    PlcStatusFlags status_flags;
    bool operator==(const PlcStatus&) const = default;
};

// ---- Records ----

inline constexpr std::size_t kHeaderSize = 42;
// Where the header's fields that are read or patched in encoded bytes lie: seq1 (a little-endian
// word), seq2 and the message type.
inline constexpr std::size_t kSeq1Offset = 2;
inline constexpr std::size_t kSeq2Offset = 30;
inline constexpr std::size_t kMsgTypeOffset = 31;
inline constexpr std::size_t kBodyFixedSize = 14;
inline constexpr std::size_t kFixedMessageSize = kHeaderSize + kBodyFixedSize;   // 56
inline constexpr std::size_t kInlinePayloadSize = 6;
inline constexpr uint32_t kMailboxDestination = 0x0E10;

using InlinePayload = std::array<uint8_t, kInlinePayloadSize>;

struct Header {
    PacketType pkt_type = PacketType::InitTx;
    uint16_t seq1 = 0;          // requests: the 8-bit sequence number in the low byte
    uint16_t text_len = 0;      // payload bytes after the fixed body of ExtReq / ExtResp
    uint16_t unk1 = 0;
    Operation operation1 = Operation::Init;
    uint32_t unk2 = 0;
    Operation operation2 = Operation::Init;
    uint32_t unk3 = 0;
    uint16_t unk4 = 0;
    std::array<uint8_t, 3> time{};
    uint8_t unk5 = 0;
    uint8_t seq2 = 0;
    MessageType msg_type = MessageType::Init;   // selects the body
    uint32_t mbox_src = 0;
    uint32_t mbox_dst = 0;
    uint8_t pkt_num = 0;
    uint8_t total_pkt_num = 0;
    bool operator==(const Header&) const = default;
};

struct ReqBody {
    ServiceRequest service_request = ServiceRequest::PLCStatus;
    SegmentSelector segment = SegmentSelector::Init;
    uint16_t target_index = 0;
    uint16_t target_size = 0;
    InlinePayload payload{};
    uint16_t unk = 0;
    bool operator==(const ReqBody&) const = default;
};

struct RespBody {
    uint16_t unk1 = 0;
    InlinePayload payload{};
    PlcStatus plc_status;
    bool operator==(const RespBody&) const = default;
};

struct ExtReqBody {
    std::array<uint8_t, 6> unk{};
    uint8_t pkt_num = 0;
    uint8_t total_pkt_num = 0;
    ServiceRequest service_request = ServiceRequest::PLCStatus;
    SegmentSelector segment = SegmentSelector::Init;
    uint16_t target_index = 0;
    uint16_t target_size = 0;
    std::vector<uint8_t> payload;   // header.text_len bytes
    bool operator==(const ExtReqBody&) const = default;
};

struct ExtRespBody {
    std::array<uint8_t, 6> unk{};
    uint8_t pkt_num = 0;
    uint8_t total_pkt_num = 0;
    ServiceRequest service_request = ServiceRequest::PLCStatus;
    SegmentSelector segment = SegmentSelector::Init;
    uint16_t unk2 = 0;
    PlcStatusFlags plc_flags;
    std::vector<uint8_t> payload;   // header.text_len bytes
    bool operator==(const ExtRespBody&) const = default;
};

// The body must agree with header.msg_type (Req 0xC0 or a zero Req for Init 0x00, Resp 0xD4 or
// Error 0xD1, ExtReq 0x80, ExtResp 0x94); whoever builds a message sets both, the encoder does not check.
using MessageBody = std::variant<ReqBody, RespBody, ExtReqBody, ExtRespBody>;

// A value-initialised Message is INIT: header and body all zero.
struct Message {
    Header header;
    MessageBody body;
    bool operator==(const Message&) const = default;
};

// The data bytes a reply carries: the 6 inline bytes of a Req or Resp body, the variable payload
// of an ExtReq or ExtResp body.
std::span<const uint8_t> payload_of(const Message& m);

// ---- Fixed messages of the connect handshake ----

Message init_message();    // 56 zero bytes
Message setup_message();   // pkt_type 8, sequence 1, Writing, Req Magic/Magic
// The acknowledgement of INIT: InitRx, operation1 InitFinish, every other field zero.
bool is_init_ack(const Message& reply);

// Why a received message cannot be a reply, or nullopt: a Resp or ExtResp comes as packet type
// Receive, an Init as InitRx. Anything else means the stream is out of step with the frames.
std::optional<std::string> reply_header_fault(const Header& h);

// The refusal a reply carries, or nullopt: an Error message (0xD1, laid out as a Resp), or a Resp
// or ExtResp whose two status bytes (message offsets 42 and 43: the first two bytes of the body)
// are not both 0, gives HmiError Refused with those bytes. Other bodies refuse nothing.
std::optional<HmiError> refusal_of(const Message& reply);

// Puts the 8-bit sequence number into seq1 (high byte 0) and seq2.
void set_sequence(Message& m, uint8_t seq);
// The same on an encoded message (at least its header): a request is numbered as it is written.
void set_sequence(std::span<uint8_t> encoded, uint8_t seq);

// ---- Encoding ----

std::size_t encoded_size(const Message& m);   // 56, or 56 + payload length of an extended body
std::vector<uint8_t> encode(const Message& m);
void encode_into(const Message& m, platform::ByteWriter& out);

// ---- Decoding ----

// Reads exactly 42 bytes; a short cursor gives the unexpected-end error of the field it ran out in.
Result<Header, platform::DecodeError> decode_header(platform::ByteReader& in);
// One message from the cursor's position; bytes after its body are left unread. msg_type Error
// (0xD1) is read with the Resp layout into a RespBody (the header keeps Error); an unlisted value
// fails with an unexpected-variant error without reading the body.
Result<Message, platform::DecodeError> decode_message(platform::ByteReader& in);
// One whole frame; a codec failure becomes HmiError::Decoding carrying the codec's text.
Result<Message, HmiError> decode(std::span<const uint8_t> frame);

// Framing a byte stream. Returns the total length of the frame at the front of `buffered`:
// kHeaderSize while the header is still incomplete, 56 + text_len once it is there (at most
// 65591). `buffered.size() >= frame_bytes_needed(buffered)` therefore holds exactly when a
// whole frame is available; decode its first frame_bytes_needed(...) bytes and drop them.
std::size_t frame_bytes_needed(std::span<const uint8_t> buffered);

// ---- Debug form, as the TRACE and DEBUG log lines show records ----

std::string debug_string(const Message& m);
std::string debug_string(const Header& h);
std::string debug_string(const MessageBody& b);
std::string debug_string(const PlcStatus& s);
std::string debug_string(PlcStatusFlags f);   // "PlcStatusFlags(RUN_MODE | 0x400)"

}  // namespace corvane::hmi::proto
