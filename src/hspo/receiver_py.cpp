// Python surface of HSPO: HspoReceiver, the packet classes, initialize_broker and destroy_broker.
#include "hspo/receiver_py.hpp"

#include <string>
#include <vector>

#include "platform_py/errors_py.hpp"
#include "platform_py/ip_address_py.hpp"
#include "joints/classes.hpp"
#include "runtime/wait_py.hpp"
#include "platform_py/thread_config_py.hpp"

using namespace corvane;
using namespace corvane::hspo;
using platform::RecvError;
using proto::JointAnglesPacket;
using proto::TcpCartesianPositionPacket;
using proto::VariablesPacket;

namespace {

// ---- module functions ----

void initialize_broker_py(py::Typed<std::string> listen_on, ThreadConfigArg thread_config) {
    // Both arguments are turned into C++ values before the address is parsed, so a thread_config
    // that cannot be converted is reported ahead of malformed listen_on text.
    const std::string text =
        py::with_argument_name("listen_on", [&] { return py::FromPy<std::string>::extract(listen_on.value); });
    const std::optional<platform::ThreadConfig> config = extract_thread_config(thread_config.value);
    auto addr = platform::SocketAddr::parse(text);
    if (!addr) py::throw_value_error(kInvalidListenOnText);
    // The lambda uses only the parsed address and the config, no Python object, which is what
    // allows it to run detached from the interpreter.
    auto r = py::detached([&] { return initialize_broker(*addr, config); });
    if (r) return;
    // The two failures reach Python differently: a thread that did not start is a RuntimeError
    // with the same text as a receiver created without a broker, while any other error picks its
    // exception class from the I/O error kind.
    if (r.error().thread_not_started) py::throw_runtime_error(kNotInitializedText);
    throw py::Error(py::ErrorValue::deferred(io_exception_class(r.error().error.kind), r.error().to_string()));
}

// Runs detached because shutting down joins the broker's thread; waiting for that while attached
// would hold up other Python threads.
void destroy_broker_py() { py::detached([] { destroy_broker(); }); }

// ---- HspoReceiver ----

HspoReceiver new_hspo_receiver(IpAddressArg ip_of_interest, py::Maybe<uint64_t> packet_buffer_size) {
    // Only a missing argument becomes 128. An explicit 0 is passed on as 0, the capacity at which
    // a queue keeps nothing and hands a packet only to a blocked wait.
    const uint64_t capacity = packet_buffer_size.value_or(128);
    // The address is extracted before the detached call, since reading the Python argument needs
    // the interpreter.
    const platform::IpAddr ip = extract_ip_address(ip_of_interest.value);
    auto r = py::detached([&] { return register_receiver(ip, capacity); });
    // Every registration failure gets this one text; the error value itself is not looked at.
    if (!r) py::throw_runtime_error(kNotInitializedText);
    return std::move(r).value();
}

// Q serves both as the receiver's queue index and as the index of the alternative in
// proto::Packet, so the queue constants and the variant order must agree. PacketOf<1>, for
// example, is JointAnglesPacket.
template <std::size_t Q>
using PacketOf = std::variant_alternative_t<Q, proto::Packet>;

// Timeout and Closed both become None, so a Python caller cannot tell an empty buffer from a
// broker that has gone. std::get throws std::bad_variant_access if queue Q ever held a packet of
// another type, so the producer must sort packets by type before offering them.
template <std::size_t Q>
std::optional<PacketOf<Q>> packet_or_none(Result<proto::Packet, RecvError> r) {
    if (!r) return std::nullopt;
    return std::get<Q>(std::move(r).value());
}

// Blocks in slices through PacketTake, so that the shared wait can be interrupted between them.
// The timeout is converted first; if that throws, no wait has begun.
template <std::size_t Q>
std::optional<PacketOf<Q>> wait_for_packet(py::Self<HspoReceiver> self, double timeout_secs) {
    const platform::Duration d = runtime::timeout_from_secs(timeout_secs);
    // A local object on purpose: its destructor also runs when the wait leaves by an exception,
    // and that is where a served wait without a packet is reported to the server.
    PacketTake take(self->queue(Q), self->server());
    // The result is fetched through take(), which returns what an earlier slice has already popped
    // before it tries another pop. Popping from the queue directly here would lose that packet.
    return packet_or_none<Q>(runtime::wait_slot_detached(take, d, [&](platform::Duration t) { return take.take(t); }));
}

// Returns None both for an empty open queue and for a closed one with nothing left. With capacity
// 0 there is never anything buffered to find.
template <std::size_t Q>
std::optional<PacketOf<Q>> try_recv_packet(py::Self<HspoReceiver> self) {
    return packet_or_none<Q>(self->queue(Q).try_pop());
}

// Drains by repeated try_pop, oldest packet first, until one reports empty or closed. This is not
// a snapshot: packets offered while the loop runs are returned too, so a queue of capacity 3 can
// yield four packets if one arrives after the first pop.
template <std::size_t Q>
std::vector<PacketOf<Q>> recv_all_packets(py::Self<HspoReceiver> self) {
    std::vector<PacketOf<Q>> out;
    PacketQueue& q = self->queue(Q);
    while (auto r = q.try_pop()) out.push_back(std::get<Q>(std::move(r).value()));
    return out;
}

// Discards by popping until try_pop fails, so packets that arrive during the loop are dropped as
// well. The queue stays open and later packets are buffered as before.
template <std::size_t Q>
void clear_packet_buffer(py::Self<HspoReceiver> self) {
    PacketQueue& q = self->queue(Q);
    while (q.try_pop()) {
    }
}

bool is_connected(py::Self<HspoReceiver> self) { return self->is_connected(); }
uint64_t clock_micros(py::Self<HspoReceiver> self) { return self->clock().accumulated_micros(); }
// Converts to double before dividing, which keeps the fraction: 1500 microseconds give 1.5, where
// integer division would give 1.
double clock_ms(py::Self<HspoReceiver> self) { return static_cast<double>(self->clock().accumulated_micros()) / 1000.0; }

PyObject* clock_pair_micros(py::Self<HspoReceiver> self) {
    // Both clocks come from one pair() call. Reading them in two calls could let a packet arrive
    // in between and spoil the correlation.
    const auto [hspo_micros, system_micros] = self->clock().pair();
    // Each Ref owns the new reference it is given, so the first is released even if making the
    // second throws. PyTuple_Pack takes references of its own, which lets both Refs release theirs
    // at the end.
    py::Ref a = py::Ref::steal(py::into_py(hspo_micros));
    py::Ref b = py::Ref::steal(py::into_py(system_micros));
    return py::check(PyTuple_Pack(2, a.get(), b.get()));
}

// ---- packets ----

std::array<float, 9> packet_joints(py::Self<JointAnglesPacket> self, joints::JointFormat format,
                                   joints::JointTemplate tmpl) {
    // The source format is fixed because a decoded packet holds its joints in controller radians.
    // The conversion works on a copy, so repeated calls with different formats all start from the
    // received values. A degree target in controller form is only scaled; a target outside
    // controller form also gets J2 added back to J3.
    return joints::convert_packet_joints(format, joints::JointFormat::ControllerRad, tmpl, self->joints);
}

}  // namespace

namespace corvane::hspo {

// The signature text gives Python the parameter names and the default, so it has to stay in step
// with the parameters of initialize_broker_py, in number and order.
const py::FunctionDecl* initialize_broker_def() {
    return py::function_def<"initialize_broker(listen_on, thread_config=None)", &initialize_broker_py,
                            "Initializes the global HSPO broker, binding a socket to `listen_on` and spawning a "
                            "background listener thread.\n\nThis must be called before creating any "
                            "[`HspoReceiver`]. Calling it again after initialization is a no-op.">();
}

const py::FunctionDecl* destroy_broker_def() {
    return py::function_def<"destroy_broker()", &destroy_broker_py,
                            "Shuts down the global HSPO broker and joins its background thread.">();
}

}  // namespace corvane::hspo

// The packet methods are four templates instantiated once per queue. Their return type follows the
// queue constant, so pairing a method name with the wrong constant still compiles and simply hands
// out the wrong packet class. clock_pair_micros returns a bare PyObject*, which says nothing about
// its contents; the returns<> entry after it declares the pair of integers.
CORVANE_CLASS(
    HspoReceiver,
        py::plain<HspoReceiver>(
            "HspoReceiver",
            "Receives HSPO (High Speed Position Output) packets from a specific controller.\n\nCreated via "
            "[`initialize_broker`] followed by [`try_new`](Self::try_new). Packets are buffered internally\nand can "
            "be consumed with blocking or non-blocking methods.")
            .ctor<"HspoReceiver(ip_of_interest, packet_buffer_size=128)", &new_hspo_receiver>()
            .method<"is_connected($self)", &is_connected,
                    "Returns `true` if a packet has been received from this robot recently.">()
            .method<"clock_micros($self)", &clock_micros,
                    "Returns the cumulative HSPO clock in microseconds, accounting for wraps of the controller's "
                    "32-bit clock.">()
            .method<"clock_ms($self)", &clock_ms, "Returns the cumulative HSPO clock in milliseconds.">()
            .method<"clock_pair_micros($self)", &clock_pair_micros,
                    "Returns a pair of `(hspo_clock_micros, system_time_micros)` for correlating controller time "
                    "with system time.">()
            .returns<std::pair<uint64_t, uint64_t>>()
            .method<"wait_for_tcp_packet($self, timeout_secs)", &wait_for_packet<kTcpQueue>,
                    "Blocks until a TCP cartesian position packet is received or the timeout elapses.">()
            .method<"wait_for_joint_packet($self, timeout_secs)", &wait_for_packet<kJointQueue>,
                    "Blocks until a joint angles packet is received or the timeout elapses.">()
            .method<"wait_for_var_packet($self, timeout_secs)", &wait_for_packet<kVarQueue>,
                    "Blocks until a variables packet is received or the timeout elapses.">()
            .method<"try_recv_tcp_packet($self)", &try_recv_packet<kTcpQueue>,
                    "Returns the next buffered TCP cartesian position packet without blocking, or `None` if the "
                    "buffer is empty.">()
            .method<"try_recv_joint_packet($self)", &try_recv_packet<kJointQueue>,
                    "Returns the next buffered joint angles packet without blocking, or `None` if the buffer is "
                    "empty.">()
            .method<"try_recv_var_packet($self)", &try_recv_packet<kVarQueue>,
                    "Returns the next buffered variables packet without blocking, or `None` if the buffer is "
                    "empty.">()
            .method<"recv_all_tcp_packets($self)", &recv_all_packets<kTcpQueue>,
                    "Drains and returns all buffered TCP cartesian position packets.">()
            .method<"recv_all_joint_packets($self)", &recv_all_packets<kJointQueue>,
                    "Drains and returns all buffered joint angles packets.">()
            .method<"recv_all_var_packets($self)", &recv_all_packets<kVarQueue>,
                    "Drains and returns all buffered variables packets.">()
            .method<"clear_joint_packet_buffer($self)", &clear_packet_buffer<kJointQueue>,
                    "Discards all buffered joint angles packets.">()
            .method<"clear_tcp_packet_buffer($self)", &clear_packet_buffer<kTcpQueue>,
                    "Discards all buffered TCP cartesian position packets.">()
            .method<"clear_var_packet_buffer($self)", &clear_packet_buffer<kVarQueue>,
                    "Discards all buffered variables packets.">());

// The names passed to fields_ro are the fields held back from Python, as the joints of the next
// class show. packet_type is therefore no attribute, though to_string still prints it under the
// key type.
CORVANE_CLASS(TcpCartesianPositionPacket,
              py::plain<TcpCartesianPositionPacket>(
                  "TcpCartesianPositionPacket",
                  "A packet from a controller containing the TCP (Tool Center Point) cartesian position.")
                  .fields_ro({"packet_type"})
                  .str_native());

// The raw joints are reachable only through joints() and __str__.
CORVANE_CLASS(JointAnglesPacket,
              py::plain<JointAnglesPacket>("JointAnglesPacket", "A packet from a controller containing joint angle values.")
                  .fields_ro({"packet_type", "joints"})
                  .method<"joints($self, format, template)", &packet_joints,
                          "Returns the joint angles converted from the internal controller radian format to the "
                          "specified format and template.">()
                  .str_native());

// data stays readable and always has ten values. The packet carries no count of configured
// variables, so a caller has to know which entries are meaningful.
CORVANE_CLASS(VariablesPacket,
              py::plain<VariablesPacket>("VariablesPacket",
                                         "A packet from a controller containing up to 10 user-configured variable values.")
                  .fields_ro({"packet_type"})
                  .str_native());
