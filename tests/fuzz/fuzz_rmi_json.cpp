// libFuzzer targets for the RMI JSON reader and the response readers; the input is one response line.
//
// Properties (any violation aborts, which libFuzzer reports as a crash):
//   reader (CORVANE_FUZZ_RMI_JSON):
//   - parsing never reads outside the line (ASan) nor recurses past the depth limit;
//   - a parsed line written compact contains no CR or LF, parses again, and writes the same text again;
//   - the compact text writes every number in standard JSON, with a digit before its point, though the
//     reader takes ".5" and "-.05";
//   - its indented form parses to the same compact text;
//   - the syntax-only skip accepts every line that parses.
//   responses (CORVANE_FUZZ_RMI_RESPONSES):
//   - each of the three family readers accepts, or refuses with a message;
//   - an accepted response prints a display text that parses and, unless a non-finite float made it
//     hold null, reads back to the same text;
//   - the connect reply reader accepts only lines the tree reader parses (depth limit aside), and
//     every refusal carries a position.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "rmi/proto/envelope.hpp"
#include "rmi/proto/json_packets.hpp"

using namespace corvane::fuzz;
using namespace corvane::platform::json;
using namespace corvane::rmi;
using namespace corvane::rmi::proto;

#if defined(CORVANE_FUZZ_RMI_JSON)
namespace {

// Whether every "." outside the strings of a compact text follows a digit.
bool points_follow_digits(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '.' && (i == 0 || text[i - 1] < '0' || text[i - 1] > '9')) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto tree = parse_json(line);
    if (!tree.ok()) {
        check(!tree.error().message.empty(), "failure without a message");
        check(tree.error().line >= 1, "syntax failure without a position");
        return 0;
    }
    JsonCursor skip(line);
    check(skip.skip_value().ok(), "skip refuses a line that parses");
    const std::string compact = json_compact(tree.value());
    check(compact.find_first_of("\r\n") == std::string::npos, "compact text holds a line break");
    check(points_follow_digits(compact), "compact text holds a number without a digit before its point");
    auto again = parse_json(compact);
    check(again.ok(), "compact text does not parse");
    check(json_compact(again.value()) == compact, "compact text not stable");
    auto pretty = parse_json(json_pretty(tree.value()));
    check(pretty.ok(), "indented text does not parse");
    check(json_compact(pretty.value()) == compact, "indented text differs");
    return 0;
}
#endif

#if defined(CORVANE_FUZZ_RMI_RESPONSES)
namespace {

// A value that holds null somewhere. A non-finite float displays as null, and null reads as no
// number, so such a display text is not expected to read back.
bool holds_null(const JsonTree& t, uint32_t i) {
    const JsonNode& n = t.node(i);
    if (n.kind == JsonKind::Null) return true;
    for (uint32_t c = n.first; c != kNoNode; c = t.node(c).next)
        if (holds_null(t, c)) return true;
    return false;
}

template <class V, class Read>
void check_family(const JsonTree& tree, Read read) {
    auto r = read(tree);
    if (!r.ok()) {
        check(!r.error().message.empty(), "refusal without a message");
        return;
    }
    const std::string shown = pretty_text(r.value());
    auto again = parse_json(shown);
    check(again.ok(), "display text does not parse");
    if (holds_null(again.value(), 0)) return;
    auto back = read(again.value());
    check(back.ok(), "display text does not read back");
    check(pretty_text(back.value()) == shown, "display text not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto connect = parse_connect_response(line);
    if (!connect.ok()) check(connect.error().line >= 1, "connect refusal without a position");
    auto tree = parse_json(line);
    if (!tree.ok()) {
        check(!connect.ok() || tree.error().message == "recursion limit exceeded",
              "connect reply accepted a line the reader refuses");
        return 0;
    }
    check_family<CommunicationResponse>(tree.value(), deserialize_communication_response);
    check_family<CommandResponse>(tree.value(), deserialize_command_response);
    check_family<InstructionResponse>(tree.value(), deserialize_instruction_response);
    // The envelope and the record it leads to name the same packet.
    const AnswerLine answer = read_answer_line(line);
    if (answer.envelope && answer.packet.ok())
        check(corvane::rmi::packet_name(answer.packet.value()) == answer.envelope->name, "envelope names another packet");
    return 0;
}
#endif
