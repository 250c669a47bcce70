// The native values of the Python classes RmiHandle and RmiHandleQueue, and the making of handles.
#pragma once

#include <cstdint>
#include <vector>

#include "bindings/object.hpp"
#include "rmi/rmi_handle.hpp"

namespace corvane::rmi {

// One request's core and the class whose from_response_packet turns its answer into the caller's object.
// Never changes after creation.
struct RmiHandle {
    RmiHandleCore core;
    py::Ref counterpart;   // a class object
};

// Handles of one counterpart class, in push order; the class is fixed by the first push and kept for good.
struct RmiHandleQueue {
    std::vector<RmiHandleCore> entries;
    py::Ref counterpart;   // null until the first push
};

// The waits without a deadline (a queue's wait_all and wait_next, the waits of send_full_reset).
inline constexpr platform::Duration kNoDeadline{UINT64_MAX, 0};

// Waits for the slot for up to `d` detached from the interpreter, with the signal check between slices
// (a handler's exception, Ctrl-C's KeyboardInterrupt, is thrown), then reads it: Timeout at the deadline.
Result<ResponsePacket, RmiError> wait_rmi_slot_detached(const RmiSlot& slot, platform::Duration d);

// A new RmiHandle object (a new reference) for `core`, answered as objects of `counterpart` (borrowed).
PyObject* make_rmi_handle(RmiHandleCore core, PyObject* counterpart);

}  // namespace corvane::rmi
