// The packet-class table. A send or response class is one row: its native record and its constructor's
// text signature. Everything else comes from the record's place in its family sum and from its field
// list: the class name and wire name (the family's name table at the variant index), the counterpart
// (the class of the same wire name in the answering family), the properties and the constructor's
// parameters (the CORVANE_FIELDS entries), the JSON key order (the field order), the wrapping into
// SendPacket and ResponsePacket, and the family's variant classes.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rmi/classes.hpp"
#include "rmi/proto/json_packets.hpp"

namespace corvane::rmi::packet_table {

// One row per family sum: the wrapper alternative that carries it, its wire names, the family that
// answers it (or that it answers), and the suffix of its class names.
template <class F>
struct Family;
template <>
struct Family<Communication> {
    using Wrapper = SendPacket;
    using Counter = CommunicationResponse;
    static constexpr std::size_t alternative = 0;
    static constexpr const auto& names = COMMUNICATION_PACKET_NAMES;
    static constexpr std::string_view suffix = "";
};
template <>
struct Family<Command> {
    using Wrapper = SendPacket;
    using Counter = CommandResponse;
    static constexpr std::size_t alternative = 1;
    static constexpr const auto& names = COMMAND_PACKET_NAMES;
    static constexpr std::string_view suffix = "";
};
template <>
struct Family<CommunicationResponse> {
    using Wrapper = ResponsePacket;
    using Counter = Communication;
    static constexpr std::size_t alternative = 0;
    static constexpr const auto& names = COMMUNICATION_RESPONSE_PACKET_NAMES;
    static constexpr std::string_view suffix = "Response";
};
template <>
struct Family<CommandResponse> {
    using Wrapper = ResponsePacket;
    using Counter = Command;
    static constexpr std::size_t alternative = 1;
    static constexpr const auto& names = COMMAND_RESPONSE_PACKET_NAMES;
    static constexpr std::string_view suffix = "Response";
};

template <>
struct Family<Instruction> {
    using Wrapper = SendPacket;
    using Counter = InstructionResponse;
    static constexpr std::size_t alternative = 2;
    static constexpr const auto& names = INSTRUCTION_PACKET_NAMES;
    static constexpr std::string_view suffix = "";
};
template <>
struct Family<InstructionResponse> {
    using Wrapper = ResponsePacket;
    using Counter = Instruction;
    static constexpr std::size_t alternative = 2;
    static constexpr const auto& names = INSTRUCTION_PACKET_NAMES;
    static constexpr std::string_view suffix = "Response";
};

template <class T, class V>
struct IndexIn;
template <class T, class... A>
struct IndexIn<T, std::variant<A...>> {
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<T, A>...};
        for (std::size_t i = 0; i < sizeof...(A); ++i)
            if (same[i]) return i;
        return sizeof...(A);
    }();
};
template <class T, class V>
inline constexpr bool holds_v = IndexIn<T, V>::value < std::variant_size_v<V>;

// The family sum that holds T.
template <class T>
using FamilyOf = std::conditional_t<
    holds_v<T, Communication>, Communication,
    std::conditional_t<holds_v<T, Command>, Command,
                       std::conditional_t<
                           holds_v<T, CommunicationResponse>, CommunicationResponse,
                           std::conditional_t<
                               holds_v<T, CommandResponse>, CommandResponse,
                               std::conditional_t<holds_v<T, Instruction>, Instruction,
                                                  std::conditional_t<holds_v<T, InstructionResponse>,
                                                                     InstructionResponse, void>>>>>>;

template <class T>
inline constexpr std::size_t index_v = IndexIn<T, FamilyOf<T>>::value;
template <class T>
inline constexpr std::string_view wire_name_v = Family<FamilyOf<T>>::names[index_v<T>];

template <class T>
consteval std::size_t counterpart_index() {
    using C = Family<FamilyOf<T>>::Counter;
    for (std::size_t j = 0; j < Family<C>::names.size(); ++j)
        if (py::sig_equal(Family<C>::names[j], wire_name_v<T>)) return j;
    throw "no class of the answering family has this wire name";
}
template <class T>
using Counterpart = std::variant_alternative_t<counterpart_index<T>(), typename Family<FamilyOf<T>>::Counter>;

// "FRC_ReadDIN" -> "FrcReadDIN"
constexpr std::string_view kWirePrefix = "FRC_";
std::string class_name_for(std::string_view wire_name, std::string_view suffix);

template <class T>
std::string python_name() {
    return class_name_for(wire_name_v<T>, Family<FamilyOf<T>>::suffix);
}

// The variant names of a family, in variant order, for its complex enum.
template <class F>
const std::vector<const char*>& variant_names() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        for (std::string_view n : Family<F>::names) v.push_back(class_name_for(n, ""));
        return v;
    }();
    static const std::vector<const char*> names = [] {
        std::vector<const char*> v;
        for (const std::string& t : texts) v.push_back(t.c_str());
        return v;
    }();
    return names;
}

// ---- the members every packet class shares ----

template <class T>
FamilyOf<T> in_family(const T& v) {
    return FamilyOf<T>(std::in_place_index<index_v<T>>, v);
}

template <class T>
auto wrapped(const T& v) {
    using F = FamilyOf<T>;
    return typename Family<F>::Wrapper(std::in_place_index<Family<F>::alternative>, in_family(v));
}

template <class T>
PyObject* into_packet(py::Self<T> self) {
    return py::into_py(wrapped(*self));
}

[[noreturn]] void throw_packet_type_mismatch();   // ValueError "Packet type mismatch"

template <class T>
T from_packet(typename Family<FamilyOf<T>>::Wrapper packet) {
    using F = FamilyOf<T>;
    constexpr std::size_t a = Family<F>::alternative;
    const auto& outer = static_cast<const typename decltype(packet)::variant&>(packet);
    if (outer.index() == a) {
        const F& inner = std::get<a>(outer);
        if (inner.index() == index_v<T>) return std::get<index_v<T>>(inner);
    }
    throw_packet_type_mismatch();
}

template <class T>
PyObject* counterpart() {
    return Py_NewRef(reinterpret_cast<PyObject*>(py::type_object<Counterpart<T>>()));
}

template <class T>
std::string packet_text(py::Self<T> self) {
    return proto::pretty_text(in_family(*self));
}

consteval bool signature_names_class(std::string_view sig, std::string_view wire, std::string_view suffix) {
    const std::size_t open = py::sig_find(sig, '(');
    const std::string_view name = sig.substr(0, open);
    const std::string_view stem = wire.substr(kWirePrefix.size());
    return open != std::string_view::npos && name.size() == 3 + stem.size() + suffix.size() &&
           py::sig_equal(name.substr(0, 3), "Frc") && py::sig_equal(name.substr(3, stem.size()), stem) &&
           py::sig_equal(name.substr(3 + stem.size()), suffix);
}

// A send class: constructor from its signature (`Renames`: parameters named unlike their attributes,
// "parameter:attribute"), read-write fields (`SetterNames`: "attribute:name" for a write error that
// names something else; "on" for flags), __str__, and the three packet methods. `Hidden` names the fields
// that have no attribute; `Adjust` is the constructor's own change of the converted arguments.
template <class T, py::Str Sig, py::Str Renames = "", py::Str SetterNames = "", py::Str Hidden = "",
          auto Adjust = nullptr>
py::Builder<T> send_class() {
    static_assert(signature_names_class(Sig.view(), wire_name_v<T>, ""), "the signature names another class");
    py::Builder<T> b = py::plain<T>(python_name<T>());
    b.template ctor_fields<Sig, Renames, Adjust>()
        .template fields<SetterNames, Hidden>()
        .template str<&packet_text<T>>()
        .template method<"into_send_packet($self)", &into_packet<T>>()
        .template returns<SendPacket>()
        .template method<"from_send_packet(packet)", &from_packet<T>>()
        .template method<"counterpart_typeinfo()", &counterpart<T>>()
        .template returns<py::TypeOf<Counterpart<T>>>();
    return b;
}

enum class Access : bool { ReadWrite, ReadOnly };

// A response class: no constructor; fields, __str__ and the three packet methods.
template <class T, Access A = Access::ReadWrite>
py::Builder<T> response_class() {
    py::Builder<T> b = py::plain<T>(python_name<T>());
    if constexpr (A == Access::ReadOnly) b.fields_ro();
    else b.fields();
    b.template str<&packet_text<T>>()
        .template method<"into_response_packet($self)", &into_packet<T>>()
        .template returns<ResponsePacket>()
        .template method<"from_response_packet(packet)", &from_packet<T>>()
        .template method<"counterpart_typeinfo()", &counterpart<T>>()
        .template returns<py::TypeOf<Counterpart<T>>>();
    return b;
}

// A family's complex enum: its variant classes, `packet_name`, and for answers `error_id`.
template <class F>
std::string_view family_packet_name(py::Self<F> self) {
    return Family<F>::names[self->index()];
}
template <class F>
uint32_t family_error_id(py::Self<F> self) {
    return response_error_id(*self);
}

template <class F>
py::Builder<F> family_enum(std::string name) {
    py::Builder<F> b = py::complex_enum<F>(std::move(name), variant_names<F>());
    b.template getter<"packet_name", &family_packet_name<F>>();
    if constexpr (Family<F>::suffix.size() != 0) b.template getter<"error_id", &family_error_id<F>>();
    return b;
}

}  // namespace corvane::rmi::packet_table

namespace corvane::rmi {

// A new FrcConnectResponse object from its four values: what RmiDriver.connect returns.
PyObject* new_frc_connect_response(uint32_t error_id, uint16_t port_number, uint16_t major_version,
                                   uint16_t minor_version);

}  // namespace corvane::rmi
