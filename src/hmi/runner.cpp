// The HMI runner loop: queued requests out in order, replies cut from the stream and matched by number.
#include "hmi/runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <deque>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "hmi/proto/wire.hpp"
#include "platform/log.hpp"
#include "platform/poller.hpp"

namespace corvane::hmi {

namespace {

constexpr std::size_t kReadChunk = 2048;
constexpr std::size_t kMaxEvents = 64;
constexpr std::size_t kMsgTypeOffset = 31;
constexpr std::size_t kWriteBatch = 16 * 1024;

struct Outgoing {
    std::vector<uint8_t> bytes;
    HmiSlotRef slot;
    std::size_t written = 0;
    uint8_t seq = 0;
    bool held = false;               // waiting for its sequence number to be answered
    platform::MonoTime held_since{};
};

bool can_start_frame(uint8_t msg_type) {
    switch (proto::message_type_from_wire(msg_type)) {
        case proto::MessageType::Init:
        case proto::MessageType::ExtReq:
        case proto::MessageType::ExtResp:
        case proto::MessageType::Req:
        case proto::MessageType::Resp: return true;
        default: return false;
    }
}

// The decoder's own error for a header whose message type no frame can have: the decoder refuses
// such a type before it reads the body, so the header alone gives the same text.
HmiError bad_message_type_error(std::span<const uint8_t> header) {
    std::array<uint8_t, proto::kFixedMessageSize> probe{};
    std::copy_n(header.begin(), proto::kHeaderSize, probe.begin());
    auto decoded = proto::decode(probe);
    if (!decoded) return std::move(decoded).error();
    return HmiError(hmi_error::Decoding{fmt::format("unexpected message type {}", header[kMsgTypeOffset])});
}

const HmiError kNotConnected{hmi_error::NotConnected{}};

class HmiRunner {
public:
    HmiRunner(platform::TcpStream& stream, platform::Receiver<HmiRequest>& commands, const runtime::RunnerHandle& handle,
              runtime::RunnerIo& io, const RunnerLimits& limits)
        : stream_(stream), commands_(commands), handle_(handle), io_(io), limits_(limits), events_(kMaxEvents) {
        accumulated_.reserve(kReadChunk);
    }

    // The loop; nullopt for a normal end (stop request, stop flag), else why it ended.
    std::optional<HmiError> run();
    // Every exit: not running from now on, then every request held or queued gets a result.
    void shut_down(const std::optional<HmiError>& why);

private:
    void drain();
    Result<void, HmiError> write_pending();
    Result<void, HmiError> read_step();
    Result<void, HmiError> take_frames();
    void deliver(proto::Message m);
    bool idle() const { return pending_count_ == 0 && outgoing_.empty(); }

    platform::TcpStream& stream_;
    platform::Receiver<HmiRequest>& commands_;
    const runtime::RunnerHandle& handle_;
    runtime::RunnerIo& io_;
    const RunnerLimits limits_;
    platform::Events events_;

    std::deque<Outgoing> outgoing_;
    std::array<HmiSlotRef, 256> pending_{};   // by sequence number
    std::size_t pending_count_ = 0;
    std::array<uint8_t, kReadChunk> read_buf_{};
    std::vector<uint8_t> accumulated_;
    std::vector<uint8_t> scratch_;   // the bytes of one gathered write
    std::optional<platform::MonoTime> frame_started_;   // first bytes of an incomplete frame came in
    std::optional<platform::MonoTime> stop_seen_;
    bool writable_ = false;
    bool stop_requested_ = false;
};

void HmiRunner::drain() {
    while (!stop_requested_) {
        auto item = commands_.try_recv();
        if (!item) return;   // empty, or every sender gone: neither is a reason to stop
        if (auto* send = std::get_if<SendRequest>(&*item)) {
            outgoing_.push_back(Outgoing{std::move(send->bytes), std::move(send->slot), 0, send->seq});
        } else {
            stop_requested_ = true;   // items behind it stay queued; shut_down answers them
        }
    }
}

std::optional<HmiError> HmiRunner::run() {
    while (true) {
        drain();
        if (stop_requested_) return std::nullopt;
        if (!outgoing_.empty() && writable_) {
            if (auto w = write_pending(); !w) return std::move(w).error();
        }
        if (auto p = io_.poller.wait(events_, kRunnerPollInterval); !p) return hmi_error_from_io(std::move(p).error());
        for (const platform::Event& ev : events_) {
            if (ev.token == runtime::kSocketToken) {
                // A failed connection reports itself as an error event: the read below gives its cause.
                if (ev.writable && !writable_ && !ev.error) {
                    if (!stream_.set_nodelay(true))
                        return HmiError::io(IoError::custom(IoKind::Other, "Failed to set TCP_NODELAY"));
                    writable_ = true;
                }
                if (ev.readable || ev.error || ev.read_closed) {
                    if (auto r = read_step(); !r) return std::move(r).error();
                }
                drain();
            } else if (ev.token == runtime::kWakeToken) {
                drain();
            }
        }
        if (!outgoing_.empty() && writable_) {
            if (auto w = write_pending(); !w) return std::move(w).error();
        }
        if (stop_requested_) return std::nullopt;

        const platform::MonoTime now = platform::mono_now();
        if (handle_.stop_requested()) {
            if (idle()) return std::nullopt;
            if (!stop_seen_) {
                stop_seen_ = now;
            } else if (platform::Duration::from_chrono(now - *stop_seen_) >= limits_.stop_flush) {
                CORVANE_WARN("corvane::hmi::runner", "HMI runner stopping with requests unanswered", "pending",
                             pending_count_, "queued", outgoing_.size());
                return std::nullopt;
            }
        }
        if (frame_started_ && platform::Duration::from_chrono(now - *frame_started_) >= limits_.frame_completion) {
            return HmiError(hmi_error::Decoding{fmt::format("incomplete frame: {} of {} bytes received",
                                                            accumulated_.size(),
                                                            proto::frame_bytes_needed(accumulated_))});
        }
    }
}

Result<void, HmiError> HmiRunner::write_pending() {
    CORVANE_TRACE("corvane::hmi::runner", "Writing to HMI tcp stream");
    while (!outgoing_.empty()) {
        Outgoing& front = outgoing_.front();
        if (front.written == 0 && pending_[front.seq]) {
            // Filing it now would orphan the earlier request and let that request's reply
            // complete this one. Wait for the number to be answered, within a bound.
            const platform::MonoTime now = platform::mono_now();
            if (!front.held) {
                front.held = true;
                front.held_since = now;
            }
            if (platform::Duration::from_chrono(now - front.held_since) < limits_.seq_hold_back) return {};
            CORVANE_WARN("corvane::hmi::runner", "request refused: its sequence number still awaits a reply", "seq",
                         front.seq);
            complete_hmi_handle(*front.slot, HmiError::other(fmt::format(
                                                 "Sequence number {} is still awaiting its reply", front.seq)));
            outgoing_.pop_front();
            continue;
        }

        // One write for the front's rest and the whole requests queued behind it, as long as their
        // numbers are free (and distinct), so a pipelined burst costs few system calls.
        std::span<const uint8_t> data = std::span<const uint8_t>(front.bytes).subspan(front.written);
        if (outgoing_.size() > 1) {
            scratch_.assign(data.begin(), data.end());
            std::bitset<256> in_batch;
            in_batch.set(front.seq);
            for (std::size_t i = 1; i < outgoing_.size() && scratch_.size() < kWriteBatch; ++i) {
                const Outgoing& e = outgoing_[i];
                if (pending_[e.seq] || in_batch.test(e.seq)) break;
                in_batch.set(e.seq);
                scratch_.insert(scratch_.end(), e.bytes.begin(), e.bytes.end());
            }
            data = scratch_;
        }

        auto r = stream_.write(data);
        if (r) {
            if (*r == 0) return Err{HmiError(hmi_error::NotConnected{})};
            for (std::size_t n = *r; n > 0;) {
                Outgoing& e = outgoing_.front();
                const std::size_t take = std::min(n, e.bytes.size() - e.written);
                e.written += take;
                n -= take;
                if (e.written == e.bytes.size()) {
                    pending_[e.seq] = std::move(e.slot);
                    ++pending_count_;
                    outgoing_.pop_front();
                }
            }
            continue;
        }
        IoError err = std::move(r).error();
        if (err.kind == IoKind::WouldBlock) return {};
        if (err.kind == IoKind::Interrupted) continue;
        CORVANE_TRACE("corvane::hmi::runner", fmt::format("Error while sending packet: {}", err.to_string()));
        Outgoing& failed = outgoing_.front();
        if (failed.written > 0) {
            // Part of the frame is on the wire; anything written after it would be read as its rest.
            complete_hmi_handle(*failed.slot, HmiError::io(err));
            outgoing_.pop_front();
            return Err{HmiError::io(std::move(err))};
        }
        complete_hmi_handle(*failed.slot, HmiError::io(std::move(err)));
        outgoing_.pop_front();
    }
    return {};
}

Result<void, HmiError> HmiRunner::read_step() {
    while (true) {
        auto r = stream_.read(read_buf_);
        if (!r) {
            IoError err = std::move(r).error();
            if (err.kind == IoKind::WouldBlock) return {};
            if (err.kind == IoKind::Interrupted) continue;
            return Err{HmiError::io(std::move(err))};
        }
        if (*r == 0) return Err{HmiError(hmi_error::NotConnected{})};
        accumulated_.insert(accumulated_.end(), read_buf_.begin(), read_buf_.begin() + *r);
        if (auto f = take_frames(); !f) return f;
    }
}

Result<void, HmiError> HmiRunner::take_frames() {
    std::size_t consumed = 0;
    Result<void, HmiError> result{};
    while (accumulated_.size() - consumed >= proto::kHeaderSize) {
        const std::span<const uint8_t> rest(accumulated_.data() + consumed, accumulated_.size() - consumed);
        if (!can_start_frame(rest[kMsgTypeOffset])) {
            // No frame has this type: end now instead of waiting for the bytes its text_len announces.
            result = Err{bad_message_type_error(rest)};
            break;
        }
        const std::size_t need = proto::frame_bytes_needed(rest);
        if (rest.size() < need) break;
        auto m = proto::decode(rest.first(need));
        if (!m) {
            result = Err{std::move(m).error()};
            break;
        }
        consumed += need;
        deliver(std::move(m).value());
    }
    if (consumed > 0) accumulated_.erase(accumulated_.begin(), accumulated_.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (accumulated_.empty()) frame_started_.reset();
    else if (consumed > 0 || !frame_started_) frame_started_ = platform::mono_now();
    return result;
}

void HmiRunner::deliver(proto::Message m) {
    const uint8_t key = static_cast<uint8_t>(m.header.seq1 & 0xFF);
    if (HmiSlotRef slot = std::move(pending_[key])) {
        --pending_count_;
        complete_hmi_handle(*slot, std::move(m));
        return;
    }
    if (std::holds_alternative<proto::RespBody>(m.body) || std::holds_alternative<proto::ExtRespBody>(m.body))
        log::write_console(STDOUT_FILENO, fmt::format(kUnmatchedReplyFormat, key));
}

void HmiRunner::shut_down(const std::optional<HmiError>& why) {
    // Not running first: a waiter woken below already sees is_connected() false, and the send path
    // refuses new requests. Whatever a sender slips in before the close lands in `queued`.
    handle_.mark_ended();
    if (why) CORVANE_ERROR("corvane::hmi::runner", fmt::format("HMI runner terminated with error: {}", why->to_string()));
    std::vector<HmiRequest> queued = commands_.close_and_drain();
    for (HmiSlotRef& slot : pending_) {
        if (slot) complete_hmi_handle(*slot, copy_hmi_error(kNotConnected));
        slot.reset();
    }
    pending_count_ = 0;
    for (Outgoing& e : outgoing_) complete_hmi_handle(*e.slot, copy_hmi_error(kNotConnected));
    outgoing_.clear();
    for (HmiRequest& item : queued) {
        if (auto* send = std::get_if<SendRequest>(&item)) complete_hmi_handle(*send->slot, copy_hmi_error(kNotConnected));
    }
}

// A runner that could not even set up answers what reached it all the same.
void abandon(platform::Receiver<HmiRequest>& commands, const runtime::RunnerHandle& handle) {
    handle.mark_ended();
    for (HmiRequest& item : commands.close_and_drain()) {
        if (auto* send = std::get_if<SendRequest>(&item)) complete_hmi_handle(*send->slot, copy_hmi_error(kNotConnected));
    }
}

}  // namespace

void hmi_runner_main(platform::TcpStream stream, platform::Receiver<HmiRequest> commands, runtime::RunnerHandle handle,
                     platform::Sender<runtime::WakerRef> waker_hand_over, RunnerLimits limits) {
    std::optional<runtime::RunnerIo> io;
    try {
        io.emplace(runtime::set_up_runner({stream.fd(), platform::Interest::ReadWrite, "Failed to register TCP stream",
                                  runtime::HandOver::PanicOnFailure},
                                 waker_hand_over));
    } catch (...) {
        abandon(commands, handle);
        throw;
    }
    HmiRunner runner(stream, commands, handle, *io, limits);
    std::optional<HmiError> why;
    try {
        why = runner.run();
    } catch (const std::exception& e) {
        why = HmiError::other(fmt::format("HMI runner fault: {}", e.what()));
    } catch (...) {
        why = HmiError::other("HMI runner fault");
    }
    runner.shut_down(why);
    (void)io->poller.remove(stream.fd());
}

}  // namespace corvane::hmi
