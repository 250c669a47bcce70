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
    return Sleeper{nullptr, [](void*, platform::Duration d) {
                       (void)runtime::wait_in_slices_detached(d, [](platform::Duration slice) {
                           platform::sleep_for(slice);
                           return false;
                       });
                   }};
}

template <class T>
T value_or_raise(Result<T, StreamMotionError> r) {
    if (!r) throw_stmo(r.error());
    return std::move(*r);
}

void value_or_raise(Result<void, StreamMotionError> r) {
    if (!r) throw_stmo(r.error());
}

StreamMotionDriver new_driver(IpAddressArg addr) { return StreamMotionDriver(extract_ip_address(addr.value)); }

std::string driver_str(py::Self<StreamMotionDriver> self) { return self->to_string(); }

std::string get_remote_addr(py::Self<StreamMotionDriver> self) { return self->remote_ip().to_string(); }

void refresh(py::SelfMut<StreamMotionDriver> self) { self->refresh(); }

void command_motion(py::SelfMut<StreamMotionDriver> self, MotionCommandPacketDouble motion) {
    value_or_raise(self->command_motion(motion));
}

void command_motion_batch(py::SelfMut<StreamMotionDriver> self, std::vector<MotionCommandPacketDouble> motions) {
    value_or_raise(self->command_motion_batch(std::move(motions)));
}

void stop(py::SelfMut<StreamMotionDriver> self) { self->stop(); }

void connect(py::SelfMut<StreamMotionDriver> self, ThreadConfigArg thread_config) {
    const std::optional<platform::ThreadConfig> config = extract_thread_config(thread_config.value);
    StreamMotionDriver& driver = *self;
    auto r = py::detached([&] { return driver.connect(config); });
    if (r) return;
    switch (r.error().kind) {
        case ConnectFailure::Kind::Socket: throw_stmo(*r.error().socket_error);
        case ConnectFailure::Kind::Spawn: throw_io(*r.error().spawn_error);
        case ConnectFailure::Kind::NoWaker: break;
    }
    py::panic("Waker was not sent from thread");
}

// The time-out arrives in single precision, the float conversion of the binding layer.
void start(py::SelfMut<StreamMotionDriver> self, py::Maybe<float> timeout_secs) {
    const platform::Duration timeout = runtime::timeout_from_secs(timeout_secs.value_or(2.0f));
    value_or_raise(self->start(timeout, interruptible_sleeper()));
}

void disconnect(py::SelfMut<StreamMotionDriver> self) {
    StreamMotionDriver& driver = *self;
    py::detached([&] { driver.disconnect(); });
}

bool is_connected(py::Self<StreamMotionDriver> self) { return self->is_connected(); }

bool is_started(py::Self<StreamMotionDriver> self) { return self->is_started(); }

JointMovementLimits fetch_movement_limits(py::SelfMut<StreamMotionDriver> self, py::Maybe<uint8_t> extra_axis) {
    return value_or_raise(self->fetch_movement_limits(extra_axis.value_or(0), interruptible_sleeper()));
}

std::vector<RobotStatusPacket> pull_states(py::SelfMut<StreamMotionDriver> self) { return self->pull_states(); }

std::vector<CommandPositionResponsePacket> pull_command_positions(py::SelfMut<StreamMotionDriver> self) {
    return self->pull_command_positions();
}

std::optional<CommandPositionResponsePacket> wait_for_command_position(py::SelfMut<StreamMotionDriver> self,
                                                                       py::Maybe<uint32_t> timeout_ms) {
    return self->wait_for_command_position(timeout_ms.value_or(200), interruptible_sleeper());
}

}  // namespace

// Dropping a connected driver stops and joins its context thread.
CORVANE_CLASS(StreamMotionDriver,
              py::plain<StreamMotionDriver>("StreamMotionDriver")
                  .ctor<"StreamMotionDriver(addr)", &new_driver>()
                  .str<&driver_str>()
                  .method<"get_remote_addr($self)", &get_remote_addr>()
                  .method<"refresh($self)", &refresh>()
                  .method<"command_motion($self, motion)", &command_motion>()
                  .method<"command_motion_batch($self, motions)", &command_motion_batch>()
                  .method<"stop($self)", &stop>()
                  .method<"connect($self, thread_config=None)", &connect>()
                  .method<"start($self, timeout_secs=2.0)", &start>()
                  .method<"disconnect($self)", &disconnect>()
                  .method<"is_connected($self)", &is_connected>()
                  .method<"is_started($self)", &is_started>()
                  .method<"fetch_movement_limits($self, extra_axis=0)", &fetch_movement_limits>()
                  .method<"pull_states($self)", &pull_states>()
                  .method<"pull_command_positions($self)", &pull_command_positions>()
                  .method<"wait_for_command_position($self, timeout_ms=200)", &wait_for_command_position>()
                  .drop_detached());
