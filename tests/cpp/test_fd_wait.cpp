// wait_readable: ends on data, on the signal (which wins when both are ready) and at the deadline;
// a cleared signal no longer ends a wait, and a raise from another thread ends one in progress.
// A signal made with no descriptor left is inert, and a wait on it still ends.
#include "platform/fd_wait.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using corvane::platform::Deadline;
using corvane::platform::Duration;
using corvane::platform::FdWait;
using corvane::platform::mono_now;
using corvane::platform::Signal;
using corvane::platform::wait_readable;

namespace {

struct Pair {
    int fds[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~Pair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send_byte() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
};

TEST(FdWait, EndsOnDataOnTheSignalAndAtTheDeadline) {
    Pair p;
    Signal sig;
    const auto t0 = mono_now();
    EXPECT_EQ(wait_readable(p.fds[0], sig, Deadline::after(Duration::from_millis(30))), FdWait::TimedOut);
    EXPECT_GE(mono_now() - t0, std::chrono::milliseconds(30));
    EXPECT_EQ(wait_readable(p.fds[0], sig, Deadline::after(Duration::zero())), FdWait::TimedOut);

    p.send_byte();
    EXPECT_EQ(wait_readable(p.fds[0], sig, Deadline::never()), FdWait::Readable);
    sig.raise();
    EXPECT_EQ(wait_readable(p.fds[0], sig, Deadline::never()), FdWait::Signalled) << "the signal wins";

    char c = 0;
    ASSERT_EQ(::read(p.fds[0], &c, 1), 1);
    EXPECT_EQ(wait_readable(p.fds[0], sig, Deadline::never()), FdWait::Signalled) << "raised until cleared";
    sig.raise();
    sig.clear();   // takes back every raise so far
    EXPECT_EQ(wait_readable(p.fds[0], sig, Deadline::after(Duration::from_millis(5))), FdWait::TimedOut);
}

TEST(FdWait, ARaiseFromAnotherThreadEndsAWaitInProgress) {
    Pair p;
    Signal sig;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sig.raise();
    });
    const auto t0 = mono_now();
    EXPECT_EQ(wait_readable(p.fds[0], sig, Deadline::after(Duration::from_secs(10))), FdWait::Signalled);
    EXPECT_LT(mono_now() - t0, std::chrono::seconds(5));
    raiser.join();
}

TEST(FdWait, AClosedPeerReadsAsReadable) {
    Pair p;
    Signal sig;
    ::shutdown(p.fds[1], SHUT_WR);
    EXPECT_EQ(wait_readable(p.fds[0], sig, Deadline::after(Duration::from_secs(10))), FdWait::Readable);
}

TEST(FdWait, ASignalMadeWithNoDescriptorLeftIsInertAndAWaitOnItStillEnds) {
    Pair p;
    std::optional<Signal> sig;
    {
        // Fill the descriptor table under a lowered limit, make the signal, then give all back.
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(p.fds[1]) + 8;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> fillers;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
        sig.emplace();
        for (int fd : fillers) ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    }
    EXPECT_FALSE(sig->valid());
    sig->raise();
    sig->clear();
    EXPECT_EQ(wait_readable(p.fds[0], *sig, Deadline::after(Duration::from_millis(10))), FdWait::TimedOut);
    p.send_byte();
    EXPECT_EQ(wait_readable(p.fds[0], *sig, Deadline::after(Duration::from_secs(10))), FdWait::Readable);
    EXPECT_TRUE(Signal().valid());
}

}  // namespace
