// epoll registration and waiting, and the eventfd behind the wake handle.
#include "platform/poller.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace corvane::platform {

namespace {

// Wraps an epoll instance so that its owner can wait for descriptors and be woken from other
// threads. Each descriptor is registered with a token, which the kernel hands back with its events
// and wait() passes on in translated form. A Waker is an eventfd registered in the same epoll set,
// so a wake-up arrives as an ordinary event under its own token. The Waker is shared between the
// poller and its users, and its descriptor closes with the last of them. A thread about to sleep
// calls mark_may_sleep(), looks for work once more and then waits.
uint32_t epoll_flags(Interest interest, Trigger trigger = Trigger::Edge) {
    uint32_t flags = EPOLLRDHUP | (trigger == Trigger::Edge ? EPOLLET : 0u);
    if (static_cast<uint8_t>(interest) & static_cast<uint8_t>(Interest::Readable)) flags |= EPOLLIN | EPOLLPRI;
    if (static_cast<uint8_t>(interest) & static_cast<uint8_t>(Interest::Writable)) flags |= EPOLLOUT;
    return flags;
}

Result<void, IoError> control(int epfd, int op, int fd, Token token, Interest interest,
                              Trigger trigger = Trigger::Edge) {
    epoll_event ev{};
    ev.events = epoll_flags(interest, trigger);
    ev.data.u64 = token;
    if (epoll_ctl(epfd, op, fd, &ev) != 0) return Err{IoError::from_errno(errno)};
    return {};
}

// Hang-ups and errors also count as readable, so an owner that only reacts to readability still
// reads and meets the end or the error. When a peer closes just its sending side, EPOLLIN with
// EPOLLRDHUP gives readable and read_closed, while write_closed stays false.
Event translate(const epoll_event& raw) {
    const uint32_t f = raw.events;
    Event ev;
    ev.token = raw.data.u64;
    ev.error = (f & EPOLLERR) != 0;
    ev.read_closed = (f & (EPOLLHUP | EPOLLRDHUP)) != 0;
    ev.write_closed = (f & EPOLLHUP) != 0 || ((f & EPOLLERR) != 0 && (f & EPOLLOUT) != 0);
    ev.readable = (f & (EPOLLIN | EPOLLPRI | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    ev.writable = (f & EPOLLOUT) != 0;
    return ev;
}

int timeout_millis(const Deadline& deadline) {
    // epoll_wait() takes -1 as waiting without limit.
    if (deadline.is_never()) return -1;
    // Rounding up avoids a timeout of 0 while part of a millisecond is left, which would end the
    // wait before its deadline.
    const uint64_t ms = deadline.remaining()->as_millis_ceil();
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// epoll_wait() rejects a maximum of zero events, hence at least one slot.
Events::Events(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) { items_.reserve(capacity_); }

Waker::~Waker() {
    if (fd_ >= 0) ::close(fd_);
}

void Waker::mark_may_sleep() {
    may_sleep_.store(true, std::memory_order_relaxed);
    // Pairs with the fence of wake(): see there.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Hand over the work first, then call this. While the flag is clear the system call is skipped,
// since the owner has yet to make its last look.
Result<void, IoError> Waker::wake() const {
    // Pairs with the fence of mark_may_sleep(): either this sees the flag set, or the owner's look
    // after setting it sees what the caller handed over.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!may_sleep_.load(std::memory_order_relaxed)) return {};
    const uint64_t one = 1;
    for (;;) {
        if (::write(fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return {};
        if (errno == EINTR) continue;
        // The counter is saturated: a wake-up is pending already, which is all a wake asks for.
        if (errno == EAGAIN) return {};
        return Err{IoError::from_errno(errno)};
    }
}

Poller::Poller(int epfd) : epfd_(epfd) {}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Poller::Poller(Poller&& other) noexcept
    : epfd_(std::exchange(other.epfd_, -1)), waker_(std::move(other.waker_)), raw_(std::move(other.raw_)) {}

Poller& Poller::operator=(Poller&& other) noexcept {
    if (this != &other) {
        // The old epoll descriptor has to be closed before it is overwritten, or it would leak.
        close_all();
        epfd_ = std::exchange(other.epfd_, -1);
        waker_ = std::move(other.waker_);
        raw_ = std::move(other.raw_);
    }
    return *this;
}

Poller::~Poller() { close_all(); }

void Poller::close_all() noexcept {
    if (epfd_ >= 0) ::close(epfd_);
    epfd_ = -1;
    waker_.reset();
}

Result<Poller, IoError> Poller::create() {
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return Err{IoError::from_errno(errno)};
    return Poller(fd);
}

Result<void, IoError> Poller::add(int fd, Token token, Interest interest, Trigger trigger) {
    // wait() recognises the eventfd by its token alone. Another descriptor under the same token
    // would be mistaken for it.
    if (waker_ && waker_->token() == token)
        return Err{IoError::custom(IoKind::InvalidInput, "token is reserved for the wake handle")};
    return control(epfd_, EPOLL_CTL_ADD, fd, token, interest, trigger);
}

Result<void, IoError> Poller::modify(int fd, Token token, Interest interest) {
    if (waker_ && waker_->token() == token)
        return Err{IoError::custom(IoKind::InvalidInput, "token is reserved for the wake handle")};
    return control(epfd_, EPOLL_CTL_MOD, fd, token, interest);
}

Result<void, IoError> Poller::remove(int fd) {
    // A delete needs no event data, so null is accepted here.
    if (epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr) != 0) return Err{IoError::from_errno(errno)};
    return {};
}

Result<std::shared_ptr<Waker>, IoError> Poller::create_waker(Token token) {
    if (waker_) return Err{IoError::custom(IoKind::AlreadyExists, "the poller has a wake handle already")};
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return Err{IoError::from_errno(errno)};
    std::shared_ptr<Waker> waker(new Waker(fd, token));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = token;
    // On failure the local shared_ptr is the sole owner and closes the eventfd on return. The
    // member is set only after registration succeeds, so a failed call can be repeated.
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return Err{IoError::from_errno(errno)};
    waker_ = waker;
    return waker;
}

Result<void, IoError> Poller::wait(Events& events, std::optional<Duration> timeout) {
    events.items_.clear();
    if (raw_.size() < events.capacity_) raw_.resize(events.capacity_);
    // The deadline is fixed once, before the loop. After an interruption by a signal only the time
    // left is waited for, so repeated signals cannot stretch the timeout.
    const Deadline deadline = timeout ? Deadline::after(*timeout) : Deadline::never();
    int n;
    for (;;) {
        n = epoll_wait(epfd_, raw_.data(), static_cast<int>(events.capacity_), timeout_millis(deadline));
        if (n >= 0) break;
        if (errno != EINTR) return Err{IoError::from_errno(errno)};
        // An interruption at or after the deadline counts as an ordinary timeout: success with no
        // events.
        if (deadline.passed()) {
            n = 0;
            break;
        }
    }
    for (int i = 0; i < n; ++i) {
        const epoll_event& raw = raw_[static_cast<std::size_t>(i)];
        if (waker_ && raw.data.u64 == waker_->token()) {
            // Reset the counter so the next wake is a fresh edge; wakes posted after this read
            // produce a new event, so none is lost.
            uint64_t value;
            // One read takes the whole count and sets it to zero, however many wakes were added.
            // The eventfd is non-blocking, so an empty counter ends the loop with EAGAIN instead
            // of hanging.
            while (::read(waker_->fd_, &value, sizeof value) < 0 && errno == EINTR) {
            }
        }
        // The wake event is passed on as well, so the caller can tell a wake-up from a timeout by
        // its token.
        events.items_.push_back(translate(raw));
    }
    return {};
}

}  // namespace corvane::platform
