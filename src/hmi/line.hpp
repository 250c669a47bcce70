// One HMI connection's line: the requests on their way, the replies awaited, and the steps that
// serve them, taken by whichever thread holds the line: the runner thread, a caller writing its
// request, or a caller waiting for its reply.
//
//   caller:  tx.send(SendRequest{bytes, slot}); line.serve_sends();   // written now, unless
//                                                                     // another holder does it
//            line.wait_serving(slot, deadline);    // alone: reads the socket itself
//   runner:  line.run(stream, handle, io); line.shut_down(handle, why);
//
// One thread holds the line at a time (`mu_`), so one writer uses the socket and requests go out
// in the order they were queued. Each is numbered as it is written, with the next number that no
// earlier request still holds (SeqNumbers), so a late reply never completes another request. While
// the runner is awake (its busy look), it writes and reads for everyone and the callers only queue
// and wait, as when it has a core to itself. While it sleeps, the callers serve the line themselves
// instead of waking it:
// - A caller writes its own request. One that finds the line held leaves the request queued: the
//   holder looks at the queue again after letting go, and writes it.
// - A caller that waits while no other thread does watches the socket itself: it looks for the
//   reply about when it is due (runtime::BusyLook), then sleeps in ppoll, and the kernel wakes it.
//   The runner then sleeps apart from the socket, so that a reply wakes one thread, not two. Other
//   waiters sleep on their slots; whoever reads their replies completes them.
// - While a caller serves the line in this way and replies are outstanding, a new request waits
//   for the next step of whoever serves the line (the caller's next wait, or the runner within
//   kCallerWatchGrace), so that a pipelined burst goes out in few writes.
// While the runner is awake with many replies outstanding, new requests wait until they are as
// many as those (or kCoalesceLimit passes, or the runner would sleep). The controller answers the
// outstanding ones first, so the wait seldom delays a reply, and a deep pipeline goes out in a few
// large writes instead of one small write for each request taken.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "hmi/hmi_handle.hpp"
#include "hmi/proto/wire.hpp"
#include "hmi/seq_numbers.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/fd_wait.hpp"
#include "platform/fifo.hpp"
#include "platform/poller.hpp"
#include "platform/socket.hpp"
#include "runtime/busy_look.hpp"
#include "runtime/runner_handle.hpp"

namespace corvane::hmi {

// An encoded request on its way from the calling thread to the socket. A plain request (the fixed
// frame) travels inline, so that nothing is allocated on one thread to be freed on another.
class RequestBytes {
public:
    RequestBytes() = default;
    explicit RequestBytes(std::vector<uint8_t> encoded);

    std::span<const uint8_t> view() const {
        return heap_.empty() ? std::span<const uint8_t>(inline_.data(), inline_size_) : std::span<const uint8_t>(heap_);
    }
    std::size_t size() const { return heap_.empty() ? inline_size_ : heap_.size(); }
    // Numbers the encoded request (its seq1 and seq2).
    void set_sequence(uint8_t seq);

private:
    std::array<uint8_t, proto::kFixedMessageSize> inline_{};
    uint8_t inline_size_ = 0;
    std::vector<uint8_t> heap_;   // a longer request
};

// One encoded request and the slot its reply completes; the line gives it its number when it
// writes it. `opening`: the connection's first request (INIT, number 0), whose sender judges
// whatever comes back: the first frame on the line answers it, whatever its number and header, and
// one that is no reply at all completes it with the decoding error that ends the line.
struct SendRequest {
    RequestBytes bytes;
    HmiSlotRef slot;
    bool opening = false;
};
// Ends the runner at once (disconnect).
struct StopRequest {};

using HmiRequest = std::variant<SendRequest, StopRequest>;

inline constexpr platform::Duration kRunnerPollInterval{0, 96'000'000};

// Requests submitted but not yet written to the stream (in the channel or queued on the line)
// are bounded, so that polling a silent controller cannot grow memory without limit.
inline constexpr std::size_t kMaxUnsentRequests = 4096;

// A caller that watched the socket and went back to its own work is likely to come back for its
// next reply: the runner leaves the socket to the callers this long before it watches it again.
inline constexpr platform::Duration kCallerWatchGrace = platform::Duration::from_millis(1);

// The runner coalesces requests (see above) only while at least this many replies are outstanding,
// so that a request on a quiet line goes out at once; and for at most kCoalesceLimit.
inline constexpr std::size_t kCoalesceFrom = 8;
inline constexpr platform::Duration kCoalesceLimit = platform::Duration::from_micros(100);

// The runner's bounds, so that no peer behaviour keeps a request or a stopping driver waiting
// for ever.
struct RunnerLimits {
    // A request not answered within this time of its writing completes with Timeout, unless a
    // caller's wait with a longer time-out of its own holds it (ReplyHold): then when that wait
    // ends. Its number stays held until its reply comes. A request that finds every number held
    // waits for one as long, from its submission, and then fails with Timeout, never written.
    platform::Duration reply_deadline = platform::Duration::from_secs(2);
    // Every number held and no reply for this long: the controller is taken to be gone, and the
    // connection ends (a controller that answers, however late, frees numbers as it does).
    platform::Duration silent_with_all_held = platform::Duration::from_secs(10);
    // With only the stop flag set (the driver was dropped), requests still outstanding are given
    // this long before the runner ends anyway.
    platform::Duration stop_flush = platform::Duration::from_secs(1);
    // A frame whose first bytes came in must be complete within this time; otherwise the stream
    // is taken to be out of step (a garbage text_len) and the runner ends with a decoding error.
    platform::Duration frame_completion = platform::Duration::from_secs(2);
};

// The error that ends the runner when a step throws (out of memory): "HMI runner fault: <what>",
// or "HMI runner fault" for a throw that is no std::exception (nullptr).
HmiError runner_fault(const std::exception* e);

inline constexpr const char* kUnmatchedReplyFormat = "HMI runner received response with no awaiting handle: seq {}\n";

class HmiLine final : public ReplyServer {
public:
    HmiLine(platform::Receiver<HmiRequest> commands, RunnerLimits limits);
    HmiLine(const HmiLine&) = delete;
    HmiLine& operator=(const HmiLine&) = delete;
    ~HmiLine();

    // ---- the calling threads' half ----

    // Requests counted by the send path and released once written or answered.
    std::atomic<std::size_t> unsent{0};
    // Why the TCP connection could not be established, if that ended the runner; written before
    // the runner ends, read by the driver only after joining it.
    std::optional<IoError> connect_failure;

    // After a request was queued: writes what is queued unless another thread holds the line,
    // which then writes it before it lets go.
    void serve_sends();
    bool wait_serving(const HmiSlot& slot, const platform::Deadline& deadline) override;
    // A deadline moved in: the runner looks at the time-outs again now.
    void hold_ended() override;
    // Wakes the runner wherever it sleeps (a stop request was queued), or only where it sleeps
    // apart from the socket.
    void rouse_runner(bool only_if_parked = false);

    // ---- the runner thread's half ----

    // The loop; nullopt for a normal end (stop request, stop flag), else why it ended.
    std::optional<HmiError> run(platform::TcpStream& stream, const runtime::RunnerHandle& handle, runtime::RunnerIo& io);
    // Every exit: not running from now on, then every request held or queued gets a result.
    void shut_down(const runtime::RunnerHandle& handle, const std::optional<HmiError>& why);
    // A runner that could not even set up answers what reached it all the same.
    void abandon(const runtime::RunnerHandle& handle);
    // The connection was established (its first writable event came).
    bool established() const { return writable_; }

private:
    struct Outgoing {
        RequestBytes bytes;
        HmiSlotRef slot;
        std::size_t written = 0;
        std::optional<uint8_t> seq;   // taken as it goes out
        platform::MonoTime queued_at{};
        bool opening = false;
    };

    // ---- steps, under mu_ ----
    bool serving() const { return stream_ != nullptr && !fault_; }
    void drain();
    // Writes what is queued and may go out now; an error that ends the connection becomes fault_.
    // `coalesce`: the runner is awake and comes back soon, so a few requests may wait (see above).
    void write_step(bool coalesce = false);
    // Whether the requests queued wait for more (write_step with `coalesce`).
    bool coalescing(platform::MonoTime now);
    // Reads what the socket holds and completes the requests it answers (then writes what that
    // freed); an error that ends the connection becomes fault_.
    void read_step(bool coalesce = false);
    Result<void, HmiError> write_pending();
    Result<void, HmiError> read_socket();
    Result<void, HmiError> take_frames();
    // Completes the request a reply answers: with the reply, or with the refusal it carries.
    void deliver(proto::Message m);
    void complete(HmiSlot& slot, proto::Message reply);
    void complete(HmiSlot& slot, HmiError error);
    void released(const HmiSlot& slot);
    bool idle() const { return numbers_.awaiting() == 0 && outgoing_.empty(); }
    void pop_outgoing();
    void file_pending(Outgoing& e, platform::MonoTime now);
    // The request's number, taken now if it has none yet; false when every number is held.
    bool number(Outgoing& e);
    // When a request times out: its reply deadline or the latest wait on it, whichever is later.
    platform::MonoTime due(const HmiSlot& slot, platform::MonoTime since) const;
    void note_due(platform::MonoTime due);
    // Requests past their deadline complete with Timeout: awaiting replies (their numbers stay
    // held), and queued ones never written (none was free for them).
    void expire_overdue(platform::MonoTime now);
    // Writes what is queued unless another thread holds the line.
    void flush();
    // A busy look and what of the steps' notes it has taken in.
    struct Look {
        runtime::BusyLook look;
        uint64_t lone_replies_seen = 0;
    };
    // Gives `l` what the steps saw since (under mu_).
    void feed(Look& l) const;
    // Takes the line for one read step on behalf of look `l`: Bytes if it read any, Failed once the
    // line no longer serves (or is not yet established).
    runtime::BusyLook::ReadOutcome read_for(Look& l, std::size_t& replies_expected, bool coalesce = false);
    // Lets go of the line, then takes it again for requests queued meanwhile (see serve_sends).
    void release(bool coalesce = false);
    // Something that only the runner does is due: wake it (under mu_). `only_if_parked`: the
    // runner's poller reports what it needs by itself.
    void rouse_locked(bool only_if_parked = false);
    // The caller's watch of the socket for its own reply.
    bool watch(const HmiSlot& slot, const platform::Deadline& deadline);

    // The monotonic clock in nanoseconds, for the atomics that hold times.
    static int64_t clock_ns();
    // Whether a caller watches the socket, or did just now and no one waits meanwhile: the
    // runner then sleeps apart from the socket.
    bool callers_watch() const;

    // ---- the runner's own ----
    // Sleeps apart from the socket until `until` or until roused, unless the callers no longer
    // watch it or there is work. A long park ends when the watching caller leaves.
    void park(const runtime::RunnerHandle& handle, const platform::Deadline& until, bool long_park);
    // The busy look, then the sleep in the poller.
    Result<void, HmiError> poll_events(const runtime::RunnerHandle& handle, runtime::RunnerIo& io,
                                       std::size_t replies_expected);
    // Time-outs, the stop flush and the frame bound (under mu_); the error that ends the runner.
    std::optional<HmiError> check_timers(const runtime::RunnerHandle& handle);
    std::optional<HmiError> expire_and_check(const runtime::RunnerHandle& handle);

    std::mutex mu_;
    platform::Receiver<HmiRequest> commands_;
    const RunnerLimits limits_;

    // Set by the runner while it serves the line; callers touch the socket only while it is.
    platform::TcpStream* stream_ = nullptr;
    runtime::WakerRef waker_;
    std::optional<HmiError> fault_;   // a step failed: the runner ends with it
    bool writable_ = false;
    bool write_blocked_ = false;   // the socket took no more: its writable event resumes the writes
    bool stop_requested_ = false;
    uint64_t bytes_read_ = 0;

    platform::Fifo<HmiRequest> inbox_;   // taken from the channel in one go, served in order
    std::deque<Outgoing> outgoing_;
    SeqNumbers numbers_;   // the requests awaiting their replies, and the numbers held
    std::optional<uint8_t> opening_;   // the number of the opening request while it awaits the first frame
    std::optional<platform::MonoTime> next_expiry_;   // no request is overdue before this
    std::atomic<bool> holds_ended_{false};   // a wait's hold ended: look at every deadline again
    platform::MonoTime reply_at_{};   // the latest frame from the controller (or the line's start)
    std::optional<platform::MonoTime> all_held_since_;   // every number held, seen first then
    std::array<uint8_t, 16 * 1024> read_buf_{};
    std::vector<uint8_t> accumulated_;
    std::vector<uint8_t> scratch_;   // the bytes of one gathered write
    std::optional<platform::MonoTime> frame_started_;   // first bytes of an incomplete frame came in
    std::optional<platform::MonoTime> coalescing_since_;   // queued requests wait for more since then
    // What the steps saw, for the runner's busy look (which runs without mu_).
    std::optional<platform::MonoTime> activity_at_;
    platform::MonoTime write_at_{};
    // The latest reply of a request alone on the line: when it was sent and read, and how many such.
    std::pair<platform::MonoTime, platform::MonoTime> lone_reply_{};
    uint64_t lone_replies_ = 0;

    // The watch: at most one caller at a time, woken by `watch_signal_` when another thread
    // completes the slot it watches for.
    std::atomic<int> waiters_{0};   // callers inside wait_serving
    std::atomic<bool> watching_{false};
    std::atomic<int64_t> watched_at_ns_{0};   // when a caller last watched or served the socket
    std::atomic<int64_t> watch_began_ns_{0};  // when the current watch began
    const HmiSlot* watched_slot_ = nullptr;   // under mu_
    platform::Signal watch_signal_;
    Look watch_look_;   // the watcher's own: touched only by the thread that holds the watch

    // The runner asleep apart from the socket: 1 while it sleeps on the word.
    std::atomic<uint32_t> parked_{0};
    std::atomic<bool> long_park_{false};   // ... until its next timer, woken by the leaving watcher
    // The runner neither serves nor looks for work: callers serve the line themselves.
    std::atomic<bool> runner_asleep_{false};

    // Runner-only.
    Look look_;
    bool busy_ = false;   // its last look found work: it is back within the look's time
    platform::Events events_{64};
    std::optional<platform::MonoTime> stop_seen_;
};

using HmiLineRef = std::shared_ptr<HmiLine>;

}  // namespace corvane::hmi
