// SendPacket and ResponsePacket: everything the RMI driver sends and receives, as one sum each.
#pragma once

#include "rmi/proto/packets.hpp"

template <>
struct corvane::platform::FieldList<corvane::rmi::NeverPacket> {
    static constexpr auto fields = std::tuple{};
};
