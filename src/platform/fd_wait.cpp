// ppoll on a descriptor and an eventfd, for a thread's own wait on a shared socket.
#include "platform/fd_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace corvane::platform {

Signal::Signal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Signal::~Signal() {
    if (fd_ >= 0) ::close(fd_);
}

void Signal::raise() const {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // A full counter (2^64 - 2 raises not cleared) still reads as raised.
    (void)!::write(fd_, &one, sizeof one);
}

void Signal::clear() const {
    if (fd_ < 0) return;
    uint64_t n = 0;
    (void)!::read(fd_, &n, sizeof n);
}

FdWait wait_readable(int fd, const Signal& signal, const Deadline& deadline) {
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {signal.fd(), POLLIN, 0}};
        timespec left{};
        const timespec* timeout = nullptr;
        if (!deadline.is_never()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time() - mono_now()).count();
            if (ns <= 0) return FdWait::TimedOut;
            left.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            left.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeout = &left;
        }
        const int n = ::ppoll(fds, 2, timeout, nullptr);   // an invalid signal's -1 is not polled
        if (n < 0) {
            if (errno == EINTR) continue;
            // Not a state a valid pair of descriptors can reach; the caller's loop looks again.
            return FdWait::Readable;
        }
        if (n == 0) return FdWait::TimedOut;
        if (fds[1].revents != 0) return FdWait::Signalled;
        return FdWait::Readable;
    }
}

}  // namespace corvane::platform
