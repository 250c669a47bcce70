// Reading a response line's envelope, then its record with the reader of the family the envelope names.
#include "rmi/proto/envelope.hpp"

#include <array>
#include <limits>
#include <span>

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "rmi/proto/answer_names.hpp"
#include "rmi/proto/json_packets.hpp"

namespace corvane::rmi::proto {

using platform::json::JsonError;
using platform::json::JsonKind;
using platform::json::JsonNode;
using platform::json::JsonNumber;
using platform::json::JsonTree;
using platform::json::kNoNode;

namespace {

// One row per family: the top-level key that marks it, the enum value, and the names that a
// numeric tag indexes.
struct FamilyKey {
    std::string_view key;
    AnswerFamily family;
    std::span<const std::string_view> names;   // for a name given as the variant index
};

// The order is the search order: if a line carries two of these keys, the earlier row decides. The
// spans refer to tables with static storage, so they stay valid.
constexpr std::array<FamilyKey, 3> kFamilies = {{
    {"Communication", AnswerFamily::Communication, COMMUNICATION_RESPONSE_PACKET_NAMES},
    {"Command", AnswerFamily::Command, COMMAND_RESPONSE_PACKET_NAMES},
    {"Instruction", AnswerFamily::Instruction, INSTRUCTION_PACKET_NAMES},
}};

// A missing key, a negative number, another kind and a value above 4294967295 give nullopt alike,
// so nothing is cut to 32 bits.
std::optional<uint32_t> u32_at(const JsonTree& t, uint32_t object, std::string_view key) {
    const uint32_t at = t.find(object, key);
    if (at == kNoNode) return std::nullopt;
    const JsonNode& n = t.node(at);
    if (n.kind != JsonKind::UInt || n.u > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(n.u);
}

// An integer of any size, kept whole: one beyond every port and register must not pass for one.
std::optional<JsonNumber> integer_at(const JsonTree& t, uint32_t object, std::string_view key) {
    const uint32_t at = t.find(object, key);
    if (at == kNoNode) return std::nullopt;
    const JsonNode& n = t.node(at);
    // A negative value goes into the signed member with the unsigned one at 0; the kind says which
    // to read.
    if (n.kind == JsonKind::NegInt) return JsonNumber{JsonKind::NegInt, 0, n.i};
    if (n.kind == JsonKind::UInt) return JsonNumber{JsonKind::UInt, n.u};
    return std::nullopt;
}

// The key that holds the number an answer names back: a port and a register are answered with their own.
std::string_view number_key(AnswerFamily family, std::string_view name) {
    // An empty view means there is no number to look for. Names are compared in their canonical
    // spelling.
    if (family != AnswerFamily::Command) return {};
    if (name == "FRC_ReadDIN") return "PortNumber";
    if (name == "FRC_ReadPositionRegister") return "RegisterNumber";
    return {};
}

// Lifts a family's result into ResponsePacket, moving the record or the error along so that
// strings are not copied.
template <class R>
Result<ResponsePacket, JsonError> as_packet(Result<R, JsonError> r) {
    if (!r) return Err{std::move(r).error()};
    return ResponsePacket{std::move(*r)};
}

Result<ResponsePacket, JsonError> read_family(const JsonTree& tree, AnswerFamily family) {
    switch (family) {
        case AnswerFamily::Communication: return as_packet(deserialize_communication_response(tree));
        case AnswerFamily::Command: return as_packet(deserialize_command_response(tree));
        // Leaves the switch for the final return, so an enum value outside the three cases also
        // ends in a return.
        case AnswerFamily::Instruction: break;
    }
    return as_packet(deserialize_instruction_response(tree));
}

}  // namespace

std::optional<AnswerEnvelope> read_envelope(const JsonTree& tree) {
    // The empty test must come first, because root() is looked up right after it.
    if (tree.empty() || tree.node(tree.root()).kind != JsonKind::Object) return std::nullopt;
    for (const FamilyKey& f : kFamilies) {
        const uint32_t at = tree.find(tree.root(), f.key);
        if (at == kNoNode) continue;
        const JsonNode& tag = tree.node(at);
        AnswerEnvelope e;
        e.family = f.family;
        if (tag.kind == JsonKind::String) {
            e.name = canonical_answer_name(tree.string(tag));
        } else if (tag.kind == JsonKind::UInt && tag.u < f.names.size()) {
            // Index 12 under "Command" gives "FRC_ReadDIN", so number_key then asks for
            // "PortNumber"; index 21 is past the table and yields no envelope.
            e.name = f.names[tag.u];
        } else {
            // A malformed tag ends the search; later family keys are not tried.
            return std::nullopt;
        }
        const std::optional<uint32_t> error_id = u32_at(tree, tree.root(), "ErrorID");
        // Missing and unreadable both become 0; error_id_read tells them from a real 0.
        e.error_id = error_id.value_or(0);
        e.error_id_read = error_id.has_value();
        e.sequence_id = u32_at(tree, tree.root(), "SequenceID");
        if (const std::string_view key = number_key(e.family, e.name); !key.empty())
            e.number = integer_at(tree, tree.root(), key);
        return e;
    }
    return std::nullopt;
}

AnswerLine read_answer_line(std::string_view line) {
    AnswerLine out;
    auto tree = platform::json::parse_json(line);
    if (!tree) {
        out.packet = Err{std::move(tree).error()};
        return out;
    }
    // Read before the record, so the envelope is still there when the record fails to decode.
    out.envelope = read_envelope(*tree);
    if (out.envelope) out.packet = read_family(*tree, out.envelope->family);
    else out.packet = decode_response_tree(*tree);
    return out;
}

}  // namespace corvane::rmi::proto
