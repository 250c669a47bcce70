// The Stream Motion context thread: its control, receive and status steps, send budgets and both exit paths.
#include "stmo/runner.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <deque>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/overload.hpp"
#include "stmo/proto/wire.hpp"

namespace corvane::stmo {

namespace {

using platform::Duration;
using platform::MonoTime;

constexpr Duration kControlBudget = Duration::from_millis(24);
constexpr Duration kMotionBudget = Duration::from_millis(6);
constexpr Duration kPositionBudget = Duration::from_millis(2);
constexpr Duration kRetryStep = Duration::from_micros(500);
constexpr auto kPositionPeriod = std::chrono::milliseconds(128);
constexpr std::size_t kReceiveBufferSize = 2048;
// Datagrams read per receive step before the control channel gets its turn; the socket is
// level-triggered, so whatever is left is reported by the next wait.
constexpr int kDatagramsPerStep = 64;
constexpr std::size_t kPollEvents = 64;

enum class Sent : uint8_t { Yes, Busy, Failed };

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct Context {
    int fd;
    platform::Receiver<StreamMotionControl>& control;
    EventQueue& events;
    std::deque<StreamMotionControl> motion_queue;
    MonoTime last_position_request;
    uint32_t protocol_version = 0;
    bool last_motion_was_last = false;
    // The last set-point sent since the stream was started: a hold repeats it.
    std::optional<MotionCommandPacketDouble> last_set_point;
    // The sequence number of the status packet answered last since the stream was started: one
    // not newer than it is not answered again (see newer_status).
    std::optional<uint32_t> last_answered_seq;
    // The newest sequence number handed to the driver since the stream was started: one not newer
    // than it is not handed on, so the states pulled never go back, answered or not.
    std::optional<uint32_t> last_recorded_seq;
    std::array<uint8_t, proto::kSendBufferSize> send_buffer{};
    std::array<uint8_t, kReceiveBufferSize> receive_buffer{};
};

Sent send_once(int fd, std::span<const uint8_t> bytes, int& err) {
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return Sent::Yes;
    err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return Sent::Busy;
    return Sent::Failed;
}

// Resends until the datagram goes out or the budget is spent; a busy socket is retried by spinning.
bool send_with_retry(int fd, std::span<const uint8_t> bytes, Duration budget) {
    const MonoTime start = platform::mono_now();
    while (platform::elapsed_since(start) < budget) {
        int err = 0;
        switch (send_once(fd, bytes, err)) {
            case Sent::Yes: return true;
            case Sent::Busy: {
                const MonoTime until = platform::mono_now() + kRetryStep.to_chrono();
                while (platform::mono_now() < until) cpu_relax();
                break;
            }
            case Sent::Failed:
                CORVANE_ERROR("corvane::stmo::driver",
                              fmt::format("Error sending packet: {}", IoError::from_errno(err).to_string()));
                return false;
        }
    }
    return false;
}

// Encodes into the send buffer and sends once; a busy socket is retried within the budget, if any.
bool send_packet(Context& ctx, const OutgoingPacket& packet, std::optional<Duration> budget, bool force_v3 = false) {
    const std::size_t n = proto::encode_stream_motion_packet(packet, force_v3 ? 3u : ctx.protocol_version,
                                                             std::span<uint8_t, proto::kSendBufferSize>(ctx.send_buffer));
    const std::span<const uint8_t> bytes(ctx.send_buffer.data(), n);
    int err = 0;
    switch (send_once(ctx.fd, bytes, err)) {
        case Sent::Yes: return true;
        case Sent::Busy: return budget && send_with_retry(ctx.fd, bytes, *budget);
        case Sent::Failed: break;
    }
    return false;
}

// The next queued command, left in the queue until advance_motion: what the queue frees is freed
// after the set-point has gone out.
const MotionCommandPacketDouble* peek_motion(Context& ctx) {
    while (!ctx.motion_queue.empty()) {
        StreamMotionControl& front = ctx.motion_queue.front();
        if (auto* m = std::get_if<control::Motion>(&front)) return &m->command;
        auto& batch = std::get<control::Batch>(front).commands;
        if (!batch.empty()) return &batch.back();
        ctx.motion_queue.pop_front();
    }
    return nullptr;
}

void advance_motion(Context& ctx) {
    StreamMotionControl& front = ctx.motion_queue.front();
    if (auto* b = std::get_if<control::Batch>(&front)) {
        b->commands.pop_back();
        if (!b->commands.empty()) return;
    }
    ctx.motion_queue.pop_front();
}

// Whether status number `seq` is newer than `last` (any is, with none yet), in serial-number order
// over 2^32. One that is `last` or at most kStaleWindow behind it came late, by a duplicated,
// delayed or reordered datagram; one further behind is a controller that counts anew. Late against
// the one answered last, it is not answered: the controller takes one command per number and that
// number is gone. Late against the newest handed to the driver, it is not handed on: its state is
// not the robot's now.
constexpr uint32_t kStaleWindow = 1000;

bool newer_status(std::optional<uint32_t> last, uint32_t seq) {
    return !last || static_cast<uint32_t>(*last - seq) > kStaleWindow;
}

void status_step(Context& ctx, const RobotStatusPacket& status) {
    if ((status.status & 0x01) == 0) return;
    if (const MotionCommandPacketDouble* next = peek_motion(ctx)) {
        MotionCommandPacketDouble cmd = *next;
        cmd.seq = status.seq;
        if (send_packet(ctx, OutgoingPacket(cmd), kMotionBudget)) {
            ctx.last_set_point = cmd;
            ctx.last_answered_seq = status.seq;
        }
        ctx.last_motion_was_last = cmd.last_command;
        advance_motion(ctx);
        return;
    }
    if ((status.status & 0x02) == 0) return;
    if (send_packet(ctx, OutgoingPacket(hold_command(status, ctx.last_set_point)), kMotionBudget))
        ctx.last_answered_seq = status.seq;
    // Written after the hold command is out, so the answer never waits for the console.
    if (!ctx.last_motion_was_last)
        CORVANE_WARN("corvane::stmo::driver",
                     "Motion command queue empty, last command was not marked last. Sending hold command.");
}

void handle_datagram(Context& ctx, std::span<const uint8_t> data) {
    std::optional<IncomingPacket> packet = proto::decode_stream_motion_packet(data);
    if (!packet) {
        CORVANE_WARN("corvane::stmo::driver",
                     fmt::format("Received unknown packet: ({}) [{:02X}]", data.size(), fmt::join(data, ", ")));
        return;
    }
    // The answer goes out first; the driver sees the status packet a moment later.
    if (const auto* status = std::get_if<RobotStatusPacket>(&*packet)) {
        if (newer_status(ctx.last_answered_seq, status->seq)) {
            status_step(ctx, *status);
        } else {
            CORVANE_DEBUG("corvane::stmo::driver", "Stale status packet not answered", "seq", status->seq,
                          "last_answered", *ctx.last_answered_seq);
        }
        if (!newer_status(ctx.last_recorded_seq, status->seq)) return;
        ctx.last_recorded_seq = status->seq;
    }
    ctx.events.push(*packet);
    if (const auto* v = std::get_if<VersionReply>(&*packet)) {
        ctx.protocol_version = v->version;
        CORVANE_INFO("corvane::stmo::driver", fmt::format("Detected Stream Motion protocol version {}", v->version));
    }
}

void periodic_position_request(Context& ctx) {
    if (ctx.protocol_version == 0) return;
    const MonoTime now = platform::mono_now();
    if (now - ctx.last_position_request < kPositionPeriod) return;
    (void)send_packet(ctx, OutgoingPacket(CommandPositionRequest{}), kPositionBudget);
    ctx.last_position_request = now;
}

void receive_step(Context& ctx) {
    for (int i = 0; i < kDatagramsPerStep;) {
        // MSG_TRUNC makes the kernel report a datagram's full length, so one larger than the
        // buffer is recognised instead of being decoded from its first 2048 bytes.
        const ssize_t n = ::recv(ctx.fd, ctx.receive_buffer.data(), ctx.receive_buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                CORVANE_ERROR("corvane::stmo::driver",
                              fmt::format("Error receiving packet: {}", IoError::from_errno(errno).to_string()));
            break;
        }
        if (n == 0) {
            CORVANE_WARN("corvane::stmo::driver", "Received empty packet");
            break;
        }
        if (static_cast<std::size_t>(n) > ctx.receive_buffer.size()) {
            CORVANE_ERROR("corvane::stmo::driver",
                          fmt::format("Error receiving packet: {}", IoError::from_errno(EMSGSIZE).to_string()));
            break;
        }
        handle_datagram(ctx, std::span<const uint8_t>(ctx.receive_buffer.data(), static_cast<std::size_t>(n)));
        ++i;
    }
    periodic_position_request(ctx);
}

void send_stop(Context& ctx) {
    ctx.motion_queue.clear();   // no stale set-point goes out after the next start
    (void)send_packet(ctx, OutgoingPacket(StopPacket{}), kControlBudget);
}

void handle_control(Context& ctx, StreamMotionControl message) {
    std::visit(Overload{
                   [&](control::Motion& m) { ctx.motion_queue.emplace_back(std::move(m)); },
                   [&](control::Batch& b) { ctx.motion_queue.emplace_back(std::move(b)); },
                   [&](control::Start&) {
                       ctx.motion_queue.clear();
                       ctx.last_set_point.reset();   // a new stream holds where the robot reports it is
                       ctx.last_answered_seq.reset();  // and may number its status packets anew
                       ctx.last_recorded_seq.reset();
                       (void)send_packet(ctx, OutgoingPacket(StartPacket{}), kControlBudget, true);
                       (void)send_packet(ctx, OutgoingPacket(VersionRequest{}), kControlBudget, true);
                   },
                   [&](control::Stop&) { send_stop(ctx); },
                   [&](control::ThresholdTableRequest& r) {
                       (void)send_packet(ctx, OutgoingPacket(ThresholdTableRequest{r.axis, r.kind}), std::nullopt);
                       CORVANE_INFO("corvane::stmo::driver", "Sent ThresholdTableRequest");
                   },
               },
               message);
}

void control_step(Context& ctx) {
    while (auto message = ctx.control.try_recv()) handle_control(ctx, std::move(*message));
}

// Exit path A: the driver queues its Stop before it raises the stop flag; a Stop still queued is
// sent here, so a disconnect always stops the stream. Everything else queued is dropped.
void exit_on_stop_flag(Context& ctx) {
    while (auto message = ctx.control.try_recv())
        if (std::holds_alternative<control::Stop>(*message)) send_stop(ctx);
    CORVANE_INFO("corvane::stmo::driver", "StreamMotionContext exited");
}

// Exit path B: the poller failed.
void exit_on_poller_failure(Context& ctx) {
    if (ctx.protocol_version == 0) {
        CORVANE_INFO("corvane::stmo::driver", "StreamMotionContext exiting (never started)");
        return;
    }
    const std::size_t n = proto::encode_stream_motion_packet(OutgoingPacket(StopPacket{}), ctx.protocol_version,
                                                             std::span<uint8_t, proto::kSendBufferSize>(ctx.send_buffer));
    if (!send_with_retry(ctx.fd, std::span<const uint8_t>(ctx.send_buffer.data(), n), kControlBudget))
        CORVANE_ERROR("corvane::stmo::driver", "Error sending stop packet during shutdown: Timeout");
    CORVANE_INFO("corvane::stmo::driver", "StreamMotionContext exited");
}

struct MarkEnded {
    const runtime::RunnerHandle& handle;
    ~MarkEnded() { handle.mark_ended(); }
};

}  // namespace

void stream_motion_runner_main(StreamMotionRunnerArgs args) {
    runtime::RunnerIo io = runtime::set_up_runner(
        {args.socket.fd(), platform::Interest::Readable, "Register UDP socket failed", runtime::HandOver::IgnoreFailure,
         platform::Trigger::Level},
        args.waker_out);
    Context ctx{args.socket.fd(), args.control, *args.events, {}, platform::mono_now() - kPositionPeriod};
    platform::Events events(kPollEvents);
    // Declared last: the running flag is cleared before the socket and poller are released.
    const MarkEnded ended{args.handle};
    while (true) {
        if (args.handle.stop_requested()) return exit_on_stop_flag(ctx);
        if (!io.poller.wait(events, std::nullopt)) {
            if (args.handle.stop_requested()) return exit_on_stop_flag(ctx);
            return exit_on_poller_failure(ctx);
        }
        for (const platform::Event& ev : events) {
            if (ev.token == runtime::kWakeToken) control_step(ctx);
            else if (ev.token == runtime::kSocketToken) receive_step(ctx);
        }
    }
}

}  // namespace corvane::stmo
