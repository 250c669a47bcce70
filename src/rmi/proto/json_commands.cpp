// Command JSON: the wire object and display text of the 21 commands, and their responses.
#include "platform/json/display.hpp"
#include "platform/json/tagged.hpp"
#include "platform/json/value.hpp"
#include "rmi/proto/json_packets.hpp"
#include "rmi/proto/json_tagged.hpp"

namespace corvane::rmi::proto {

using platform::json::DisplayWriter;
using platform::json::JsonError;
using platform::json::JsonTree;

namespace {
// Internal linkage lets another source file in this namespace define a `kTag` with a different
// value without a clash.
constexpr std::string_view kTag = "Command";
}  // namespace

// Passes the request name table; the response functions below pass a separate one, so a changed
// packet name may need an edit in both.
JsonTree command_to_json_value(const Command& command) {
    return tagged_to_json_value(kTag, COMMAND_PACKET_NAMES, command);
}

void serialize_command_pretty(const Command& command, DisplayWriter& w) {
    tagged_pretty(kTag, COMMAND_PACKET_NAMES, command, w);
}

void serialize_command_response_pretty(const CommandResponse& response, DisplayWriter& w) {
    tagged_pretty(kTag, COMMAND_RESPONSE_PACKET_NAMES, response, w);
}

// The two overloads differ in the serializer they hand over, which must take the same variant type
// as the argument.
std::string pretty_text(const Command& v) { return pretty_text_of(v, serialize_command_pretty); }
std::string pretty_text(const CommandResponse& v) { return pretty_text_of(v, serialize_command_response_pretty); }

// Takes a tree that is already parsed, and hands a mismatch back as a JsonError in the result.
Result<CommandResponse, JsonError> deserialize_command_response(const JsonTree& tree) {
    return platform::json::read_tagged<CommandResponse>(tree, kTag, COMMAND_RESPONSE_PACKET_NAMES, "CommandResponse",
                                                        kAnswerSpelling);
}

}  // namespace corvane::rmi::proto
