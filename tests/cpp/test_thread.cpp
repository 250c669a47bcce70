// Tests of the thread-start helper: names, signal mask, ThreadConfig, caught exceptions, park/unpark.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::platform;
using corvane::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// Starts threads through spawn_thread, lets their bodies record what they see from inside into
// locals captured by reference, and checks those locals after the join. The join orders those
// writes before the reads, so plain non-atomic locals suffice. run_on_thread wraps that sequence
// for tests that need only the outcome and the configuration error; tests of the handle itself
// call spawn_thread directly. The park and detach tests must observe a thread that is still
// running, so they use atomics with wait_until. The logging test redirects standard output and
// therefore works in a death-test child.
std::string current_os_name() {
    // pthread_getname_np refuses a buffer of fewer than 16 bytes. The zero fill turns a failed
    // call into an empty name instead of stray bytes.
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

// Runs body on a library thread with the given config and joins it.
template <class F>
JoinOutcome run_on_thread(std::string name, std::optional<ThreadConfig> config, F body,
                          std::optional<IoError>* config_error = nullptr) {
    auto handle = spawn_thread({std::move(name), config}, std::move(body));
    // The streamed text is evaluated only when the check fails, so error() is not called on a good
    // handle. EXPECT does not leave the function, hence the separate return of a default outcome.
    EXPECT_TRUE(handle) << handle.error().to_string();
    if (!handle) return {};
    JoinOutcome out = handle->join();
    // Read after the join, when the thread has ended and no configuration step can still be
    // pending.
    if (config_error) *config_error = handle->config_error();
    return out;
}

}  // namespace

// `full` goes into os_thread_name and `os` is the exact result expected from it.
struct NameCase {
    const char* full;
    const char* os;
};

class ThreadNameCut : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadNameCut, CutsToFifteenBytesAtACharacterBoundary) {
    EXPECT_EQ(os_thread_name(GetParam().full), GetParam().os);
}

// Linux keeps 16 bytes for a thread name including the terminating zero, so 15 are left for text:
// the 18 bytes of "corvane-hmi-runner" lose "ner", while the 15-byte row passes unchanged. In the
// accented row the character takes bytes 15 and 16; a plain cut at 15 would keep half of it, so
// the result ends at byte 14.
INSTANTIATE_TEST_SUITE_P(Table, ThreadNameCut,
                         ::testing::Values(NameCase{"corvane-hmi-runner", "corvane-hmi-run"},
                                           NameCase{"hspo_server", "hspo_server"},
                                           NameCase{"exactly-15-byte", "exactly-15-byte"},
                                           // 14 ASCII bytes, then a two-byte character straddling the cut
                                           NameCase{"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
                                           NameCase{"", ""}));

TEST(ThreadSpawn, OsNameIsCutAndHandleKeepsTheFullName) {
    std::string seen;
    auto handle = spawn_thread({"corvane-stmo-runner", std::nullopt}, [&seen] { seen = current_os_name(); });
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->name(), "corvane-stmo-runner");
    const JoinOutcome out = handle->join();
    EXPECT_FALSE(out.panicked);
    // 19 bytes cut to 15: "corvane-stmo-" takes 13 and two more fit. The handle above still gives
    // all 19.
    EXPECT_EQ(seen, "corvane-stmo-ru");
    EXPECT_FALSE(handle->joinable());
    EXPECT_FALSE(handle->config_error().has_value());
}

TEST(ThreadSpawn, AsynchronousSignalsAreBlockedFaultSignalsAreNot) {
    sigset_t before;
    // With a null new set the call changes nothing and only reads the current mask; the first
    // argument is then ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    sigset_t inside;
    // Starts empty so that a body that never ran shows up as "not blocked" below rather than as a
    // read of uninitialised memory.
    sigemptyset(&inside);
    const auto out = run_on_thread("sigmask-probe", std::nullopt, [&inside] { pthread_sigmask(SIG_SETMASK, nullptr, &inside); });
    EXPECT_FALSE(out.panicked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGCHLD, SIGALRM})
        EXPECT_EQ(sigismember(&inside, sig), 1) << "signal " << sig << " not blocked";
    // These are raised by the faulting instruction itself. On Linux such a signal kills the
    // process at once if it is blocked, so a handler would never get to run.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_EQ(sigismember(&inside, sig), 0) << "fault signal " << sig << " blocked";
    // A new thread inherits its creator's mask, so blocking signals for the child may involve the
    // spawner's own mask for a moment. This comparison requires that it is back as it was.
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    // 1..31 are the standard signals. SIGKILL and SIGSTOP cannot be blocked and simply compare
    // equal.
    for (int sig = 1; sig < 32; ++sig)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "spawner's mask changed for " << sig;
}

// `thrower` is a plain function pointer, so table rows can use only lambdas without captures.
// `label` becomes the suffix of the test's name.
struct ThrowCase {
    const char* label;
    void (*thrower)();
    const char* message;
};

class ThreadExceptions : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(ThreadExceptions, DoNotEscapeAndAreReportedByJoin) {
    const auto& c = GetParam();
    auto handle = spawn_thread({"thrower", std::nullopt}, c.thrower);
    ASSERT_TRUE(handle);
    const JoinOutcome out = handle->join();
    // An exception that left the thread's function would call std::terminate and end the whole
    // test program, so reaching this line already shows that it was caught.
    EXPECT_TRUE(out.panicked);
    EXPECT_EQ(out.message, c.message);
    EXPECT_TRUE(handle->is_finished());
}

// The rows cover three sources of the message: what() of a standard exception, the text given to
// panic(), and a thrown int, which carries no text and gets the fixed wording. The labels are
// alphanumeric because GoogleTest demands that of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreadExceptions,
    ::testing::Values(ThrowCase{"std", [] { throw std::runtime_error("boom"); }, "boom"},
                      ThrowCase{"panic", [] { panic("Poll creation failed"); }, "Poll creation failed"},
                      ThrowCase{"other", [] { throw 42; }, "unknown exception"}),
    [](const auto& info) { return std::string(info.param.label); });

// The body's captures die on the new thread, also after a throw (a runner's hand-over sender is
// such a capture: its end is what tells the spawner that no waker will come).
struct DtorProbe {
    // Non-null only in the instance that currently owns the report. However often the closure is
    // moved on its way to the thread, just the last holder writes through it.
    pthread_t* where;
    std::atomic<bool>* done;
    DtorProbe(pthread_t* w, std::atomic<bool>* d) : where(w), done(d) {}
    // Emptying the source silences the destructors of moved-from probes. Declaring this
    // constructor also removes the copy constructor, so the closure that holds a probe is
    // move-only.
    DtorProbe(DtorProbe&& o) noexcept : where(std::exchange(o.where, nullptr)), done(o.done) {}
    ~DtorProbe() {
        if (where) {
            *where = pthread_self();
            done->store(true);
        }
    }
};

TEST(ThreadSpawn, CapturesAreDestroyedOnTheThreadEvenAfterAThrow) {
    pthread_t body_thread{}, dtor_thread{};
    std::atomic<bool> done{false};
    // The probe is captured by value and so lives and dies with the closure; body_thread is a
    // reference to the test's local.
    auto handle = spawn_thread({"dtor-probe", std::nullopt},
                               [probe = DtorProbe(&dtor_thread, &done), &body_thread] {
                                   body_thread = pthread_self();
                                   throw std::runtime_error("after capture");
                               });
    ASSERT_TRUE(handle);
    const JoinOutcome out = handle->join();
    EXPECT_TRUE(out.panicked);
    // Stops here on failure, because dtor_thread has no meaningful value unless the destructor
    // ran.
    ASSERT_TRUE(done.load());
    EXPECT_TRUE(pthread_equal(body_thread, dtor_thread));
    // Rules out that the captures survived until the join and died on the test's thread.
    EXPECT_FALSE(pthread_equal(dtor_thread, pthread_self()));
}

// `kind` is expected twice: from the handle of a spawned thread and from a direct
// apply_thread_config call.
struct RefusedCase {
    const char* label;
    ThreadConfig config;
    IoKind kind;
};

class ThreadConfigRefused : public ::testing::TestWithParam<RefusedCase> {};

// A refused configuration leaves the thread running its body; the refusal is kept.
TEST_P(ThreadConfigRefused, KeepsTheThreadRunning) {
    const auto& c = GetParam();
    std::atomic<bool> ran{false};
    std::optional<IoError> err;
    const auto out = run_on_thread("refused-config", c.config, [&ran] { ran.store(true); }, &err);
    EXPECT_FALSE(out.panicked);
    EXPECT_TRUE(ran.load());
    // Must be an ASSERT, since the next line dereferences err.
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->kind, c.kind) << err->to_string();

    auto direct = apply_thread_config(c.config);   // the same refusal, on this thread
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, c.kind);
}

// Each config is a priority followed by an optional CPU mask. Priority 0 asks for no real-time
// scheduling, so in the mask rows only the mask can be refused. A mask of 0 is present but selects
// nothing, unlike nullopt. The last row pairs a bad priority with a full mask, so a usable mask
// does not hide the refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreadConfigRefused,
    ::testing::Values(RefusedCase{"PriorityTooHigh", {1000, std::nullopt}, IoKind::InvalidInput},
                      RefusedCase{"PriorityNegative", {-1, std::nullopt}, IoKind::InvalidInput},
                      RefusedCase{"EmptyMask", {0, 0}, IoKind::InvalidInput},
                      // CPU 63 does not exist on the test machines: the kernel says EINVAL.
                      RefusedCase{"AbsentCpu", {0, uint64_t{1} << 63}, IoKind::InvalidInput},
                      RefusedCase{"BadPriorityGoodMask", {500, ~uint64_t{0}}, IoKind::InvalidInput}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ThreadConfig, RefusalTextsNameTheProblem) {
    auto prio = apply_thread_config({1000, std::nullopt});
    ASSERT_FALSE(prio);
    EXPECT_EQ(prio.error().to_string(), "thread priority 1000 is outside the range 1..99");
    auto mask = apply_thread_config({0, 0});
    ASSERT_FALSE(mask);
    EXPECT_EQ(mask.error().to_string(), "CPU affinity mask selects no CPU");
}

TEST(ThreadConfig, AffinityToOneAllowedCpuIsApplied) {
    cpu_set_t allowed;
    // Asks what this process may use rather than taking CPU 0, which a container or cpuset can
    // exclude.
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = -1;
    // Takes the lowest allowed CPU and stops at 64, because the configuration's mask has 64 bits.
    for (int i = 0; i < 64 && cpu < 0; ++i)
        if (CPU_ISSET(i, &allowed)) cpu = i;
    ASSERT_GE(cpu, 0);
    cpu_set_t inside;
    CPU_ZERO(&inside);
    std::optional<IoError> err;
    // CPU 3, for example, gives the mask 8. The 64-bit one keeps the shift defined for CPUs from
    // 31 upwards.
    const auto out = run_on_thread("affinity", ThreadConfig{0, uint64_t{1} << cpu},
                                   [&inside] { pthread_getaffinity_np(pthread_self(), sizeof inside, &inside); }, &err);
    EXPECT_FALSE(out.panicked);
    EXPECT_FALSE(err.has_value()) << err->to_string();
    EXPECT_EQ(CPU_COUNT(&inside), 1);
    EXPECT_TRUE(CPU_ISSET(cpu, &inside));
}

// Real-time priority needs a privilege the test machine may or may not grant; either way the
// outcome must be consistent: applied and visible, or refused and the policy untouched.
TEST(ThreadConfig, RealTimePriorityIsAppliedOrRefusedConsistently) {
    // -1 is no scheduling policy, so a body that never ran cannot pass either branch below.
    int policy = -1;
    sched_param param{};
    std::optional<IoError> err;
    const auto out = run_on_thread("rt-priority", ThreadConfig{10, std::nullopt},
                                   [&] { pthread_getschedparam(pthread_self(), &policy, &param); }, &err);
    EXPECT_FALSE(out.panicked);
    if (err) {
        EXPECT_EQ(err->kind, IoKind::PermissionDenied) << err->to_string();
        EXPECT_EQ(policy, SCHED_OTHER);
    } else {
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(param.sched_priority, 10);
    }
}

TEST(ThreadConfig, PriorityZeroWithoutMaskChangesNothing) {
    int policy = -1;
    std::optional<IoError> err;
    sched_param param{};
    run_on_thread("default-config", ThreadConfig{}, [&] { pthread_getschedparam(pthread_self(), &policy, &param); }, &err);
    EXPECT_FALSE(err.has_value());
    // A thread takes its creator's scheduling by default, so this expects the test program itself
    // to run under SCHED_OTHER.
    EXPECT_EQ(policy, SCHED_OTHER);
}

// The refusal is logged once at WARN with the thread's full name. The log set-up is process-wide,
// so this runs in a child process with standard output captured.
TEST(ThreadConfigDeathTest, RefusalEmitsOneWarnLineWithTheFullThreadName) {
    // The threadsafe style starts the test binary anew for the child instead of continuing from a
    // bare fork, which would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 10 the redirection, 11 the log set-up, 12 the spawn,
    // 13 the join or the body, 14 a line count other than one, 15 a missing piece of text. The
    // file offset stands behind the log's output, so it is rewound before reading.
    EXPECT_EXIT(
        {
            unsetenv("CORVANE_LOG");
            setenv("NO_COLOR", "1", 1);
            const int capture = memfd_create("log-capture", 0);
            if (capture < 0 || dup2(capture, STDOUT_FILENO) < 0) std::_Exit(10);
            if (!log::configure(log::Level::Warn)) std::_Exit(11);
            std::atomic<bool> ran{false};
            auto handle = spawn_thread({"corvane-long-thread-name", ThreadConfig{1000, std::nullopt}},
                                       [&ran] { ran.store(true); });
            if (!handle) std::_Exit(12);
            if (handle->join().panicked || !ran.load()) std::_Exit(13);
            std::string text;
            char buf[4096];
            ssize_t n;
            lseek(capture, 0, SEEK_SET);
            while ((n = read(capture, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
            fprintf(stderr, "captured: [%s]\n", text.c_str());
            std::size_t lines = 0;
            for (char ch : text) lines += ch == '\n' ? 1 : 0;
            if (lines != 1) std::_Exit(14);
            for (const char* needle : {" WARN ", " corvane-long-thread-name ThreadId(", " corvane::platform::thread: ",
                                       "thread priority 1000 is outside the range 1..99"})
                if (text.find(needle) == std::string::npos) {
                    // stderr is unbuffered, so this text gets out even though _Exit flushes
                    // nothing.
                    fprintf(stderr, "missing: [%s]\n", needle);
                    std::_Exit(15);
                }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThreadPark, UnparkWakesAParkedThreadAndAnEarlyUnparkIsKept) {
    std::atomic<int> phase{0};
    auto handle = spawn_thread({"parker", std::nullopt}, [&phase] {
        phase.store(1);
        park();
        phase.store(2);
        park();   // the second unpark came before this park: returns at once
        phase.store(3);
    });
    ASSERT_TRUE(handle);
    EXPECT_TRUE(wait_until([&] { return phase.load() >= 1; })) << "the thread did not start";
    // Phase 1 is stored just before park(), so the pause gives the thread time to go to sleep, and
    // a park that returns by itself time to show.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(phase.load(), 1) << "park returned without an unpark";
    handle->unpark();
    EXPECT_TRUE(wait_until([&] { return phase.load() >= 2; })) << "unpark did not wake the parked thread";
    // Phase 2 is likewise stored before the second park(), so this call may land just ahead of it
    // or during it; the thread has to reach phase 3 in both cases.
    handle->unpark();
    if (!wait_until([&] { return phase.load() == 3; })) {
        ADD_FAILURE() << "the unpark that came before the park was lost";
        handle->unpark();   // so that the join ends
    }
    handle->join();
    EXPECT_EQ(phase.load(), 3);
}

TEST(ThreadPark, ParkTimeoutReturnsAfterItsDuration) {
    const auto start = std::chrono::steady_clock::now();
    // Runs on the test's own thread, which spawn_thread did not start.
    park_timeout(Duration::from_millis(40));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 40ms);
    // The upper bound is loose on purpose: a loaded machine may wake the thread late, but never
    // before the 40 ms are over.
    EXPECT_LT(took, 2s);
}

TEST(ThreadSpawn, StackSizeIsHonoured) {
    std::size_t stack = 0;
    auto handle = spawn_thread({"big-stack", std::nullopt, 2u << 20}, [&stack] {
        // pthread_getattr_np reports the running thread's real attributes and may allocate memory
        // inside attr, which the destroy call frees.
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(handle);
    handle->join();
    // 2u << 20 is 2097152 bytes, 2 MiB. At least that much is required, not exactly that, as the
    // size may be rounded up.
    EXPECT_GE(stack, 2u << 20);
}

TEST(ThreadSpawn, DestroyingAJoinableHandleDetachesTheThread) {
    // Declared outside the inner block because the detached body goes on using both after the
    // handle is gone.
    std::atomic<bool> release{false}, finished{false};
    {
        auto handle = spawn_thread({"detached", std::nullopt}, [&] {
            EXPECT_TRUE(wait_until([&] { return release.load(); })) << "the detached thread was never released";
            finished.store(true);
        });
        ASSERT_TRUE(handle);
    }   // must not block: the thread is still waiting
    // Set only after the handle's destructor has returned. A destructor that joined would sit out
    // the body's whole wait and make its check fail.
    release.store(true);
    // Storing `finished` is the body's last use of the test's locals, so they must not go out of
    // scope before it is seen.
    EXPECT_TRUE(wait_until([&] { return finished.load(); })) << "the detached thread did not finish";
}
