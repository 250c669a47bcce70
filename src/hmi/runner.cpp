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
#include "runtime/busy_look.hpp"

namespace corvane::hmi {

namespace {

// One read takes a pipelined burst of replies (about 290 plain ones) at once.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kMaxEvents = 64;
constexpr std::size_t kMsgTypeOffset = 31;
constexpr std::size_t kWriteBatch = 16 * 1024;

struct Outgoing {
    RequestBytes bytes;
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

// Requests that the runner never served end with "Not connected".
void answer_queued(const std::vector<HmiRequest>& queued, RunnerShared& shared) {
    for (const HmiRequest& item : queued) {
        if (const auto* send = std::get_if<SendRequest>(&item)) {
            complete_hmi_handle(*send->slot, copy_hmi_error(kNotConnected));
            shared.unsent.fetch_sub(1, std::memory_order_relaxed);
        } else if (const auto* sent = std::get_if<SentRequest>(&item)) {
            complete_hmi_handle(*sent->slot, copy_hmi_error(kNotConnected));
        }
    }
}

class HmiRunner {
public:
    HmiRunner(platform::TcpStream& stream, platform::Receiver<HmiRequest>& commands, const runtime::RunnerHandle& handle,
              runtime::RunnerIo& io, RunnerShared& shared, const RunnerLimits& limits)
        : stream_(stream), commands_(commands), handle_(handle), io_(io), shared_(shared), limits_(limits),
          events_(kMaxEvents) {
        accumulated_.reserve(kReadChunk);
    }

    // The loop; nullopt for a normal end (stop request, stop flag), else why it ended.
    std::optional<HmiError> run();
    // Every exit: not running from now on, then every request held or queued gets a result.
    void shut_down(const std::optional<HmiError>& why);
    // The connection was established (its first writable event came).
    bool established() const { return writable_; }

private:
    void drain();
    // New requests in the channel or replies read: shortly after activity by looking without
    // sleeping (runtime::BusyLook), else by sleeping in the poller until events or the interval.
    Result<void, HmiError> poll_events();
    // The runner's half of the WriteGate.
    bool may_open_gate() const {
        return writable_ && !stop_requested_ && pending_count_ == 0 && outgoing_.empty() && inbox_.empty() &&
               retired_.none() && !handle_.stop_requested();
    }
    void open_gate_if_idle();
    void close_gate();
    // Waits for a direct writer that may still be handing its request over, then takes it.
    void settle_hand_over();
    bool in_hand_over(uint8_t seq) const { return shared_.gate.in_hand_over.load() == seq; }
    Result<void, HmiError> write_pending();
    Result<void, HmiError> read_step();
    Result<void, HmiError> take_frames();
    void deliver(proto::Message m);
    bool idle() const { return pending_count_ == 0 && outgoing_.empty(); }
    void pop_outgoing();
    void file_pending(HmiSlotRef slot, uint8_t seq, platform::MonoTime now);
    void expire_overdue(platform::MonoTime now);
    void free_retired_before(uint64_t ord);
    // Whether the front request may take its number now (freeing it if it was retired).
    bool take_number(Outgoing& front, platform::MonoTime now);

    platform::TcpStream& stream_;
    platform::Receiver<HmiRequest>& commands_;
    const runtime::RunnerHandle& handle_;
    runtime::RunnerIo& io_;
    RunnerShared& shared_;
    const RunnerLimits limits_;
    platform::Events events_;

    platform::Fifo<HmiRequest> inbox_;   // taken from the channel in one go, served in order
    std::deque<Outgoing> outgoing_;
    // By sequence number: the request awaiting its reply, when it was written and its place in
    // the order of writes.
    std::array<HmiSlotRef, 256> pending_{};
    std::array<platform::MonoTime, 256> sent_at_{};
    std::array<uint64_t, 256> sent_ord_{};
    std::size_t pending_count_ = 0;
    std::optional<platform::MonoTime> next_expiry_;   // no pending request is overdue before this
    // Numbers whose request timed out: a late reply may still come for them.
    std::bitset<256> retired_;
    std::array<platform::MonoTime, 256> retired_at_{};
    uint64_t writes_ = 0;     // requests fully written so far
    uint64_t answered_ = 0;   // 1 + the place of the latest-written request answered, 0 for none
    std::array<uint8_t, kReadChunk> read_buf_{};
    std::vector<uint8_t> accumulated_;
    std::vector<uint8_t> scratch_;   // the bytes of one gathered write
    std::optional<platform::MonoTime> frame_started_;   // first bytes of an incomplete frame came in
    std::optional<platform::MonoTime> stop_seen_;
    runtime::BusyLook look_;
    uint64_t bytes_read_ = 0;
    platform::MonoTime read_at_{};   // when bytes last came in
    bool writable_ = false;
    bool stop_requested_ = false;
};

void HmiRunner::drain() {
    while (!stop_requested_) {
        // Empty, or every sender gone: neither is a reason to stop.
        if (inbox_.empty()) {
            if (commands_.take_all(inbox_) == 0) return;
            look_.note_activity(platform::mono_now());
        }
        HmiRequest item = std::move(inbox_.front());
        inbox_.pop_front();
        if (auto* send = std::get_if<SendRequest>(&item)) {
            close_gate();   // the line is busy with a request of the runner's own
            outgoing_.push_back(Outgoing{std::move(send->bytes), std::move(send->slot), send->written, send->seq});
        } else if (auto* sent = std::get_if<SentRequest>(&item)) {
            file_pending(std::move(sent->slot), sent->seq, platform::mono_now());
            int expected = sent->seq;
            (void)shared_.gate.in_hand_over.compare_exchange_strong(expected, -1);
        } else {
            stop_requested_ = true;   // items behind it stay queued; shut_down answers them
        }
    }
}

void HmiRunner::open_gate_if_idle() {
    if (shared_.gate.open.load(std::memory_order_relaxed) || !may_open_gate()) return;
    std::lock_guard lock(shared_.gate.mu);
    drain();   // what a direct writer handed over before it closed the gate
    if (!may_open_gate()) return;
    shared_.gate.stream = &stream_;
    shared_.gate.open.store(true, std::memory_order_release);
}

void HmiRunner::close_gate() {
    if (!shared_.gate.open.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(shared_.gate.mu);
    shared_.gate.open.store(false, std::memory_order_relaxed);
}

void HmiRunner::settle_hand_over() {
    { std::lock_guard lock(shared_.gate.mu); }
    drain();
}

Result<void, HmiError> HmiRunner::poll_events() {
    std::optional<HmiError> read_error;
    const auto found = look_.look(
        pending_count_, [this] { return commands_.size() > 0; },
        [&] {
            if (!writable_) return runtime::BusyLook::ReadOutcome::Nothing;
            const uint64_t before = bytes_read_;
            drain();   // requests written by their callers are filed before their replies come in
            if (auto r = read_step(); !r) {
                read_error = std::move(r).error();
                return runtime::BusyLook::ReadOutcome::Failed;
            }
            return bytes_read_ != before ? runtime::BusyLook::ReadOutcome::Bytes : runtime::BusyLook::ReadOutcome::Nothing;
        });
    if (found == runtime::BusyLook::Found::Failed) return Err{std::move(*read_error)};
    if (found != runtime::BusyLook::Found::Nothing) return {};
    // Wakers post a wake-up only while the runner may sleep; work handed over just before
    // that is found by this look, and then the poll only collects what is ready.
    io_.waker->mark_may_sleep();
    const bool work_waiting = commands_.size() > 0 || (handle_.stop_requested() && idle());
    auto polled = io_.poller.wait(events_, work_waiting ? platform::Duration::zero() : kRunnerPollInterval);
    io_.waker->mark_awake();
    if (!polled) return Err{hmi_error_from_io(std::move(polled).error())};
    return {};
}

std::optional<HmiError> HmiRunner::run() {
    while (true) {
        drain();
        if (stop_requested_) return std::nullopt;
        if (!outgoing_.empty() && writable_) {
            if (auto w = write_pending(); !w) return std::move(w).error();
        }
        open_gate_if_idle();
        events_.clear();
        if (auto polled = poll_events(); !polled) return std::move(polled).error();
        for (const platform::Event& ev : events_) {
            if (ev.token == runtime::kSocketToken) {
                // A failed connection reports itself as an error event: the read below gives its cause.
                if (ev.writable && !writable_ && !ev.error) {
                    if (!stream_.set_nodelay(true))
                        return HmiError::io(IoError::custom(IoKind::Other, "Failed to set TCP_NODELAY"));
                    writable_ = true;
                }
                if (ev.readable || ev.error || ev.read_closed) {
                    drain();   // requests written by their callers are filed before their replies come in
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
        expire_overdue(now);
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

void HmiRunner::pop_outgoing() {
    outgoing_.pop_front();
    shared_.unsent.fetch_sub(1, std::memory_order_relaxed);
}

void HmiRunner::file_pending(HmiSlotRef slot, uint8_t seq, platform::MonoTime now) {
    if (!pending_[seq]) ++pending_count_;
    pending_[seq] = std::move(slot);
    sent_at_[seq] = now;
    sent_ord_[seq] = writes_++;
    look_.note_write(now);
    const platform::MonoTime due = now + limits_.reply_deadline.to_chrono();
    if (!next_expiry_ || due < *next_expiry_) next_expiry_ = due;
}

// A retired number is reused once a late reply for it can no longer be taken for the reply of
// the request that reuses it: its late reply came; the controller answered a request written
// after it (a connection is served in order, so that reply is lost); it has been retired for the
// reply deadline; or the request waiting for it has been held back that long.
bool HmiRunner::take_number(Outgoing& front, platform::MonoTime now) {
    const uint8_t seq = front.seq;
    if (!pending_[seq] && !retired_.test(seq) && !in_hand_over(seq)) return true;
    if (!front.held) {
        front.held = true;
        front.held_since = now;
    }
    // Pending: expires within the reply deadline, then is retired. In hand-over: filed soon.
    if (pending_[seq] || in_hand_over(seq)) return false;
    const platform::Duration bound = limits_.reply_deadline;
    if (platform::Duration::from_chrono(now - retired_at_[seq]) < bound &&
        platform::Duration::from_chrono(now - front.held_since) < bound)
        return false;
    retired_.reset(seq);
    return true;
}

void HmiRunner::expire_overdue(platform::MonoTime now) {
    if (pending_count_ == 0 || !next_expiry_ || now < *next_expiry_) return;
    // A frame on its way may be the reply of an overdue request: that one waits for it (the
    // frame's own bound ends the wait). Until its number has arrived, none expires.
    constexpr std::size_t kSeqOffset = 2;
    if (frame_started_ && accumulated_.size() <= kSeqOffset) return;
    const int arriving = frame_started_ ? accumulated_[kSeqOffset] : -1;
    next_expiry_.reset();
    const auto deadline = limits_.reply_deadline.to_chrono();
    for (std::size_t seq = 0; seq < pending_.size(); ++seq) {
        if (!pending_[seq]) continue;
        const platform::MonoTime due = sent_at_[seq] + deadline;
        if (due > now || static_cast<int>(seq) == arriving) {
            if (!next_expiry_ || due < *next_expiry_) next_expiry_ = due;
            continue;
        }
        HmiSlotRef slot = std::move(pending_[seq]);
        --pending_count_;
        CORVANE_DEBUG("corvane::hmi::runner", "HMI request got no reply within its deadline", "seq", seq);
        complete_hmi_handle(*slot, HmiError(hmi_error::Timeout{}));
        if (answered_ <= sent_ord_[seq]) {
            retired_.set(seq);
            retired_at_[seq] = now;
        }
    }
}

void HmiRunner::free_retired_before(uint64_t ord) {
    for (std::size_t seq = 0; seq < retired_.size(); ++seq) {
        if (retired_.test(seq) && sent_ord_[seq] < ord) retired_.reset(seq);
    }
}

Result<void, HmiError> HmiRunner::write_pending() {
    CORVANE_TRACE("corvane::hmi::runner", "Writing to HMI tcp stream");
    const platform::MonoTime now = platform::mono_now();
    while (!outgoing_.empty()) {
        Outgoing& front = outgoing_.front();
        // Filing it now would orphan the request that holds its number and let that request's
        // reply complete this one: wait, within the reply deadline.
        if (front.written == 0 && !take_number(front, now)) return {};

        // One write for the front's rest and the whole requests queued behind it, as long as their
        // numbers are free (and distinct), so a pipelined burst costs few system calls.
        std::span<const uint8_t> data = front.bytes.view().subspan(front.written);
        if (outgoing_.size() > 1) {
            scratch_.assign(data.begin(), data.end());
            std::bitset<256> in_batch;
            in_batch.set(front.seq);
            for (std::size_t i = 1; i < outgoing_.size() && scratch_.size() < kWriteBatch; ++i) {
                const Outgoing& e = outgoing_[i];
                if (pending_[e.seq] || retired_.test(e.seq) || in_batch.test(e.seq) || in_hand_over(e.seq)) break;
                in_batch.set(e.seq);
                scratch_.insert(scratch_.end(), e.bytes.view().begin(), e.bytes.view().end());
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
                    file_pending(std::move(e.slot), e.seq, now);
                    pop_outgoing();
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
            pop_outgoing();
            return Err{HmiError::io(std::move(err))};
        }
        complete_hmi_handle(*failed.slot, HmiError::io(std::move(err)));
        pop_outgoing();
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
        bytes_read_ += *r;
        read_at_ = platform::mono_now();
        look_.note_activity(read_at_);
        accumulated_.insert(accumulated_.end(), read_buf_.begin(), read_buf_.begin() + *r);
        if (auto f = take_frames(); !f) return f;
        // A short read emptied the socket's buffer: data arriving later raises a new event.
        if (*r < read_buf_.size()) return {};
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
        if (auto fault = proto::reply_header_fault(m->header)) {
            // Bytes taken for a header that no reply has: the stream is out of step.
            result = Err{HmiError(hmi_error::Decoding{std::move(*fault)})};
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
    if (!pending_[key]) settle_hand_over();   // its caller may still be handing the request over
    if (HmiSlotRef slot = std::move(pending_[key])) {
        if (pending_count_ == 1) look_.note_lone_reply(sent_at_[key], read_at_);
        --pending_count_;
        answered_ = std::max(answered_, sent_ord_[key] + 1);
        if (retired_.any()) free_retired_before(sent_ord_[key]);
        // Open before the waiter is released, so that its next request can go straight out.
        open_gate_if_idle();
        complete_hmi_handle(*slot, std::move(m));
        return;
    }
    retired_.reset(key);   // the late reply of a request that timed out: its number is free again
    if (std::holds_alternative<proto::RespBody>(m.body) || std::holds_alternative<proto::ExtRespBody>(m.body))
        log::write_console(STDOUT_FILENO, fmt::format(kUnmatchedReplyFormat, key));
}

void HmiRunner::shut_down(const std::optional<HmiError>& why) {
    // Not running first: a waiter woken below already sees is_connected() false, and the send path
    // refuses new requests. Whatever a sender slips in before the close lands in `queued`.
    {
        std::lock_guard lock(shared_.gate.mu);   // no caller writes from now on
        shared_.gate.open.store(false, std::memory_order_relaxed);
        shared_.gate.stream = nullptr;
    }
    handle_.mark_ended();
    if (why) CORVANE_ERROR("corvane::hmi::runner", fmt::format("HMI runner terminated with error: {}", why->to_string()));
    std::vector<HmiRequest> queued = commands_.close_and_drain();
    queued.insert(queued.begin(), std::make_move_iterator(inbox_.begin()), std::make_move_iterator(inbox_.end()));
    inbox_.clear();
    for (HmiSlotRef& slot : pending_) {
        if (slot) complete_hmi_handle(*slot, copy_hmi_error(kNotConnected));
        slot.reset();
    }
    pending_count_ = 0;
    for (Outgoing& e : outgoing_) complete_hmi_handle(*e.slot, copy_hmi_error(kNotConnected));
    shared_.unsent.fetch_sub(outgoing_.size(), std::memory_order_relaxed);
    outgoing_.clear();
    answer_queued(queued, shared_);
}

// A runner that could not even set up answers what reached it all the same.
void abandon(platform::Receiver<HmiRequest>& commands, const runtime::RunnerHandle& handle, RunnerShared& shared) {
    handle.mark_ended();
    answer_queued(commands.close_and_drain(), shared);
}

}  // namespace

RequestBytes::RequestBytes(std::vector<uint8_t> encoded) {
    if (encoded.size() <= inline_.size()) {
        std::copy(encoded.begin(), encoded.end(), inline_.begin());
        inline_size_ = static_cast<uint8_t>(encoded.size());
    } else {
        heap_ = std::move(encoded);
    }
}

void hmi_runner_main(platform::TcpStream stream, platform::Receiver<HmiRequest> commands, runtime::RunnerHandle handle,
                     platform::Sender<runtime::WakerRef> waker_hand_over, std::shared_ptr<RunnerShared> shared,
                     RunnerLimits limits) {
    std::optional<runtime::RunnerIo> io;
    try {
        io.emplace(runtime::set_up_runner({stream.fd(), platform::Interest::ReadWrite, "Failed to register TCP stream",
                                  runtime::HandOver::PanicOnFailure},
                                 waker_hand_over));
    } catch (...) {
        abandon(commands, handle, *shared);
        throw;
    }
    HmiRunner runner(stream, commands, handle, *io, *shared, limits);
    std::optional<HmiError> why;
    try {
        why = runner.run();
    } catch (const std::exception& e) {
        why = HmiError::other(fmt::format("HMI runner fault: {}", e.what()));
    } catch (...) {
        why = HmiError::other("HMI runner fault");
    }
    if (why && !runner.established()) {
        // The connection itself failed (refused, unreachable): connect reports the system's error.
        if (const auto* io_err = std::get_if<hmi_error::Io>(&why->value)) shared->connect_failure = io_err->error;
    }
    runner.shut_down(why);
    (void)io->poller.remove(stream.fd());
}

}  // namespace corvane::hmi
