// The HMI runner loop: the line's events, timers and end, and its sleep in the poller or apart.
#include "hmi/runner.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/futex.hpp"
#include "platform/log.hpp"

namespace corvane::hmi {

namespace {

const HmiError kNotConnected{hmi_error::NotConnected{}};

}  // namespace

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
    replies_expected = pending_count_;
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
        const std::size_t replies_expected = pending_count_;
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
    if (handle.stop_requested() && !idle()) {
        if (!stop_seen_) {
            stop_seen_ = now;
        } else if (platform::Duration::from_chrono(now - *stop_seen_) >= limits_.stop_flush) {
            CORVANE_WARN("corvane::hmi::runner", "HMI runner stopping with requests unanswered", "pending",
                         pending_count_, "queued", outgoing_.size());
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
        if (HmiSlotRef& slot = pending_[*opening_]) {
            complete(*slot, copy_hmi_error(*why));
            slot.reset();
        }
    }
    for (HmiSlotRef& slot : pending_) {
        if (slot) complete(*slot, copy_hmi_error(kNotConnected));
        slot.reset();
    }
    pending_count_ = 0;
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

void hmi_runner_main(platform::TcpStream stream, runtime::RunnerHandle handle,
                     platform::Sender<runtime::WakerRef> waker_hand_over, HmiLineRef line) {
    std::optional<runtime::RunnerIo> io;
    try {
        io.emplace(runtime::set_up_runner({stream.fd(), platform::Interest::ReadWrite, "Failed to register TCP stream",
                                           runtime::HandOver::PanicOnFailure},
                                          waker_hand_over));
    } catch (...) {
        line->abandon(handle);
        throw;
    }
    std::optional<HmiError> why;
    try {
        why = line->run(stream, handle, *io);
    } catch (const std::exception& e) {
        why = runner_fault(&e);
    } catch (...) {
        why = runner_fault(nullptr);
    }
    if (why && !line->established()) {
        // The connection itself failed (refused, unreachable): connect reports the system's error.
        if (const auto* io_err = std::get_if<hmi_error::Io>(&why->value)) line->connect_failure = io_err->error;
    }
    line->shut_down(handle, why);
    (void)io->poller.remove(stream.fd());
}

}  // namespace corvane::hmi
