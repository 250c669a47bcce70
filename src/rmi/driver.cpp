// RmiDriver: the connect exchange, starting and stopping the runner, and packet submission.
#include "rmi/driver.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/log.hpp"
#include "rmi/feature_gate.hpp"
#include "rmi/proto/json_packets.hpp"
#include "rmi/proto/packets.hpp"

namespace corvane::rmi {

namespace {

constexpr std::size_t kRunnerStack = 2 * 1024 * 1024;

// Used for more than writes: failed connects, socket options, reads, time-outs and the start of
// the runner thread are all reported as SendFailed, and the IoError inside tells them apart.
RmiError send_failed(IoError e) { return RmiError(rmi_error::SendFailed{std::move(e)}); }

// The time-out as whole milliseconds, rounded up and capped at u32, as the socket options take it.
platform::Duration socket_timeout(platform::Duration d) {
    // Rounding up keeps a part of a millisecond from becoming 0, which the socket options would
    // take as no time-out: 1,500,000 ns gives 1 + 1 = 2 ms, and 1 ns gives 1 ms.
    uint64_t ms = d.secs * 1000 + d.nanos / 1'000'000 + (d.nanos % 1'000'000 != 0 ? 1 : 0);
    if (ms > UINT32_MAX) ms = UINT32_MAX;
    return platform::Duration::from_millis(ms);
}

// Reads the connect reply: until a CR LF, one complete JSON value, the peer's close or 4096 bytes, all
// within the time-out, so a reply split across segments is taken whole. Each read waits in slices,
// between which `interrupt` may end the exchange.
Result<std::string, RmiError> read_connect_reply(platform::TcpStream& s, platform::Duration timeout,
                                                 const platform::Interrupt& interrupt) {
    // One deadline covers the whole reply, so a peer that sends a byte at a time cannot stretch
    // the wait.
    const platform::Deadline deadline = platform::Deadline::after(timeout);
    std::string reply;
    std::vector<uint8_t> buf(kConnectReplyMax);
    while (reply.size() < kConnectReplyMax) {
        // The room shrinks by what has already come, so the reply cannot pass 4096 bytes: after
        // 4000 bytes a read may take 96. The buffer is reused from its start, as its bytes are
        // copied out after each read.
        const std::span<uint8_t> room(buf.data(), kConnectReplyMax - reply.size());
        std::optional<Result<std::size_t, IoError>> got;
        // Returns false only for a slice that timed out, which asks for another one. Data, a close
        // and other errors all count as done and are left in got for the code after the switch.
        auto read_for = [&](platform::Duration slice) {
            // The last look at the deadline waits as little as the option allows (0 means no time-out).
            (void)s.set_read_timeout(slice.is_zero() ? platform::Duration::from_micros(1) : slice);
            auto r = s.read(room);
            if (!r && r.error().kind == IoKind::TimedOut) return false;
            got.emplace(std::move(r));
            return true;
        };
        const std::optional<platform::Duration> left = deadline.remaining();
        switch (platform::wait_in_slices(left.value_or(platform::Duration::zero()), read_for, interrupt)) {
            case platform::SliceWait::Done: break;
            case platform::SliceWait::Interrupted:
                return Err{send_failed(IoError::custom(IoKind::Interrupted, platform::kConnectInterruptedText))};
            case platform::SliceWait::TimedOut:
                if (!reply.empty()) return reply;   // what came is judged as the reply
                // Reached only when not one byte came.
                return Err{send_failed(IoError::custom(
                    IoKind::TimedOut, fmt::format("FRC_Connect reply timed out after {} ms", timeout.as_millis_ceil())))};
        }
        // got is filled whenever read_for returned true, so after Done it can be read without a
        // test.
        if (!*got) return Err{send_failed(std::move(*got).error())};
        const std::size_t n = **got;
        // Zero bytes mean that the peer closed. What came before is still returned; if that is
        // nothing, connect refuses the empty reply as "None".
        if (n == 0) break;
        reply.append(reinterpret_cast<const char*>(buf.data()), n);
        // Searches the whole reply, not just the new bytes, so a CR and LF that arrive in separate
        // reads are still found.
        if (reply.find("\r\n") != std::string::npos) break;
        // Ends the wait for a reply that has no CR LF; without it such a reply would be held until
        // the deadline or the peer's close.
        if (platform::json::parse_json(reply)) break;
    }
    return reply;
}

// Splits at CR LF and drops empty pieces, so the terminator of "a\r\n" makes no second line and a
// lone LF does not split. The views point into text, which has to outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find("\r\n", start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) out.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return out;
}

// For the log and error texts, not for the wire: lines x and y give ["x", "y"]. Escaped are
// quotes, backslashes, LF, CR and tabs; other bytes pass through unchanged.
std::string quoted_list(const std::vector<std::string_view>& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : lines[i]) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace

RmiDriver::RmiDriver(RmiDriverConfig config) : config_(std::move(config)) {}

RmiDriver::RmiDriver(RmiDriver&& other) noexcept
    : config_(std::move(other.config_)), connection_(std::move(other.connection_)) {
    // A moved-from optional still holds a value. Without the reset the old driver would report a
    // connection, and its destructor would have an empty shell to tear down.
    other.connection_.reset();
}

RmiDriver::~RmiDriver() { drop_connection(); }

// Destroying the Connection is what ends the runner. With no connection this does nothing, so it
// may be called repeatedly, or after a disconnect has taken the connection away.
void RmiDriver::drop_connection() { connection_.reset(); }

// Answers for as long as a connection is held, even if its runner has ended; is_connected also
// asks whether the runner is alive.
std::optional<std::pair<uint8_t, uint8_t>> RmiDriver::version() const {
    if (!connection_) return std::nullopt;
    return std::pair{connection_->major, connection_->minor};
}

// Runs in two stages: FRC_Connect on a first socket yields a port number, then a second socket to
// that port is handed to the runner thread. connection_ is filled last, so a failure on the way
// leaves the driver unconnected and connect can be tried again.
Result<FrcConnectResponse, RmiError> RmiDriver::connect(std::optional<platform::ThreadConfig> thread_config,
                                                       const platform::Interrupt& interrupt) {
    // Asks whether a connection is held, not whether it is running: after the runner has ended by
    // itself, the old connection has to be dropped before a new connect.
    if (connection_) return Err{RmiError(rmi_error::PacketStructure{"Driver already started"})};
    // The checks of the config let this through when a tiny positive time-out has been rounded to
    // zero nanoseconds.
    if (config_.timeout.is_zero()) return Err{send_failed(IoError::custom(IoKind::InvalidInput, platform::kZeroTimeoutText))};
    const platform::Duration timeout = socket_timeout(config_.timeout);

    // The sender stays with the driver for submit and begin_disconnect; the receiver moves into
    // the runner thread.
    auto [commands_tx, commands_rx] = platform::make_unbounded<RmiRunnerMessage>();
    auto sock = platform::TcpStream::connect(platform::SocketAddr(config_.address, kRmiConnectPort), timeout, interrupt);
    if (!sock) return Err{send_failed(std::move(sock).error())};
    if (auto r = sock->set_write_timeout(timeout); !r) return Err{send_failed(std::move(r).error())};
    if (auto r = sock->set_read_timeout(timeout); !r) return Err{send_failed(std::move(r).error())};
    if (auto r = sock->set_nodelay(true); !r) return Err{send_failed(std::move(r).error())};
    // Both connections: a controller that vanished ends them instead of leaving them up for good.
    if (auto r = sock->set_keepalive(platform::KeepAlive{}); !r) return Err{send_failed(std::move(r).error())};

    const std::string request = proto::write_rmi_line(proto::build_connect_json());
    if (auto r = sock->write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size())); !r)
        return Err{send_failed(std::move(r).error())};
    auto reply = read_connect_reply(*sock, timeout, interrupt);
    if (!reply) return Err{std::move(reply).error()};

    // Checked on the raw bytes before they are split, logged or parsed as text. A fault length of
    // 0 is passed on as having no length.
    if (auto fault = proto::find_utf8_fault(*reply))
        return Err{RmiError(rmi_error::InvalidString{fault->valid_up_to, fault->error_len != 0, fault->error_len})};
    const std::vector<std::string_view> lines = split_lines(*reply);
    CORVANE_DEBUG("corvane::rmi::driver",
                  fmt::format("Connect response: {}", lines.empty()      ? std::string("<empty>")
                                                      : lines.size() == 1 ? std::string(lines[0])
                                                                          : quoted_list(lines)));
    // Exactly one line is accepted. No lines are reported as None and several as Multiple([...]),
    // because anything after the connect reply would be lost when this socket closes.
    if (lines.size() != 1) {
        return Err{RmiError(rmi_error::PacketStructure{
            fmt::format("Expected single response from FRC_Connect, got: {}",
                        lines.empty() ? std::string("None") : "Multiple(" + quoted_list(lines) + ")")})};
    }
    auto parsed = proto::parse_connect_response(lines[0]);
    if (!parsed) return Err{RmiError(rmi_error::Serialization{parsed.error().text()})};
    const FrcConnectResponse response = *parsed;
    // Comes before the version check, so a refusal by the controller is reported as its own error
    // and the version numbers sent along with it are not judged.
    if (response.error_id != 0)
        return Err{RmiError(rmi_error::ControllerError{ControllerErrorCode::from_id(response.error_id)})};
    // Only the low byte is kept, to compare with the 8-bit setting: 0x0107 counts as 7. The
    // feature gate and version() use this same byte.
    const auto major = static_cast<uint8_t>(response.major_version & 0xFF);
    // The setting is a minimum: with 7 expected, 6 is refused while 7 and 8 pass.
    if (major < config_.expected_major_version) {
        return Err{RmiError(rmi_error::InitializeFailed{
            fmt::format("Robot major version {} is lower than expected {}", major, config_.expected_major_version)})};
    }

    // Made before the thread, which takes its own copy of it along.
    runtime::RunnerHandle handle = runtime::RunnerHandle::create();
    auto stream =
        platform::TcpStream::connect(platform::SocketAddr(config_.address, response.port_number), timeout, interrupt);
    if (!stream) return Err{send_failed(std::move(stream).error())};
    if (auto r = stream->set_nonblocking(true); !r) return Err{send_failed(std::move(r).error())};
    if (auto r = stream->set_keepalive(platform::KeepAlive{}); !r) return Err{send_failed(std::move(r).error())};
    // Brings the runner's waker back from the new thread to attach_runner, which needs it to
    // complete the handle. There is room for the one waker, so sending it does not depend on the
    // receiver waiting already.
    auto [waker_tx, waker_rx] = platform::make_bounded<runtime::WakerRef>(1);
    // The runner gets the configured time-out itself, not the value rounded for the socket
    // options.
    const RmiRunnerSettings settings{config_.buffer_cnt, config_.timeout, reply_deadline_for(config_.timeout)};
    // The stream, the receiver and the waker sender move into the lambda, so the thread owns them
    // and uses nothing on this stack. It has to be mutable, as they are moved once more into
    // rmi_runner_main.
    auto thread = platform::spawn_thread(
        platform::ThreadOptions{kRmiRunnerThreadName, thread_config, kRunnerStack},
        [copy = handle.for_thread(), s = std::move(*stream), rx = std::move(commands_rx), w = std::move(waker_tx),
         settings]() mutable { rmi_runner_main(std::move(s), std::move(rx), std::move(copy), std::move(w), settings); });
    if (!thread) return Err{send_failed(std::move(thread).error())};
    // Until this succeeds the driver has no connection, so submit can count on a handle that is
    // ready to be woken.
    if (auto attached = runtime::attach_runner(handle, std::move(*thread), waker_rx); !attached)
        return Err{send_failed(std::move(attached).error())};

    connection_.emplace(Connection{std::move(handle), std::move(commands_tx), major,
                                   static_cast<uint8_t>(response.minor_version & 0xFF)});
    return response;   // the port-16001 socket closes here, after the packet connection is open
}

// Takes the connection out of the driver first, so from here on submit answers Disconnected,
// whatever becomes of the request.
Result<RmiDriver::PendingDisconnect, RmiError> RmiDriver::begin_disconnect() {
    if (!connection_) return Err{RmiError(rmi_error::Disconnected{})};
    PendingDisconnect p{std::move(*connection_), RmiHandleCore{"FRC_Disconnect", make_rmi_slot(), 0}};
    // Needed after the move, which leaves the optional engaged.
    connection_.reset();
    // The message and p.core refer to the same slot, which is how the runner's answer reaches the
    // caller.
    RmiRunnerMessage m{RmiRunnerMessage::Kind::Disconnect,
                       proto::write_rmi_line(proto::communication_to_json_value(Communication{FrcDisconnect{}})),
                       p.core.response_name, p.core.slot, 0, true};
    if (!p.connection.commands.send(std::move(m)))
        return Err{send_failed(IoError::custom(IoKind::Other, platform::kSendOnClosedText))};   // p joins here
    (void)p.connection.handle.wake();
    return p;
}

// 2.0 s becomes 3.0 s. At the largest count of seconds it stays put instead of wrapping round to a
// very short wait.
platform::Duration RmiDriver::disconnect_wait() const {
    const platform::Duration t = config_.timeout;
    return platform::Duration{t.secs < UINT64_MAX ? t.secs + 1 : UINT64_MAX, t.nanos};
}

RmiHandleCore RmiDriver::finish_disconnect(PendingDisconnect pending) {
    // Stops and joins first, so the runner can no longer touch the slot when the next line fills
    // it. That line is for a request left unanswered, and it relies on complete_rmi_slot keeping a
    // result that is already there.
    pending.connection.handle.stop();
    complete_rmi_slot(*pending.core.slot, RmiResult{RmiError(rmi_error::Disconnected{})});
    return std::move(pending.core);
}

// Success means that the runner has ended, not that the controller answered; the slot of the
// returned core holds the answer or an error.
Result<RmiHandleCore, RmiError> RmiDriver::disconnect() {
    auto pending = begin_disconnect();
    if (!pending) return Err{std::move(pending).error()};
    // The runner completes the slot when the answer comes or its wait ends; the bound covers a line that
    // cannot be written at all.
    (void)pending->core.slot->wait_for(disconnect_wait());
    return finish_disconnect(std::move(*pending));
}

// All the checks come before the send, so a packet they refuse has put nothing in the runner's
// queue.
Result<RmiHandleCore, RmiError> RmiDriver::submit(SendPacket packet) {
    if (!connection_ || !connection_->handle.is_running()) return Err{RmiError(rmi_error::Disconnected{})};
    const std::string_view name = packet_name(packet);
    platform::json::JsonTree tree = proto::send_packet_to_json_value(packet);
    if (tree.empty() || tree.node(tree.root()).kind != platform::json::JsonKind::Object)
        return Err{RmiError(rmi_error::PacketStructure{"Packet did not serialize to a JSON object"})};

    std::string_view name_text;
    // The first of these keys that holds a string gives the name. The view points into tree, which
    // therefore has to live until the gate has run.
    for (std::string_view key : {"Communication", "Command", "Instruction"}) {
        const uint32_t at = tree.find(tree.root(), key);
        if (at != platform::json::kNoNode && tree.node(at).kind == platform::json::JsonKind::String) {
            name_text = tree.string(tree.node(at));
            break;
        }
    }
    if (name_text.empty()) return Err{RmiError(rmi_error::PacketStructure{"Packet does not contain a valid name field"})};

    // The gate runs before a number is taken, so a refused instruction leaves no gap on the wire.
    std::vector<std::string_view> present;
    // Walks the top-level keys only; keys inside nested objects are not shown to the gate.
    for (uint32_t c = tree.node(tree.root()).first; c != platform::json::kNoNode; c = tree.node(c).next)
        present.push_back(tree.key(tree.node(c)));
    // The packet's name joins the field names, so one list lets the gate judge both.
    present.push_back(name_text);
    std::vector<uint16_t> options;
    for (SoftwareOptions o : config_.software_options) options.push_back(static_cast<uint16_t>(o));
    // Judged by the major version the controller reported, not by the expected one in the config.
    if (auto gate = check_feature_gate(present, connection_->major, options); !gate)
        return Err{RmiError(rmi_error::FeatureGate{std::move(gate).error()})};

    RmiHandleCore core{name, make_rmi_slot(), 0};
    // An instruction's number is the runner's to give as it writes the line: whether the controller
    // then numbers from 1 depends on the answers to the FRC_Initialize commands before it.
    proto::UnnumberedLine line = is_instruction(packet) ? proto::write_unnumbered_line(tree)
                                                        : proto::UnnumberedLine{proto::write_rmi_line(tree), 0};
    CORVANE_DEBUG("corvane::rmi::driver", fmt::format("Sending packet to runner: {}", platform::json::json_pretty(tree)));
    // Commands carry 0 as the position because they take no number; for an instruction it comes
    // from write_unnumbered_line. The slot is shared with the returned core, on which the caller
    // waits.
    RmiRunnerMessage m{RmiRunnerMessage::Kind::Send, std::move(line.line), name, core.slot, line.at, false,
                       answer_number_of(packet)};
    // The runner closes the channel as it ends, which may come after the check above.
    if (!connection_->commands.send(std::move(m))) return Err{RmiError(rmi_error::Disconnected{})};
    // Woken after the send: in the other order the runner could look at an empty queue, go back to
    // waiting and leave the line there.
    if (auto woke = connection_->handle.wake(); !woke) return Err{send_failed(std::move(woke).error())};
    return core;
}

}  // namespace corvane::rmi
