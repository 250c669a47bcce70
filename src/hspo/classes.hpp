// The Python classes of submodule hspo, in module order.
#pragma once

#include "bindings/class_list.hpp"
#include "hspo/broker.hpp"
#include "hspo/proto/packets.hpp"

// HspoReceiver comes first; the module's functions initialize_broker and destroy_broker stand
// between it and the packet classes.
CORVANE_CLASS_LIST(hspo, corvane::hspo::HspoReceiver);
CORVANE_CLASS_LIST(hspo_packets,
                   corvane::hspo::proto::TcpCartesianPositionPacket,
                   corvane::hspo::proto::JointAnglesPacket,
                   corvane::hspo::proto::VariablesPacket);
