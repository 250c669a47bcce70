// Helpers shared by the native tests: hex literals, the stdout of a forked child, callers on threads,
// and the bounded wait for a condition.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::testing {

// "08 00 01 ..." -> bytes; anything that is not a hex digit (spaces, line breaks) is ignored.
inline std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// Runs `body` in a forked child with NO_COLOR set and CORVANE_LOG unset, and returns what it wrote
// to standard output (at most 10 s). Process-wide set-up such as the console log stays in the child.
inline std::string stdout_of_child(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // What the parent has buffered (stdout redirected to a file is fully buffered) would otherwise be
    // written again by the child into the pipe.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv("NO_COLOR", "1", 1);
        unsetenv("CORVANE_LOG");
        body();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[512];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// Runs `body(t, faults)` for t = 0 .. n-1, each on its own thread and all at once, joins them, and
// fails the test with every fault a caller noted (a thread other than the test's must not assert).
inline void run_callers(int n, const std::function<void(int, std::vector<std::string>&)>& body) {
    std::vector<std::vector<std::string>> faults(static_cast<std::size_t>(n));
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) threads.emplace_back([&, t] { body(t, faults[static_cast<std::size_t>(t)]); });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < n; ++t)
        for (const std::string& f : faults[static_cast<std::size_t>(t)]) ADD_FAILURE() << "caller " << t << ": " << f;
}

// The bound of a wait for something that a loaded machine does in well under a second: it only ends
// a hang with the test's message, and times nothing.
inline constexpr std::chrono::seconds kWaitBound{10};

// True as soon as `done()` holds, false once `bound` passes first; done() is checked once more after
// the last pause, so that a condition met meanwhile still counts. Between checks it sleeps
// `interval`, never past the deadline; with an interval of zero it checks again at once (a spin
// that two racing threads need, or a `done` that waits by itself). Used as
// ASSERT_TRUE(wait_until([&] { ... })) << "what did not happen".
inline bool wait_until(const std::function<bool()>& done, std::chrono::nanoseconds bound = kWaitBound,
                       std::chrono::nanoseconds interval = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return false;
        if (interval > std::chrono::nanoseconds::zero())
            std::this_thread::sleep_for(std::min(interval, std::chrono::duration_cast<std::chrono::nanoseconds>(left)));
    }
    return true;
}

}  // namespace corvane::testing
