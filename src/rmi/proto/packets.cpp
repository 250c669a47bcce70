// Names, error numbers and wire forms of the RMI packet unions, and the lines that carry them.
#include "rmi/proto/packets.hpp"

#include <charconv>

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

namespace corvane::rmi {

// Answers questions about a packet by visiting the outer union and then the family inside it, and
// converts packets to and from their lines. A request becomes a JSON tree and then compact text;
// an instruction can be written with number 0 and have its real number put into the finished text
// later. A parsed response is offered to the three family readers in turn. The UTF-8 check works
// on raw bytes, apart from the JSON steps.
std::string_view packet_name(const SendPacket& p) {
    return std::visit([](const auto& family) { return rmi::packet_name(family); }, p);
}

std::string_view packet_name(const ResponsePacket& p) {
    return std::visit([](const auto& family) { return rmi::packet_name(family); }, p);
}

uint32_t response_error_id(const ResponsePacket& p) {
    return std::visit([](const auto& family) { return rmi::response_error_id(family); }, p);
}

std::optional<uint32_t> response_sequence_id(const ResponsePacket& p) {
    // The generic lambda compiles only if each instruction response record has a sequence_id.
    // Among communication responses just the system fault is asked for one; the rest give nullopt.
    if (const auto* i = std::get_if<InstructionResponse>(&p))
        return std::visit([](const auto& r) { return r.sequence_id; }, *i);
    if (const auto* c = std::get_if<CommunicationResponse>(&p)) {
        if (const auto* f = std::get_if<FrcSystemFaultResponse>(c)) return f->sequence_id;
    }
    return std::nullopt;
}

bool is_instruction(const SendPacket& p) { return std::holds_alternative<Instruction>(p); }

namespace proto {

using platform::json::JsonError;
using platform::json::JsonKind;
using platform::json::JsonNode;
using platform::json::JsonTree;
using platform::json::kNoNode;

std::string write_rmi_line(const JsonTree& tree) {
    std::string out;
    // Packet lines stay below a kilobyte; the text store bounds the strings they hold.
    out.reserve(1024 + tree.text_size());
    // An empty tree, as NeverPacket yields, has no root to write, so its line is just CR LF.
    if (!tree.empty()) platform::json::write_json_compact(tree, tree.root(), out);
    out.append("\r\n");
    return out;
}

JsonTree send_packet_to_json_value(const SendPacket& p) {
    struct V {
        JsonTree operator()(const Communication& c) const { return communication_to_json_value(c); }
        JsonTree operator()(const Command& c) const { return command_to_json_value(c); }
        JsonTree operator()(const Instruction& i) const { return instruction_to_json_value(i); }
        JsonTree operator()(const NeverPacket&) const { return JsonTree{}; }
    };
    return std::visit(V{}, p);
}

bool set_json_sequence_id(JsonTree& tree, uint32_t id) {
    if (tree.empty() || tree.node(tree.root()).kind != JsonKind::Object) return false;
    const uint32_t at = tree.find(tree.root(), "SequenceID");
    if (at == kNoNode) return false;
    JsonNode& n = tree.node_mut(at);
    // The node may hold null until now, so its kind has to change together with the value.
    n.kind = JsonKind::UInt;
    n.u = id;
    return true;
}

UnnumberedLine write_unnumbered_line(JsonTree& tree) {
    // This changes the caller's tree too: its SequenceID stays 0 after the call.
    if (!set_json_sequence_id(tree, 0)) return {write_rmi_line(tree), 0};
    std::string line = write_rmi_line(tree);
    // The compact text holds this key once, ahead of any text value (whose quotes are escaped), so the
    // first match is the object's own key.
    constexpr std::string_view key = "\"SequenceID\":";
    const std::size_t at = line.find(key);
    // The key text is 13 characters long, so a match at index 30 gives 43, the place of the 0.
    return {std::move(line), at == std::string::npos ? 0 : at + key.size()};
}

// Replaces exactly one character, so it fits a line only once: numbering 123 again with 45 would
// leave 4523. An `at` of 0 means there is no number to fill in, and calling this with it would
// overwrite the line's first character.
void number_line(std::string& line, std::size_t at, uint32_t id) {
    char digits[10];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, id);
    (void)ec;   // ten digits hold every u32
    line.replace(at, 1, digits, static_cast<std::size_t>(end - digits));
}

Result<ResponsePacket, JsonError> decode_response_tree(const JsonTree& tree) {
    // A failed reader's own error is dropped, so when all three refuse, a bad field and an unknown
    // name end in the same general text.
    if (auto r = deserialize_communication_response(tree)) return ResponsePacket{std::move(*r)};
    if (auto r = deserialize_command_response(tree)) return ResponsePacket{std::move(*r)};
    if (auto r = deserialize_instruction_response(tree)) return ResponsePacket{std::move(*r)};
    return Err{JsonError{kNoResponseVariantText, 0, 0}};
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        // The lead byte sets how many bytes follow, and four leads narrow the first of them: E0
        // and F0 to refuse overlong forms, ED to refuse surrogates, F4 to stay within U+10FFFF.
        // Stray continuation bytes, C0, C1 and F5 upwards cannot start a character.
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) need = 2;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else return Utf8Fault{i, 1};
        // The first continuation byte has the narrowed range, the others the plain one.
        for (std::size_t k = 1; k <= need; ++k) {
            // Checked before the read, so s[i + k] stays inside the text. E2 82 at the very end
            // gives length 0, a character cut short.
            if (i + k >= n) return Utf8Fault{i, 0};
            const unsigned char b = s[i + k];
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            // The k bytes before the bad one form the faulty sequence: E2 82 41 gives length 2, E2
            // 41 gives 1.
            if (b < l || b > h) return Utf8Fault{i, static_cast<uint8_t>(k)};
        }
        i += need + 1;
    }
    return std::nullopt;
}

}  // namespace proto
}  // namespace corvane::rmi
