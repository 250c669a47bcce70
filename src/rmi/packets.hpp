// SendPacket and ResponsePacket: everything the RMI driver sends and receives, as one sum each.
#pragma once

#include <variant>

#include "rmi/proto/commands.hpp"
#include "rmi/proto/communication.hpp"
#include "rmi/proto/instructions.hpp"

namespace corvane::rmi {

// Completes the two sums; nothing makes one, so their `Never` alternatives never occur.
struct NeverPacket {};

// Copies are deep: the only heap parts (an FrcCall's program name, an FrcReadErrorResponse's texts) are
// std::string values of their records.
struct SendPacket : std::variant<Communication, Command, Instruction, NeverPacket> {
    using variant::variant;
};

struct ResponsePacket : std::variant<CommunicationResponse, CommandResponse, InstructionResponse, NeverPacket> {
    using variant::variant;
};

}  // namespace corvane::rmi

template <>
struct corvane::platform::FieldList<corvane::rmi::NeverPacket> {
    static constexpr auto fields = std::tuple{};
};
