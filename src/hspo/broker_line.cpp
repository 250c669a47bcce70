// Who serves the broker's socket: the watch of a lone waiter, the broker thread's sleep apart from it.
#include "hspo/broker_line.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/futex.hpp"

namespace corvane::hspo {

using platform::Deadline;
using platform::RecvError;

namespace {
constexpr int64_t nanos_of(platform::Duration d) { return static_cast<int64_t>(d.secs) * 1'000'000'000 + d.nanos; }
constexpr int64_t kWatchGraceNs = nanos_of(kWatchGrace);
constexpr int64_t kHeavyTrafficNs = nanos_of(kHeavyTraffic);
}  // namespace

int64_t BrokerLine::clock_ns() { return platform::mono_now_nanos(); }

// ---- the waiters ----

Result<proto::Packet, RecvError> BrokerLine::pop_serving(PacketQueue& q, const Deadline& deadline) {
    if (auto r = q.try_pop(); r || r.error() == RecvError::Closed) return r;
    if (deadline.passed()) return Err{RecvError::Timeout};
    // Alone: the packet wakes this thread directly. With others waiting, one of them watches or
    // the broker thread serves, and this one sleeps on its buffer.
    const bool alone = waiters_.fetch_add(1) == 0;
    struct Leave {
        std::atomic<int>& n;
        ~Leave() { n.fetch_sub(1); }
    } leave{waiters_};
    // A watcher needs its signal: without one (no descriptor was left), the broker thread serves;
    // so it does under heavy traffic.
    if (alone && signal_.valid() && !heavy_traffic()) {
        if (auto r = watch(q, deadline)) return std::move(*r);
    }
    // A watcher that left just before this wait began did not see it: the broker thread serves.
    if (!watching_.load() && parked_.load() == 1) rouse();
    return q.pop_until(deadline);
}

std::optional<Result<proto::Packet, RecvError>> BrokerLine::watch(PacketQueue& q, const Deadline& deadline) {
    if (watching_.exchange(true)) return std::nullopt;
    q.begin_wait();   // at capacity 0 the packets read below are offered to this wait
    // Every exit, a throwing serve step too, gives the socket back and ends the buffer's wait.
    struct Unwatch {
        BrokerLine& line;
        PacketQueue& q;
        bool ended = false;
        Result<proto::Packet, RecvError> end() {
            ended = true;
            {
                const auto lock = line.lock_as_waiter();
                line.watched_ = nullptr;
                line.watched_at_ns_.store(line.clock_ns(), std::memory_order_relaxed);
                line.watching_.store(false);
            }
            // After a long watch the broker thread sleeps until this one ends with a packet (one
            // that only ran out of time is taken up again at once by the next slice of the wait, and
            // a wait that ends without its packet hands the socket back); others waiting need it at
            // once, and so does heavy traffic.
            const bool wanted = (line.long_park_.load() && q.ready()) || line.waiters_.load() > 1;
            if (wanted || line.heavy_traffic()) line.rouse();
            return q.end_wait();
        }
        ~Unwatch() {
            if (!ended) (void)end();
        }
    } unwatch{*this, q};

    int fd = -1;
    {
        const auto lock = lock_as_waiter();
        if (serving()) {
            watched_ = &q;
            fd = socket_.fd();
            watch_began_ns_.store(clock_ns(), std::memory_order_relaxed);
        }
    }
    // What came before this wait and is still in the socket makes it readable at once.
    bool on = fd >= 0;
    bool heavy = false;
    while (on && !heavy && !q.ready()) {
        watched_at_ns_.store(clock_ns(), std::memory_order_relaxed);
        const platform::FdWait w = platform::wait_readable(fd, signal_, deadline);
        if (w == platform::FdWait::TimedOut) break;
        if (w == platform::FdWait::Signalled) signal_.clear();
        const auto lock = lock_as_waiter();
        on = serving();
        if (on && serve_locked(true).datagrams >= full_batch_) {
            heavy = true;
            heavy_until_ns_.store(clock_ns() + kHeavyTrafficNs);
        }
    }
    Result<proto::Packet, RecvError> r = unwatch.end();
    // The line closed under the watch (the buffer closes next), or the broker thread takes the
    // socket back: the wait goes on on the buffer.
    if ((!on || heavy) && !r && r.error() == RecvError::Timeout && !deadline.passed()) return std::nullopt;
    return r;
}

void BrokerLine::hand_back() {
    // A watch going on now is another wait's: it keeps the socket.
    if (watching_.load()) return;
    // As if the last watch had ended a grace period ago: the broker thread serves from now on.
    watched_at_ns_.store(clock_ns() - kWatchGraceNs);
    rouse();
}

std::unique_lock<std::mutex> BrokerLine::lock_as_waiter() {
    lock_wanted_.fetch_add(1);
    std::unique_lock lock(mu_);
    lock_wanted_.fetch_sub(1);
    return lock;
}

// ---- the broker thread ----

void BrokerLine::attach(platform::UdpSocket socket, ServeStep step, void* ctx, std::size_t full_batch) {
    std::lock_guard lock(mu_);
    socket_ = std::move(socket);
    step_ = step;
    step_ctx_ = ctx;
    full_batch_ = full_batch;
}

bool BrokerLine::heavy_traffic() const { return clock_ns() < heavy_until_ns_.load(std::memory_order_relaxed); }

bool BrokerLine::callers_watch() const {
    if (heavy_traffic()) return false;
    if (watching_.load()) return true;
    return waiters_.load() == 0 && clock_ns() - watched_at_ns_.load() < kWatchGraceNs;
}

bool BrokerLine::leave_to_watcher(platform::MonoTime& until, platform::Duration cycle) {
    const platform::MonoTime now = platform::mono_now();
    const int64_t now_ns = platform::mono_nanos(now);
    if (now_ns < heavy_until_ns_.load(std::memory_order_relaxed)) return false;
    if (watching_.load()) {
        // A watch that has lasted a while waits for a rare packet: the broker thread sleeps until
        // its next upkeep, and the watcher wakes it when it leaves with a packet.
        const bool long_watch = now_ns - watch_began_ns_.load(std::memory_order_relaxed) >= kWatchGraceNs;
        long_park_.store(long_watch);
        until = now + (long_watch ? cycle : kWatchGrace).to_chrono();
        return true;
    }
    const int64_t since = now_ns - watched_at_ns_.load(std::memory_order_relaxed);
    if (waiters_.load() != 0 || since >= kWatchGraceNs) return false;
    long_park_.store(false);
    until = now + std::chrono::nanoseconds(kWatchGraceNs - since);
    return true;
}

void BrokerLine::park(const Deadline& until) {
    parked_.store(1);
    // A watcher that hands the socket back clears the word after its last look; looking again
    // here after setting it means no hand-back is missed. A long sleep needs the watcher that
    // wakes it.
    const bool handed_back = !callers_watch() || (long_park_.load() && !watching_.load());
    if (!handed_back) (void)platform::futex_wait_until(parked_, 1, until);
    parked_.store(0);
    long_park_.store(false);
}

void BrokerLine::rouse() {
    if (parked_.exchange(0) == 1) platform::futex_wake_all(parked_);
}

bool BrokerLine::serve(void (*extra)(void* ctx), void* ctx) {
    // Under a flood this thread comes back for the lock right after each step, and the mutex would
    // let it in again before a waiter that wants it: waiters go first.
    while (lock_wanted_.load() != 0) std::this_thread::yield();
    std::lock_guard lock(mu_);
    // A watcher reads the socket (and takes the registrations) when something comes.
    StepRead r;
    if (serving() && !watching_.load()) r = serve_locked(false);
    if (extra != nullptr) extra(ctx);
    return r.more;
}

BrokerLine::StepRead BrokerLine::serve_locked(bool by_watcher) {
    const StepRead r = step_(step_ctx_, socket_);
    // The watcher sleeps on the socket, not on its buffer.
    if (!by_watcher && watched_ != nullptr && watched_->ready()) signal_.raise();
    return r;
}

void BrokerLine::close() {
    {
        std::lock_guard lock(mu_);
        step_ = nullptr;
        step_ctx_ = nullptr;
    }
    signal_.raise();
    // The watcher's ppoll may still hold the descriptor: it leaves within a step.
    while (watching_.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::lock_guard lock(mu_);
    socket_ = platform::UdpSocket();
}

}  // namespace corvane::hspo
