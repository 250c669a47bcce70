// The two packet unions of an RMI connection (what is sent, what comes back), their names, and the line
// codec of the packet connection: request objects and lines, response decoding and the per-line UTF-8
// check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "platform/fields.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"
#include "rmi/proto/json_packets.hpp"

namespace corvane::rmi {

// Completes the two sums; nothing makes one, so their `Never` alternatives never occur.
struct NeverPacket {};

// Copies are deep: the only heap parts (an FrcCall's program name, an FrcReadErrorResponse's texts) are
// std::string values of their records.
struct SendPacket : std::variant<Communication, Command, Instruction, NeverPacket> {
    using variant::variant;
};

struct ResponsePacket : std::variant<CommunicationResponse, CommandResponse, InstructionResponse, NeverPacket> {
    using variant::variant;
};

// The never-made alternative has no name, error number or sequence number.
inline std::string_view packet_name(const NeverPacket&) { return {}; }
inline uint32_t response_error_id(const NeverPacket&) { return 0; }

std::string_view packet_name(const SendPacket& p);
std::string_view packet_name(const ResponsePacket& p);
// The error number the runner checks: 0 for the controller's two notices and FRC_ReadError.
uint32_t response_error_id(const ResponsePacket& p);
// The SequenceID an instruction response or a system-fault notice names.
std::optional<uint32_t> response_sequence_id(const ResponsePacket& p);
bool is_instruction(const SendPacket& p);

namespace proto {

// One line of an RMI connection: the compact object followed by CR LF.
std::string write_rmi_line(const platform::json::JsonTree& tree);

// The request's wire object ("SequenceID" null for an instruction not numbered yet).
platform::json::JsonTree send_packet_to_json_value(const SendPacket& p);
// Puts `id` in place of the "SequenceID" value of an instruction's object; false if it has none.
bool set_json_sequence_id(platform::json::JsonTree& tree, uint32_t id);

// An instruction's line written before its number is known: it holds "SequenceID":0, and `at` is where
// that 0 stands (0 when the object has no SequenceID; a line never starts with its number).
struct UnnumberedLine {
    std::string line;
    std::size_t at = 0;
};
UnnumberedLine write_unnumbered_line(platform::json::JsonTree& tree);
// Writes `id` in place of the 0 at `at`.
void number_line(std::string& line, std::size_t at, uint32_t id);

// One response from its parsed line: the communication, command and instruction readers are tried in
// that order.
inline constexpr const char* kNoResponseVariantText = "data did not match any variant of untagged enum ResponsePacket";
Result<ResponsePacket, platform::json::JsonError> decode_response_tree(const platform::json::JsonTree& tree);

// Where the UTF-8 of `text` goes wrong: the index up to which it is valid, and the length of the bad
// sequence (0 when the text ends inside a character). None for valid text.
struct Utf8Fault {
    uint64_t valid_up_to = 0;
    uint8_t error_len = 0;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

}  // namespace proto
}  // namespace corvane::rmi

// The never-made alternative is a record with no fields.
template <>
struct corvane::platform::FieldList<corvane::rmi::NeverPacket> {
    static constexpr auto fields = std::tuple{};
};
