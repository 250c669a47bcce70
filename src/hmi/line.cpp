// The line's steps (requests out in order, replies cut from the stream and matched by number), the
// calling threads' use of them, and the runner's loop over them: events, timers, its sleep and the end.
#include "hmi/line.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "hmi/proto/framer.hpp"
#include "platform/futex.hpp"
#include "platform/log.hpp"

namespace corvane::hmi {

namespace {

constexpr std::size_t kWriteBatch = 16 * 1024;

const HmiError kNotConnected{hmi_error::NotConnected{}};

// Whether this thread is the one watching its line's socket (it completes its own slot silently).
thread_local bool this_thread_watches = false;

}  // namespace

HmiError runner_fault(const std::exception* e) {
    if (e == nullptr) return HmiError::other("HMI runner fault");
    return HmiError::other(fmt::format("HMI runner fault: {}", e->what()));
}

RequestBytes::RequestBytes(std::vector<uint8_t> encoded) {
    if (encoded.size() <= inline_.size()) {
        std::copy(encoded.begin(), encoded.end(), inline_.begin());
        inline_size_ = static_cast<uint8_t>(encoded.size());
    } else {
        heap_ = std::move(encoded);
    }
}

void RequestBytes::set_sequence(uint8_t seq) {
    proto::set_sequence(heap_.empty() ? std::span<uint8_t>(inline_.data(), inline_size_) : std::span<uint8_t>(heap_), seq);
}

HmiLine::HmiLine(platform::Receiver<HmiRequest> commands, RunnerLimits limits)
    : commands_(std::move(commands)), limits_(limits) {
    accumulated_.reserve(read_buf_.size());
}

HmiLine::~HmiLine() = default;

int64_t HmiLine::clock_ns() { return platform::mono_now_nanos(); }

// ---- the calling threads ----

void HmiLine::serve_sends() {
    // Pairs with the runner's look after it marked itself asleep: either it sees the request
    // queued, or this thread sees it asleep.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!runner_asleep_.load(std::memory_order_relaxed)) return;   // the awake runner writes it
    if (!mu_.try_lock()) return;   // its holder writes it before letting go (release)
    // A caller watches the line for replies and will be back for the next one: the request goes
    // out with the next step of whoever serves the line (the next wait, or the runner within
    // kCallerWatchGrace), together with any that follow it meanwhile.
    if (numbers_.awaiting() > 0 && parked_.load() == 1 && !watching_.load() && callers_watch()) {
        mu_.unlock();
        return;
    }
    write_step();
    release();
}

void HmiLine::flush() {
    if (commands_.size() == 0 || !mu_.try_lock()) return;
    write_step();
    release();
}

void HmiLine::release(bool coalesce) {
    while (true) {
        if (stream_ != nullptr && (fault_ || stop_requested_)) rouse_locked();
        else if (write_blocked_ && !outgoing_.empty()) rouse_locked(true);
        mu_.unlock();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (commands_.size() == 0) return;
        if (!mu_.try_lock()) return;   // its new holder looks at the queue
        if (!serving()) {
            // Not yet served (the runner drains the queue first) or no longer (shut_down answers it).
            mu_.unlock();
            return;
        }
        write_step(coalesce);
    }
}

bool HmiLine::callers_watch() const {
    if (watching_.load()) return true;
    const int64_t since = clock_ns() - watched_at_ns_.load(std::memory_order_relaxed);
    return waiters_.load() == 0 && since < kCallerWatchGrace.to_chrono().count();
}

void HmiLine::hold_ended() {
    holds_ended_.store(true);
    rouse_runner();
}

void HmiLine::rouse_runner(bool only_if_parked) {
    std::lock_guard lock(mu_);
    rouse_locked(only_if_parked);
}

void HmiLine::rouse_locked(bool only_if_parked) {
    if (parked_.exchange(0) == 1) {
        platform::futex_wake_all(parked_);
    } else if (waker_ && !only_if_parked) {
        (void)waker_->wake();   // a failed wake leaves the work for the runner's next poll
    }
}

bool HmiLine::wait_serving(const HmiSlot& slot, const platform::Deadline& deadline) {
    if (slot.is_set()) return true;
    // Alone: the reply wakes this thread directly. With others waiting, the runner watches and
    // wakes each of them, and this one sleeps on its slot.
    const bool alone = waiters_.fetch_add(1) == 0;
    bool done = false;
    // A watcher needs its signal: without one (no descriptor was left), the runner serves.
    if (alone && runner_asleep_.load() && watch_signal_.valid()) {
        done = watch(slot, deadline);
    } else {
        if (runner_asleep_.load()) {
            flush();   // requests left for the next wait
            // A watcher that left just before this wait began did not see it: wake the runner.
            if (!watching_.load() && parked_.load() == 1) rouse_runner(true);
        }
        done = slot.wait_until(deadline) != nullptr;
    }
    waiters_.fetch_sub(1);
    return done || slot.is_set();
}

bool HmiLine::watch(const HmiSlot& slot, const platform::Deadline& deadline) {
    if (watching_.exchange(true)) return slot.wait_until(deadline) != nullptr;
    int fd = -1;
    std::size_t replies_expected = 0;
    mu_.lock();
    if (serving() && writable_) {
        watched_slot_ = &slot;
        fd = stream_->fd();
        this_thread_watches = true;
        watch_began_ns_.store(clock_ns(), std::memory_order_relaxed);
        write_step();   // what was left for this wait; the look below reads when a reply is due
        replies_expected = numbers_.awaiting();
        feed(watch_look_);
    }
    release();
    bool on = fd >= 0;
    while (on && !slot.is_set() && !deadline.passed()) {
        watched_at_ns_.store(clock_ns(), std::memory_order_relaxed);
        // The reply is usually a few microseconds away: reading the socket about when it is due
        // spares this thread the sleep and its wake-up, as the runner's own look does.
        const auto found = watch_look_.look.look(
            replies_expected, [] { return false; },
            [&] {
                const auto outcome = read_for(watch_look_, replies_expected);
                return outcome == runtime::BusyLook::ReadOutcome::Nothing && slot.is_set()
                           ? runtime::BusyLook::ReadOutcome::Bytes
                           : outcome;
            });
        if (found == runtime::BusyLook::Found::Failed) break;
        if (found != runtime::BusyLook::Found::Nothing || slot.is_set()) continue;
        const platform::FdWait w = platform::wait_readable(fd, watch_signal_, deadline);
        if (w == platform::FdWait::TimedOut) break;
        if (w == platform::FdWait::Signalled) watch_signal_.clear();
        on = read_for(watch_look_, replies_expected) != runtime::BusyLook::ReadOutcome::Failed;
    }
    {
        std::lock_guard lock(mu_);
        watched_slot_ = nullptr;
        this_thread_watches = false;
        watched_at_ns_.store(clock_ns(), std::memory_order_relaxed);
        watching_.store(false);
        // The runner sleeps until this watch ends (a watch that only ran out of time is usually
        // taken up again at once), or others wait for replies that no one watches for now: the
        // runner takes the socket back.
        if ((long_park_.load() && slot.is_set()) || (numbers_.awaiting() > 0 && waiters_.load() > 1)) rouse_locked(true);
    }
    if (slot.is_set()) return true;
    // The line ended, or the caller's time ran out: the runner completes the slot when it ends.
    return slot.wait_until(deadline) != nullptr;
}

runtime::BusyLook::ReadOutcome HmiLine::read_for(Look& l, std::size_t& replies_expected, bool coalesce) {
    mu_.lock();
    auto outcome = runtime::BusyLook::ReadOutcome::Failed;
    if (serving() && writable_) {
        const uint64_t before = bytes_read_;
        read_step(coalesce);
        if (serving()) {
            outcome = bytes_read_ != before ? runtime::BusyLook::ReadOutcome::Bytes : runtime::BusyLook::ReadOutcome::Nothing;
        }
        replies_expected = numbers_.awaiting();
        feed(l);
    }
    release(coalesce);
    return outcome;
}

void HmiLine::feed(Look& l) const {
    if (activity_at_) l.look.note_activity(*activity_at_);
    l.look.note_write(write_at_);
    if (l.lone_replies_seen != lone_replies_) {
        l.look.note_lone_reply(lone_reply_.first, lone_reply_.second);
        l.lone_replies_seen = lone_replies_;
    }
}

// ---- steps ----

void HmiLine::drain() {
    while (!stop_requested_) {
        // Empty, or every sender gone: neither is a reason to stop.
        if (inbox_.empty()) {
            if (commands_.take_all(inbox_) == 0) return;
            activity_at_ = platform::mono_now();
        }
        HmiRequest item = std::move(inbox_.front());
        inbox_.pop_front();
        if (auto* send = std::get_if<SendRequest>(&item)) {
            const platform::MonoTime now = activity_at_.value_or(platform::mono_now());
            outgoing_.push_back(Outgoing{std::move(send->bytes), std::move(send->slot), 0, std::nullopt, now, send->opening});
            note_due(now + limits_.reply_deadline.to_chrono());
        } else {
            stop_requested_ = true;   // items behind it stay queued; shut_down answers them
        }
    }
}

// A step that throws (out of memory) ends the connection as the runner's fault, whichever thread
// took it: the line is never left half served and locked.
void HmiLine::write_step(bool coalesce) {
    if (!serving()) return;
    try {
        drain();
        // A stop ends the runner at once: what was queued before it is answered, not written.
        if (stop_requested_ || !writable_ || outgoing_.empty()) return;
        if (coalesce && coalescing(platform::mono_now())) return;
        coalescing_since_.reset();
        if (auto w = write_pending(); !w) fault_ = std::move(w).error();
    } catch (const std::exception& e) {
        fault_ = runner_fault(&e);
    }
}

bool HmiLine::coalescing(platform::MonoTime now) {
    if (numbers_.awaiting() < kCoalesceFrom || outgoing_.size() >= numbers_.awaiting()) return false;
    if (!coalescing_since_) coalescing_since_ = now;
    return now - *coalescing_since_ < kCoalesceLimit.to_chrono();
}

void HmiLine::read_step(bool coalesce) {
    write_step(coalesce);
    if (!serving()) return;
    try {
        if (auto r = read_socket(); !r) {
            fault_ = std::move(r).error();
            return;
        }
    } catch (const std::exception& e) {
        fault_ = runner_fault(&e);
        return;
    }
    write_step(coalesce);   // numbers that the replies freed, and requests that now go out
}

void HmiLine::complete(HmiSlot& slot, proto::Message reply) {
    complete_hmi_handle(slot, std::move(reply));
    released(slot);
}

void HmiLine::complete(HmiSlot& slot, HmiError error) {
    complete_hmi_handle(slot, std::move(error));
    released(slot);
}

void HmiLine::released(const HmiSlot& slot) {
    // The watcher sleeps on the socket, not on its slot.
    if (&slot == watched_slot_ && !this_thread_watches) watch_signal_.raise();
}

void HmiLine::pop_outgoing() {
    outgoing_.pop_front();
    unsent.fetch_sub(1, std::memory_order_relaxed);
}

void HmiLine::file_pending(Outgoing& e, platform::MonoTime now) {
    if (e.opening) opening_ = e.seq;
    numbers_.written(*e.seq, std::move(e.slot), now);
    write_at_ = now;
    note_due(now + limits_.reply_deadline.to_chrono());
}

bool HmiLine::number(Outgoing& e) {
    if (e.seq) return true;
    e.seq = numbers_.take();
    if (!e.seq) return false;
    e.bytes.set_sequence(*e.seq);
    return true;
}

platform::MonoTime HmiLine::due(const HmiSlot& slot, platform::MonoTime since) const {
    return std::max(since + limits_.reply_deadline.to_chrono(), slot.held_until());
}

void HmiLine::note_due(platform::MonoTime t) {
    if (!next_expiry_ || t < *next_expiry_) next_expiry_ = t;
}

void HmiLine::expire_overdue(platform::MonoTime now) {
    const bool rescan = holds_ended_.exchange(false);
    if (!next_expiry_ || (now < *next_expiry_ && !rescan)) return;
    // A frame on its way may be the reply of an overdue request: that one waits for it (the
    // frame's own bound ends the wait). Until its number has arrived, none expires.
    if (frame_started_ && accumulated_.size() <= proto::kSeq1Offset) {
        if (rescan) holds_ended_.store(true);
        return;
    }
    const int arriving = frame_started_ ? accumulated_[proto::kSeq1Offset] : -1;
    next_expiry_.reset();
    for (std::size_t seq = 0; seq < SeqNumbers::kCount; ++seq) {
        const HmiSlotRef& slot = numbers_.slot(static_cast<uint8_t>(seq));
        if (!slot) continue;
        // A caller that waits longer than the reply deadline keeps its request waiting to the end.
        const platform::MonoTime t = due(*slot, numbers_.sent_at(static_cast<uint8_t>(seq)));
        if (t > now || static_cast<int>(seq) == arriving) {
            note_due(t);
            continue;
        }
        HmiSlotRef expired = numbers_.time_out(static_cast<uint8_t>(seq));
        if (opening_ == seq) opening_.reset();
        CORVANE_DEBUG("corvane::hmi::runner", "HMI request got no reply within its deadline", "seq", seq);
        complete(*expired, HmiError(hmi_error::Timeout{}));
    }
    // Requests not written yet: waiting for a free number, or for the socket to take them.
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
        if (it->written > 0) {
            ++it;
            continue;
        }
        const platform::MonoTime t = due(*it->slot, it->queued_at);
        if (t > now) {
            note_due(t);
            ++it;
            continue;
        }
        if (it->seq) numbers_.give_back(*it->seq);
        CORVANE_DEBUG("corvane::hmi::runner", "HMI request could not be written within its deadline");
        complete(*it->slot, HmiError(hmi_error::Timeout{}));
        it = outgoing_.erase(it);
        unsent.fetch_sub(1, std::memory_order_relaxed);
    }
}

Result<void, HmiError> HmiLine::write_pending() {
    CORVANE_TRACE("corvane::hmi::runner", "Writing to HMI tcp stream");
    const platform::MonoTime now = platform::mono_now();
    while (!outgoing_.empty()) {
        Outgoing& front = outgoing_.front();
        // Every number is held by a request that can still be answered: wait for a reply to free
        // one (or for the request's deadline).
        if (!number(front)) return {};

        // One write for the front's rest and the whole requests queued behind it, as long as free
        // numbers last, so a pipelined burst costs few system calls. A request numbered here and
        // not written keeps its number for the next write.
        std::span<const uint8_t> data = front.bytes.view().subspan(front.written);
        if (outgoing_.size() > 1) {
            scratch_.assign(data.begin(), data.end());
            for (std::size_t i = 1; i < outgoing_.size() && scratch_.size() < kWriteBatch; ++i) {
                Outgoing& e = outgoing_[i];
                if (!number(e)) break;
                scratch_.insert(scratch_.end(), e.bytes.view().begin(), e.bytes.view().end());
            }
            data = scratch_;
        }

        auto r = stream_->write(data);
        if (r) {
            write_blocked_ = false;
            if (*r == 0) return Err{HmiError(hmi_error::NotConnected{})};
            for (std::size_t n = *r; n > 0;) {
                Outgoing& e = outgoing_.front();
                const std::size_t take = std::min(n, e.bytes.size() - e.written);
                e.written += take;
                n -= take;
                if (e.written == e.bytes.size()) {
                    file_pending(e, now);
                    pop_outgoing();
                }
            }
            continue;
        }
        IoError err = std::move(r).error();
        if (err.kind == IoKind::WouldBlock) {
            write_blocked_ = true;
            return {};
        }
        if (err.kind == IoKind::Interrupted) continue;
        CORVANE_TRACE("corvane::hmi::runner", fmt::format("Error while sending packet: {}", err.to_string()));
        // A write fails as soon as the peer's close is in, which a thread writing between the
        // reads can meet first: the close ends the connection, as when it is read first, and the
        // requests not yet written are answered "Not connected".
        if (auto closed = read_socket(); !closed) return closed;
        Outgoing& failed = outgoing_.front();
        if (failed.seq) numbers_.give_back(*failed.seq);   // nothing of it is awaited
        if (failed.written > 0) {
            // Part of the frame is on the wire; anything written after it would be read as its rest.
            complete(*failed.slot, HmiError::io(err));
            pop_outgoing();
            return Err{HmiError::io(std::move(err))};
        }
        complete(*failed.slot, HmiError::io(std::move(err)));
        pop_outgoing();
    }
    return {};
}

Result<void, HmiError> HmiLine::read_socket() {
    while (true) {
        auto r = stream_->read(read_buf_);
        if (!r) {
            IoError err = std::move(r).error();
            if (err.kind == IoKind::WouldBlock) return {};
            if (err.kind == IoKind::Interrupted) continue;
            return Err{HmiError::io(std::move(err))};
        }
        if (*r == 0) return Err{HmiError(hmi_error::NotConnected{})};
        bytes_read_ += *r;
        activity_at_ = platform::mono_now();
        accumulated_.insert(accumulated_.end(), read_buf_.begin(), read_buf_.begin() + *r);
        if (auto f = take_frames(); !f) return f;
        // A short read emptied the socket's buffer: data arriving later raises a new event.
        if (*r < read_buf_.size()) return {};
    }
}

Result<void, HmiError> HmiLine::take_frames() {
    std::size_t consumed = 0;
    Result<void, HmiError> result{};
    while (true) {
        const std::span<const uint8_t> rest(accumulated_.data() + consumed, accumulated_.size() - consumed);
        // The opening request takes the first frame as it is: its sender tells an acknowledgement.
        auto f = proto::next_frame(rest, opening_.has_value());
        if (!f) {
            result = Err{std::move(f).error()};
            break;
        }
        if (!*f) break;
        consumed += (*f)->size;
        deliver(std::move((*f)->message));
    }
    if (consumed > 0) accumulated_.erase(accumulated_.begin(), accumulated_.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (accumulated_.empty()) frame_started_.reset();
    else if (consumed > 0 || !frame_started_) frame_started_ = platform::mono_now();
    return result;
}

void HmiLine::deliver(proto::Message m) {
    reply_at_ = activity_at_.value_or(platform::mono_now());
    // The first frame answers the opening request, whatever number it carries; its sender judges it.
    const bool opening = opening_.has_value();
    const uint8_t key = opening ? *std::exchange(opening_, std::nullopt) : static_cast<uint8_t>(m.header.seq1 & 0xFF);
    const bool alone = numbers_.awaiting() == 1;
    // Frees the number: of the request it answers, or of one that timed out (a late reply).
    if (SeqNumbers::Answer a = numbers_.answer(key); a.slot) {
        if (alone) {
            lone_reply_ = {a.sent_at, reply_at_};
            ++lone_replies_;
        }
        // A refusal fails this request alone; the line and every other request go on.
        if (auto refused = opening ? std::nullopt : proto::refusal_of(m)) complete(*a.slot, std::move(*refused));
        else complete(*a.slot, std::move(m));
        return;
    }
    if (std::holds_alternative<proto::RespBody>(m.body) || std::holds_alternative<proto::ExtRespBody>(m.body))
        log::write_console(STDOUT_FILENO, fmt::format(kUnmatchedReplyFormat, key));
}

void HmiLine::park(const runtime::RunnerHandle& handle, const platform::Deadline& until, bool long_park) {
    runner_asleep_.store(true);
    long_park_.store(long_park);
    parked_.store(1);
    // A caller that hands the socket back clears the word after its last look; looking again here
    // after setting it means no hand-back is missed. A long sleep needs the watcher that wakes it.
    if (!callers_watch() || (long_park && !watching_.load()) || handle.stop_requested() || commands_.size() > 0) {
        parked_.store(0);
    } else {
        (void)platform::futex_wait_until(parked_, 1, until);
        parked_.store(0);
    }
    long_park_.store(false);
    runner_asleep_.store(false);
}

Result<void, HmiError> HmiLine::poll_events(const runtime::RunnerHandle& handle, runtime::RunnerIo& io,
                                            std::size_t replies_expected) {
    const auto found = look_.look.look(replies_expected, [this] { return commands_.size() > 0; }, [&] {
        // Before the connection is established there is nothing to read yet.
        if (!writable_) return runtime::BusyLook::ReadOutcome::Nothing;
        return read_for(look_, replies_expected, true);
    });
    busy_ = found != runtime::BusyLook::Found::Nothing;
    if (busy_) return {};
    // Before the sleep, what waited for more goes out.
    mu_.lock();
    write_step();
    replies_expected = numbers_.awaiting();
    release();
    // Wakers post a wake-up only while the runner may sleep; work handed over just before
    // that is found by this look, and then the poll only collects what is ready.
    runner_asleep_.store(true);
    io.waker->mark_may_sleep();
    const bool work_waiting = commands_.size() > 0 || (handle.stop_requested() && replies_expected == 0);
    auto polled = io.poller.wait(events_, work_waiting ? platform::Duration::zero() : kRunnerPollInterval);
    io.waker->mark_awake();
    runner_asleep_.store(false);
    if (!polled) return Err{hmi_error_from_io(std::move(polled).error())};
    return {};
}

std::optional<HmiError> HmiLine::run(platform::TcpStream& stream, const runtime::RunnerHandle& handle,
                                     runtime::RunnerIo& io) {
    mu_.lock();
    stream_ = &stream;
    waker_ = io.waker;
    reply_at_ = platform::mono_now();
    mu_.unlock();
    while (true) {
        mu_.lock();
        write_step(busy_);
        if (fault_ || stop_requested_) {
            std::optional<HmiError> why = std::move(fault_);
            stream_ = nullptr;   // no caller serves the line from now on
            mu_.unlock();
            return why;
        }
        const std::size_t replies_expected = numbers_.awaiting();
        const bool leave_to_callers = writable_ && outgoing_.empty() && callers_watch();
        // A caller that has waited a while for its reply (a slow or silent controller) wakes the
        // runner when it stops watching: until then the runner sleeps until a timer is due.
        const platform::MonoTime now = platform::mono_now();
        const bool long_park = leave_to_callers && watching_.load() &&
                               clock_ns() - watch_began_ns_.load() >= kCallerWatchGrace.to_chrono().count();
        platform::MonoTime park_until = now + (long_park ? kRunnerPollInterval : kCallerWatchGrace).to_chrono();
        if (long_park && next_expiry_) park_until = std::min(park_until, *next_expiry_);
        if (long_park && frame_started_) park_until = std::min(park_until, *frame_started_ + limits_.frame_completion.to_chrono());
        feed(look_);
        release(busy_);
        busy_ = false;

        events_.clear();
        if (leave_to_callers) {
            park(handle, platform::Deadline::at(park_until), long_park);
        } else if (auto polled = poll_events(handle, io, replies_expected); !polled) {
            return std::move(polled).error();
        }

        mu_.lock();
        for (const platform::Event& ev : events_) {
            if (ev.token == runtime::kSocketToken) {
                // A failed connection reports itself as an error event: the read below gives its cause.
                if (ev.writable && !writable_ && !ev.error) {
                    if (!stream.set_nodelay(true)) {
                        fault_ = HmiError::io(IoError::custom(IoKind::Other, "Failed to set TCP_NODELAY"));
                        break;
                    }
                    writable_ = true;
                }
                if (ev.readable || ev.error || ev.read_closed) read_step();
            }
        }
        write_step(busy_);
        if (!fault_ && !stop_requested_) fault_ = check_timers(handle);
        if (!fault_ && !stop_requested_ && handle.stop_requested() && idle()) stop_requested_ = true;
        release(busy_);
    }
}

std::optional<HmiError> HmiLine::check_timers(const runtime::RunnerHandle& handle) {
    // Under mu_: a throw (out of memory) must end the runner as its fault, not leave the line held.
    try {
        return expire_and_check(handle);
    } catch (const std::exception& e) {
        return runner_fault(&e);
    }
}

std::optional<HmiError> HmiLine::expire_and_check(const runtime::RunnerHandle& handle) {
    const platform::MonoTime now = platform::mono_now();
    expire_overdue(now);
    // A controller that answered nothing for so long with every number held is gone: none of them
    // can serve again on this connection. The silence counts from when the numbers ran out, so a
    // burst on a line that was idle for a while is not cut before the controller could answer.
    if (!numbers_.all_held()) {
        all_held_since_.reset();
    } else {
        if (!all_held_since_) all_held_since_ = now;
        const platform::MonoTime silent_since = std::max(reply_at_, *all_held_since_);
        if (platform::Duration::from_chrono(now - silent_since) >= limits_.silent_with_all_held)
            return HmiError::other(fmt::format("no reply for {} s with every sequence number held",
                                               limits_.silent_with_all_held.as_secs_f64()));
    }
    if (handle.stop_requested() && !idle()) {
        if (!stop_seen_) {
            stop_seen_ = now;
        } else if (platform::Duration::from_chrono(now - *stop_seen_) >= limits_.stop_flush) {
            CORVANE_WARN("corvane::hmi::runner", "HMI runner stopping with requests unanswered", "pending",
                         numbers_.awaiting(), "queued", outgoing_.size());
            stop_requested_ = true;
        }
    }
    if (frame_started_ && platform::Duration::from_chrono(now - *frame_started_) >= limits_.frame_completion) {
        return HmiError(hmi_error::Decoding{fmt::format("incomplete frame: {} of {} bytes received",
                                                        accumulated_.size(), proto::frame_bytes_needed(accumulated_))});
    }
    return std::nullopt;
}

void HmiLine::shut_down(const runtime::RunnerHandle& handle, const std::optional<HmiError>& why) {
    // Not running first: a waiter woken below already sees is_connected() false, and the send path
    // refuses new requests. Whatever a sender slips in before the close lands in `queued`.
    std::lock_guard lock(mu_);
    stream_ = nullptr;   // no caller touches the socket from now on
    handle.mark_ended();
    if (why) CORVANE_ERROR("corvane::hmi::runner", fmt::format("HMI runner terminated with error: {}", why->to_string()));
    std::vector<HmiRequest> queued = commands_.close_and_drain();
    queued.insert(queued.begin(), std::make_move_iterator(inbox_.begin()), std::make_move_iterator(inbox_.end()));
    inbox_.clear();
    // Bytes that are no reply at all came for the opening request: that is its answer.
    if (opening_ && why && std::holds_alternative<hmi_error::Decoding>(why->value)) {
        if (HmiSlotRef slot = numbers_.answer(*opening_).slot) complete(*slot, copy_hmi_error(*why));
    }
    numbers_.drain_awaiting([this](HmiSlot& slot) { complete(slot, copy_hmi_error(kNotConnected)); });
    for (Outgoing& e : outgoing_) complete(*e.slot, copy_hmi_error(kNotConnected));
    unsent.fetch_sub(outgoing_.size(), std::memory_order_relaxed);
    outgoing_.clear();
    for (HmiRequest& item : queued) {
        if (auto* send = std::get_if<SendRequest>(&item)) {
            complete(*send->slot, copy_hmi_error(kNotConnected));
            unsent.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

void HmiLine::abandon(const runtime::RunnerHandle& handle) { shut_down(handle, std::nullopt); }

}  // namespace corvane::hmi
