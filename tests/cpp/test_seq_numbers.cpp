// The rules of a connection's sequence numbers: a held number is skipped, a late reply frees it,
// nothing frees one by time or by the order of the replies, and a new connection frees all.
#include <gtest/gtest.h>

#include <vector>

#include "hmi/seq_numbers.hpp"

namespace corvane::hmi {
namespace {

using Use = SeqNumbers::Use;

const platform::MonoTime kT0 = platform::mono_now();

// Takes a number and writes a request under it.
uint8_t send(SeqNumbers& n, const HmiSlotRef& slot = make_hmi_slot()) {
    const auto seq = n.take();
    EXPECT_TRUE(seq.has_value());
    n.written(*seq, slot, kT0);
    return seq.value_or(0);
}

TEST(SeqNumbers, NumbersGoOutInOrderFromZeroAndWrapWhileNoneIsHeld) {
    SeqNumbers n;
    std::vector<int> got;
    for (int i = 0; i < 600; ++i) {
        const uint8_t seq = send(n);
        got.push_back(seq);
        EXPECT_TRUE(n.answer(seq).slot);
    }
    for (int i = 0; i < 600; ++i) EXPECT_EQ(got[i], i % 256) << i;
    EXPECT_EQ(n.held(), 0u);
}

TEST(SeqNumbers, AHeldNumberIsSkippedUntilItsReplyComesHoweverLate) {
    SeqNumbers n;
    const HmiSlotRef late = make_hmi_slot();
    ASSERT_EQ(send(n, late), 0);
    ASSERT_EQ(send(n), 1);
    ASSERT_TRUE(n.answer(1).slot);
    HmiSlotRef expired = n.time_out(0);
    EXPECT_EQ(expired, late);
    EXPECT_EQ(n.use(0), Use::TimedOut);
    EXPECT_EQ(n.awaiting(), 0u);
    // Around the whole range and again: 0 is never handed out while it is held.
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 255; ++k) {
            const uint8_t seq = send(n);
            EXPECT_NE(seq, 0);
            EXPECT_TRUE(n.answer(seq).slot);
        }
    }
    // Its late reply completes nothing and frees it; the numbering goes on where it was.
    const SeqNumbers::Answer a = n.answer(0);
    EXPECT_FALSE(a.slot);
    EXPECT_EQ(n.use(0), Use::Free);
    EXPECT_EQ(n.held(), 0u);
    uint8_t seq = 0;
    do {
        seq = send(n);
        n.answer(seq);
    } while (seq != 255);
    EXPECT_EQ(send(n), 0);   // free again: taken in its turn
}

TEST(SeqNumbers, RepliesOutOfOrderFreeOnlyTheirOwnNumbers) {
    SeqNumbers n;
    std::vector<HmiSlotRef> slots;
    for (int i = 0; i < 10; ++i) {
        slots.push_back(make_hmi_slot());
        ASSERT_EQ(send(n, slots.back()), i);
    }
    // The controller answers 7 first: nothing written before it is taken as lost.
    EXPECT_EQ(n.answer(7).slot, slots[7]);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(n.use(static_cast<uint8_t>(i)), i == 7 ? Use::Free : Use::Awaiting) << i;
    EXPECT_EQ(n.answer(3).slot, slots[3]);
    EXPECT_EQ(n.awaiting(), 8u);
    // A reply for a number nothing holds completes nothing and changes nothing.
    EXPECT_FALSE(n.answer(200).slot);
    EXPECT_EQ(n.use(200), Use::Free);
}

TEST(SeqNumbers, WithEveryNumberHeldNoneIsTakenUntilAReplyFreesOne) {
    SeqNumbers n;
    for (int i = 0; i < 256; ++i) send(n);
    for (int i = 0; i < 256; i += 2) n.time_out(static_cast<uint8_t>(i));
    EXPECT_TRUE(n.all_held());
    EXPECT_FALSE(n.take());
    EXPECT_FALSE(n.answer(100).slot);   // the late reply of a request that timed out
    EXPECT_FALSE(n.all_held());
    EXPECT_EQ(n.take(), 100);
    EXPECT_FALSE(n.take());
    n.give_back(100);   // taken for a request that then was not written
    EXPECT_EQ(n.take(), 100);
}

TEST(SeqNumbers, ANewConnectionStartsWithEveryNumberFree) {
    {
        // The end of a connection: every request still awaiting its reply gets its result once.
        SeqNumbers old;
        for (int i = 0; i < 256; ++i) send(old);
        old.time_out(5);
        std::size_t ended = 0;
        old.drain_awaiting([&](HmiSlot&) { ++ended; });
        EXPECT_EQ(ended, 255u);   // the one that timed out has had its result
        EXPECT_EQ(old.awaiting(), 0u);
    }
    SeqNumbers fresh;
    EXPECT_EQ(fresh.held(), 0u);
    EXPECT_EQ(send(fresh), 0);
    EXPECT_EQ(send(fresh), 1);
}

}  // namespace
}  // namespace corvane::hmi
