// HmiHandle's converters and the making of handles, for the binding files that send requests.
#pragma once

#include "hmi/classes.hpp"

namespace corvane::hmi {

// The converter of every write handle: None for any reply.
PyObject* write_result_none(const proto::Message& reply, const ReplyParams& params);

// A handle for a pending port request: its reply is decoded by the shape it was prepared with.
HmiHandle make_hmi_handle(PendingRequest p);

}  // namespace corvane::hmi
