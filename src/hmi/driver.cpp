// HmiDriver: connecting and the handshake, the send path, and the request builders over it.
#include "hmi/driver.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/log.hpp"

namespace corvane::hmi {

Result<platform::Duration, proto::RequestError> connect_timeout_from_secs(double secs) {
    if (secs <= 0) return Err{proto::RequestError{HmiError::other("timeout_secs must be positive")}};
    auto d = platform::duration_from_secs_f64(secs);
    if (!d) return Err{proto::RequestError{std::move(d).error()}};
    if (d->is_zero()) return Err{proto::RequestError{HmiError::other("Timeout must be positive")}};
    return *d;
}

HmiDriver::HmiDriver(platform::IpAddr address) : address_(address) {}

HmiDriver::HmiDriver(HmiDriver&& other) noexcept
    : address_(other.address_), connection_(std::move(other.connection_)),
      asg_registry_(std::move(other.asg_registry_)) {
    other.connection_.reset();
}

HmiDriver::~HmiDriver() { drop_connection(); }

bool HmiDriver::is_connected() const { return connection_ && connection_->handle.is_running(); }

void HmiDriver::drop_connection() {
    // The owning RunnerHandle sets the stop flag, wakes the runner and joins it; the runner serves
    // what is in flight for at most its stop flush, then ends.
    connection_.reset();
}

Result<void, IoError> HmiDriver::stop_connection(Connection conn) {
    (void)conn.commands.send(HmiRequest{StopRequest{}});   // a runner already gone has closed the channel
    conn.line->rouse_runner();
    Result<void, IoError> woke = conn.handle.wake();
    conn.handle.stop();
    return woke;
}

Result<void, HmiError> HmiDriver::disconnect() {
    if (!connection_) return Err{HmiError(hmi_error::NotConnected{})};
    Connection conn = std::move(*connection_);
    connection_.reset();
    if (auto woke = stop_connection(std::move(conn)); !woke) return Err{hmi_error_from_io(std::move(woke).error())};
    return {};
}

Result<void, ConnectError> HmiDriver::connect(platform::Duration timeout, std::optional<platform::ThreadConfig> config,
                                              const platform::Interrupt& interrupt) {
    if (is_connected()) return {};
    if (connection_) {
        // The runner ended (peer close, socket error): reconnecting is what the caller asks for.
        Connection dead = std::move(*connection_);
        connection_.reset();
        (void)stop_connection(std::move(dead));
    }
    const platform::SocketAddr peer(address_, kHmiPort);

    runtime::RunnerHandle handle = runtime::RunnerHandle::create();
    auto [commands_tx, commands_rx] = platform::make_unbounded<HmiRequest>();
    auto line = std::make_shared<HmiLine>(std::move(commands_rx), RunnerLimits{});
    auto stream = platform::TcpStream::connect_nonblocking(peer);
    if (!stream) return Err{ConnectError{std::move(stream).error()}};
    // A controller that vanished (powered off, cable pulled) ends the connection instead of
    // leaving it up for good.
    if (auto k = stream->set_keepalive(platform::KeepAlive{}); !k) return Err{ConnectError{std::move(k).error()}};
    CORVANE_TRACE("corvane::hmi::runner", fmt::format("HMI runner connected to {}", peer.to_string()));

    auto [waker_tx, waker_rx] = platform::make_bounded<runtime::WakerRef>(1);
    auto thread = platform::spawn_thread(
        platform::ThreadOptions{kHmiRunnerThreadName, config, 0},
        [copy = handle.for_thread(), s = std::move(*stream), w = std::move(waker_tx), line]() mutable {
            hmi_runner_main(std::move(s), std::move(copy), std::move(w), std::move(line));
        });
    if (!thread) return Err{ConnectError{std::move(thread).error()}};
    if (auto attached = runtime::attach_runner(handle, std::move(*thread), waker_rx); !attached)
        return Err{ConnectError{HmiError::io(std::move(attached).error())}};
    CORVANE_TRACE("corvane::hmi::runner", "HMI runner started");

    connection_.emplace(Connection{std::move(handle), std::move(commands_tx), line});

    if (auto shaken = handshake(timeout, interrupt); !shaken) {
        // A handshake that did not happen must not leave a connection that reports itself as up.
        Connection conn = std::move(*connection_);
        connection_.reset();
        (void)stop_connection(std::move(conn));
        // Joined: what the runner recorded is visible. A refused or unreachable controller is
        // reported as such, whichever way the handshake noticed the runner's end.
        if (line->connect_failure) return Err{ConnectError{std::move(*line->connect_failure)}};
        return Err{ConnectError{std::move(shaken).error()}};
    }
    return {};
}

Result<void, HmiError> HmiDriver::handshake(platform::Duration timeout, const platform::Interrupt& interrupt) {
    const platform::MonoTime start = platform::mono_now();
    const auto remaining = [&] { return timeout.saturating_sub(platform::elapsed_since(start)); };
    const ReplyServerRef line = connection_->line;
    // Each step waits within the budget, and its request waits for its reply as long.
    const auto await_reply = [&](const HmiSlot& slot, platform::Duration d) {
        const ReplyHold hold(slot, d, &line);
        return wait_hmi_completion({slot, &line}, d, interrupt);
    };

    // INIT goes out as 56 zero bytes, the first request on a new line and so number 0. Whatever comes back first is its
    // answer, and anything but the acknowledgement refuses it: also bytes that are no message at
    // all, which end the line and reach this wait as its codec error.
    const auto refused = [] { return HmiError::other("Failed to receive ACK for INIT"); };
    auto init = submit(proto::init_message(), true);
    if (!init) return Err{std::move(init).error()};
    auto init_reply = await_reply(**init, timeout);
    if (!init_reply) {
        if (std::holds_alternative<hmi_error::BinaryCodec>(init_reply.error().value)) return Err{refused()};
        return Err{std::move(init_reply).error()};
    }
    if (!proto::is_init_ack(*init_reply)) return Err{refused()};

    auto setup = submit(proto::setup_message());   // number 1, the next after INIT's
    if (!setup) return Err{std::move(setup).error()};
    if (auto r = await_reply(**setup, remaining()); !r) return Err{std::move(r).error()};

    auto clrasg = write_command("CLRASG");
    if (!clrasg) return Err{proto::hmi_error_from_request(std::move(clrasg).error())};
    auto ack = await_reply(*clrasg->slot, remaining());
    if (!ack) return Err{std::move(ack).error()};
    if (auto r = proto::decode_write_ack(*ack); !r) return Err{std::move(r).error()};

    // CLRASG cleared the controller's assignments, but the registry and every AsgInterface still
    // rely on them: assign them again within the same budget.
    return proto::resend_assignments(asg_registry_, [&](std::string text) -> Result<void, HmiError> {
        auto sent = write_command(std::move(text));
        if (!sent) return Err{proto::hmi_error_from_request(std::move(sent).error())};
        auto reply = await_reply(*sent->slot, remaining());
        if (!reply) return Err{std::move(reply).error()};
        return proto::decode_write_ack(*reply);
    });
}

Result<HmiSlotRef, HmiError> HmiDriver::submit(const proto::Message& message, bool opening) {
    if (!connection_ || !connection_->handle.is_running()) return Err{HmiError(hmi_error::NotConnected{})};
    CORVANE_TRACE("corvane::hmi", fmt::format("Sending message: {}", proto::debug_string(message)));
    HmiSlotRef slot = make_hmi_slot();
    SendRequest request{RequestBytes(proto::encode(message)), slot, opening};
    HmiLine& line = *connection_->line;
    std::atomic<std::size_t>& unsent = line.unsent;
    if (unsent.fetch_add(1, std::memory_order_relaxed) >= kMaxUnsentRequests) {
        unsent.fetch_sub(1, std::memory_order_relaxed);
        return Err{HmiError::other(
            fmt::format("Too many requests waiting to be sent ({}): the controller is not keeping up",
                        kMaxUnsentRequests))};
    }
    if (!connection_->commands.send(HmiRequest{std::move(request)})) {
        unsent.fetch_sub(1, std::memory_order_relaxed);
        return Err{HmiError::io(IoError::custom(IoKind::BrokenPipe, platform::kSendOnClosedText))};
    }
    // Written now by this thread, or by the thread that holds the line before it lets go.
    line.serve_sends();
    CORVANE_TRACE("corvane::hmi", "Sent message");
    return slot;
}

Result<PendingRequest, proto::RequestError> HmiDriver::submit_prepared(proto::PreparedRequest request) {
    auto slot = submit(request.message);
    if (!slot) return Err{proto::RequestError{std::move(slot).error()}};
    return PendingRequest{std::move(*slot), request.reply, connection_->line};
}

Result<PendingRequest, proto::RequestError> HmiDriver::read_data_port(proto::PortKind kind, uint64_t index,
                                                                      uint64_t count) {
    auto req = proto::prepare_read(kind, index, count);
    if (!req) return Err{std::move(req).error()};
    return submit_prepared(std::move(*req));
}

Result<PendingRequest, proto::RequestError> HmiDriver::write_data_port(proto::PortKind kind, uint64_t index,
                                                                       const proto::WriteValues& values) {
    auto req = proto::prepare_write(kind, index, values);
    if (!req) return Err{std::move(req).error()};
    return submit_prepared(std::move(*req));
}

Result<PendingRequest, proto::RequestError> HmiDriver::submit_register_read(uint64_t index, uint64_t count) {
    auto req = proto::prepare_register_read(index, count);
    if (!req) return Err{std::move(req).error()};
    return submit_prepared(std::move(*req));
}

Result<PendingRequest, proto::RequestError> HmiDriver::write_command(std::string text) {
    std::vector<std::string> texts;
    texts.push_back(std::move(text));
    return write_data_port(proto::PortKind::Command, 0, proto::WriteValues{std::move(texts)});
}

}  // namespace corvane::hmi
