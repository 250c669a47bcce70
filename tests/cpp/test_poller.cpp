// Tests of the epoll poller and its wake handle: cross-thread wake, merging, time-outs, socket edges.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/channel.hpp"
#include "platform/poller.hpp"
#include "platform/socket.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::platform;
using corvane::testing::kWaitBound;
using corvane::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// Token reported for wake-ups. Sockets registered beside the waker need a different one.
constexpr Token kWake = 1;

// Port 0 lets the system pick a free port, so parallel test runs do not collide; callers get the
// real address from local_addr().
UdpSocket bound_udp() {
    auto s = UdpSocket::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    EXPECT_TRUE(s) << s.error().to_string();
    return std::move(*s);
}

// Counting rather than searching lets a test tell one merged event from several for the same
// token.
int count_token(const Events& events, Token token) {
    int n = 0;
    for (const Event& ev : events) n += ev.token == token ? 1 : 0;
    return n;
}

}  // namespace

TEST(Poller, WakeFromAnotherThreadEndsAWaitWithoutTimeOut) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    auto waker = poller->create_waker(kWake);
    ASSERT_TRUE(waker);
    // The thread captures its own shared_ptr copy, so the waker stays alive for as long as the
    // thread may call it.
    std::shared_ptr<Waker> shared = *waker;
    std::thread other([shared] {
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(shared->wake());
    });
    Events events(8);
    const auto start = std::chrono::steady_clock::now();
    // A long bound instead of no time-out, so that a lost wake fails instead of hanging.
    ASSERT_TRUE(poller->wait(events, Duration::from_secs(10)));
    const auto took = std::chrono::steady_clock::now() - start;
    other.join();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].token, kWake);
    EXPECT_TRUE(events[0].readable);
    // Less than the 50 ms of sleep, because the thread may have begun sleeping before start was
    // taken. The upper bound of 5 s tells a wake from the 10 s time-out.
    EXPECT_GE(took, 40ms);
    EXPECT_LT(took, 5s);
}

// Three wakes before the first wait must give one event, not three. The second wait shows that
// this event was consumed, and the fourth wake that consuming it did not disable the waker.
TEST(Poller, WakesBeforeTheWaitMergeIntoOneEventAndTheNextWakeIsFresh) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    auto waker = poller->create_waker(kWake);
    ASSERT_TRUE(waker);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*waker)->wake());
    Events events(8);
    // A zero time-out only looks at what is already pending, so the result does not depend on the
    // scheduler.
    ASSERT_TRUE(poller->wait(events, Duration::zero()));
    EXPECT_EQ(count_token(events, kWake), 1);
    ASSERT_TRUE(poller->wait(events, Duration::zero()));
    EXPECT_TRUE(events.empty()) << "a consumed wake-up was reported again";
    ASSERT_TRUE((*waker)->wake());
    ASSERT_TRUE(poller->wait(events, Duration::from_secs(5)));
    EXPECT_EQ(count_token(events, kWake), 1);
}

TEST(Poller, TimeOutWithoutEventsReturnsEmptyAfterTheTimeOut) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    Events events(4);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(poller->wait(events, Duration::from_millis(60)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(events.empty());
    // The lower bound is strict, since a wait may not return early; the upper one is loose to
    // tolerate a busy machine.
    EXPECT_GE(took, 60ms);
    EXPECT_LT(took, 2s);
}

// epoll_wait takes whole milliseconds. Rounding 300 us down would give 0, and a caller waiting for
// a short timer would spin.
TEST(Poller, SubMillisecondTimeOutIsRoundedUpNotDown) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    Events events(4);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(poller->wait(events, Duration::from_micros(300)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300us);
}

TEST(Poller, ReadableEdgeIsReportedOncePerArrival) {
    UdpSocket rx = bound_udp();
    UdpSocket tx = bound_udp();
    // Needed for the second recv below, which has to report WouldBlock instead of blocking on the
    // empty socket.
    ASSERT_TRUE(rx.set_nonblocking(true));
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    ASSERT_TRUE(poller->add(rx.fd(), 7, Interest::Readable));
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(tx.send_to(data, rx.local_addr().value()));
    Events events(4);
    ASSERT_TRUE(poller->wait(events, Duration::from_secs(5)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].token, 7u);
    EXPECT_TRUE(events[0].readable);
    EXPECT_FALSE(events[0].writable);

    uint8_t buf[16];
    auto n = rx.recv(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3u);
    // Reading until WouldBlock is what an edge-triggered owner has to do, since data left behind
    // would raise no further event.
    auto again = rx.recv(buf);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, IoKind::WouldBlock);
    ASSERT_TRUE(poller->wait(events, Duration::zero()));
    EXPECT_TRUE(events.empty()) << "edge-triggered: no event until new data arrives";

    ASSERT_TRUE(tx.send_to(data, rx.local_addr().value()));
    ASSERT_TRUE(poller->wait(events, Duration::from_secs(5)));
    EXPECT_EQ(count_token(events, 7), 1);
}

TEST(Poller, ConnectingStreamGetsFirstWritableThenPeerCloseAsReadable) {
    auto listener = TcpListener::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    ASSERT_TRUE(listener);
    auto stream = TcpStream::connect_nonblocking(listener->local_addr().value());
    ASSERT_TRUE(stream) << stream.error().to_string();
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    // Token 0 is an ordinary value and must not be mistaken for "no token". Writable interest is
    // what reports the end of the non-blocking connect.
    ASSERT_TRUE(poller->add(stream->fd(), 0, Interest::ReadWrite));
    Events events(8);
    ASSERT_TRUE(poller->wait(events, Duration::from_secs(5)));
    ASSERT_EQ(count_token(events, 0), 1);
    EXPECT_TRUE(events[0].writable);
    EXPECT_FALSE(events[0].error);

    auto accepted = listener->accept();
    ASSERT_TRUE(accepted);
    // Closing the accepted side ends the stream for the client, which has to show up as both
    // readable and read_closed; the read that follows then returns 0.
    accepted->first.close();
    ASSERT_TRUE(poller->wait(events, Duration::from_secs(5)));
    ASSERT_EQ(count_token(events, 0), 1);
    EXPECT_TRUE(events[0].readable);
    EXPECT_TRUE(events[0].read_closed);
    uint8_t buf[8];
    auto n = stream->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u) << "end of stream";
}

// Each refused call breaks one rule alone: token 3 is unused, for instance, so the last failure
// can only come from the descriptor, and it carries the system's EBADF.
TEST(Poller, WakeTokenIsReservedAndOneWakerPerPoller) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    auto waker = poller->create_waker(kWake);
    ASSERT_TRUE(waker);
    UdpSocket s = bound_udp();
    auto clash = poller->add(s.fd(), kWake, Interest::Readable);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind, IoKind::InvalidInput);
    auto second = poller->create_waker(2);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, IoKind::AlreadyExists);
    auto bad_fd = poller->add(-1, 3, Interest::Readable);
    ASSERT_FALSE(bad_fd);
    EXPECT_EQ(bad_fd.error().os_code, EBADF);
}

// The waker is shared and can outlive its poller, as when another thread still holds it at
// shutdown. The inner scope destroys the poller first, and a late wake must then be harmless.
TEST(Poller, WakeAfterThePollerIsGoneSucceedsWithoutEffect) {
    std::shared_ptr<Waker> waker;
    {
        auto poller = Poller::create();
        ASSERT_TRUE(poller);
        auto w = poller->create_waker(kWake);
        ASSERT_TRUE(w);
        waker = *w;
    }
    EXPECT_TRUE(waker->wake());
}

TEST(Poller, RemovedSocketReportsNoMoreEvents) {
    UdpSocket rx = bound_udp();
    UdpSocket tx = bound_udp();
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    ASSERT_TRUE(poller->add(rx.fd(), 5, Interest::Readable));
    // Removed before anything is sent, so the datagram that arrives later finds no registration.
    // The 30 ms wait gives a wrong event time to appear.
    ASSERT_TRUE(poller->remove(rx.fd()));
    const uint8_t one = 1;
    ASSERT_TRUE(tx.send_to({&one, 1}, rx.local_addr().value()));
    Events events(4);
    ASSERT_TRUE(poller->wait(events, Duration::from_millis(30)));
    EXPECT_TRUE(events.empty());
}

TEST(Poller, LevelTriggeredSocketIsReportedAgainWhileDatagramsRemain) {
    UdpSocket rx = bound_udp();
    UdpSocket tx = bound_udp();
    ASSERT_TRUE(rx.set_nonblocking(true));
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    // With the default edge trigger the second round would get no event, because no datagram
    // arrives between the two reads.
    ASSERT_TRUE(poller->add(rx.fd(), 7, Interest::Readable, Trigger::Level));
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_TRUE(tx.send_to(data, rx.local_addr().value()));
    ASSERT_TRUE(tx.send_to(data, rx.local_addr().value()));
    Events events(4);
    uint8_t buf[16];
    // Reading one of two datagrams leaves the socket readable: the next wait reports it at once.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(poller->wait(events, Duration::from_secs(5)));
        ASSERT_EQ(count_token(events, 7), 1) << "round " << round;
        ASSERT_TRUE(rx.recv(buf));
    }
    ASSERT_TRUE(poller->wait(events, Duration::zero()));
    EXPECT_TRUE(events.empty()) << "nothing left to read";
}

// An owner that said it is awake gets no wake-up posted; once it may sleep again, every wake posts.
TEST(Poller, WakesAreSkippedOnlyBetweenMarkAwakeAndMarkMaySleep) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    auto waker = poller->create_waker(kWake);
    ASSERT_TRUE(waker);
    Events events(8);
    EXPECT_TRUE((*waker)->may_sleep()) << "an owner that never marks itself gets every wake-up";

    (*waker)->mark_awake();
    EXPECT_FALSE((*waker)->may_sleep());
    EXPECT_TRUE((*waker)->wake());
    ASSERT_TRUE(poller->wait(events, Duration::zero()));
    EXPECT_EQ(count_token(events, kWake), 0) << "a wake while the owner is awake posts nothing";

    (*waker)->mark_may_sleep();
    EXPECT_TRUE((*waker)->wake());
    ASSERT_TRUE(poller->wait(events, Duration::from_secs(5)));
    EXPECT_EQ(count_token(events, kWake), 1);
}

// The owner's protocol (mark_may_sleep, look for work, wait; mark_awake, take the work) against a
// producer that hands over an item and then wakes: a wake-up skipped while the owner was awake must
// never leave an item waiting while the owner sleeps. A lost hand-over shows as a wait that ended
// empty with an item queued, whatever the timing.
TEST(Poller, NoHandedOverItemIsStrandedByASkippedWake) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller);
    auto waker = poller->create_waker(kWake);
    ASSERT_TRUE(waker);
    std::shared_ptr<Waker> shared = *waker;
    auto [tx, rx] = make_unbounded<int>();
    constexpr int kItems = 20000;
    std::atomic<int> taken{0};
    // Tells the owner that the producer has stopped, whether it finished or gave up.
    std::atomic<bool> done{false};
    std::thread producer([&, tx = std::move(tx)]() mutable {
        // Sets the flag in a destructor because a failing ASSERT returns from the lambda early.
        // Without that, the owner would go on waiting for items that are never sent.
        struct Done {
            std::atomic<bool>& d;
            ~Done() { d.store(true); }
        } mark{done};
        for (int i = 0; i < kItems; ++i) {
            ASSERT_TRUE(tx.send(i));
            ASSERT_TRUE(shared->wake());
            if (i % 64 == 0) {   // now and then let the owner catch up and go to sleep
                // taken is a count, so item i has been taken once taken exceeds i.
                if (!wait_until([&] { return taken.load() > i || done.load(); }, kWaitBound, 0ms)) {
                    ADD_FAILURE() << "the owner did not take item " << i;
                    return;
                }
            }
        }
    });
    Events events(8);
    Fifo<int> batch;
    int stranded = 0, next = 0;
    // Ends when every item has arrived, or when the producer stopped early and nothing is left in
    // the queue.
    while (next < kItems && !(done.load() && rx.size() == 0)) {
        // The order matters: announce the sleep first, then look at the queue. An item whose wake
        // was skipped is already queued and seen by size(); an item sent later finds the owner
        // marked as sleeping and posts a wake. Looking first would leave a gap between the two.
        shared->mark_may_sleep();
        const bool work = rx.size() > 0;
        // With work at hand the wait just polls; otherwise it sleeps until a wake comes.
        ASSERT_TRUE(poller->wait(events, work ? Duration::zero() : Duration::from_secs(10)));
        shared->mark_awake();
        // The queue looked empty, the wait ran out without an event, and yet an item is there: its
        // wake was lost.
        if (!work && events.empty() && rx.size() > 0) ++stranded;
        rx.take_all(batch);
        for (int v : batch) EXPECT_EQ(v, next++);
        batch.clear();
        // Published after the batch was checked, which releases a producer waiting for the owner
        // to catch up.
        taken.store(next);
    }
    producer.join();
    EXPECT_EQ(next, kItems);
    EXPECT_EQ(stranded, 0);
}
