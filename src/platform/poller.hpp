// I/O readiness poller (epoll, edge-triggered) with a cross-thread wake handle (eventfd).
//
//   auto poller = Poller::create();                       // Result<Poller, IoError>
//   poller->add(sock.fd(), 0, Interest::ReadWrite);
//   auto waker = poller->create_waker(1);                 // shared; wake() from any thread
//   Events events(64);
//   poller->wait(events, Duration::from_millis(96));      // or std::nullopt: no time-out
//   for (const Event& ev : events) { if (ev.token == 1) drain_commands(); ... }
//
// Readiness is edge-triggered: an event is reported when a socket becomes readable or writable,
// so the owner reads (or writes) until the call would block before it waits again. The first
// writable event of a connecting TCP stream reports the connection as established (or failed).
// A wake-up arrives as one readable event for the waker's token; wakes posted while the poller
// is not waiting are merged into one event. The poller belongs to one thread; only Waker::wake()
// may be called from others.
//
// A poller's owner that says when it is awake spares its wakers the system call: between
// mark_awake() and the next mark_may_sleep() a wake() only looks at a flag. Before it waits, the
// owner calls mark_may_sleep() and then looks once more for work that was handed over meanwhile
// (wait with a zero time-out if there is any); a wake() from then on posts the wake-up again.
// An owner that never calls them gets every wake-up posted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/io_error.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

struct epoll_event;

namespace corvane::platform {

using Token = uint64_t;

enum class Interest : uint8_t { Readable = 1, Writable = 2, ReadWrite = 3 };

// Edge: one event per change of readiness (read until it would block). Level: an event on every
// wait while the condition holds, so a reader may stop early without stranding what is queued.
enum class Trigger : uint8_t { Edge, Level };

struct Event {
    Token token = 0;
    bool readable = false;       // a read will not block: data, end of stream, hang-up or an error
    bool writable = false;
    bool error = false;          // the socket has a pending error (read it with take_error())
    bool read_closed = false;    // the peer closed its side, or both sides are closed
    bool write_closed = false;   // writing can no longer succeed
};

// Room for the events of one wait; filled by Poller::wait.
class Events {
public:
    explicit Events(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Event& operator[](std::size_t i) const { return items_[i]; }
    std::vector<Event>::const_iterator begin() const { return items_.begin(); }
    std::vector<Event>::const_iterator end() const { return items_.end(); }
    void clear() { items_.clear(); }

private:
    friend class Poller;
    std::size_t capacity_;
    std::vector<Event> items_;
};

// Wakes one poller's wait from any thread. Shared (std::shared_ptr) between the poller's
// thread and the threads that post wake-ups; a wake after the poller is gone has no effect.
class Waker {
public:
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    ~Waker();

    // Posts a wake-up, unless the owner said it is awake: then the work handed over before this
    // call (the caller's stores before it) is seen by the owner's next look.
    Result<void, IoError> wake() const;
    Token token() const { return token_; }

    // For the poller's owner only.
    void mark_awake() { may_sleep_.store(false, std::memory_order_relaxed); }
    // After it, the owner's look for work sees everything handed over by a wake() that was skipped.
    // Out of line, so that the fence stays in poller.cpp (see CMakeLists.txt on ThreadSanitizer).
    void mark_may_sleep();
    // Whether a wake() now would post the wake-up.
    bool may_sleep() const { return may_sleep_.load(std::memory_order_relaxed); }

private:
    friend class Poller;
    Waker(int fd, Token token) : fd_(fd), token_(token) {}
    int fd_;
    Token token_;
    std::atomic<bool> may_sleep_{true};
};

class Poller {
public:
    static Result<Poller, IoError> create();

    Poller(Poller&& other) noexcept;
    Poller& operator=(Poller&& other) noexcept;
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    ~Poller();

    // Registers a descriptor under a token. The token of the waker is refused (InvalidInput).
    Result<void, IoError> add(int fd, Token token, Interest interest, Trigger trigger = Trigger::Edge);
    Result<void, IoError> modify(int fd, Token token, Interest interest);
    Result<void, IoError> remove(int fd);

    // Creates this poller's wake handle (one per poller; a second call fails with AlreadyExists).
    Result<std::shared_ptr<Waker>, IoError> create_waker(Token token);

    // Waits until at least one event, or the time-out (none: no time-out; zero: just looks).
    // The time-out is rounded up to whole milliseconds. An interrupted wait is resumed with
    // the time that is left. `events` is cleared first; a time-out leaves it empty.
    Result<void, IoError> wait(Events& events, std::optional<Duration> timeout);

    int fd() const { return epfd_; }

private:
    explicit Poller(int epfd);
    void close_all() noexcept;

    int epfd_ = -1;
    std::shared_ptr<Waker> waker_;
    std::vector<::epoll_event> raw_;
};

}  // namespace corvane::platform
