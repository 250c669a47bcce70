// The tagged form of the packet families: the family key with the packet name, then the record's
// fields, written through a sink; read back by the JSON library's tagged reader with the RMI spellings.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/display.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/tagged.hpp"
#include "platform/json/value.hpp"
#include "rmi/proto/answer_names.hpp"
#include "rmi/proto/json_fields.hpp"
#include "rmi/proto/json_records.hpp"

namespace corvane::rmi::proto {

// The family key with the packet name, then the record's keys in field order.
template <class V, std::size_t N>
void write_tagged(platform::json::JsonSink& s, std::string_view tag_key, const std::array<std::string_view, N>& names,
                  const V& v) {
    s.text(tag_key, names[v.index()]);
    std::visit([&](const auto& record) { write_fields(s, record); }, v);
}

template <class V, std::size_t N>
platform::json::JsonTree tagged_to_json_value(std::string_view tag_key, const std::array<std::string_view, N>& names,
                                              const V& v) {
    platform::json::JsonTree tree;
    tree.reserve(48, 128);
    platform::json::WireSink s(tree, tree.add_object());
    write_tagged(s, tag_key, names, v);
    return tree;
}

template <class V, std::size_t N>
void tagged_pretty(std::string_view tag_key, const std::array<std::string_view, N>& names, const V& v,
                   platform::json::DisplayWriter& w) {
    platform::json::DisplaySink s(w);
    w.open_object();
    write_tagged(s, tag_key, names, v);
    w.close_object();
}

// The pretty text routine: a fresh display writer with room for 128 bytes, at depth 0.
template <class V, class F>
std::string pretty_text_of(const V& v, F&& write) {
    platform::json::DisplayWriter w(128);
    write(v, w);
    return w.take();
}

// How a response record names itself in failures: "struct FrcReadDINResponse" for "FRC_ReadDIN".
std::string response_record_name(std::string_view packet_name);

// How the response families are read: a tag in the controller's own spelling stands for the library's
// name, and a response record is named after its packet.
inline constexpr platform::json::TagSpelling kAnswerSpelling{&canonical_answer_name, &response_record_name};

}  // namespace corvane::rmi::proto
