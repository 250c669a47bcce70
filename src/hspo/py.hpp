// The Python classes of the submodule hspo (HspoReceiver and the three packet classes) and its two functions.
#pragma once

#include "bindings/class.hpp"
#include "hspo/broker.hpp"
#include "hspo/proto/packets.hpp"

CORVANE_PLAIN_CLASS(corvane::hspo::HspoReceiver);
CORVANE_PLAIN_CLASS(corvane::hspo::proto::TcpCartesianPositionPacket);
CORVANE_PLAIN_CLASS(corvane::hspo::proto::JointAnglesPacket);
CORVANE_PLAIN_CLASS(corvane::hspo::proto::VariablesPacket);

namespace corvane::hspo {

// The method records of `initialize_broker(listen_on, thread_config=None)` and `destroy_broker()`,
// for py::add_function.
PyMethodDef* initialize_broker_def();
PyMethodDef* destroy_broker_def();

}  // namespace corvane::hspo
