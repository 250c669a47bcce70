// A thread's own blocking wait for a descriptor to become readable, cut short by a Signal that
// another thread raises: how a caller waits on a socket that other threads also serve.
//
//   Signal sig;                                    // an eventfd; raise() from any thread
//   switch (wait_readable(sock.fd(), sig, deadline)) { case FdWait::Readable: read ...;
//       case FdWait::Signalled: sig.clear(); ...; case FdWait::TimedOut: ... }
#pragma once

#include <cstdint>

#include "platform/clock.hpp"

namespace corvane::platform {

class Signal {
public:
    // Without a descriptor left, the signal is not valid(): a raise does nothing and a wait on it
    // ends only on the descriptor or the deadline.
    Signal();
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Makes the next (or the current) wait_readable on this signal return Signalled.
    void raise() const;
    // Takes back every raise so far.
    void clear() const;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class FdWait : uint8_t { Readable, Signalled, TimedOut };

// Waits until `fd` is readable (data, end of stream, hang-up or an error), `signal` is raised or
// the deadline passes. A signal handler's interruption resumes the wait. Both ready: Signalled.
FdWait wait_readable(int fd, const Signal& signal, const Deadline& deadline);

}  // namespace corvane::platform
