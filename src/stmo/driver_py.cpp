// Python surface of the Stream Motion driver: StreamMotionDriver.
#include "platform_py/ip_address_py.hpp"
#include "platform_py/errors_py.hpp"
#include "runtime/wait_py.hpp"
#include "platform_py/thread_config_py.hpp"
#include "stmo/classes.hpp"
#include "stmo/error_py.hpp"

using namespace corvane;
using namespace corvane::stmo;

namespace {

// Every wait of the driver: detached from the interpreter and cut short by a signal's exception.
Sleeper interruptible_sleeper() {
    // The lambda captures nothing, which lets it become the plain function pointer that Sleeper
    // holds; so ctx can be null and is not read.
    return Sleeper{nullptr, [](void*, platform::Duration d) {
                       (void)runtime::wait_in_slices_detached(d, [](platform::Duration slice) {
                           // Sleeps one slice and reports no condition of its own, hence the
                           // constant false. The driver's loops make their own checks between
                           // sleeps.
                           platform::sleep_for(slice);
                           return false;
                       });
                   }};
}

// Turns a native result into a return value or a Python exception. The value is moved out, so the
// result must not be read afterwards. The last line relies on throw_stmo() not returning, since an
// error result holds no value.
template <class T>
T value_or_raise(Result<T, StreamMotionError> r) {
    if (!r) throw_stmo(r.error());
    return std::move(*r);
}

// A void result has no value to move out. For such a result overload resolution prefers this plain
// function to the template above.
void value_or_raise(Result<void, StreamMotionError> r) {
    if (!r) throw_stmo(r.error());
}

// Fixes the controller's address for the life of the object. No socket or thread exists until
// connect(), so a controller that cannot be reached does not show here.
StreamMotionDriver new_driver(IpAddressArg addr) { return StreamMotionDriver(extract_ip_address(addr.value)); }

// Takes the shared borrow, as to_string() is const and changes no buffer; the same holds for the
// other calls that take py::Self.
std::string driver_str(py::Self<StreamMotionDriver> self) { return self->to_string(); }

std::string get_remote_addr(py::Self<StreamMotionDriver> self) { return self->remote_ip().to_string(); }

// Needs the exclusive borrow although it returns nothing: draining appends to the buffers and
// trims them.
void refresh(py::SelfMut<StreamMotionDriver> self) { self->refresh(); }

void command_motion(py::SelfMut<StreamMotionDriver> self, MotionCommandPacketDouble motion) {
    // Raises only for a missing connection or start. A set-point that cannot be handed to the
    // thread afterwards is logged by the driver and not raised.
    value_or_raise(self->command_motion(motion));
}

void command_motion_batch(py::SelfMut<StreamMotionDriver> self, std::vector<MotionCommandPacketDouble> motions) {
    // The vector is moved in because the driver reverses it in place before sending. It is
    // separate from the caller's Python list, whose order therefore stays as it was.
    value_or_raise(self->command_motion_batch(std::move(motions)));
}

// Has no result to check: without a connection the driver returns quietly, where command_motion()
// would raise.
void stop(py::SelfMut<StreamMotionDriver> self) { self->stop(); }

void connect(py::SelfMut<StreamMotionDriver> self, ThreadConfigArg thread_config) {
    // Reads the Python argument while still attached to the interpreter. Inside the detached
    // section below no Python object may be touched, so this must stay ahead of it.
    const std::optional<platform::ThreadConfig> config = extract_thread_config(thread_config.value);
    // A plain reference, taken while attached, so that the detached lambda works on the native
    // driver and does not go through the Python wrapper.
    StreamMotionDriver& driver = *self;
    // The port search and the wait for the thread's waker can block, so other Python threads may
    // run meanwhile. The failure comes out as a value, because raising needs the interpreter
    // again.
    auto r = py::detached([&] { return driver.connect(config); });
    if (r) return;
    // The kind says which optional may be read: connect() fills socket_error for Socket,
    // spawn_error for Spawn and neither for NoWaker. A new kind must keep this pairing, or a throw
    // would read an empty optional.
    switch (r.error().kind) {
        // The missing break is sound only because throw_stmo() does not return; the same goes for
        // throw_io() below.
        case ConnectFailure::Kind::Socket: throw_stmo(*r.error().socket_error);
        case ConnectFailure::Kind::Spawn: throw_io(*r.error().spawn_error);
        case ConnectFailure::Kind::NoWaker: break;
    }
    // Reached for NoWaker alone: the thread ended before handing over its waker, which is not an
    // input or system error the caller could act on.
    py::panic("Waker was not sent from thread");
}

// The time-out arrives in single precision, the float conversion of the binding layer.
void start(py::SelfMut<StreamMotionDriver> self, py::Maybe<float> timeout_secs) {
    // Converted before the driver is asked anything, so a negative time-out gives the ValueError
    // even on a driver that is not connected, and no start message is sent.
    const platform::Duration timeout = runtime::timeout_from_secs(timeout_secs.value_or(2.0f));
    // Not wrapped in py::detached, unlike connect(): the sleeper detaches for each wait by itself
    // and must be able to throw a signal's exception through start().
    value_or_raise(self->start(timeout, interruptible_sleeper()));
}

void disconnect(py::SelfMut<StreamMotionDriver> self) {
    StreamMotionDriver& driver = *self;
    // The driver joins its thread here, which can take a while; detaching lets other Python
    // threads go on. The driver stays exclusively borrowed, so they cannot use it in the meantime.
    py::detached([&] { driver.disconnect(); });
}

// Asks the runner handle each time and stores nothing, so it turns False by itself if the thread
// ends without disconnect().
bool is_connected(py::Self<StreamMotionDriver> self) { return self->is_connected(); }

// Reads the stored flag and not the thread's state. If the thread ends by itself, this can still
// be True while is_connected() is False.
bool is_started(py::Self<StreamMotionDriver> self) { return self->is_started(); }

JointMovementLimits fetch_movement_limits(py::SelfMut<StreamMotionDriver> self, py::Maybe<uint8_t> extra_axis) {
    // The range of extra_axis is checked by the driver and not here: 3 gives 9 joints, 4 gives the
    // joint data error. The default 0 asks for 6 joints, which makes 18 tables.
    return value_or_raise(self->fetch_movement_limits(extra_axis.value_or(0), interruptible_sleeper()));
}

// Raises no driver error when not connected. After disconnect() the list is empty, because the
// buffers were cleared.
std::vector<RobotStatusPacket> pull_states(py::SelfMut<StreamMotionDriver> self) { return self->pull_states(); }

std::vector<CommandPositionResponsePacket> pull_command_positions(py::SelfMut<StreamMotionDriver> self) {
    // Shares its buffer with wait_for_command_position(): an answer handed out by one is not seen
    // by the other.
    return self->pull_command_positions();
}

std::optional<CommandPositionResponsePacket> wait_for_command_position(py::SelfMut<StreamMotionDriver> self,
                                                                       py::Maybe<uint32_t> timeout_ms) {
    // An empty optional is the ordinary outcome of a time-out, so there is no value_or_raise()
    // here. Each wait between two looks at the buffer is 1 ms, which also lets a signal end the
    // call early.
    return self->wait_for_command_position(timeout_ms.value_or(200), interruptible_sleeper());
}

}  // namespace

// Dropping a connected driver stops and joins its context thread.
CORVANE_CLASS(StreamMotionDriver,
              py::plain<StreamMotionDriver>("StreamMotionDriver")
                  .class_stub_doc("Streams set-points to one controller over Stream Motion (UDP port 60015).\n\n"
                                  "StreamMotionDriver(addr): addr is a str, IPv4Address or IPv6Address. connect() starts\n"
                                  "its thread, start() the stream; from then on the thread answers the status packets with\n"
                                  "the queued set-points, one each, or with a hold. UDP ends\n"
                                  "nothing: a controller that goes away leaves is_connected() True. Every call but\n"
                                  "is_connected(), is_started(), get_remote_addr() and str() holds the driver exclusively.\n"
                                  "Dropping a connected driver stops and joins its thread.")
                  .ctor<"StreamMotionDriver(addr)", &new_driver>()
                  .str<&driver_str>()
                  .method<"get_remote_addr($self)", &get_remote_addr>()
                  .stub_doc("The controller's IP address, as text.")
                  .method<"refresh($self)", &refresh>()
                  .stub_doc("Takes in what the thread received since the last call, for the next pulls; never blocks.\n\n"
                            "The pulls do it themselves; the newest 50 status packets and 10 command-position answers\n"
                            "are kept.")
                  .method<"command_motion($self, motion)", &command_motion>()
                  .stub_doc("Queues one set-point, sent in answer to a coming status packet; never waits.\n\n"
                            "Raises:\n"
                            "    Exception(\"StreamMotionError: Not connected\"): connect() was not called.\n"
                            "    Exception(\"StreamMotionError: Not started\"): start() did not succeed since\n"
                            "        connect().")
                  .method<"command_motion_batch($self, motions)", &command_motion_batch>()
                  .stub_doc("Queues the set-points in order, one per coming status packet; never waits.\n\n"
                            "An empty list queues nothing. Mark the last with set_last_command(True).\n\n"
                            "Raises:\n"
                            "    Exception(\"StreamMotionError: Not connected\"): connect() was not called.\n"
                            "    Exception(\"StreamMotionError: Not started\"): start() did not succeed since\n"
                            "        connect().")
                  .method<"stop($self)", &stop>()
                  .stub_doc("Sends the stop packet and drops the queued set-points; never waits.\n\n"
                            "is_started() stays True until disconnect(): set-points queued after stop() are accepted\n"
                            "and dropped by the next start(). Does nothing before connect().")
                  .method<"connect($self, thread_config=None)", &connect>()
                  .stub_doc("Opens the UDP socket and starts the driver's thread; a connected driver returns at once.\n\n"
                            "thread_config: a ThreadConfig for the thread, or None; start() begins the stream. A\n"
                            "driver whose thread has ended connects anew.\n\n"
                            "Raises:\n"
                            "    OSError(\"I/O Error: ...\"): the socket could not be opened.\n"
                            "    OSError: the thread could not be started.")
                  .method<"start($self, timeout_secs=2.0)", &start>()
                  .stub_doc("Starts the stream: sends the start packet and asks for the protocol version.\n\n"
                            "timeout_secs: seconds, default 2.0, read in single precision. It waits the whole\n"
                            "time-out, however soon the answer comes (Ctrl-C raises KeyboardInterrupt), and begins a\n"
                            "fresh record: the status packets and command-position answers received before it returns\n"
                            "are dropped, so the first pull_states() after it tells where the robot is now.\n\n"
                            "Raises:\n"
                            "    TimeoutError(\"Timeout\"): no version answer came.\n"
                            "    Exception(\"StreamMotionError: Not connected\"): connect() was not called.\n"
                            "    ValueError(\"cannot convert float seconds to Duration: value is negative\"): a\n"
                            "        negative timeout_secs (\"... value is either too big or NaN\" for a NaN or too\n"
                            "        large one).")
                  .method<"disconnect($self)", &disconnect>()
                  .stub_doc("Ends the driver's thread and joins it; does nothing when not connected.\n\n"
                            "What it received and did not pull is dropped. Blocks until the thread has ended.")
                  .method<"is_connected($self)", &is_connected>()
                  .stub_doc("True while the driver's thread runs (from connect() to disconnect()); never blocks.\n\n"
                            "A controller that goes away ends nothing: it stays True.")
                  .method<"is_started($self)", &is_started>()
                  .stub_doc("True from a successful start() until disconnect() (stop() leaves it True); never blocks.")
                  .method<"fetch_movement_limits($self, extra_axis=0)", &fetch_movement_limits>()
                  .stub_doc("Asks the controller for its velocity, acceleration and jerk limit tables.\n\n"
                            "For 6 + extra_axis joints. Returns JointMovementLimits; extra_axis: 0 to 3, default 0.\n"
                            "Blocks until every table came, at most 10 s, and keeps the answer: later calls return it\n"
                            "at once.\n\n"
                            "Raises:\n"
                            "    TimeoutError(\"Timeout\"): the tables did not all come within 10 s.\n"
                            "    Exception(\"StreamMotionError: Not connected\"): connect() was not called.\n"
                            "    Exception(\"StreamMotionError: Not started\"): start() did not succeed since\n"
                            "        connect().\n"
                            "    Exception(\"StreamMotionError: Joint data len is too small: 9\"): extra_axis above 3.")
                  .method<"pull_states($self)", &pull_states>()
                  .stub_doc("The status packets (RobotStatusPacket) received since the last pull, oldest first.\n\n"
                            "A duplicate, or a packet up to 1,000 numbers behind the newest one given since start()\n"
                            "(one that came late), is left out, so the states pulled never go back.\n"
                            "Never blocks; an empty list when none came. Only the newest 50 are kept between two\n"
                            "pulls (0.2 s at a 4 ms status period): pull at least that often, or the older ones are\n"
                            "lost.")
                  .method<"pull_command_positions($self)", &pull_command_positions>()
                  .stub_doc("The command-position answers received since the last pull, oldest first (the newest 10).\n\n"
                            "Never blocks. The thread asks for one about every 128 ms.")
                  .method<"wait_for_command_position($self, timeout_ms=200)", &wait_for_command_position>()
                  .stub_doc("The oldest command-position answer not pulled yet, waiting up to timeout_ms for one.\n\n"
                            "timeout_ms: milliseconds, default 200. Returns None when none came in time (it raises\n"
                            "nothing for that); Ctrl-C raises KeyboardInterrupt.")
                  .drop_detached());
