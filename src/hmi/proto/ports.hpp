// SNPX data ports: per-kind addressing, request builders for reads and writes, and the reply decoders.
//
// How a driver uses this (its line numbers each request as it writes it):
//
//   auto req = prepare_read(kind, index, count);          // every check; no sequence number yet
//   if (!req) -> raise the RequestError (ArgumentError or HmiError)
//   submit(encode(req->message), ...);                    // keep req->reply beside the slot
//   set_sequence(encoded_bytes, seq);                     // by the line, as it writes them
//   ...
//   auto value = decode_reply(reply_message, req->reply); // on the thread that asks for it
//
// Writes go the same way through prepare_write(kind, index, values); build_read_request and
// build_write_request do both steps for callers that already hold a number.
//
// Value shapes: a read of count 1 is prepared with a *Value decoder and yields one bool or one
// int16_t; a read of count >= 2 yields a vector of exactly `count` values. A write's reply yields
// no value (std::monostate). The Python layer turns these into its objects; nothing here knows
// Python. The driver checks the DataPort's readable/writable flags itself (write_unsafe ignores
// them); the builders here go by kind alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hmi/error.hpp"
#include "platform/argument_error.hpp"
#include "hmi/proto/wire.hpp"
#include "platform/enum_table.hpp"
#include "platform/result.hpp"

namespace corvane::hmi::proto {

// The eighteen SNPX data-port kinds; the numbers are those of Python's _DataPortVariants.
enum class PortKind : uint8_t {
    DigitalInput = 0,
    DigitalOutput = 1,
    RobotInput = 2,
    RobotOutput = 3,
    UopInput = 4,
    UopOutput = 5,
    SopInput = 6,
    SopOutput = 7,
    WeldInput = 8,
    WeldOutput = 9,
    WireStickInput = 10,
    WireStickOutput = 11,
    GroupInput = 12,
    GroupOutput = 13,
    AnalogInput = 14,
    AnalogOutput = 15,
    Register = 16,
    Command = 17,
};
inline constexpr std::size_t kPortKindCount = 18;

}  // namespace corvane::hmi::proto

// The kinds' names: those of the ready-made DataPort values and of _DataPortVariants' members.
CORVANE_ENUM_TABLE(corvane::hmi::proto::PortKind, {"DigitalInput", E::DigitalInput}, {"DigitalOutput", E::DigitalOutput},
                   {"RobotInput", E::RobotInput}, {"RobotOutput", E::RobotOutput}, {"UopInput", E::UopInput},
                   {"UopOutput", E::UopOutput}, {"SopInput", E::SopInput}, {"SopOutput", E::SopOutput},
                   {"WeldInput", E::WeldInput}, {"WeldOutput", E::WeldOutput}, {"WireStickInput", E::WireStickInput},
                   {"WireStickOutput", E::WireStickOutput}, {"GroupInput", E::GroupInput},
                   {"GroupOutput", E::GroupOutput}, {"AnalogInput", E::AnalogInput}, {"AnalogOutput", E::AnalogOutput},
                   {"Register", E::Register}, {"Command", E::Command});

namespace corvane::hmi::proto {

enum class PortUnit : uint8_t { Bit, Word, Text };

// Addressing of one kind: target index = wire index + base, where the wire index is the caller's
// index, or index - 1 for the minus-one kinds (which refuse index 0).
struct PortRule {
    PortKind kind;
    SegmentSelector segment;
    PortUnit unit;
    uint16_t base;
    bool minus_one;
    bool readable;              // flags of the ready-made DataPort of this kind
    bool writable;
};

// The rule of a kind, or nullptr for a number outside 0..17.
const PortRule* port_rule(PortKind kind);
std::optional<PortKind> port_kind_from_number(uint64_t number);
std::string_view port_kind_name(PortKind kind);   // "" for an unknown number

// A refused request: argument misuse (raised as the built-in exception of its ArgumentError
// kind) or an HmiError (ZeroIndex, Other "Unsupported port for read"/"... for write").
using RequestError = std::variant<ArgumentError, HmiError>;
// Display text of either kind, for tests and logs.
std::string request_error_text(const RequestError& e);
// A refusal where only an HmiError can be reported (the connect handshake): an ArgumentError
// becomes Other with its text.
HmiError hmi_error_from_request(RequestError e);

// Which decoder a reply goes through, and its two 16-bit parameters (the converter parameters
// of the handle): BitValue (w, 1), BitList (w, count), WordValue (w, 1), WordList (w, count),
// WriteAck (0, 0). w is the wire index, without the base.
enum class ReplyShape : uint8_t { WriteAck, BitValue, BitList, WordValue, WordList };
struct ReplyDecoder {
    ReplyShape shape = ReplyShape::WriteAck;
    uint16_t param1 = 0;
    uint16_t param2 = 0;
    bool operator==(const ReplyDecoder&) const = default;
};

// A checked, complete request whose sequence number (seq1/seq2) is still 0.
struct PreparedRequest {
    Message message;
    ReplyDecoder reply;
};

// The values of a write, by family: bits, signed 16-bit words, or Command texts. The bytes of an
// ASG value go as words, bytes 2k and 2k+1 forming word k, low byte first.
using WriteValues = std::variant<std::vector<bool>, std::vector<int16_t>, std::vector<std::string>>;

// ---- Reads ----

// Checks, in this order: kind readable by kind (Command and unknown numbers give HmiError Other
// "Unsupported port for read"); count 0 gives ValueError "Count must be positive"; index, or for
// count >= 2 count, of 65536 or more gives ValueError "out of range integral type conversion
// attempted"; index 0 on a minus-one kind gives HmiError ZeroIndex; then a target address, last
// address or target size beyond the 16-bit fields gives a ValueError naming the port.
Result<PreparedRequest, RequestError> prepare_read(PortKind kind, uint64_t index, uint64_t count);
// The register-block read of the ASG path: as a Register read, but count 0 is accepted (it asks
// for no registers) and the reply decoder is always WordList (index - 1, count).
Result<PreparedRequest, RequestError> prepare_register_read(uint64_t index, uint64_t count);
Result<PreparedRequest, RequestError> build_read_request(PortKind kind, uint64_t index, uint64_t count,
                                                         uint8_t seq);

// ---- Writes ----

// Checks, in this order: kind known (else HmiError Other "Unsupported port for write"); values
// of the kind's family (else TypeError "Expected sequence of type bool|int|str"); index 65536 or
// more (ValueError "out of range integral type conversion attempted"); index 0 on a minus-one kind
// (HmiError ZeroIndex); then target address, last address, target size and payload length within
// the 16-bit fields (else a ValueError naming the port). Then packs the payload: inline when it
// fits the 6 bytes of a Req body, extended (ExtReq) otherwise.
Result<PreparedRequest, RequestError> prepare_write(PortKind kind, uint64_t index, const WriteValues& values);
Result<PreparedRequest, RequestError> build_write_request(PortKind kind, uint64_t index,
                                                          const WriteValues& values, uint8_t seq);
// Texts joined for the Command port: one carriage return between consecutive texts.
std::vector<uint8_t> join_command_texts(const std::vector<std::string>& texts);
// The values in list form, as log lines show them: [true, false], [1, -1], ["AB", "C"].
std::string values_list_text(const WriteValues& values);

// ---- Reply decoders ----
//
// They read the reply's data bytes (payload_of: the 6 inline bytes of Req/Resp, the variable
// payload of ExtReq/ExtResp). A payload shorter than the values need logs one ERROR line
// "Malformed response: expected at least {} bytes, got {} bytes" and gives
// HmiError MalformedResponse; nothing is read beyond the payload.

Result<std::vector<bool>, HmiError> decode_bit_list(const Message& reply, uint16_t w, uint16_t count);
Result<bool, HmiError> decode_bit_value(const Message& reply, uint16_t w);
Result<std::vector<int16_t>, HmiError> decode_word_list(const Message& reply, uint16_t count);
Result<int16_t, HmiError> decode_word_value(const Message& reply);
// Any reply that reaches a write completes it: a refusal never reaches it, since the line completes
// the request with the refusal instead (refusal_of).
Result<void, HmiError> decode_write_ack(const Message& reply);

using ReplyValue = std::variant<std::monostate, bool, int16_t, std::vector<bool>, std::vector<int16_t>>;
// Runs the decoder the request was prepared with.
Result<ReplyValue, HmiError> decode_reply(const Message& reply, const ReplyDecoder& decoder);

}  // namespace corvane::hmi::proto
