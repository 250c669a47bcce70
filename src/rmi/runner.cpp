// The RMI runner loop: lines out in order within the window, response lines matched to their requests.
#include "platform/panic.hpp"
#include "rmi/runner.hpp"

#include <cerrno>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "platform/fifo.hpp"
#include "platform/log.hpp"
#include "platform/poller.hpp"
#include "runtime/busy_look.hpp"

namespace corvane::rmi {

namespace {

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kMaxEvents = 128;
constexpr platform::Duration kIdlePoll = platform::Duration::from_millis(8);
constexpr platform::Duration kBusyPoll = platform::Duration::from_millis(96);

struct OutgoingPacket {
    std::string line;
    std::size_t written = 0;
    RmiHandleCore core;
    bool terminate = false;
    AnswerNumber number;
    uint64_t order = 0;
    std::size_t sequence_at = 0;   // an instruction's: where its number goes in `line`
    bool is_instruction() const { return sequence_at != 0; }
};

// The two commands that end the controller's motion program, dropping the instructions it holds.
bool ends_program(std::string_view name) { return name == "FRC_Abort" || name == "FRC_Initialize"; }

RmiError copy_error(const RmiError& e) { return e; }

bool is_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; });
}

class RmiRunner {
public:
    RmiRunner(platform::TcpStream& stream, platform::Receiver<RmiRunnerMessage>& commands,
              const runtime::RunnerHandle& handle, RmiRunnerSettings settings)
        : stream_(stream), commands_(commands), handle_(handle), settings_(settings), events_(kMaxEvents) {}

    // nullopt: a normal end (disconnect answered or waited for, stop flag); else why it ended.
    std::optional<RmiError> run(runtime::RunnerIo& io);
    void shut_down(std::optional<RmiError> why);

private:
    void drain();
    Result<void, RmiError> write_step();
    Result<void, RmiError> read_step();
    void take_lines();
    void handle_line(std::string_view line);
    // `without_error`: the result comes from an answer of the request's name that holds ErrorID 0,
    // which alone says that an FRC_Abort or FRC_Initialize ended the program, whatever else it holds.
    void complete_pending(std::size_t index, RmiResult result, bool without_error = false);
    // The command or communication packet in flight, if its reply deadline has passed.
    std::optional<std::size_t> overdue(platform::MonoTime now) const;
    // An overdue answer ends the connection: that request times out, the runner ends.
    std::optional<RmiError> check_reply_deadline();
    // An answer that belongs to no request, dropped: said apart from one that came with nothing pending.
    void warn_unmatched(std::string_view line) const;
    // The next line to write by the two lanes' rules, moved out of its lane; none when none may go.
    std::optional<OutgoingPacket> take_next();
    bool can_write() const;
    bool instruction_may_go() const;
    // The instructions taken before `order` fail as dropped by the controller.
    void abort_instructions_before(uint64_t order);
    // FRC_Abort or FRC_Initialize (taken at `order`) has its answer, `ended` when without error.
    void program_end_answered(std::string_view name, uint64_t order, bool ended);
    // The instructions taken after the refused FRC_Initialize at `order`, up to the next command that
    // ends the program, fail unwritten.
    void refuse_instructions_after(uint64_t order);
    uint32_t take_sequence_id() { return last_sequence_id_ = next_sequence_id(last_sequence_id_); }
    bool has_outgoing() const { return writing_ || !commands_waiting_.empty() || !instructions_waiting_.empty(); }

    platform::TcpStream& stream_;
    platform::Receiver<RmiRunnerMessage>& commands_;
    platform::Fifo<RmiRunnerMessage> inbox_;   // taken from the channel in one go, served in order
    const runtime::RunnerHandle& handle_;
    const RmiRunnerSettings settings_;
    platform::Events events_;

    // Commands and communication packets in order (FRC_Disconnect first), instructions in order, and
    // the line being written, which no other line may interrupt.
    std::deque<OutgoingPacket> commands_waiting_;
    std::deque<OutgoingPacket> instructions_waiting_;
    std::optional<OutgoingPacket> writing_;
    PendingQueue pending_;
    std::size_t instructions_in_flight_ = 0;
    // The command or communication packet in flight: at most one.
    bool command_in_flight_ = false;
    uint64_t command_order_ = 0;
    bool program_end_in_flight_ = false;   // that command is FRC_Initialize or FRC_Abort
    uint64_t next_order_ = 0;
    uint32_t last_sequence_id_ = 0;   // the last number given; 0 before the first of a program
    std::array<uint8_t, kReadChunk> read_buf_{};
    std::string inbuf_;              // bytes after the last complete line
    bool discarding_ = false;        // inside a line longer than kRmiMaxLine
    std::size_t discarded_ = 0;
    bool writable_ = false;
    std::optional<platform::Deadline> disconnect_deadline_;   // FRC_Disconnect written
    runtime::BusyLook look_;
    uint64_t bytes_read_ = 0;
    platform::MonoTime read_at_{};           // when bytes last came in
    platform::MonoTime last_written_at_{};   // when a line last went out whole
    bool disconnect_answered_ = false;
};

void RmiRunner::drain() {
    // Everything queued under one lock: senders do not contend with the runner item by item.
    if (commands_.take_all(inbox_) == 0) return;   // empty, or every sender gone
    look_.note_activity(platform::mono_now());
    while (!inbox_.empty()) {
        RmiRunnerMessage m = std::move(inbox_.front());
        inbox_.pop_front();
        OutgoingPacket p{std::move(m.line), 0, RmiHandleCore{m.name, std::move(m.slot), 0},
                         m.kind == RmiRunnerMessage::Kind::Disconnect, m.number, next_order_++, m.sequence_at};
        if (p.is_instruction()) instructions_waiting_.push_back(std::move(p));
        else if (p.terminate && m.front) commands_waiting_.push_front(std::move(p));
        else commands_waiting_.push_back(std::move(p));
    }
}

bool RmiRunner::instruction_may_go() const {
    if (instructions_waiting_.empty() || instructions_in_flight_ >= settings_.buffer_cnt) return false;
    if (program_end_in_flight_) return false;
    // Never ahead of a command submitted before it.
    const uint64_t order = instructions_waiting_.front().order;
    if (command_in_flight_ && command_order_ < order) return false;
    return std::none_of(commands_waiting_.begin(), commands_waiting_.end(),
                        [&](const OutgoingPacket& c) { return c.order < order; });
}

bool RmiRunner::can_write() const {
    if (writing_) return true;
    if (!command_in_flight_ && !commands_waiting_.empty()) return true;
    return instruction_may_go();
}

std::optional<OutgoingPacket> RmiRunner::take_next() {
    std::deque<OutgoingPacket>* lane = nullptr;
    if (!command_in_flight_ && !commands_waiting_.empty()) lane = &commands_waiting_;
    else if (instruction_may_go()) lane = &instructions_waiting_;
    if (lane == nullptr) return std::nullopt;
    OutgoingPacket p = std::move(lane->front());
    lane->pop_front();
    if (p.is_instruction()) {
        p.core.id = take_sequence_id();
        proto::number_line(p.line, p.sequence_at, p.core.id);
    }
    return p;
}

std::optional<RmiError> RmiRunner::run(runtime::RunnerIo& io) {
    while (true) {
        if (handle_.stop_requested()) return std::nullopt;
        if (disconnect_deadline_ && (disconnect_answered_ || disconnect_deadline_->passed())) return std::nullopt;
        if (!disconnect_deadline_) {
            if (auto e = check_reply_deadline()) return e;
        }
        drain();   // a request handed over while the runner was awake came without a wake-up
        if (writable_ && !disconnect_deadline_ && can_write()) {
            if (auto w = write_step(); !w) return std::move(w).error();
        }
        events_.clear();
        std::optional<RmiError> read_error;
        const auto found = look_.look(
            pending_.size(), [this] { return commands_.size() > 0; },
            [&] {
                if (!writable_) return runtime::BusyLook::ReadOutcome::Nothing;
                const uint64_t before = bytes_read_;
                if (auto r = read_step(); !r) {
                    read_error = std::move(r).error();
                    return runtime::BusyLook::ReadOutcome::Failed;
                }
                return bytes_read_ != before ? runtime::BusyLook::ReadOutcome::Bytes
                                             : runtime::BusyLook::ReadOutcome::Nothing;
            });
        if (found == runtime::BusyLook::Found::Failed) return read_error;
        if (found != runtime::BusyLook::Found::Nothing) continue;
        // Wakers post a wake-up only while the runner may sleep; what was handed over before
        // that is found by this look, and then the poll only collects what is ready.
        io.waker->mark_may_sleep();
        const bool work_waiting = commands_.size() > 0;
        const platform::Duration timeout = has_outgoing() ? kBusyPoll : kIdlePoll;
        auto p = io.poller.wait(events_, work_waiting ? platform::Duration::zero() : timeout);
        io.waker->mark_awake();
        if (!p) {
            if (p.error().kind == IoKind::Interrupted) continue;
            platform::panic("Poll failed");
        }
        for (const platform::Event& ev : events_) {
            if (ev.token == runtime::kSocketToken) {
                if (ev.writable && !writable_ && !ev.error) {
                    if (!stream_.set_nodelay(true))
                        return RmiError(rmi_error::SendFailed{IoError::custom(IoKind::Other, "Failed to set TCP_NODELAY")});
                    writable_ = true;
                }
                if (auto r = read_step(); !r) return std::move(r).error();
                drain();
            } else if (ev.token == runtime::kWakeToken) {
                drain();
            }
            if (writable_ && !disconnect_deadline_ && can_write()) {
                if (auto w = write_step(); !w) return std::move(w).error();
            }
        }
    }
}

Result<void, RmiError> RmiRunner::write_step() {
    CORVANE_TRACE("corvane::rmi::driver", "Writing to RMI tcp stream");
    while (!disconnect_deadline_) {
        if (!writing_) {
            writing_ = take_next();
            if (!writing_) return {};
        }
        OutgoingPacket& front = *writing_;
        std::size_t writes = 0;
        std::optional<IoError> failed;
        while (front.written < front.line.size()) {
            auto r = stream_.write(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(front.line.data()) + front.written, front.line.size() - front.written));
            if (r) {
                ++writes;
                front.written += *r;
                continue;
            }
            IoError err = std::move(r).error();
            if (err.kind == IoKind::WouldBlock) return {};
            if (err.kind == IoKind::Interrupted) continue;
            failed = std::move(err);
            break;
        }
        OutgoingPacket done = std::move(front);
        writing_.reset();
        if (failed) {
            complete_rmi_slot(*done.core.slot, RmiResult{RmiError(rmi_error::SendFailed{std::move(*failed)})});
            CORVANE_TRACE("corvane::rmi::driver", fmt::format("Wrote {} times for one packet", writes));
            // A controller that answered and closed makes the write fail before its answers are read;
            // the kernel still hands them over, then the close, which ends the runner. Else the next
            // request goes out.
            if (auto read = read_step(); !read) return read;
            continue;
        }
        last_written_at_ = platform::mono_now();
        if (done.is_instruction()) {
            ++instructions_in_flight_;
        } else {
            command_in_flight_ = true;
            command_order_ = done.order;
            program_end_in_flight_ = ends_program(done.core.response_name);
        }
        pending_.push_back(PendingRequest{std::move(done.core), done.number, last_written_at_, done.order});
        look_.note_write(last_written_at_);
        if (done.terminate) {
            CORVANE_INFO("corvane::rmi::driver", "Disconnect sent, terminating runner");
            disconnect_deadline_ = platform::Deadline::after(settings_.disconnect_wait);
            return {};
        }
        CORVANE_TRACE("corvane::rmi::driver", fmt::format("Wrote {} times for one packet", writes));
    }
    return {};
}

Result<void, RmiError> RmiRunner::read_step() {
    while (true) {
        auto r = stream_.read(read_buf_);
        if (!r) {
            IoError err = std::move(r).error();
            if (err.kind == IoKind::WouldBlock) return {};
            if (err.kind == IoKind::Interrupted) continue;
            // The keep-alive gave up on a controller that vanished: ended as by its close.
            if (err.kind == IoKind::TimedOut) return Err{RmiError(rmi_error::Disconnected{})};
            return Err{RmiError(rmi_error::SendFailed{std::move(err)})};
        }
        if (*r == 0) return Err{RmiError(rmi_error::Disconnected{})};
        bytes_read_ += *r;
        read_at_ = platform::mono_now();
        look_.note_activity(read_at_);
        CORVANE_TRACE("corvane::rmi::driver", fmt::format("Read {} bytes", *r));
        inbuf_.append(reinterpret_cast<const char*>(read_buf_.data()), *r);
        take_lines();
        if (disconnect_answered_) return {};
    }
}

void RmiRunner::take_lines() {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = inbuf_.find("\r\n", start);
        if (end == std::string::npos) break;
        const std::string_view line(inbuf_.data() + start, end - start);
        if (discarding_ || line.size() > kRmiMaxLine) {
            const std::size_t total = discarded_ + line.size();
            discarding_ = false;
            discarded_ = 0;
            // What it answers cannot be told from a part of it: like a line that names no packet, it
            // completes nothing, and the request it answered keeps waiting (and its window place).
            CORVANE_WARN("corvane::rmi::driver",
                         fmt::format("Dropped a response line of {} bytes, over the limit of {} bytes", total, kRmiMaxLine));
        } else if (!line.empty()) {
            handle_line(line);
        }
        start = end + 2;
    }
    inbuf_.erase(0, start);
    // A trailing CR may be the first half of the line end: it is not the line's, and it stays.
    const std::size_t keep = !inbuf_.empty() && inbuf_.back() == '\r' ? 1 : 0;
    if (inbuf_.size() - keep > kRmiMaxLine) {
        discarded_ += inbuf_.size() - keep;
        discarding_ = true;
        inbuf_.erase(0, inbuf_.size() - keep);
    }
}

void RmiRunner::handle_line(std::string_view line) {
    if (auto fault = proto::find_utf8_fault(line)) {
        const rmi_error::InvalidString e{fault->valid_up_to, fault->error_len != 0, fault->error_len};
        CORVANE_WARN("corvane::rmi::driver", fmt::format("Failed to read RMI response: {}", RmiError(e).to_string()));
        return;
    }
    if (is_blank(line)) return;
    CORVANE_DEBUG("corvane::rmi::driver", fmt::format("RMI Runner received response:\n{}", line));
    proto::AnswerLine answer = proto::read_answer_line(line);
    // A line that names no packet could answer anything; handed to a request, it would take that
    // request's place, and the request's own answer would then go to none.
    if (!answer.envelope) return warn_unmatched(line);
    const proto::AnswerEnvelope& envelope = *answer.envelope;
    const bool command_key = envelope.family == proto::AnswerFamily::Command;
    if (envelope.family == proto::AnswerFamily::Communication && envelope.name == "FRC_Terminate") {
        if (pending_.empty()) CORVANE_WARN("corvane::rmi::driver", fmt::format("No response handle to match incoming response: {}", line));
        while (!pending_.empty()) complete_pending(0, RmiResult{RmiError(rmi_error::SystemFault{})});
        return;
    }
    if (command_key && envelope.name == "FRC_Record") {
        CORVANE_INFO("corvane::rmi::driver", fmt::format("Position record from the controller, not used: {}", line));
        return;
    }
    const std::optional<std::size_t> at = find_answered(pending_, envelope);
    if (!at) {
        if (envelope.name == "FRC_SystemFault")
            CORVANE_ERROR("corvane::rmi::driver", fmt::format("Rmi system fault with no instruction pending: {}", line));
        else if (command_key && envelope.name == "Unknown")
            CORVANE_ERROR("corvane::rmi::driver", fmt::format("The controller could not read a request, and no command is in flight: {}", line));
        else
            warn_unmatched(line);
        return;
    }
    const std::string_view expected = pending_[*at].core.response_name;
    const bool disconnect = expected == "FRC_Disconnect";
    const bool without_error = envelope.name == expected && envelope.without_error();
    if (envelope.name == "FRC_SystemFault") {
        complete_pending(*at, RmiResult{RmiError(rmi_error::SystemFault{})});
    } else if (!answer.packet) {
        // The record could not be read: an error answer names only its ErrorID, and that error is the
        // request's; else the request fails with why its answer could not be read.
        if (envelope.error_id != 0)
            complete_pending(*at, RmiResult{RmiError(rmi_error::ControllerError{ControllerErrorCode::from_id(envelope.error_id)})});
        else
            complete_pending(*at, RmiResult{RmiError(rmi_error::Serialization{answer.packet.error().text()})},
                             without_error);
    } else if (const uint32_t id = response_error_id(*answer.packet); id != 0) {
        complete_pending(*at, RmiResult{RmiError(rmi_error::ControllerError{ControllerErrorCode::from_id(id)})});
    } else if (envelope.name != expected) {
        complete_pending(*at, RmiResult{NoResult{}});
    } else {
        complete_pending(*at, RmiResult{std::move(*answer.packet)}, without_error);
    }
    if (disconnect) disconnect_answered_ = true;
}

void RmiRunner::program_end_answered(std::string_view name, uint64_t order, bool ended) {
    if (ended) {
        abort_instructions_before(order);
        if (name == "FRC_Initialize") last_sequence_id_ = 0;   // the new program numbers from 1
    } else if (name == "FRC_Initialize") {
        // What was submitted before this answer is refused with it, whether or not it was taken yet.
        drain();
        refuse_instructions_after(order);
    }
}

void RmiRunner::refuse_instructions_after(uint64_t order) {
    uint64_t until = UINT64_MAX;
    for (const OutgoingPacket& c : commands_waiting_)
        if (c.order > order && ends_program(c.core.response_name)) until = std::min(until, c.order);
    // The lane is in order: those taken before the initialize stay at the front and go out next.
    auto first = std::find_if(instructions_waiting_.begin(), instructions_waiting_.end(),
                              [&](const OutgoingPacket& p) { return p.order > order; });
    auto last = std::find_if(first, instructions_waiting_.end(), [&](const OutgoingPacket& p) { return p.order > until; });
    for (auto it = first; it != last; ++it)
        complete_rmi_slot(*it->core.slot, RmiResult{RmiError(rmi_error::InitializeRefused{it->core.response_name})});
    instructions_waiting_.erase(first, last);
}

void RmiRunner::abort_instructions_before(uint64_t order) {
    auto fail = [](RmiHandleCore& core) {
        complete_rmi_slot(*core.slot, RmiResult{RmiError(rmi_error::InstructionAborted{core.response_name, core.id})});
    };
    for (std::size_t i = 0; i < pending_.size();) {
        if (is_pending_instruction(pending_[i]) && pending_[i].order < order) {
            RmiHandleCore core = std::move(pending_[i].core);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            --instructions_in_flight_;
            fail(core);
        } else {
            ++i;
        }
    }
    // Those never written take the numbers they would have gone out with, so that each error names its own.
    while (!instructions_waiting_.empty() && instructions_waiting_.front().order < order) {
        RmiHandleCore& core = instructions_waiting_.front().core;
        core.id = take_sequence_id();
        fail(core);
        instructions_waiting_.pop_front();
    }
}

std::optional<std::size_t> RmiRunner::overdue(platform::MonoTime now) const {
    if (!command_in_flight_) return std::nullopt;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (is_pending_instruction(pending_[i])) continue;
        if (now - pending_[i].written_at < settings_.reply_deadline.to_chrono()) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

std::optional<RmiError> RmiRunner::check_reply_deadline() {
    if (!overdue(platform::mono_now())) return std::nullopt;
    // What has arrived is taken first: an answer that came in time is never lost to the deadline.
    if (auto r = read_step(); !r) return std::move(r).error();
    const platform::MonoTime now = platform::mono_now();
    const std::optional<std::size_t> at = overdue(now);
    if (!at) return std::nullopt;
    const PendingRequest& late = pending_[*at];
    CORVANE_ERROR("corvane::rmi::driver",
                  fmt::format("No answer to {} for {:.1f} s: closing the connection, whose answers are out of step",
                              late.core.response_name,
                              platform::Duration::from_chrono(now - late.written_at).as_secs_f64()));
    complete_pending(*at, RmiResult{RmiError(rmi_error::Timeout{})});
    return RmiError(rmi_error::Disconnected{});
}

void RmiRunner::warn_unmatched(std::string_view line) const {
    if (pending_.empty()) CORVANE_WARN("corvane::rmi::driver", fmt::format("No response handle to match incoming response: {}", line));
    else CORVANE_WARN("corvane::rmi::driver", fmt::format("Response matches no pending request: {}", line));
}

void RmiRunner::complete_pending(std::size_t index, RmiResult result, bool without_error) {
    if (pending_.size() == 1) look_.note_lone_reply(last_written_at_, read_at_);
    RmiHandleCore core = std::move(pending_[index].core);
    const uint64_t order = pending_[index].order;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    if (is_instruction_request(core)) {
        --instructions_in_flight_;
    } else {
        command_in_flight_ = false;
        program_end_in_flight_ = false;
        // The answer's ErrorID decides, even when the rest of it cannot be read: the controller has
        // acted on the command all the same. A command that timed out had no answer, and the connection
        // ends. The instructions it settles fail first, so that a caller who sees this answer sees
        // theirs already.
        const auto* error = std::get_if<RmiError>(&result.value);
        if (ends_program(core.response_name) && !(error != nullptr && error->is<rmi_error::Timeout>()))
            program_end_answered(core.response_name, order, without_error);
    }
    complete_rmi_slot(*core.slot, std::move(result));
}

void RmiRunner::shut_down(std::optional<RmiError> why) {
    if (!why) {
        if (auto s = stream_.shutdown(platform::Shutdown::Both); !s && s.error().os_code != ENOTCONN)
            why = RmiError(rmi_error::SendFailed{std::move(s).error()});
    }
    if (why) CORVANE_WARN("corvane::rmi::driver", fmt::format("RMI Runner encountered an error: {}", why->to_string()));
    else CORVANE_INFO("corvane::rmi::driver", "RMI Runner thread terminating");
    // Not running first, so the send path refuses new requests; what slips in lands in `queued`.
    handle_.mark_ended();
    const RmiError ending = why ? *why : RmiError(rmi_error::Disconnected{});
    std::vector<RmiRunnerMessage> queued = commands_.close_and_drain();
    for (; !inbox_.empty(); inbox_.pop_front()) complete_rmi_slot(*inbox_.front().slot, RmiResult{copy_error(ending)});
    for (PendingRequest& c : pending_) complete_rmi_slot(*c.core.slot, RmiResult{copy_error(ending)});
    pending_.clear();
    if (writing_) complete_rmi_slot(*writing_->core.slot, RmiResult{copy_error(ending)});
    writing_.reset();
    for (auto* lane : {&commands_waiting_, &instructions_waiting_}) {
        for (OutgoingPacket& p : *lane) complete_rmi_slot(*p.core.slot, RmiResult{copy_error(ending)});
        lane->clear();
    }
    for (RmiRunnerMessage& m : queued) complete_rmi_slot(*m.slot, RmiResult{copy_error(ending)});
}

void abandon(platform::Receiver<RmiRunnerMessage>& commands, const runtime::RunnerHandle& handle) {
    handle.mark_ended();
    for (RmiRunnerMessage& m : commands.close_and_drain())
        complete_rmi_slot(*m.slot, RmiResult{RmiError(rmi_error::Disconnected{})});
}

}  // namespace

void rmi_runner_main(platform::TcpStream stream, platform::Receiver<RmiRunnerMessage> commands,
                     runtime::RunnerHandle handle, platform::Sender<runtime::WakerRef> waker_hand_over,
                     RmiRunnerSettings settings) {
    if (settings.buffer_cnt == 0) settings.buffer_cnt = 1;
    RmiRunner runner(stream, commands, handle, settings);
    runtime::run_runner(
        {stream.fd(), platform::Interest::ReadWrite, "Failed to register TCP stream", runtime::HandOver::PanicOnFailure},
        waker_hand_over, [&] { abandon(commands, handle); }, [&](runtime::RunnerIo& io) { return runner.run(io); },
        [](const std::exception* e) {
            if (e == nullptr) return RmiError(rmi_error::PacketStructure{"RMI runner fault"});
            return RmiError(rmi_error::PacketStructure{fmt::format("RMI runner fault: {}", e->what())});
        },
        [&](std::optional<RmiError> why) { runner.shut_down(std::move(why)); });
}

}  // namespace corvane::rmi
