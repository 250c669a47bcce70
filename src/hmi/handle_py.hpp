// HmiHandle's converters and the making of handles, for the binding files that send requests.
#pragma once

#include "hmi/classes.hpp"

namespace corvane::hmi {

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

}  // namespace corvane::hmi
