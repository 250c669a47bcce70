// Tests of the multi-producer channel: order, closing, close-and-drain under racing senders, bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/channel.hpp"
#include "test_support.hpp"

using namespace corvane::platform;
using corvane::testing::kWaitBound;
using corvane::testing::wait_until;
using namespace std::chrono_literals;

namespace {

Duration ms(uint64_t n) { return Duration::from_millis(n); }

}  // namespace

TEST(Channel, DeliversInOrderAndReportsEmptyThenClosed) {
    auto [tx, rx] = make_unbounded<int>();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(i));
    EXPECT_EQ(rx.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        auto r = rx.try_recv();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, i);
    }
    auto empty = rx.try_recv();
    ASSERT_FALSE(empty);
    // Empty and not Closed, because tx is still alive and could send more.
    EXPECT_EQ(empty.error(), RecvError::Empty);

    // Items queued before the last sender goes are still received; then Closed.
    ASSERT_TRUE(tx.send(42));
    { auto gone = std::move(tx); }
    auto last = rx.recv();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, 42);
    auto closed = rx.recv();   // must not block: no sender is left
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), RecvError::Closed);
    EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, ClosedOnlyWhenTheLastSenderCopyIsGone) {
    auto [tx, rx] = make_unbounded<int>();
    // Copying adds a sender, moving only hands one over. If the moved-from tx still counted, the
    // last try_recv would report Empty instead of Closed.
    auto copy = tx;
    { auto gone = std::move(tx); }
    auto r = rx.try_recv();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RecvError::Empty);   // the copy still counts
    ASSERT_TRUE(copy.send(7));
    { auto gone = std::move(copy); }
    EXPECT_EQ(rx.try_recv().value(), 7);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, SendAfterReceiverGoneGivesTheItemBack) {
    // A move-only item proves that the refused item itself travels back in the error, since it
    // could not have been copied.
    auto [tx, rx] = make_unbounded<std::unique_ptr<int>>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto r = tx.send(std::make_unique<int>(9));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SendErrorKind::Closed);
    ASSERT_NE(r.error().item, nullptr);
    EXPECT_EQ(*r.error().item, 9);
}

// tx stays alive throughout; without a sender the call would report Closed instead of waiting.
TEST(Channel, RecvTimeoutWaitsUntilItsDeadline) {
    auto [tx, rx] = make_unbounded<int>();
    const auto start = std::chrono::steady_clock::now();
    auto r = rx.recv_timeout(ms(60));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RecvError::Timeout);
    // The lower bound is exact, as waking early would be an error; the upper one is loose to allow
    // for a busy machine.
    EXPECT_GE(took, 60ms);
    EXPECT_LT(took, 2s);
}

TEST(Channel, BlockedReceiverWakesOnSendAndOnLastSenderGone) {
    auto [tx, rx] = make_unbounded<int>();
    std::thread producer([&tx] {
        std::this_thread::sleep_for(30ms);
        (void)tx.send(5);
        std::this_thread::sleep_for(30ms);
        // From here until the join only this thread touches tx, so replacing it needs no lock.
        tx = Sender<int>();   // drop the only sender
    });
    auto first = rx.recv_timeout(ms(5000));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 5);
    // The sender goes about 30 ms after the first item. Staying under 2 s shows that its going
    // woke the receiver, not the 5 s timeout.
    const auto start = std::chrono::steady_clock::now();
    auto second = rx.recv_timeout(ms(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), RecvError::Closed);
    producer.join();
}

// Every item sent by racing producers ends exactly once: received before the close, returned by
// close_and_drain, or handed back to its sender by a failed send.
TEST(Channel, CloseAndDrainLosesNothingUnderRacingProducers) {
    constexpr int kProducers = 6;
    constexpr int kIterations = 200;
    // A producer that reaches the cap waits for the close, so a slow consumer cannot make the
    // test grow without bound; ids carry the producer in their high bits.
    constexpr int64_t kCap = 50'000;
    for (int iter = 0; iter < kIterations; ++iter) {
        auto [tx, rx] = make_unbounded<int64_t>();
        std::atomic<bool> go{false};
        std::atomic<bool> closed{false};
        // Each producer writes only its own slot here and in sent_ok, so neither needs a lock; the
        // main thread reads them after the joins.
        std::vector<std::vector<int64_t>> returned(kProducers);
        std::vector<int> sent_ok(kProducers, 0);
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            // Every thread owns a copy of the sender while tx itself lives on, so the channel can
            // close only through close_and_drain.
            producers.emplace_back([&, p, sender = tx] () mutable {
                EXPECT_TRUE(wait_until([&] { return go.load(); }, kWaitBound, 0ms)) << "the start did not come";
                for (int64_t i = 0;; ++i) {
                    // A producer that gets this far has had 50000 items accepted. It waits, then
                    // sends number 50000, which is refused, so the first returned id is still base
                    // + sent_ok.
                    if (i == kCap && !wait_until([&] { return closed.load(); }, kWaitBound, 0ms)) {
                        ADD_FAILURE() << "producer " << p << " at the cap saw no close";
                        return;
                    }
                    // For p = 2 and i = 5 the id is 8589934597, and shifting right by 32 gives 2
                    // again. The cap keeps i far below 32 bits, so it never spills into the
                    // producer part.
                    const int64_t id = (static_cast<int64_t>(p) << 32) + i;
                    auto r = sender.send(id);
                    if (!r) {
                        EXPECT_EQ(r.error().kind, SendErrorKind::Closed);
                        returned[p].push_back(r.error().item);
                        // Keep trying a few more times: every later send must fail as well.
                        for (int k = 1; k <= 3; ++k) {
                            // These ids were not tried before, so each producer hands back four
                            // different items.
                            auto again = sender.send(id + k);
                            EXPECT_FALSE(again);
                            if (!again) returned[p].push_back(again.error().item);
                        }
                        return;
                    }
                    ++sent_ok[p];
                }
            });
        }
        std::vector<int64_t> received;
        go.store(true);
        // Receiving 50 items first ensures that the close falls while sending is under way, with
        // items on both sides of it.
        for (int n = 0; n < 50; ++n) {
            auto r = rx.recv_timeout(ms(1000));
            ASSERT_TRUE(r);
            received.push_back(*r);
        }
        std::vector<int64_t> drained = rx.close_and_drain();
        // Set only after the channel is closed, so a producer released by this flag is certain to
        // have its next send refused.
        closed.store(true);
        // The joins also make the plain, non-atomic counters and vectors of the producers readable
        // here.
        for (auto& t : producers) t.join();

        // An item slipping in after the drain would turn up here, belonging neither to drained nor
        // to a failed send.
        auto later = rx.try_recv();
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error(), RecvError::Closed);

        std::set<int64_t> seen;
        std::size_t accepted = 0;
        for (int p = 0; p < kProducers; ++p) accepted += static_cast<std::size_t>(sent_ok[p]);
        for (int64_t v : received) EXPECT_TRUE(seen.insert(v).second) << "duplicate " << v;
        for (int64_t v : drained) EXPECT_TRUE(seen.insert(v).second) << "duplicate " << v;
        // No insert may fail and the size must equal the accepted sends, so together the checks
        // rule out both duplicates and losses.
        ASSERT_EQ(seen.size(), accepted) << "accepted items lost or invented in iteration " << iter;
        for (int p = 0; p < kProducers; ++p) {
            // One refused send ends the loop and three more follow it.
            ASSERT_EQ(returned[p].size(), 4u);
            // The first refused item is the one after the last accepted one of that producer.
            const int64_t base = static_cast<int64_t>(p) << 32;
            EXPECT_EQ(returned[p][0], base + sent_ok[p]);
            EXPECT_EQ(seen.count(returned[p][0]), 0u);
            // Per producer, accepted items form the prefix 0..sent_ok-1, in order.
            std::vector<int64_t> mine;
            // received goes before drained because that is the order in which the items left the
            // channel; the prefix check below depends on it.
            for (int64_t v : received) if ((v >> 32) == p) mine.push_back(v);
            for (int64_t v : drained) if ((v >> 32) == p) mine.push_back(v);
            ASSERT_EQ(static_cast<int>(mine.size()), sent_ok[p]);
            for (int i = 0; i < sent_ok[p]; ++i) ASSERT_EQ(mine[i], base + i);
        }
    }
}

TEST(Channel, BoundedTrySendFullAndBlockingSendWaitsForRoom) {
    auto [tx, rx] = make_bounded<int>(2);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));
    auto full = tx.try_send(3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, SendErrorKind::Full);
    EXPECT_EQ(full.error().item, 3);

    // Running out of time reports Full, just as an immediate refusal does, and also returns the
    // item.
    auto timed = tx.send_until(4, Deadline::after(ms(40)));
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().kind, SendErrorKind::Full);
    EXPECT_EQ(timed.error().item, 4);

    std::thread consumer([&rx] {
        std::this_thread::sleep_for(30ms);
        (void)rx.try_recv();
    });
    // The consumer removes 1, which leaves 2 and then 5; the refused 3 and 4 must never appear.
    ASSERT_TRUE(tx.send(5));   // blocks until the consumer made room
    consumer.join();
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_EQ(rx.try_recv().value(), 5);
}

TEST(Channel, BlockedSenderIsReleasedByCloseWithItsItem) {
    auto [tx, rx] = make_bounded<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::thread closer([&rx] {
        std::this_thread::sleep_for(30ms);
        auto left = rx.close_and_drain();
        // Only the queued item is drained. The blocked sender's 2 goes back to that sender and
        // must not be in both places.
        EXPECT_EQ(left, std::vector<int>{1});
    });
    // Should the close come before this call blocks, the send is refused in the same way, so the
    // outcome does not depend on the sleep.
    auto r = tx.send(2);
    closer.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SendErrorKind::Closed);
    EXPECT_EQ(r.error().item, 2);
}

TEST(Channel, ZeroCapacityHandsOffOnlyToAWaitingReceiver) {
    auto [tx, rx] = make_bounded<int>(0);
    auto nobody = tx.try_send(1);
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().kind, SendErrorKind::Full);

    std::thread receiver([&rx] {
        auto r = rx.recv_timeout(Duration::from_secs(5));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 2);
    });
    // The attempt is repeated because it reports Full until the other thread is really waiting in
    // its receive.
    EXPECT_TRUE(wait_until([&] { return static_cast<bool>(tx.try_send(2)); })) << "no waiting receiver took the item";
    receiver.join();
}

// The test sends 1 up to sends. kept lists what can still be received afterwards, displaced what
// was pushed out, both in order.
struct DisplaceCase {
    std::size_t capacity;
    int sends;
    std::vector<int> kept;
    std::vector<int> displaced;
};

class ChannelDisplacing : public ::testing::TestWithParam<DisplaceCase> {};

TEST_P(ChannelDisplacing, KeepsTheNewestItems) {
    const auto& c = GetParam();
    auto [tx, rx] = make_bounded<int>(c.capacity);
    std::vector<int> displaced;
    for (int i = 1; i <= c.sends; ++i) {
        auto r = tx.send_displacing_oldest(i);
        ASSERT_TRUE(r);
        // The result has two layers: the outer one says whether the send was accepted, the inner
        // one whether an item was displaced, and the second star reaches that item.
        if (*r) displaced.push_back(**r);
    }
    std::vector<int> kept;
    while (auto r = rx.try_recv()) kept.push_back(*r);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(displaced, c.displaced);
}

// With capacity 3 and five sends, 1 to 3 fill the queue, 4 pushes out 1 and 5 pushes out 2. With
// capacity 0 and nobody receiving, each item comes straight back as the displaced one.
INSTANTIATE_TEST_SUITE_P(Table, ChannelDisplacing,
                         ::testing::Values(DisplaceCase{3, 5, {3, 4, 5}, {1, 2}},
                                           DisplaceCase{2, 2, {1, 2}, {}},
                                           DisplaceCase{1, 3, {3}, {1, 2}},
                                           DisplaceCase{0, 2, {}, {1, 2}}));

TEST(Channel, DisplacingSendFailsOnceClosed) {
    auto [tx, rx] = make_bounded<int>(2);
    (void)rx.close_and_drain();
    auto r = tx.send_displacing_oldest(3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SendErrorKind::Closed);
    EXPECT_EQ(r.error().item, 3);
}

// An item whose destructor uses the channel must not deadlock when the receiver drops it.
struct Reentrant {
    // Null marks an inert object, whose destructor does nothing. Default-made and moved-from
    // objects are in that state.
    Sender<Reentrant>* back = nullptr;
    std::atomic<int>* destroyed = nullptr;
    Reentrant() = default;
    Reentrant(Sender<Reentrant>* b, std::atomic<int>* d) : back(b), destroyed(d) {}
    // Clearing the source means that only the final holder acts on destruction, however often the
    // item is moved through the queue.
    Reentrant(Reentrant&& o) noexcept : back(std::exchange(o.back, nullptr)), destroyed(std::exchange(o.destroyed, nullptr)) {}
    Reentrant& operator=(Reentrant&& o) noexcept {
        back = std::exchange(o.back, nullptr);
        destroyed = std::exchange(o.destroyed, nullptr);
        return *this;
    }
    ~Reentrant() {
        if (back) {
            // The item offered is inert, so its own destruction after the refusal does not start
            // another send.
            auto r = back->try_send(Reentrant());
            EXPECT_FALSE(r);   // closed by now
            destroyed->fetch_add(1);
        }
    }
};

TEST(Channel, DroppedReceiverDestroysLeftoversOutsideItsLock) {
    std::atomic<int> destroyed{0};
    auto [tx, rx] = make_unbounded<Reentrant>();
    // destroyed is declared before the channel and tx lives to the end of the test, so both
    // pointers are valid when the leftovers are destroyed.
    ASSERT_TRUE(tx.send(Reentrant(&tx, &destroyed)));
    ASSERT_TRUE(tx.send(Reentrant(&tx, &destroyed)));
    { auto gone = std::move(rx); }
    // A count of two shows that both destructors got through their send and returned.
    EXPECT_EQ(destroyed.load(), 2);
}

template <class T>
std::vector<T> listed(const Fifo<T>& f) {
    return std::vector<T>(f.begin(), f.end());
}

TEST(Channel, TakeAllMovesEveryQueuedItemInOrderBehindWhatTheBatchHolds) {
    auto [tx, rx] = make_unbounded<std::string>();
    Fifo<std::string> batch;
    EXPECT_EQ(rx.take_all(batch), 0u);
    EXPECT_TRUE(batch.empty());
    for (const char* s : {"a", "b", "c"}) ASSERT_TRUE(tx.send(s));
    EXPECT_EQ(rx.take_all(batch), 3u);
    EXPECT_EQ(listed(batch), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rx.size(), 0u);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);

    // Into a batch that still holds items: appended behind them.
    for (const char* s : {"d", "e"}) ASSERT_TRUE(tx.send(s));
    // The result counts the items moved by this call, 2, not the 5 the batch then holds.
    EXPECT_EQ(rx.take_all(batch), 2u);
    EXPECT_EQ(listed(batch), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    ASSERT_TRUE(tx.send("f"));
    EXPECT_EQ(rx.try_recv().value(), "f") << "the channel works on as before";
}

TEST(Channel, TakeAllMakesRoomForABlockedSender) {
    auto [tx, rx] = make_bounded<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::thread sender([&tx] { EXPECT_TRUE(tx.send(2)); });   // blocks: the channel is full
    Fifo<int> batch;
    std::size_t got = 0;
    // The condition has a side effect: got adds up over the repeated calls. With capacity 1 the
    // two items normally arrive in separate takes, the second one after the first has made room.
    if (!wait_until([&] { return (got += rx.take_all(batch)) >= 2; })) {
        ADD_FAILURE() << "the blocked sender's item never came";
        (void)rx.close_and_drain();   // releases the sender
    }
    sender.join();
    EXPECT_EQ(listed(batch), (std::vector<int>{1, 2}));
}

// Producers racing one consumer that takes in bulk: nothing lost, nothing twice, each producer's
// items in its own order.
TEST(Channel, TakeAllUnderRacingProducersKeepsEachProducersOrder) {
    constexpr int kProducers = 4, kEach = 20000;
    auto [tx, rx] = make_unbounded<int64_t>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([p, tx]() mutable {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send((int64_t{p} << 32) | i));
        });
    // The producers hold their own copies, so the channel stays open until they finish; the loop
    // below ends by count, not by closing.
    tx = Sender<int64_t>();
    std::vector<int> next(kProducers, 0);
    Fifo<int64_t> batch;
    int total = 0, out_of_order = 0;
    // Bounds the loop, so that a lost item shows as a wrong total instead of an endless wait.
    const Deadline give_up = Deadline::after(Duration::from_secs(60));
    while (total < kProducers * kEach && !give_up.passed()) {
        // take_all returns 0 at once when nothing is queued, so the consumer yields to let the
        // producers run.
        if (rx.take_all(batch) == 0) {
            std::this_thread::yield();
            continue;
        }
        for (int64_t v : batch) {
            const int p = static_cast<int>(v >> 32);
            // The expected number advances even on a mismatch. After a lost item, receiving 0, 2,
            // 3 counts both 2 and 3 as out of order.
            if (static_cast<int>(v & 0xFFFFFFFF) != next[p]++) ++out_of_order;
            ++total;
        }
        // take_all appends, so without clearing, the items already checked would be counted again.
        batch.clear();
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, kProducers * kEach);
    EXPECT_EQ(out_of_order, 0);
}
