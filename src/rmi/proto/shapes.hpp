// Record shapes that several RMI packets share, and the name and error-number rules of the packet sums.
// Each shape is a template over a tag, so every packet stays a type (and a Python class) of its own
// while its fields are declared once per shape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>

#include "platform/fields.hpp"

namespace corvane::rmi {

// A packet without fields: its variant alone says what it is.
template <class Tag>
struct NoFields {};

// A response that carries only the controller's error number.
template <class Tag>
struct ErrorIdOnly {
    uint32_t error_id = 0;
};

// A request or response whose only field is the optional motion group.
template <class Tag>
struct GroupOnly {
    std::optional<uint8_t> group;
};

template <class Tag>
struct ErrorIdGroup {
    uint32_t error_id = 0;
    std::optional<uint8_t> group;
};

// The packet name of a sum value: the entry of its family's table at the variant index.
template <class... V, std::size_t N>
constexpr std::string_view packet_name_in(const std::variant<V...>& v, const std::array<std::string_view, N>& names) {
    static_assert(sizeof...(V) == N, "one packet name per variant");
    return names[v.index()];
}

// The error number a response reports: its `error_id`, or 0 for a response that has
// none (FrcReadErrorResponse keeps its number in `error`, the two controller notices carry none).
template <class... V>
constexpr uint32_t response_error_id(const std::variant<V...>& v) {
    return std::visit(
        [](const auto& r) -> uint32_t {
            if constexpr (requires { r.error_id; })
                return static_cast<uint32_t>(r.error_id);
            else
                return 0;
        },
        v);
}

}  // namespace corvane::rmi

// Field lists of the shapes, written as CORVANE_FIELDS writes them, once for every tag.
template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::NoFields<Tag>> {
    static constexpr auto fields = std::tuple{};
};
template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::ErrorIdOnly<Tag>> {
    static constexpr auto fields = std::tuple{field("error_id", &corvane::rmi::ErrorIdOnly<Tag>::error_id, "ErrorID")};
};
template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::GroupOnly<Tag>> {
    static constexpr auto fields = std::tuple{field("group", &corvane::rmi::GroupOnly<Tag>::group, "Group")};
};
template <class Tag>
struct corvane::platform::FieldList<corvane::rmi::ErrorIdGroup<Tag>> {
    static constexpr auto fields = std::tuple{field("error_id", &corvane::rmi::ErrorIdGroup<Tag>::error_id, "ErrorID"),
                                              field("group", &corvane::rmi::ErrorIdGroup<Tag>::group, "Group")};
};
