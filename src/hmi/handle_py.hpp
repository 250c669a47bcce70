// HmiHandle's converters, the making of handles and the wait of a Python caller on a reply, for the
// binding files that send requests.
#pragma once

#include "hmi/classes.hpp"

namespace corvane::hmi {

// The converter of every write handle: None for any reply.
PyObject* write_result_none(const proto::Message& reply, const ReplyParams& params);

// A handle for a pending port request: its reply is decoded by the shape it was prepared with.
HmiHandle make_hmi_handle(PendingRequest p);

// A Python caller's wait for a reply: detached from the interpreter, ended early by a signal's
// exception. `own_timeout`: `d` is the caller's own time-out, which keeps the request waiting for
// its reply until the wait ends, however it ends (ReplyHold); wait() without one leaves the reply
// deadline be.
Result<proto::Message, HmiError> wait_reply(const ServedSlot& slot, platform::Duration d, bool own_timeout);

}  // namespace corvane::hmi
