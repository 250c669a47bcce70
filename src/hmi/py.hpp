// The Python classes of the SNPX HMI driver (HmiDriver, _DataPortVariants, DataPort, HmiHandle) and
// what other binding files of hmi use of them.
#pragma once

#include "bindings/class.hpp"
#include "bindings/enums.hpp"
#include "hmi/driver.hpp"
#include "hmi/hmi_handle.hpp"
#include "hmi/proto/ports.hpp"
#include "platform/socket.hpp"

CORVANE_PLAIN_CLASS(corvane::hmi::HmiDriver);
CORVANE_SIMPLE_ENUM(corvane::hmi::proto::PortKind);   // Python's _DataPortVariants
CORVANE_PLAIN_CLASS(corvane::hmi::DataPort);
CORVANE_PLAIN_CLASS(corvane::hmi::HmiHandle);

namespace corvane::hmi {

// Raises a refused request: an ArgumentError as its built-in exception, an HmiError as its own.
[[noreturn]] void throw_request_error(const proto::RequestError& e);

// The converter of every write handle: None for any reply.
PyObject* write_result_none(proto::Message reply, uint16_t param1, uint16_t param2);
// A Python thread's wait for a request's result: interruptible by signals, Timeout when `timeout`
// passes first (the slot keeps whatever comes later).
Result<proto::Message, HmiError> wait_hmi_result(const HmiSlot& slot, platform::Duration timeout);
// The read converters, by the reply shape the request was prepared with.
HandleConverter reply_converter(proto::ReplyShape shape);

// A handle for a pending request with its converter.
inline HmiHandle make_hmi_handle(PendingRequest p, HandleConverter converter) {
    return HmiHandle{std::move(p.slot), converter, p.reply.param1, p.reply.param2};
}

// An IP address argument: an object with `packed` (4 or 16 bytes, else ValueError "invalid packed
// length"), or a text (else ValueError "invalid IP address syntax").
platform::IpAddr extract_ip_address(PyObject* obj);

// Adds one ready-made DataPort to `module` under the kind's name (and to __all__).
void add_data_port_constant(PyObject* module, proto::PortKind kind, bool readable, bool writable);
// The eighteen of them, kinds 0 to 17, with the flags of their kinds.
void add_data_port_constants(PyObject* module);

}  // namespace corvane::hmi
