// The envelope of a response line: what says which request it answers (family, packet name, ErrorID,
// SequenceID, the number it names back), read before and apart from the packet's record, so that an
// answer whose record cannot be read still reaches its request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"
#include "rmi/proto/packets.hpp"

namespace corvane::rmi::proto {

enum class AnswerFamily : uint8_t { Communication, Command, Instruction };

struct AnswerEnvelope {
    AnswerFamily family = AnswerFamily::Command;
    std::string name;                       // the library's spelling of the packet name
    uint32_t error_id = 0;                  // 0 when absent or not a 32-bit number
    bool error_id_read = false;             // "ErrorID" held a 32-bit number
    std::optional<uint32_t> sequence_id;
    // The port or register an answer names back: an integer as read.
    std::optional<platform::json::JsonNumber> number;

    // The answer says its request succeeded: it holds "ErrorID" 0 itself, not by its absence.
    bool without_error() const { return error_id_read && error_id == 0; }
};

// One response line read twice over: its envelope (none when the line is not one whole JSON object
// holding a family key with a name), and its packet, or why the packet could not be read.
struct AnswerLine {
    std::optional<AnswerEnvelope> envelope;
    Result<ResponsePacket, platform::json::JsonError> packet = Err{platform::json::JsonError{}};
};

AnswerLine read_answer_line(std::string_view line);

// The envelope of a parsed line, if it has one.
std::optional<AnswerEnvelope> read_envelope(const platform::json::JsonTree& tree);

}  // namespace corvane::rmi::proto
