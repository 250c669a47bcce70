// libFuzzer target for the RMI JSON reader: any line parses or fails cleanly, and what parses writes back stably.
//
// Properties (any violation aborts, which libFuzzer reports as a crash):
//   - parsing never reads outside the line (ASan) nor recurses past the depth limit;
//   - a parsed line written compact contains no CR or LF, parses again, and writes the same text again;
//   - its indented form parses to the same compact text;
//   - the syntax-only skip accepts every line that parses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rmi/proto/json_reader.hpp"
#include "rmi/proto/json_value.hpp"

using namespace corvane::rmi::proto;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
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
    auto again = parse_json(compact);
    check(again.ok(), "compact text does not parse");
    check(json_compact(again.value()) == compact, "compact text not stable");
    auto pretty = parse_json(json_pretty(tree.value()));
    check(pretty.ok(), "indented text does not parse");
    check(json_compact(pretty.value()) == compact, "indented text differs");
    return 0;
}
