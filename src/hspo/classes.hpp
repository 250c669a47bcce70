// The Python classes of submodule hspo, in module order.
#pragma once

#include "bindings/class_list.hpp"

// To come: HspoReceiver, TcpCartesianPositionPacket, JointAnglesPacket, VariablesPacket (the module's
// functions initialize_broker and destroy_broker stand between HspoReceiver and the packets).
CORVANE_CLASS_LIST(hspo);
