// Tests of RunnerHandle and the runner set-up: flags, wake, stop and join, waker hand-over, the runner's
// frame from set-up to teardown, a full request loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "runtime/completion_slot.hpp"
#include "runtime/runner_handle.hpp"
#include "platform/channel.hpp"
#include "platform/socket.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::runtime;
using namespace corvane::platform;
using corvane::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// Port 0 lets the system pick a free port, so tests running side by side don't collide. The tests
// here send nothing to the socket; it only gives the poller a valid descriptor to register. The
// check is an EXPECT because gtest's ASSERT macros need a function that returns void.
UdpSocket loopback_udp() {
    auto s = UdpSocket::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    EXPECT_TRUE(s);
    return std::move(*s);
}

// A runner that only waits on its poller, 10 s at a time: a wait that ends without an event is a
// wake-up that never came.
struct IdleRunner {
    std::atomic<int> empty_waits{0};   // declared before the handle, whose end joins the runner
    RunnerHandle handle = RunnerHandle::create();
    UdpSocket sock = loopback_udp();

    // Starts the thread and returns once attach_runner has received the waker, so after a success
    // the runner is registered and can be woken. If the thread can't be started, the handle is
    // left as it was.
    Result<void, IoError> start(bool mark_ended = true) {
        // One place is enough, since a runner hands over a single waker, and its send need not
        // wait for the spawner to receive.
        auto [tx, rx] = make_bounded<WakerRef>(1);
        auto thread = spawn_thread(
            {"idle-runner", std::nullopt},
            [copy = handle.for_thread(), fd = sock.fd(), tx = std::move(tx), mark_ended, &empty = empty_waits]() mutable {
                // Runs on the runner's own thread: it registers the descriptor and sends the waker
                // through tx, where attach_runner is waiting for it.
                RunnerIo io = set_up_runner({fd, Interest::Readable, "Register UDP socket failed", HandOver::PanicOnFailure}, tx);
                Events events(8);
                while (!copy.stop_requested()) {
                    (void)io.poller.wait(events, Duration::from_secs(10));
                    // An empty event list means that the wait ran out. The counter belongs to the
                    // IdleRunner, so that object must outlive the thread.
                    if (events.empty()) empty.fetch_add(1);
                }
                // A stop request leaves the running flag set, so the runner has to clear it itself
                // before it returns.
                if (mark_ended) copy.mark_ended();
            });
        if (!thread) return Err{thread.error()};
        return attach_runner(handle, std::move(*thread), rx);
    }
};

}  // namespace

// wake() reports success even when there is no waker to use, so a true result doesn't prove that a
// runner was woken.
TEST(RunnerHandle, FreshHandleIsRunningOwnedAndWakesWithoutAWaker) {
    RunnerHandle h = RunnerHandle::create();
    EXPECT_TRUE(h.is_running());
    EXPECT_FALSE(h.stop_requested());
    EXPECT_TRUE(h.is_owner());
    EXPECT_FALSE(h.has_waker());
    EXPECT_FALSE(h.has_thread());
    EXPECT_TRUE(h.wake());
}

// The copy and the owner see the same two flags in both directions: mark_ended on the copy shows
// in the owner, and a stop on the owner shows in the copy. Only the owner can request the stop, so
// a runner can't end itself by calling stop() on its copy or by dropping it.
TEST(RunnerHandle, ThreadCopySharesTheFlagsButOwnsNothing) {
    RunnerHandle h = RunnerHandle::create();
    {
        RunnerHandle copy = h.for_thread();
        EXPECT_FALSE(copy.is_owner());
        EXPECT_FALSE(copy.has_waker());
        EXPECT_FALSE(copy.has_thread());
        copy.stop();   // not the owner: no effect
        EXPECT_FALSE(h.stop_requested());
        copy.mark_ended();
        EXPECT_FALSE(h.is_running());
    }
    EXPECT_FALSE(h.stop_requested()) << "dropping the runner's copy must not stop";
    RunnerHandle other = RunnerHandle::create();
    RunnerHandle other_copy = other.for_thread();
    other.stop();
    EXPECT_TRUE(other_copy.stop_requested());
    EXPECT_TRUE(other_copy.is_running()) << "stopping does not clear the running flag";
}

TEST(RunnerHandle, StopWakesTheRunnersPollerAndJoinsIt) {
    IdleRunner r;
    ASSERT_TRUE(r.start());
    EXPECT_TRUE(r.handle.has_waker());
    EXPECT_TRUE(r.handle.has_thread());
    EXPECT_TRUE(r.handle.is_running());
    std::this_thread::sleep_for(20ms);   // let the runner block in its wait
    r.handle.stop();
    // stop() has joined the thread, so the count is final. Without the wake-up the runner would
    // have sat out its 10 s wait and counted 1 before it saw the stop flag.
    EXPECT_EQ(r.empty_waits.load(), 0) << "the stop's wake-up was lost";
    EXPECT_FALSE(r.handle.has_thread());
    EXPECT_TRUE(r.handle.stop_requested());
    EXPECT_FALSE(r.handle.is_running());
    r.handle.stop();   // a second stop only wakes again
    EXPECT_TRUE(r.handle.wake()) << "a wake after the runner ended has no effect";
}

// Here the runner has no poller and no waker, only park(). The handle's destructor must request
// the stop, unpark the thread and join it; `ended` lives outside the block so that the thread can
// still write it during that join.
TEST(RunnerHandle, DroppingTheOwnerStopsAndJoins) {
    std::atomic<bool> ended{false};
    {
        RunnerHandle h = RunnerHandle::create();
        auto thread = spawn_thread({"park-runner", std::nullopt}, [copy = h.for_thread(), &ended] {
            while (!copy.stop_requested()) park();   // only the unpark of the stop ends this
            ended.store(true);
        });
        ASSERT_TRUE(thread);
        h.set_join_handle(std::move(*thread));
    }
    EXPECT_TRUE(ended.load()) << "drop returned before the runner ended";
}

// The runner marks its end before it may panic, so the flag is cleared in both rounds. A panic
// must stay in the thread's outcome and not come out of stop().
TEST(RunnerHandle, StopAfterTheRunnerEndedOrPanickedReturnsNormally) {
    for (bool panics : {false, true}) {
        RunnerHandle h = RunnerHandle::create();
        auto thread = spawn_thread({"short-runner", std::nullopt}, [copy = h.for_thread(), panics] {
            copy.mark_ended();
            if (panics) panic("runner gave up");
        });
        ASSERT_TRUE(thread);
        JoinHandle jh = std::move(*thread);
        // Waiting here, before the handle gets the thread, makes sure that stop() meets a thread
        // that is already over.
        ASSERT_TRUE(wait_until([&] { return jh.is_finished(); })) << "the runner did not end";
        h.set_join_handle(std::move(jh));
        const auto start = std::chrono::steady_clock::now();
        h.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_FALSE(h.has_thread());
        EXPECT_FALSE(h.is_running());
    }
}

// The first thread can't finish until `release` is set, which happens after the check. Had the
// second set_join_handle joined the first thread, it would have come back only after that thread
// gave up waiting, with first_done already true.
TEST(RunnerHandle, SecondJoinHandleDetachesTheFirstWithoutWaiting) {
    RunnerHandle h = RunnerHandle::create();
    std::atomic<bool> release{false}, first_done{false};
    auto first = spawn_thread({"first", std::nullopt}, [&] {
        EXPECT_TRUE(wait_until([&] { return release.load(); })) << "the first thread was never released";
        first_done.store(true);
    });
    auto second = spawn_thread({"second", std::nullopt}, [] {});
    ASSERT_TRUE(first && second);
    h.set_join_handle(std::move(*first));
    h.set_join_handle(std::move(*second));
    EXPECT_FALSE(first_done.load()) << "the first was joined: only its release ends it";
    release.store(true);
    h.stop();   // joins the second only
    // No handle can join the first thread any more, so its flag is the only sign of its end. The
    // wait also keeps the captured locals alive until the thread has written to them.
    EXPECT_TRUE(wait_until([&] { return first_done.load(); })) << "the detached first thread did not finish";
}

TEST(RunnerHandle, MoveAssignOverAnOwnerStopsItsRunnerFirst) {
    IdleRunner r;
    ASSERT_TRUE(r.start());
    // Taken before the assignment, because r.handle refers to a new pair of flags afterwards. This
    // copy still shows the flags of the old runner.
    RunnerHandle copy = r.handle.for_thread();
    // The old runner is stopped and joined within the assignment, so the checks below need no
    // waiting.
    r.handle = RunnerHandle::create();
    EXPECT_TRUE(copy.stop_requested());
    EXPECT_FALSE(copy.is_running());
    EXPECT_TRUE(r.handle.is_running());   // the new one
}

// One way for the set-up to go wrong, with the ending expected of the runner thread.
struct SetupFailure {
    const char* label;
    // Registers descriptor -1 instead of the socket, so the set-up fails before a waker is sent.
    bool bad_socket;
    bool spawner_gone;
    // Decides what a failed hand-over means: with the spawner gone, one policy panics and the
    // other lets the runner go on.
    HandOver policy;
    bool panics;
    // The panic text that join() must report, or "" when the thread ends normally.
    const char* message;
};

class RunnerSetup : public ::testing::TestWithParam<SetupFailure> {};

TEST_P(RunnerSetup, FailuresEndOnlyTheRunnerThread) {
    const auto& c = GetParam();
    UdpSocket sock = loopback_udp();
    auto [tx, rx] = make_bounded<WakerRef>(1);
    // Replacing the only receiver closes the channel. It has to happen before the thread starts,
    // or the runner could hand over its waker first.
    if (c.spawner_gone) rx = Receiver<WakerRef>();
    std::atomic<bool> reached_loop{false};
    const int fd = c.bad_socket ? -1 : sock.fd();
    auto thread = spawn_thread({"setup-runner", std::nullopt},
                               [fd, tx = std::move(tx), policy = c.policy, &reached_loop]() mutable {
                                   RunnerIo io = set_up_runner({fd, Interest::ReadWrite, "Failed to register TCP stream", policy}, tx);
                                   // Reached only when set_up_runner returns. It also asks for a
                                   // waker, which the runner keeps even if nobody received it.
                                   reached_loop.store(io.waker != nullptr);
                               });
    ASSERT_TRUE(thread);
    const JoinOutcome out = thread->join();
    EXPECT_EQ(out.panicked, c.panics);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(reached_loop.load(), !c.panics);
}

// The two rows with the spawner gone differ only in policy, which shows that the policy alone
// decides between a panic and a running loop. The labels become test names, so they must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerSetup,
    ::testing::Values(SetupFailure{"RegisterFails", true, false, HandOver::PanicOnFailure, true, "Failed to register TCP stream"},
                      SetupFailure{"SpawnerGonePanics", false, true, HandOver::PanicOnFailure, true, "Failed to send waker"},
                      SetupFailure{"SpawnerGoneIgnored", false, true, HandOver::IgnoreFailure, false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RunnerSetup, SpawnerLearnsThatNoWakerWillCome) {
    RunnerHandle h = RunnerHandle::create();
    auto [tx, rx] = make_bounded<WakerRef>(1);
    // The sender moves into the thread, so the panic destroys it and closes the channel. That ends
    // the receive in attach_runner, which would otherwise wait for a waker that never comes.
    auto thread = spawn_thread({"doomed-runner", std::nullopt}, [tx = std::move(tx)]() mutable {
        (void)set_up_runner({-1, Interest::ReadWrite, "Failed to register TCP stream", HandOver::PanicOnFailure}, tx);
    });
    ASSERT_TRUE(thread);
    auto r = attach_runner(h, std::move(*thread), rx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::Other);
    EXPECT_EQ(r.error().to_string(), "receiving on a closed channel");
    EXPECT_FALSE(h.has_thread());
    EXPECT_FALSE(h.has_waker());
}

// The frame around a runner's own steps: which of them run, in which order and with which ending,
// for each way a runner ends.
struct FrameCase {
    const char* label;
    bool bad_socket;
    // How the run step ends: it returns nothing, returns a reason, throws a std::exception or
    // throws some other type.
    enum class Run { Normal, Error, ThrowsStd, ThrowsOther } run;
    std::vector<std::string> steps;
    const char* panic_message;   // "" for none
};

class RunnerFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RunnerFrame, RunsTheStepsOfEachEnding) {
    const auto& c = GetParam();
    UdpSocket sock = loopback_udp();
    auto [tx, rx] = make_bounded<WakerRef>(1);
    std::vector<std::string> steps;   // written by the runner thread only, read after the join
    const int fd = c.bad_socket ? -1 : sock.fd();
    auto thread = spawn_thread({"frame-runner", std::nullopt}, [&, fd, tx = std::move(tx)]() mutable {
        // The four callbacks are the steps. A failed set-up calls only abandon. Otherwise the run
        // step comes first, a thrown exception goes through the fault step to become a reason, and
        // shut_down comes last with that reason, or with none after a normal end.
        run_runner(
            {fd, Interest::Readable, "Register UDP socket failed", HandOver::PanicOnFailure}, tx,
            [&] { steps.push_back("abandon"); },
            [&](RunnerIo& io) -> std::optional<std::string> {
                steps.push_back(io.waker ? "run" : "run without waker");
                switch (c.run) {
                    case FrameCase::Run::Normal: return std::nullopt;
                    case FrameCase::Run::Error: return "closed";
                    case FrameCase::Run::ThrowsStd: throw std::runtime_error("boom");
                    // An int carries no what(), so the fault step gets a null pointer and records
                    // "?".
                    case FrameCase::Run::ThrowsOther: throw 7;
                }
                return std::nullopt;
            },
            [&](const std::exception* e) {
                steps.push_back(std::string("fault ") + (e ? e->what() : "?"));
                // This text replaces the exception as the reason, so the boom case records "fault
                // boom" and then "shut_down faulted".
                return std::string("faulted");
            },
            [&](std::optional<std::string> why) { steps.push_back("shut_down " + why.value_or("normal")); });
    });
    ASSERT_TRUE(thread);
    const JoinOutcome out = thread->join();
    // Only the failed set-up may panic; whatever the run step throws must be absorbed before the
    // thread ends.
    EXPECT_EQ(out.panicked, *c.panic_message != '\0');
    EXPECT_EQ(out.message, c.panic_message);
    EXPECT_EQ(steps, c.steps);
    if (!c.bad_socket) {
        EXPECT_TRUE(rx.try_recv()) << "the waker was not handed over";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunnerFrame,
    ::testing::Values(
        FrameCase{"SetUpFails", true, FrameCase::Run::Normal, {"abandon"}, "Register UDP socket failed"},
        FrameCase{"NormalEnd", false, FrameCase::Run::Normal, {"run", "shut_down normal"}, ""},
        FrameCase{"EndsWithItsError", false, FrameCase::Run::Error, {"run", "shut_down closed"}, ""},
        FrameCase{"ThrowsAnException", false, FrameCase::Run::ThrowsStd, {"run", "fault boom", "shut_down faulted"}, ""},
        FrameCase{"ThrowsSomethingElse", false, FrameCase::Run::ThrowsOther, {"run", "fault ?", "shut_down faulted"}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The whole pattern: requests over the channel, each followed by a wake; the runner completes a
// slot per request and, when stopped, completes every request still queued with an error.
TEST(RunnerPattern, EveryRequestIsCompletedAlsoThoseQueuedAtTheStop) {
    using Reply = std::variant<int, std::string>;
    // The caller and the runner share the slot: the runner completes it, and the caller reads the
    // result through its own reference.
    struct Request {
        int value;
        SlotRef<Reply> slot;
    };
    RunnerHandle handle = RunnerHandle::create();
    UdpSocket sock = loopback_udp();
    auto [cmd_tx, cmd_rx] = make_unbounded<Request>();
    auto [wtx, wrx] = make_bounded<WakerRef>(1);
    // A two-way signal: the test sets `hold` to ask for a pause, and the runner sets `paused` once
    // it has seen it.
    std::atomic<bool> hold{false}, paused{false};
    auto thread = spawn_thread(
        {"corvane-test-runner", std::nullopt},
        [copy = handle.for_thread(), fd = sock.fd(), rx = std::move(cmd_rx), wtx = std::move(wtx), &hold,
         &paused]() mutable {
            RunnerIo io = set_up_runner({fd, Interest::Readable, "Register UDP socket failed", HandOver::PanicOnFailure}, wtx);
            Events events(16);
            while (!copy.stop_requested()) {
                (void)io.poller.wait(events, Duration::from_secs(10));
                if (hold.load()) {   // from here on requests pile up in the channel
                    paused.store(true);
                    continue;
                }
                for (const Event& ev : events) {
                    // Only the wake token announces requests. The loop below it empties the
                    // channel, since one wake event may stand for several sends.
                    if (ev.token != kWakeToken) continue;
                    while (auto req = rx.try_recv()) req->slot->complete(Reply(req->value * 2));
                }
            }
            // Closing and draining in one step leaves no gap for a request to slip in unanswered.
            // It comes before mark_ended, so once the running flag is cleared each drained request
            // has its result.
            for (Request& left : rx.close_and_drain()) left.slot->complete(Reply(std::string("Not connected")));
            copy.mark_ended();
        });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(attach_runner(handle, std::move(*thread), wrx));

    std::vector<SlotRef<Reply>> served;
    for (int i = 0; i < 20; ++i) {
        auto slot = make_completion_slot<Reply>();
        ASSERT_TRUE(cmd_tx.send(Request{i, slot}));
        // The wake must follow the send. The other way round, the runner could find the channel
        // empty and go back to waiting with the request still queued.
        ASSERT_TRUE(handle.wake());
        served.push_back(slot);
    }
    for (int i = 0; i < 20; ++i) {
        // A null result means that the 5 s ran out. Request 3 must come back as 6, held as an int;
        // a string would be the error reply.
        const Reply* r = served[i]->wait_for(Duration::from_secs(5));
        ASSERT_NE(r, nullptr) << "request " << i;
        EXPECT_EQ(std::get<int>(*r), 2 * i);
    }

    hold.store(true);
    ASSERT_TRUE(handle.wake());
    // Without this wait the runner could still serve the first of the next five requests, which
    // would then hold an int instead of the error text.
    ASSERT_TRUE(wait_until([&] { return paused.load(); })) << "the runner did not stop serving";
    std::vector<SlotRef<Reply>> stranded;
    for (int i = 0; i < 5; ++i) {
        auto slot = make_completion_slot<Reply>();
        ASSERT_TRUE(cmd_tx.send(Request{i, slot}));
        ASSERT_TRUE(handle.wake());
        stranded.push_back(slot);
    }
    // The five wakes only sent the paused runner round its loop. stop() ends the loop, the drain
    // answers what is queued, and the join means that the slots can be checked at once.
    handle.stop();
    EXPECT_FALSE(handle.is_running());
    for (auto& slot : stranded) {
        ASSERT_TRUE(slot->is_set()) << "a queued request was dropped without a result";
        EXPECT_EQ(std::get<std::string>(*slot->get()), "Not connected");
    }
    // The runner closed the channel as it ended, so a late send fails at once and hands the
    // request back in the error, shown by the value 99.
    auto late = cmd_tx.send(Request{99, make_completion_slot<Reply>()});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, SendErrorKind::Closed);
    EXPECT_EQ(late.error().item.value, 99);
}
