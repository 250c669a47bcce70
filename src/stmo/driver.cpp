// StreamMotionDriver: port search and connect, start and stop, set-points, buffers and the limit fetch.
#include "stmo/driver.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "platform/overload.hpp"

namespace corvane::stmo {

using platform::Duration;
using platform::IpAddr;
using platform::SocketAddr;

// Runs one Stream Motion connection from the caller's side: a runner thread is given the UDP
// socket, and the driver talks to it through a control channel and a shared event queue. connect()
// builds these, and start() must succeed before set-points or limit requests are accepted.
// Messages leave through send_control(); drain_events() sorts what came back into the status,
// position and threshold buffers, which the pull, wait and fetch calls read. drop_connection()
// ends the thread and empties the buffers. The driver's own members have no lock, so calls on one
// driver must not overlap.
StreamMotionError stream_motion_error_from_io(IoError e) {
    // A time-out reported by the system becomes the same Timeout the driver returns from its own
    // waits, so callers test for one kind.
    if (e.kind == IoKind::TimedOut) return StreamMotionError(stmo_error::Timeout{});
    return StreamMotionError(stmo_error::Io{std::move(e)});
}

namespace {

// Tries four binds, TCP then UDP, each on the IPv6 and the IPv4 wildcard address. One failure,
// whatever its cause, rules the port out.
bool port_is_free(uint16_t p) {
    const IpAddr any6 = IpAddr::v6_unspecified();
    const IpAddr any4 = IpAddr::v4_unspecified();
    // Each trial socket is closed when its try ends.
    for (const IpAddr& ip : {any6, any4}) {
        auto l = platform::TcpListener::bind(SocketAddr(ip, p), 128);
        if (!l || !l->local_addr()) return false;
    }
    for (const IpAddr& ip : {any6, any4}) {
        auto u = platform::UdpSocket::bind(SocketAddr(ip, p));
        if (!u || !u->local_addr()) return false;
    }
    return true;
}

// The local socket: bound on the family of the controller, connected, non-blocking. A port lost
// to another process between the search and the bind sends the search on from the next port.
Result<platform::UdpSocket, StreamMotionError> open_socket(const IpAddr& remote) {
    const IpAddr local = remote.is_v6() ? IpAddr::v6_unspecified() : IpAddr::v4_unspecified();
    uint16_t from = kFirstLocalPort;
    // Ends because `from` rises with each retry: if 57003 is lost after the search chose it, the
    // next search begins at 57004. An error other than EADDRINUSE, or a loss at 59999 or at the
    // fallback 60000, is returned to the caller.
    while (true) {
        const uint16_t p = find_local_port(from);
        auto sock = platform::UdpSocket::bind(SocketAddr(local, p));
        if (!sock) {
            if (sock.error().os_code == EADDRINUSE && p < kLastLocalPort) {
                from = static_cast<uint16_t>(p + 1);
                continue;
            }
            return Err{stream_motion_error_from_io(std::move(sock).error())};
        }
        if (auto r = sock->connect(SocketAddr(remote, kStmoPort)); !r)
            return Err{stream_motion_error_from_io(std::move(r).error())};
        // The runner gets a socket that is already connected and non-blocking, so a failed step
        // here is reported before a thread exists.
        if (auto r = sock->set_nonblocking(true); !r) return Err{stream_motion_error_from_io(std::move(r).error())};
        return std::move(*sock);
    }
}

template <class T, class D>
void trim_to(D& buffer, std::size_t keep) {
    while (buffer.size() > keep) buffer.pop_front();
}

}  // namespace

uint16_t find_local_port(uint16_t from) {
    for (uint32_t p = from; p <= kLastLocalPort; ++p)
        if (port_is_free(static_cast<uint16_t>(p))) return static_cast<uint16_t>(p);
    // Also reached when `from` is above 59999, as the loop then has no pass. The fallback port is
    // returned untested; open_socket() finds out at its bind.
    return kFallbackLocalPort;
}

// g++ 12 with ThreadSanitizer's instrumentation reports moving a ConnectFailure into the result as
// reading fields of its disengaged optionals that "may be used uninitialized": it no longer sees
// that the move constructor reads them only when the optional is engaged (a known false positive
// of its std::optional analysis).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<void, ConnectFailure> StreamMotionDriver::connect(std::optional<platform::ThreadConfig> config) {
    // A running connection is left as it is and `config` is ignored. One whose thread has ended
    // goes on and is replaced below.
    if (is_connected()) return {};
    auto sock = open_socket(remote_ip_);
    if (!sock) return Err{ConnectFailure{ConnectFailure::Kind::Socket, std::move(sock).error(), std::nullopt}};

    // The control channel is unbounded, so queuing a set-point does not wait for room. The event
    // queue is shared: the runner's arguments and the Connection each hold a reference, so it
    // lives until both are gone.
    auto [control_tx, control_rx] = platform::make_unbounded<StreamMotionControl>();
    auto events = std::make_shared<EventQueue>();
    auto [waker_tx, waker_rx] = platform::make_bounded<runtime::WakerRef>(1);
    runtime::RunnerHandle handle = runtime::RunnerHandle::create();
    // The lambda owns the runner's ends of the channels and the socket. It is mutable because it
    // moves those arguments on into the runner's main function.
    auto thread = platform::spawn_thread(
        platform::ThreadOptions{kStmoRunnerThreadName, config, 0},
        [args = StreamMotionRunnerArgs{handle.for_thread(), std::move(*sock), std::move(waker_tx),
                                       std::move(control_rx), events}]() mutable {
            stream_motion_runner_main(std::move(args));
        });
    if (!thread) return Err{ConnectFailure{ConnectFailure::Kind::Spawn, std::nullopt, std::move(thread).error()}};
    // Without the runner's waker, send_control() could not rouse the thread, so the connection is
    // stored only after this succeeds. Until then connection_ keeps its former value, on every
    // failure path.
    if (!runtime::attach_runner(handle, std::move(*thread), waker_rx))
        return Err{ConnectFailure{ConnectFailure::Kind::NoWaker, std::nullopt, std::nullopt}};
    // The previous connection, whose thread has ended, is joined as it is replaced.
    connection_.emplace(Connection{std::move(handle), std::move(control_tx), std::move(events), false});
    return {};
}
#pragma GCC diagnostic pop

// Queues the message first and wakes the thread second, so that the woken thread finds it. A
// closed channel is logged and not returned: callers that need an error must check the connection
// beforehand.
void StreamMotionDriver::send_control(StreamMotionControl message) {
    if (!connection_) return;
    if (!connection_->control.send(std::move(message)))
        CORVANE_ERROR("corvane::stmo::driver",
                      fmt::format("Error sending packet to thread: {}", platform::kSendOnClosedText));
    (void)connection_->handle.wake();
}

// New events go to the back of the buffers and trimming takes from the front, so each buffer stays
// oldest first and loses its oldest entries. With a keep count of 50 and 53 entries, the first
// three go.
void StreamMotionDriver::drain_events() {
    if (!connection_) return;
    (void)connection_->events->drain(Overload{
        [&](const RobotStatusPacket& s) { status_buffer_.push_back(s); },
        [&](const CommandPositionResponsePacket& c) { position_buffer_.push_back(c); },
        [&](const ThresholdTableReply& t) { threshold_buffer_.push_back(t); },
    });
    trim_to<RobotStatusPacket>(status_buffer_, kStatusKeep);
    trim_to<CommandPositionResponsePacket>(position_buffer_, kPositionKeep);
    trim_to<ThresholdTableReply>(threshold_buffer_, kThresholdKeep);
}

void StreamMotionDriver::drop_connection() {
    if (connection_) {
        // The connection is moved out before the blocking stop, so connection_ is already empty
        // while the thread is being ended. The Stop message is queued ahead of the stop flag.
        Connection conn = std::move(*connection_);
        connection_.reset();
        (void)conn.control.send(control::Stop{});   // no wake: the stop below wakes the thread
        conn.handle.stop();
    }
    // Cleared even when there was no connection. limits_cache_ is kept, so limits fetched once
    // outlast a reconnect.
    status_buffer_.clear();
    position_buffer_.clear();
    threshold_buffer_.clear();
}

Result<void, StreamMotionError> StreamMotionDriver::start(Duration timeout, const Sleeper& sleep) {
    // Taken before the message is sent, so the time spent on sending counts towards the time-out.
    // The subtraction saturates at zero if that time is already used up.
    const platform::MonoTime begun = platform::mono_now();
    if (!connection_) return Err{StreamMotionError(stmo_error::NotConnected{})};
    send_control(control::Start{});
    // The call always lasts the whole time-out; whatever arrives meanwhile is discarded, and so is
    // what earlier calls left unpulled: a new run's record starts when start() returns, so that its
    // first states say where the robot is now.
    sleep(timeout.saturating_sub(platform::elapsed_since(begun)));
    // The empty visitor throws the events away; the returned count alone tells whether the
    // controller answered. If the sleep above throws, this is not reached and `started` keeps its
    // value.
    const uint64_t versions = connection_->events->drain([](const auto&) {});
    status_buffer_.clear();
    position_buffer_.clear();
    if (versions == 0) return Err{StreamMotionError(stmo_error::Timeout{})};
    connection_->started = true;
    return {};
}

void StreamMotionDriver::stop() {
    if (!connection_) return;
    send_control(control::Stop{});
    drain_events();
}

Result<void, StreamMotionError> StreamMotionDriver::require_started() const {
    // The missing connection is tested first, as `started` is a field of it. This looks at the
    // connection object and not at whether its thread still runs.
    if (!connection_) return Err{StreamMotionError(stmo_error::NotConnected{})};
    if (!connection_->started) return Err{StreamMotionError(stmo_error::NotStarted{})};
    return {};
}

Result<void, StreamMotionError> StreamMotionDriver::command_motion(const MotionCommandPacketDouble& motion) {
    if (auto r = require_started(); !r) return r;
    send_control(control::Motion{motion});
    // Draining on every command moves events out of the shared queue even for a caller that sends
    // for a long time without pulling.
    drain_events();
    return {};
}

Result<void, StreamMotionError> StreamMotionDriver::command_motion_batch(std::vector<MotionCommandPacketDouble> motions) {
    if (motions.size() == 1) return command_motion(motions.front());
    // Comes before the test for an empty list, so an empty batch on a driver that was not started
    // still gives the error.
    if (auto r = require_started(); !r) return r;
    if (motions.empty()) return {};
    // A Batch carries its set-points last first: 1, 2, 3 travels as 3, 2, 1. The runner must read
    // it with that in mind, and the order must change on both sides or on neither.
    std::reverse(motions.begin(), motions.end());
    send_control(control::Batch{std::move(motions)});
    drain_events();
    return {};
}

std::vector<RobotStatusPacket> StreamMotionDriver::pull_states() {
    // Takes in waiting events first, so the result holds both earlier buffered packets and those
    // that just arrived, within the keep limit.
    drain_events();
    std::vector<RobotStatusPacket> out(status_buffer_.begin(), status_buffer_.end());
    status_buffer_.clear();
    return out;
}

std::vector<CommandPositionResponsePacket> StreamMotionDriver::pull_command_positions() {
    drain_events();
    std::vector<CommandPositionResponsePacket> out(position_buffer_.begin(), position_buffer_.end());
    position_buffer_.clear();
    return out;
}

std::optional<CommandPositionResponsePacket> StreamMotionDriver::wait_for_command_position(uint32_t timeout_ms,
                                                                                         const Sleeper& sleep) {
    const platform::MonoTime begun = platform::mono_now();
    const Duration timeout = Duration::from_millis(timeout_ms);
    // Polls about once a millisecond and takes one answer, leaving later ones buffered for the
    // next call or pull. With a time-out of 0 the body does not run and the result is nullopt.
    // Without a connection it waits the whole time and also returns nullopt.
    while (platform::elapsed_since(begun) < timeout) {
        drain_events();
        if (!position_buffer_.empty()) {
            CommandPositionResponsePacket p = position_buffer_.front();
            position_buffer_.pop_front();
            return p;
        }
        sleep(Duration::from_millis(1));
    }
    return std::nullopt;
}

Result<JointMovementLimits, StreamMotionError> StreamMotionDriver::fetch_movement_limits(uint8_t extra_axis,
                                                                                       const Sleeper& sleep) {
    const auto not_connected = [] { return Err{StreamMotionError(stmo_error::NotConnected{})}; };
    if (!is_connected()) return not_connected();
    if (!connection_->started) return Err{StreamMotionError(stmo_error::NotStarted{})};
    // Comes after the connection checks, so even a cached answer needs a running, started
    // connection.
    if (limits_cache_) return *limits_cache_;
    constexpr std::size_t kJoints = 9;
    if (extra_axis > kJoints - 6)
        return Err{StreamMotionError(stmo_error::JointDataTooSmall{joints::JointDataSizeError{kJoints}})};

    // Each joint needs three replies: velocity, acceleration and jerk. With extra_axis 2, n is 8
    // and 24 replies are missing at first.
    const uint32_t n = 6u + extra_axis;
    std::array<std::array<bool, 3>, kJoints> received{};
    std::size_t missing = n * 3;
    JointMovementLimits result;
    const platform::MonoTime begun = platform::mono_now();
    const Duration pass_interval = Duration::from_millis(48);
    // Set 50 ms back, beyond the 48 ms interval, so that the first pass of requests goes out at
    // once.
    platform::MonoTime last_pass = begun - std::chrono::milliseconds(50);
    while (true) {
        if (missing == 0) {
            // The thread may have ended during the last sleep; the limits are then neither cached
            // nor returned.
            if (!is_connected()) return not_connected();
            limits_cache_ = result;
            return result;
        }
        if (!is_connected()) return not_connected();
        // A controller that never answers would otherwise hold the call, and the driver, for ever.
        if (platform::elapsed_since(begun) >= kFetchLimitsDeadline) return Err{StreamMotionError(stmo_error::Timeout{})};
        if (platform::elapsed_since(last_pass) >= pass_interval) {
            // Asks again only for tables still missing, spaced 24 ms apart: a first pass for 6
            // joints sends 18 requests over at least 432 ms. The interval to the next pass counts
            // from the end of this one.
            for (uint32_t axis = 1; axis <= n; ++axis)
                for (uint32_t kind = 0; kind < 3; ++kind) {
                    if (received[axis - 1][kind]) continue;
                    send_control(control::ThresholdTableRequest{axis, kind});
                    sleep(Duration::from_millis(24));
                }
            last_pass = platform::mono_now();
        }
        drain_events();
        for (const ThresholdTableReply& reply : threshold_buffer_) {
            CORVANE_DEBUG("corvane::stmo::driver", fmt::format("Received movement limit: axis {}, type {}, vmax {}",
                                                               reply.axis, reply.kind, reply.vmax));
            // The range tests must stand before the lookup in `received`, which they keep within
            // bounds. Skipping a repeated reply keeps `missing` from being counted down twice for
            // one table.
            if (reply.kind > 2 || reply.axis < 1 || reply.axis > n || received[reply.axis - 1][reply.kind]) continue;
            // The first non-zero vmax is kept; later replies do not change it.
            if (result.vmax == 0) result.vmax = reply.vmax;
            auto& joint = result.joints[reply.axis - 1];
            // Whichever of the three replies comes first creates the joint. The result is not
            // returned until the other two have filled their parts.
            if (!joint) joint.emplace();
            AxisMotionConstraint& c = reply.kind == 0 ? joint->velocity : reply.kind == 1 ? joint->acceleration : joint->jerk;
            c.no_payload = reply.no_payload;
            c.max_payload = reply.max_payload;
            received[reply.axis - 1][reply.kind] = true;
            --missing;
        }
        threshold_buffer_.clear();
        sleep(Duration::from_millis(25));
    }
}

std::string StreamMotionDriver::to_string() const {
    return fmt::format("StreamMotionDriver(remote_addr: {}, connected: {})", remote_ip_.to_string(), is_connected());
}

}  // namespace corvane::stmo
