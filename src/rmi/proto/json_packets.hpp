// The JSON of every RMI packet family: wire objects of the requests, display texts of requests and
// responses, the response readers of the runner, and the two texts of the connect exchange.
#pragma once

#include <string>
#include <string_view>

#include "platform/json/display.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"
#include "rmi/proto/commands.hpp"
#include "rmi/proto/communication.hpp"
#include "rmi/proto/instructions.hpp"

namespace corvane::rmi::proto {

// ---- wire objects of the requests (the family key first, then the record's keys in field order) ----

// "SequenceID" is null while the number is 0.
platform::json::JsonTree instruction_to_json_value(const Instruction& instruction);
platform::json::JsonTree command_to_json_value(const Command& command);
platform::json::JsonTree communication_to_json_value(const Communication& communication);
// {"Communication":"FRC_Connect"}, the request of the connect exchange.
platform::json::JsonTree build_connect_json();

// ---- display texts, appended at the writer's depth ----

void serialize_instruction_pretty(const Instruction& instruction, platform::json::DisplayWriter& w);
void serialize_command_pretty(const Command& command, platform::json::DisplayWriter& w);
void serialize_communication_pretty(const Communication& communication, platform::json::DisplayWriter& w);
void serialize_instruction_response_pretty(const InstructionResponse& response, platform::json::DisplayWriter& w);
void serialize_command_response_pretty(const CommandResponse& response, platform::json::DisplayWriter& w);
void serialize_communication_response_pretty(const CommunicationResponse& response,
                                             platform::json::DisplayWriter& w);

// The pretty text of one packet (the `__str__` of the packet classes): a fresh writer at depth 0.
std::string pretty_text(const Instruction& v);
std::string pretty_text(const Command& v);
std::string pretty_text(const Communication& v);
std::string pretty_text(const InstructionResponse& v);
std::string pretty_text(const CommandResponse& v);
std::string pretty_text(const CommunicationResponse& v);

// ---- response readers over one parsed line; the tree is not changed ----
// The family key may stand anywhere or be given as the variant index; the array form holds the tag
// first and the values in field order. Unknown keys are skipped, null optional values are absent,
// a key given twice and a missing required key are refused.

Result<CommunicationResponse, platform::json::JsonError> deserialize_communication_response(
    const platform::json::JsonTree& tree);
Result<CommandResponse, platform::json::JsonError> deserialize_command_response(
    const platform::json::JsonTree& tree);
Result<InstructionResponse, platform::json::JsonError> deserialize_instruction_response(
    const platform::json::JsonTree& tree);

// The reply of the connect exchange, read straight from its text; the failure texts reach Python, with
// the line and column where reading stopped.
Result<FrcConnectResponse, platform::json::JsonError> parse_connect_response(std::string_view text);

}  // namespace corvane::rmi::proto
