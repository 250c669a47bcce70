// Instruction JSON: the wire object and display text of the sixteen instructions, and their responses.
#include <string_view>
#include <type_traits>

#include "platform/fields.hpp"
#include "platform/json/display.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/tagged.hpp"
#include "platform/json/value.hpp"
#include "rmi/proto/json_fields.hpp"
#include "rmi/proto/json_packets.hpp"
#include "rmi/proto/json_tagged.hpp"

namespace corvane::rmi::proto {

using platform::json::DisplaySink;
using platform::json::DisplayWriter;
using platform::json::JsonError;
using platform::json::JsonSink;
using platform::json::JsonTree;
using platform::json::WireSink;

namespace {

// Writes instructions through one shared routine, so the wire object and the display text carry
// the same keys in the same order and differ only in the sink. The tree form fills a fresh object
// through a WireSink; the text form sends the fields to a DisplaySink between opening and closing
// the object. Responses take the generic tagged writer, which has no null rule for the number, and
// are read back with the same key and name table.
constexpr std::string_view kTag = "Instruction";

// The record's keys in field order; "SequenceID" is null while the number is 0.
void write_instruction(JsonSink& s, const Instruction& instruction) {
    // The variant index picks the name, so the table must list its names in the order of the
    // alternatives.
    s.text(kTag, INSTRUCTION_PACKET_NAMES[instruction.index()]);
    std::visit(
        [&](const auto& record) {
            platform::for_each_field(record, [&](const auto& d, const auto& v) {
                using V = std::remove_cvref_t<decltype(v)>;
                // The type test is settled at compile time, so the comparison with 0 and the u64
                // call are built only for uint32_t fields. The key test is still needed, since
                // another field may have that type. A number of 0 gives null, 7 gives 7.
                if constexpr (std::is_same_v<V, uint32_t>) {
                    if (std::string_view(d.key) == "SequenceID") {
                        if (v == 0) {
                            s.null(d.key);
                        } else {
                            s.u64(d.key, v);
                        }
                        // Leaves only the lambda for this field; the fields after it are still
                        // visited.
                        return;
                    }
                }
                write_field(s, d.key, v);
            });
        },
        instruction);
}

}  // namespace

JsonTree instruction_to_json_value(const Instruction& instruction) {
    JsonTree tree;
    tree.reserve(64, 256);
    WireSink s(tree, tree.add_object());
    write_instruction(s, instruction);
    return tree;
}

void serialize_instruction_pretty(const Instruction& instruction, DisplayWriter& w) {
    DisplaySink s(w);
    w.open_object();
    write_instruction(s, instruction);
    w.close_object();
}

void serialize_instruction_response_pretty(const InstructionResponse& response, DisplayWriter& w) {
    tagged_pretty(kTag, INSTRUCTION_PACKET_NAMES, response, w);
}

std::string pretty_text(const Instruction& v) { return pretty_text_of(v, serialize_instruction_pretty); }
std::string pretty_text(const InstructionResponse& v) {
    return pretty_text_of(v, serialize_instruction_response_pretty);
}

Result<InstructionResponse, JsonError> deserialize_instruction_response(const JsonTree& tree) {
    return platform::json::read_tagged<InstructionResponse>(tree, kTag, INSTRUCTION_PACKET_NAMES, "InstructionResponse",
                                                            kAnswerSpelling);
}

}  // namespace corvane::rmi::proto
