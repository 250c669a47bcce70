// Python surface of the RMI driver: RmiDriver's connection life cycle and packet submission.
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "rmi/classes.hpp"
#include "rmi/error_py.hpp"
#include "rmi/packet_classes_py.hpp"
#include "platform_py/thread_config_py.hpp"
#include "runtime/wait_py.hpp"

using namespace corvane;
using namespace corvane::rmi;

namespace {

// Exposes RmiDriver to Python: free functions adapt each native call, and the CORVANE_CLASS entry
// at the end binds them to method names and stub texts. Calls that may block run detached from the
// interpreter, and native errors become Python exceptions through throw_rmi. A packet goes from
// its Python object to a SendPacket, through submit, and comes back as a handle that knows the
// class of its answer. connect and disconnect borrow the driver mutably, the other methods share
// it. The overload templates derive the stub signatures of send from the packet variants.
RmiDriver new_rmi_driver(RmiDriverConfig config) { return RmiDriver(std::move(config)); }


// Gives make_rmi_handle its answer class where that class is known at compile time, as for a
// disconnect or a reset. driver_send can't use it, since there the class depends on the packet
// passed in and has to be asked for at run time.
template <class Response>
PyObject* class_object() {
    // A Python type is itself a Python object, so the cast changes only the static type of the
    // pointer.
    return reinterpret_cast<PyObject*>(py::type_object<Response>());
}

// Runs the whole connect exchange in one detached wait and turns its result into the response
// object. The Python work, reading the argument and building the response, stays outside the
// lambda, because the lambda runs without the interpreter.
PyObject* driver_connect(py::SelfMut<RmiDriver> self, ThreadConfigArg thread_config) {
    // Converted to a native value before the wait begins, so that a bad argument raises before any
    // connection is tried and the detached code touches no Python object.
    const std::optional<platform::ThreadConfig> config = extract_thread_config(thread_config.value);
    // Bound once here so that the lambda captures a plain native reference instead of going
    // through the Python borrow.
    RmiDriver& driver = *self;
    // Bounded by the configured time-out: every connect, write and read of the exchange carries it.
    // Ctrl-C ends the waits, closing what was opened, and raises KeyboardInterrupt.
    auto r = runtime::wait_detached(
        [&](const platform::Interrupt& interrupt) { return driver.connect(config, interrupt); });
    // throw_rmi does not return, so r holds a value from here on.
    if (!r) throw_rmi(r.error());
    return new_frc_connect_response(0, r->port_number, r->major_version, r->minor_version);
}

// Disconnects in three steps: begin_disconnect starts it, a wait that Ctrl-C can break off watches
// for the answer, and finish_disconnect completes it. The split keeps the signal-aware wait on the
// Python side while the native steps run detached.
PyObject* driver_disconnect(py::SelfMut<RmiDriver> self) {
    RmiDriver& driver = *self;
    auto begun = py::detached([&] { return driver.begin_disconnect(); });
    // On failure there is no pending disconnect to wait for or clean up, so the error can be
    // raised directly.
    if (!begun) throw_rmi(begun.error());
    // Held in an optional so that the catch block can choose when it is destroyed. As a plain
    // local it would be destroyed during unwinding, after the point where the code can still
    // detach.
    std::optional<RmiDriver::PendingDisconnect> pending(std::move(*begun));
    // The runner waits at most the time-out for the answer; Ctrl-C ends the wait, and the driver is
    // disconnected all the same before KeyboardInterrupt is raised.
    try {
        (void)wait_rmi_slot_detached(*pending->core.slot, driver.disconnect_wait());
    } catch (py::Error&) {
        // Destroying the pending object completes the disconnect on this path, so it happens
        // detached and before the rethrow. With a bare rethrow the same work would run while this
        // thread still holds the interpreter.
        py::detached([&] { pending.reset(); });
        throw;
    }
    // Consumes the pending disconnect. The wait's own result was discarded above, so whether an
    // answer came or the wait ran out is read from the returned core and not decided here.
    RmiHandleCore core = py::detached([&] { return driver.finish_disconnect(std::move(*pending)); });
    // The handle is built only after the detached call has returned, since creating a Python
    // object needs the interpreter.
    return make_rmi_handle(std::move(core), class_object<FrcDisconnectResponse>());
}

bool driver_is_connected(py::Self<RmiDriver> self) { return self->is_connected(); }

// Turns the optional native pair into a tuple or None, so a major of 6 and a minor of 2 reach
// Python as (6, 2).
PyObject* driver_version(py::Self<RmiDriver> self) {
    const auto v = self->version();
    // Having no version is a normal state and not an error, hence None instead of an exception.
    if (!v) return py::new_none();
    // Each "i" in the format reads a C int from the variable arguments, which the casts guarantee.
    // Py_BuildValue returns null with an exception set when it fails, so the result passes through
    // py::check.
    return py::check(Py_BuildValue("(ii)", static_cast<int>(v->first), static_cast<int>(v->second)));
}

// Finishes everything that can fail on the Python side before it submits. An exception from the
// packet's methods therefore leaves nothing queued without a handle for the caller to wait on.
PyObject* driver_send(py::Self<RmiDriver> self, PyObject* packet) {
    // Looked up by name on the object, so what counts as a packet is decided by having this
    // method. The call returns a new reference, which Ref::steal takes over and releases on every
    // exit, exceptions included.
    py::Ref wrapped = py::Ref::steal(py::check(PyObject_CallMethod(packet, "into_send_packet", nullptr)));
    // Copies the packet out into native form, because submit works with a SendPacket and not with
    // the Python object.
    SendPacket value = py::FromPy<SendPacket>::extract(wrapped.get());
    // Called on the packet's type and not on the instance, since the response class is the same
    // for all packets of one class.
    py::Ref counterpart = py::Ref::steal(
        py::check(PyObject_CallMethod(reinterpret_cast<PyObject*>(Py_TYPE(packet)), "counterpart_typeinfo", nullptr)));
    // The method is reached through Python and could return anything, while the handle needs a
    // class, so a non-type is refused here, still ahead of submit.
    if (!PyType_Check(counterpart.get())) py::throw_downcast_failure(counterpart.get(), "type");
    // From this call on the packet belongs to the driver, and value is moved from and must not be
    // read again.
    auto core = self->submit(std::move(value));
    if (!core) throw_rmi(core.error());
    // Pairs the core with the class found above, which is how one send method can give a different
    // response class for each packet class.
    return make_rmi_handle(std::move(*core), counterpart.get());
}

// Passes the driver a callback that waits on a slot, so the native sequence needs no knowledge of
// Python or signals. The waits have no deadline, unlike the one in driver_disconnect. Only the
// last FRC_Reset is left for the caller to wait on, through the returned handle.
PyObject* driver_send_full_reset(py::Self<RmiDriver> self) {
    // The two answers are dropped whatever they hold; a Ctrl-C during a wait raises KeyboardInterrupt.
    auto core = self->send_full_reset([](const RmiSlot& slot) { (void)wait_rmi_slot_detached(slot, kNoDeadline); });
    if (!core) throw_rmi(core.error());
    return make_rmi_handle(std::move(*core), class_object<FrcResetResponse>());
}

// ---- the stubs' overloads of send: one per class of the send families, answered by its counterpart ----

template <class T>
py::StubOverload send_overload(py::StubNamer& n) {
    using packet_table::Counterpart;
    // The first text is the parameter, the second the result. For FrcGetStatus the result is
    // RmiHandle[FrcGetStatusResponse], with the response class taken from Counterpart.
    return {"packet: " + py::stub_type_text<T>(n, py::StubUse::Param),
            py::stub_type_text<py::Of<RmiHandle, Counterpart<T>>>(n, py::StubUse::Result)};
}

// Adds one overload for each alternative of the family variant F. The comma fold runs from left to
// right, so the stub lists them in the order the variant declares them.
template <class F, std::size_t... I>
void add_send_overloads(py::StubNamer& n, std::vector<py::StubOverload>& out, std::index_sequence<I...>) {
    (out.push_back(send_overload<std::variant_alternative_t<I, F>>(n)), ...);
}

// Walks the two levels of SendPacket::variant: each alternative is a family, and each family other
// than NeverPacket is a variant of packet classes.
template <std::size_t... A>
std::vector<py::StubOverload> send_overloads_of(py::StubNamer& n, std::index_sequence<A...>) {
    std::vector<py::StubOverload> out;
    // The pointer argument only carries the type F into the lambda. It is null and never
    // dereferenced, so no packet has to be constructed.
    const auto add = [&]<class F>(F*) {
        // This has to be if constexpr: the discarded branch is not instantiated, so
        // std::variant_size_v is never asked of NeverPacket.
        if constexpr (!std::is_same_v<F, NeverPacket>)
            add_send_overloads<F>(n, out, std::make_index_sequence<std::variant_size_v<F>>{});
    };
    (add(static_cast<std::variant_alternative_t<A, SendPacket::variant>*>(nullptr)), ...);
    return out;
}

// Supplies the index sequence over the families. Because the list comes from the variants, a class
// added to a family shows up in the stub without an edit here.
std::vector<py::StubOverload> send_overloads(py::StubNamer& n) {
    return send_overloads_of(n, std::make_index_sequence<std::variant_size_v<SendPacket::variant>>{});
}

}  // namespace

// Dropping a connected driver stops and joins its runner (no FRC_Disconnect is sent), detached.
CORVANE_CLASS(RmiDriver, py::plain<RmiDriver>("RmiDriver")
                             .class_stub_doc("Talks to one controller over RMI: RmiDriver(config), with an RmiDriverConfig.\n\n"
                                             "Making a driver opens nothing: connect() opens the connection (port 16001, then the\n"
                                             "packet port it names) and starts its runner thread. send() returns an RmiHandle at once.\n"
                                             "Dropping a connected driver stops and joins its thread without sending FRC_Disconnect.")
                             .ctor<"RmiDriver(config)", &new_rmi_driver>()
                             .method<"connect($self, thread_config=None)", &driver_connect>()
                             .returns<FrcConnectResponse>()
                             .stub_doc("Opens the RMI connection (FRC_Connect on port 16001) and starts the runner thread.\n\n"
                                       "Returns the controller's FrcConnectResponse. thread_config: a ThreadConfig for the\n"
                                       "runner thread, or None. Every connect, write and read of the exchange is bounded by the\n"
                                       "config's timeout_secs (default 2.0 s); Ctrl-C ends it with KeyboardInterrupt. Holds the\n"
                                       "driver exclusively meanwhile.\n\n"
                                       "Raises:\n"
                                       "    RuntimeError(\"Rmi packet structure error: Driver already started\"): the driver holds\n"
                                       "        a connection, also one that ended on its own (disconnect() releases it).\n"
                                       "    TimeoutError: the controller did not answer within timeout_secs.\n"
                                       "    OSError: the connection could not be made (ConnectionRefusedError when refused).\n"
                                       "    RuntimeError(\"Failed to initialize: Robot major version {m} is lower than expected\n"
                                       "        {e}\"): a controller older than expected_major_version.\n"
                                       "    RuntimeError(\"Controller returned error#: {text} ({ErrorID})\"): the controller\n"
                                       "        refused FRC_Connect.")
                             .method<"disconnect($self)", &driver_disconnect>()
                             .returns<py::Of<RmiHandle, FrcDisconnectResponse>>()
                             .stub_doc("Sends FRC_Disconnect, waits for its answer, then stops and joins the runner thread.\n\n"
                                       "Returns an RmiHandle whose answer is there already: the FrcDisconnectResponse, or\n"
                                       "ConnectionError(\"Controller appears to be disconnected\") if none came. It waits its turn\n"
                                       "like a command: behind an unanswered command it gives up after timeout_secs and a second\n"
                                       "more, and closes the connection without the answer. Ctrl-C ends the wait (the driver is\n"
                                       "disconnected all the same) with KeyboardInterrupt. Holds the driver exclusively\n"
                                       "meanwhile.\n\n"
                                       "Raises:\n"
                                       "    ConnectionError(\"Controller appears to be disconnected\"): the driver holds no\n"
                                       "        connection.\n"
                                       "    OSError(\"sending on a closed channel\"): the connection had ended on its own; the\n"
                                       "        driver is released, and connect() may follow.")
                             .method<"is_connected($self)", &driver_is_connected>()
                             .stub_doc("True while the connection is up and its runner thread runs; never blocks.\n\n"
                                       "False before connect(), after disconnect(), and once the connection ended on its own\n"
                                       "(closed by the controller, an unanswered command, keep-alive probes unanswered for 15\n"
                                       "s).")
                             .method<"version($self)", &driver_version>()
                             .returns<std::optional<std::pair<int, int>>>()
                             .stub_doc("The controller's (major, minor) version from FRC_Connect, or None without a connection.\n\n"
                                       "A connection that ended on its own keeps its version until disconnect().")
                             .method<"send($self, packet)", &driver_send>()
                             .overloads(&send_overloads)
                             .stub_doc("Submits a command, instruction or communication packet; returns its RmiHandle at once.\n\n"
                                       "The handle gives the packet's response class (RmiHandle[FrcGetStatusResponse] for an\n"
                                       "FrcGetStatus). Commands go out one at a time, each when the one before has its answer;\n"
                                       "instructions go out up to buffer_cnt at a time, numbered as they are written. Never\n"
                                       "waits.\n\n"
                                       "Raises:\n"
                                       "    ConnectionError(\"Controller appears to be disconnected\"): the driver is not\n"
                                       "        connected.\n"
                                       "    RuntimeError(\"Rmi feature gate validation error: ...\"): the packet needs a software\n"
                                       "        option that the config's software_options lacks.")
                             .method<"send_full_reset($self)", &driver_send_full_reset>()
                             .returns<py::Of<RmiHandle, FrcResetResponse>>()
                             .stub_doc("Sends FRC_Reset and FRC_Abort, waiting for each, then FRC_Reset; returns its handle.\n\n"
                                       "The answers of the first two are dropped, whatever they hold. Blocks until they come (or\n"
                                       "the connection ends); Ctrl-C ends it with KeyboardInterrupt. Holds the driver shared,\n"
                                       "which refuses only connect() and disconnect() meanwhile.\n\n"
                                       "Raises:\n"
                                       "    ConnectionError(\"Controller appears to be disconnected\"): the driver is not\n"
                                       "        connected, or the connection ended.")
                             .drop_detached());
