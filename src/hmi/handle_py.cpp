// Python surface of HmiHandle, and the converters that turn a reply into a handle's result.
#include "hmi/handle_py.hpp"

#include <optional>
#include <variant>
#include <vector>

#include "hmi/error_py.hpp"
#include "platform_py/errors_py.hpp"
#include "runtime/wait_py.hpp"

using namespace corvane;
using namespace corvane::hmi;

namespace corvane::hmi {

// Carries one HMI request from its pending slot to a Python result. make_hmi_handle picks a
// converter by the reply's shape and stores it in the handle with the decoder parameters. The
// Python methods then either take the result at once or block in wait_reply, and both ways end in
// convert_result, which raises the error or runs the converter. Waiting deals in native values
// only; Python objects are made afterwards, on the calling thread. The converter for writes
// ignores the reply, since a write has nothing to give but None.
PyObject* write_result_none(const proto::Message&, const ReplyParams&) { return py::new_none(); }

namespace {

// Gives a new list of Python bools in the order of the vector; an empty vector gives an empty
// list.
PyObject* bool_list(const std::vector<bool>& values) {
    // The Ref owns the list while it is being filled, so leaving early by an exception drops it
    // instead of leaking it.
    py::Ref list = py::Ref::steal(py::new_list(static_cast<Py_ssize_t>(values.size())));
    // PyList_SET_ITEM steals the reference to the item, so nothing is released here. It also
    // doesn't release an old item, which is right only because the list is new and its places are
    // still empty.
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), py::new_bool(values[i]));
    // Gives up the Ref's ownership, so the caller receives the one reference to the list.
    return list.release();
}

// Every port read: the decoder is named by the shape the handle carries.
PyObject* port_reply_into_py(const proto::Message& reply, const ReplyParams& params) {
    // Undoes the cast to uint8_t made in make_hmi_handle, so the shape is again the enumerator
    // that the request was made with.
    const proto::ReplyDecoder decoder{static_cast<proto::ReplyShape>(params.shape), params.param1, params.param2};
    auto value = proto::decode_reply(reply, decoder);
    // A reply that arrived in time can still fail here: a decoding error raises the same kinds of
    // exception as a failed request.
    if (!value) throw_hmi(value.error());
    return std::visit(
        [](const auto& v) -> PyObject* {
            using V = std::decay_t<decltype(v)>;
            // The tests must be if constexpr: each V compiles only its own branch, and the others
            // would not fit its type. Types not named here, such as numbers or text if the decoder
            // gives them, fall through to py::into_py.
            if constexpr (std::is_same_v<V, std::monostate>) return py::new_none();
            else if constexpr (std::is_same_v<V, bool>) return py::new_bool(v);
            else if constexpr (std::is_same_v<V, std::vector<bool>>) return bool_list(v);
            else return py::into_py(v);
        },
        *value);
}

}  // namespace

// Blocks until the slot has a result or the wait ends, and returns errors as values;
// convert_result does the raising once the wait is over.
Result<proto::Message, HmiError> wait_reply(const ServedSlot& slot, platform::Duration d, bool own_timeout) {
    // Declared outside the if so that the hold lasts until the function returns, and so covers the
    // whole wait.
    std::optional<ReplyHold> hold;
    // Made before the wait starts, so the request is held from the beginning. With
    // wait_timeout(5.0), a reply that comes after 3 s still completes the request, whereas a plain
    // wait() makes no hold and ends at the 2 s reply deadline.
    if (own_timeout) hold.emplace(slot.slot, d, slot.server);
    // The lambda waits for the t it is handed, not for d, which leaves the length of each call to
    // wait_slot_detached. It runs as part of a detached wait, so it must not touch Python objects.
    return runtime::wait_slot_detached(slot, d, [&](platform::Duration t) { return wait_hmi_completion(slot, t); });
}

HmiHandle make_hmi_handle(PendingRequest p) {
    // Only WriteAck selects write_result_none; every other shape is a read and goes through
    // port_reply_into_py.
    const bool is_write = p.reply.shape == proto::ReplyShape::WriteAck;
    // The shape is kept as a plain byte next to the two parameters; port_reply_into_py needs all
    // three to rebuild the decoder.
    const ReplyParams params{p.reply.param1, p.reply.param2, static_cast<uint8_t>(p.reply.shape)};
    // Moves the slot and the server out of p, so whatever is needed from p must be read before
    // this or left unmoved, as p.reply is.
    return HmiHandle{std::move(p.slot), is_write ? &write_result_none : &port_reply_into_py, params, std::move(p.server)};
}

}  // namespace corvane::hmi

namespace {

// ---- HmiHandle ----

PyObject* convert_result(const HmiHandle& h, Result<proto::Message, HmiError> r) {
    // throw_hmi doesn't return, so r.value() below is reached only with a reply.
    if (!r) throw_hmi(r.error());
    return h.converter(r.value(), h.params);
}

// Makes HmiHandle[int] work at run time as an annotation. The key is stored, not checked, and has
// no effect on what a handle converts to.
PyObject* handle_class_getitem(py::Cls cls, PyObject* key) {
    return Py_GenericAlias(reinterpret_cast<PyObject*>(cls.type), key);
}

bool handle_is_set(py::Self<HmiHandle> self) { return self->slot->is_set(); }

// Doesn't wait: with no result yet, the NotFulfilled error goes through convert_result and raises
// like any other failure.
PyObject* handle_get(py::Self<HmiHandle> self) { return convert_result(*self, take_hmi_result(*self->slot)); }

PyObject* wait_handle(const HmiHandle& h, platform::Duration d, bool own_timeout) {
    // The ServedSlot points at the handle's own server, so h must stay alive for the whole wait.
    return convert_result(h, wait_reply(ServedSlot{*h.slot, &h.server}, d, own_timeout));
}

PyObject* handle_wait_timeout(py::Self<HmiHandle> self, double timeout_secs) {
    // The seconds are converted before wait_handle is entered, so a negative, NaN or too large
    // value raises ValueError without any wait or hold having begun.
    return wait_handle(*self, runtime::timeout_from_secs(timeout_secs), true);
}

// Without a time-out the reply deadline ends the wait.
PyObject* handle_wait(py::Self<HmiHandle> self) { return wait_handle(*self, runtime::kWaitWithoutTimeout, false); }

}  // namespace

// Generic in what its converter gives: HmiHandle[int] of a register read, HmiHandle[None] of a write.
CORVANE_CLASS(HmiHandle, py::plain<HmiHandle>("HmiHandle")
                             .class_stub_doc("The result to come of one HMI request: HmiHandle[T] gives a T.\n\n"
                                             "A read gives its value (or list of values), a write None. The request is on its way when\n"
                                             "the handle is made. A request not answered within 2 s of its writing fails with\n"
                                             "TimeoutError(\"Timeout\"), unless a wait_timeout() with a longer time-out holds it\n"
                                             "meanwhile; a reply that comes after that is dropped. The waits detach from the\n"
                                             "interpreter (Ctrl-C raises KeyboardInterrupt) and may run from many threads at once.")
                             .generic<1>()
                             .method<"__class_getitem__($cls, key)", &handle_class_getitem>()
                             .returns<py::GenericAlias>()
                             .stub_doc("HmiHandle[T], for annotations: a types.GenericAlias of the class and key.")
                             .method<"is_set($self)", &handle_is_set>()
                             .stub_doc("True once the request has its result, a reply or an error; never blocks.")
                             .method<"get($self)", &handle_get>()
                             .returns<py::TypeParam<0>>()
                             .stub_doc("The result, without waiting: the value read, or None for a write.\n\n"
                                       "Raises:\n"
                                       "    Exception(\"HMI: Response has not been fulfilled yet\"): the request has no result\n"
                                       "        yet.\n"
                                       "    TimeoutError(\"Timeout\"): the request found no reply in time.\n"
                                       "    Exception(\"HMI: Not connected\"): the connection ended before the reply.\n"
                                       "    Exception(\"HMI: Request refused by the controller (status 05 F4)\"): the controller\n"
                                       "        refused the request.")
                             .method<"wait_timeout($self, timeout_secs)", &handle_wait_timeout>()
                             .returns<py::TypeParam<0>>()
                             .stub_doc("Waits up to timeout_secs seconds for the result and gives it (None for a write).\n\n"
                                       "The request waits for its reply as long as this wait does, past its 2 s reply deadline\n"
                                       "too: a reply within timeout_secs completes it.\n\n"
                                       "Raises:\n"
                                       "    TimeoutError(\"Timeout\"): no reply within timeout_secs.\n"
                                       "    ValueError(\"cannot convert float seconds to Duration: value is negative\"): a\n"
                                       "        negative timeout_secs (\"... value is either too big or NaN\" for a NaN or too\n"
                                       "        large one).\n"
                                       "    Exception(\"HMI: Not connected\"): the connection ended before the reply.\n"
                                       "    Exception(\"HMI: Request refused by the controller (status 05 F4)\"): the controller\n"
                                       "        refused the request.")
                             .method<"wait($self)", &handle_wait>()
                             .returns<py::TypeParam<0>>()
                             .stub_doc("Waits for the result and gives it (None for a write); ends at the 2 s reply deadline.\n\n"
                                       "wait() has no time-out of its own: a request not answered within 2 s of its writing\n"
                                       "raises TimeoutError (at once when that time has passed), unless a wait_timeout() still\n"
                                       "holds it; use wait_timeout() to wait longer.\n\n"
                                       "Raises:\n"
                                       "    TimeoutError(\"Timeout\"): no reply within the reply deadline.\n"
                                       "    Exception(\"HMI: Not connected\"): the connection ended before the reply.\n"
                                       "    Exception(\"HMI: Request refused by the controller (status 05 F4)\"): the controller\n"
                                       "        refused the request."));
