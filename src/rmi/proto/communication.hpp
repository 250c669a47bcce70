// Native records of the RMI communication packets: connect and disconnect, the controller's two notices,
// the two sum types and their packet-name tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "rmi/proto/shapes.hpp"

namespace corvane::rmi {

// ---- requests, in Communication order ----

using FrcConnect = NoFields<struct FrcConnectTag>;
using FrcDisconnect = NoFields<struct FrcDisconnectTag>;

using Communication = std::variant<FrcConnect, FrcDisconnect>;

inline constexpr std::array<std::string_view, 2> COMMUNICATION_PACKET_NAMES = {"FRC_Connect", "FRC_Disconnect"};

// ---- responses, in CommunicationResponse order ----

struct FrcConnectResponse {
    uint32_t error_id = 0;
    uint16_t port_number = 0;     // the port of the packet connection
    uint16_t major_version = 0;
    uint16_t minor_version = 0;
};

using FrcDisconnectResponse = ErrorIdOnly<struct FrcDisconnectResponseTag>;
using FrcTerminateResponse = NoFields<struct FrcTerminateResponseTag>;

// The number is the sequence id the fault notice names, not an error number.
struct FrcSystemFaultResponse {
    uint32_t sequence_id = 0;
};

using CommunicationResponse =
    std::variant<FrcConnectResponse, FrcDisconnectResponse, FrcTerminateResponse, FrcSystemFaultResponse>;

inline constexpr std::array<std::string_view, 4> COMMUNICATION_RESPONSE_PACKET_NAMES = {
    "FRC_Connect", "FRC_Disconnect", "FRC_Terminate", "FRC_SystemFault"};

constexpr std::string_view packet_name(const Communication& c) {
    return packet_name_in(c, COMMUNICATION_PACKET_NAMES);
}
constexpr std::string_view packet_name(const CommunicationResponse& r) {
    return packet_name_in(r, COMMUNICATION_RESPONSE_PACKET_NAMES);
}

}  // namespace corvane::rmi

namespace corvane {

CORVANE_FIELDS(rmi::FrcConnectResponse, field("error_id", &rmi::FrcConnectResponse::error_id, "ErrorID"),
               field("port_number", &rmi::FrcConnectResponse::port_number, "PortNumber"),
               field("major_version", &rmi::FrcConnectResponse::major_version, "MajorVersion"),
               field("minor_version", &rmi::FrcConnectResponse::minor_version, "MinorVersion"));
CORVANE_FIELDS(rmi::FrcSystemFaultResponse,
               field("sequence_id", &rmi::FrcSystemFaultResponse::sequence_id, "SequenceID"));

}  // namespace corvane
