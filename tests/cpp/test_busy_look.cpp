// BusyLook: when a runner's look reads the socket, what ends it, that it is bounded, and that a
// runner whose looks find nothing stops looking.
#include "runtime/busy_look.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

using corvane::platform::mono_now;
using corvane::platform::MonoTime;
using corvane::runtime::BusyLook;
using corvane::runtime::kBusyLook;
using Found = BusyLook::Found;
using Read = BusyLook::ReadOutcome;
using namespace std::chrono_literals;

namespace {

TEST(BusyLook, WithoutRecentActivityItLooksAtNothing) {
    BusyLook look;
    int asked = 0;
    EXPECT_EQ(look.look(1, [&] { return ++asked, true; }, [&] { return ++asked, Read::Bytes; }), Found::Nothing);
    look.note_activity(mono_now() - 2 * kBusyLook.to_chrono());
    EXPECT_EQ(look.look(1, [&] { return ++asked, true; }, [&] { return ++asked, Read::Bytes; }), Found::Nothing);
    EXPECT_EQ(asked, 0);
}

// A look right after activity; a thread preempted past the look's bound between the two finds
// Nothing, so this tries again a few times.
template <class H, class R>
Found look_after_activity(H has_requests, R read) {
    Found found = Found::Nothing;
    for (int attempt = 0; attempt < 50 && found == Found::Nothing; ++attempt) {
        BusyLook look;
        look.note_activity(mono_now());
        found = look.look(3, has_requests, read);
    }
    return found;
}

TEST(BusyLook, EndsOnRequestsBytesOrAFailedRead) {
    EXPECT_EQ(look_after_activity([] { return true; }, [] { return Read::Bytes; }), Found::Requests);
    EXPECT_EQ(look_after_activity([] { return false; }, [] { return Read::Bytes; }), Found::Bytes);
    EXPECT_EQ(look_after_activity([] { return false; }, [] { return Read::Failed; }), Found::Failed);
}

TEST(BusyLook, NoReplyExpectedMeansNoReadAndTheLookEnds) {
    BusyLook look;
    int reads = 0;
    look.note_activity(mono_now());
    const MonoTime t0 = mono_now();
    EXPECT_EQ(look.look(0, [] { return false; }, [&] { return ++reads, Read::Bytes; }), Found::Nothing);
    EXPECT_EQ(reads, 0);
    EXPECT_LT(mono_now() - t0, 1s) << "bounded by the time after the last activity";
}

TEST(BusyLook, ALoneReplyIsReadForAboutWhenItIsDueAndReadsAreSpaced) {
    // Replies have taken 40 us: the first read comes no sooner than 30 us after the write. A
    // preempted look may end before it reads at all, so the case runs until one did.
    bool read_once = false;
    for (int attempt = 0; attempt < 50 && !read_once; ++attempt) {
        BusyLook look;
        const MonoTime write = mono_now();
        look.note_lone_reply(write - 40us, write);
        look.note_write(write);
        look.note_activity(write);
        std::vector<MonoTime> reads;
        EXPECT_EQ(look.look(1, [] { return false; }, [&] { return reads.push_back(mono_now()), Read::Nothing; }),
                  Found::Nothing);
        if (reads.empty()) continue;
        read_once = true;
        EXPECT_GE(reads.front() - write, 30us);
        for (std::size_t i = 1; i < reads.size(); ++i) EXPECT_GE(reads[i] - reads[i - 1], 2us);
        EXPECT_LE(reads.size(), 11u) << "a read at most every 5 us (an eighth of 40) over the last 20 us";
    }
    EXPECT_TRUE(read_once);
}

TEST(BusyLook, LooksThatKeepFindingNothingStopUntilProbesFindWork) {
    BusyLook look;
    int asked = 0;
    const auto nothing = [&] { return ++asked, false; };
    const auto no_read = [] { return Read::Nothing; };
    // Each look runs to its bound; a few such looks in a row turn looking off.
    for (int i = 0; i < 8; ++i) {
        look.note_activity(mono_now());
        EXPECT_EQ(look.look(0, nothing, no_read), Found::Nothing);
    }
    // A look that a preemption delays past the bound ends before it decides, which shifts the
    // probes: hence the ranges.
    int looked = 0;
    for (int i = 0; i < 16; ++i) {
        look.note_activity(mono_now());
        asked = 0;
        EXPECT_EQ(look.look(0, nothing, no_read), Found::Nothing);
        looked += asked > 0 ? 1 : 0;
    }
    EXPECT_GE(looked, 1) << "off, but one look in eight still looks";
    EXPECT_LE(looked, 3);
    // Enough probes that find work turn looking on again: then every look looks.
    const auto work = [] { return true; };
    for (int i = 0; i < 16 * 8; ++i) {
        look.note_activity(mono_now());
        (void)look.look(0, work, no_read);
    }
    int found = 0;
    for (int i = 0; i < 8; ++i) {
        look.note_activity(mono_now());
        found += look.look(0, work, no_read) == Found::Requests ? 1 : 0;
    }
    EXPECT_GE(found, 7);
}

}  // namespace
