// StreamMotionDriver's native state: the connection to its context thread, the three buffers and the limit cache.
//
//   StreamMotionDriver d(ip);
//   d.connect(config);                          // blocks briefly: port search, thread start, waker
//   d.start(timeout, sleep);                    // always lasts `timeout`; sleep is the caller's wait
//   d.command_motion(cmd);  d.pull_states();    // queue set-points, collect statuses
//   d.disconnect();                             // Stop, stop flag, join
//
// The blocking calls pass time only through the caller's Sleeper, so the Python layer waits
// detached and interruptibly (and may end a call by throwing from it).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/channel.hpp"
#include "platform/socket.hpp"
#include "platform/thread.hpp"
#include "runtime/runner_handle.hpp"
#include "stmo/error.hpp"
#include "stmo/events.hpp"
#include "stmo/proto/limits.hpp"
#include "stmo/runner.hpp"

namespace corvane::stmo {

inline constexpr uint16_t kStmoPort = 60015;
inline constexpr uint16_t kFirstLocalPort = 57000;
inline constexpr uint16_t kLastLocalPort = 59999;
inline constexpr uint16_t kFallbackLocalPort = 60000;
// The limit fetch gives up after this long without every reply.
inline constexpr platform::Duration kFetchLimitsDeadline = platform::Duration::from_secs(10);

struct Sleeper {
    void* ctx;
    void (*fn)(void* ctx, platform::Duration d);
    void operator()(platform::Duration d) const { fn(ctx, d); }
};

// Why connect failed: the socket (a StreamMotionError), the thread start (the system's error), or
// a thread that ended before it handed over its wake handle.
struct ConnectFailure {
    enum class Kind : uint8_t { Socket, Spawn, NoWaker } kind;
    std::optional<StreamMotionError> socket_error;
    std::optional<IoError> spawn_error;
};

StreamMotionError stream_motion_error_from_io(IoError e);

// The first port from `from` to 59999 free for TCP and UDP on both families, else 60000.
uint16_t find_local_port(uint16_t from = kFirstLocalPort);

class StreamMotionDriver {
public:
    explicit StreamMotionDriver(platform::IpAddr remote) : remote_ip_(remote) {}
    StreamMotionDriver(StreamMotionDriver&&) = default;
    StreamMotionDriver& operator=(StreamMotionDriver&&) = delete;
    ~StreamMotionDriver() { drop_connection(); }

    Result<void, ConnectFailure> connect(std::optional<platform::ThreadConfig> config);
    Result<void, StreamMotionError> start(platform::Duration timeout, const Sleeper& sleep);
    void stop();
    void refresh() { drain_events(); }
    void disconnect() { drop_connection(); }
    bool is_connected() const { return connection_ && connection_->handle.is_running(); }
    bool is_started() const { return connection_ && connection_->started; }
    Result<void, StreamMotionError> command_motion(const MotionCommandPacketDouble& motion);
    Result<void, StreamMotionError> command_motion_batch(std::vector<MotionCommandPacketDouble> motions);
    const platform::IpAddr& remote_ip() const { return remote_ip_; }
    Result<JointMovementLimits, StreamMotionError> fetch_movement_limits(uint8_t extra_axis, const Sleeper& sleep);
    std::vector<RobotStatusPacket> pull_states();
    std::vector<CommandPositionResponsePacket> pull_command_positions();
    std::optional<CommandPositionResponsePacket> wait_for_command_position(uint32_t timeout_ms, const Sleeper& sleep);
    std::string to_string() const;

private:
    struct Connection {
        runtime::RunnerHandle handle;
        platform::Sender<StreamMotionControl> control;
        std::shared_ptr<EventQueue> events;
        bool started = false;
    };

    void send_control(StreamMotionControl message);
    void drain_events();
    void drop_connection();
    Result<void, StreamMotionError> require_started() const;

    std::optional<Connection> connection_;
    std::deque<RobotStatusPacket> status_buffer_;
    std::deque<CommandPositionResponsePacket> position_buffer_;
    std::deque<ThresholdTableReply> threshold_buffer_;
    std::optional<JointMovementLimits> limits_cache_;
    platform::IpAddr remote_ip_;
};

}  // namespace corvane::stmo
