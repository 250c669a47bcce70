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

RmiDriver new_rmi_driver(RmiDriverConfig config) { return RmiDriver(std::move(config)); }


template <class Response>
PyObject* class_object() {
    return reinterpret_cast<PyObject*>(py::type_object<Response>());
}

PyObject* driver_connect(py::SelfMut<RmiDriver> self, ThreadConfigArg thread_config) {
    const std::optional<platform::ThreadConfig> config = extract_thread_config(thread_config.value);
    RmiDriver& driver = *self;
    // Bounded by the configured time-out: every connect, write and read of the exchange carries it.
    // Ctrl-C ends the waits, closing what was opened, and raises KeyboardInterrupt.
    auto r = runtime::wait_detached(
        [&](const platform::Interrupt& interrupt) { return driver.connect(config, interrupt); });
    if (!r) throw_rmi(r.error());
    return new_frc_connect_response(0, r->port_number, r->major_version, r->minor_version);
}

PyObject* driver_disconnect(py::SelfMut<RmiDriver> self) {
    RmiDriver& driver = *self;
    auto begun = py::detached([&] { return driver.begin_disconnect(); });
    if (!begun) throw_rmi(begun.error());
    std::optional<RmiDriver::PendingDisconnect> pending(std::move(*begun));
    // The runner waits at most the time-out for the answer; Ctrl-C ends the wait, and the driver is
    // disconnected all the same before KeyboardInterrupt is raised.
    try {
        (void)wait_rmi_slot_detached(*pending->core.slot, driver.disconnect_wait());
    } catch (py::Error&) {
        py::detached([&] { pending.reset(); });
        throw;
    }
    RmiHandleCore core = py::detached([&] { return driver.finish_disconnect(std::move(*pending)); });
    return make_rmi_handle(std::move(core), class_object<FrcDisconnectResponse>());
}

bool driver_is_connected(py::Self<RmiDriver> self) { return self->is_connected(); }

PyObject* driver_version(py::Self<RmiDriver> self) {
    const auto v = self->version();
    if (!v) return py::new_none();
    return py::check(Py_BuildValue("(ii)", static_cast<int>(v->first), static_cast<int>(v->second)));
}

PyObject* driver_send(py::Self<RmiDriver> self, PyObject* packet) {
    py::Ref wrapped = py::Ref::steal(py::check(PyObject_CallMethod(packet, "into_send_packet", nullptr)));
    SendPacket value = py::FromPy<SendPacket>::extract(wrapped.get());
    py::Ref counterpart = py::Ref::steal(
        py::check(PyObject_CallMethod(reinterpret_cast<PyObject*>(Py_TYPE(packet)), "counterpart_typeinfo", nullptr)));
    if (!PyType_Check(counterpart.get())) py::throw_downcast_failure(counterpart.get(), "type");
    auto core = self->submit(std::move(value));
    if (!core) throw_rmi(core.error());
    return make_rmi_handle(std::move(*core), counterpart.get());
}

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
    return {"packet: " + py::stub_type_text<T>(n, py::StubUse::Param),
            py::stub_type_text<py::Of<RmiHandle, Counterpart<T>>>(n, py::StubUse::Result)};
}

template <class F, std::size_t... I>
void add_send_overloads(py::StubNamer& n, std::vector<py::StubOverload>& out, std::index_sequence<I...>) {
    (out.push_back(send_overload<std::variant_alternative_t<I, F>>(n)), ...);
}

template <std::size_t... A>
std::vector<py::StubOverload> send_overloads_of(py::StubNamer& n, std::index_sequence<A...>) {
    std::vector<py::StubOverload> out;
    const auto add = [&]<class F>(F*) {
        if constexpr (!std::is_same_v<F, NeverPacket>)
            add_send_overloads<F>(n, out, std::make_index_sequence<std::variant_size_v<F>>{});
    };
    (add(static_cast<std::variant_alternative_t<A, SendPacket::variant>*>(nullptr)), ...);
    return out;
}

std::vector<py::StubOverload> send_overloads(py::StubNamer& n) {
    return send_overloads_of(n, std::make_index_sequence<std::variant_size_v<SendPacket::variant>>{});
}

}  // namespace

// Dropping a connected driver stops and joins its runner (no FRC_Disconnect is sent), detached.
CORVANE_CLASS(RmiDriver, py::plain<RmiDriver>("RmiDriver")
                             .ctor<"RmiDriver(config)", &new_rmi_driver>()
                             .method<"connect($self, thread_config=None)", &driver_connect>()
                             .returns<FrcConnectResponse>()
                             .method<"disconnect($self)", &driver_disconnect>()
                             .returns<py::Of<RmiHandle, FrcDisconnectResponse>>()
                             .method<"is_connected($self)", &driver_is_connected>()
                             .method<"version($self)", &driver_version>()
                             .returns<std::optional<std::pair<int, int>>>()
                             .method<"send($self, packet)", &driver_send>()
                             .overloads(&send_overloads)
                             .method<"send_full_reset($self)", &driver_send_full_reset>()
                             .returns<py::Of<RmiHandle, FrcResetResponse>>()
                             .drop_detached());
