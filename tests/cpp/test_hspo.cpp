// Tests of the HSPO packets, float texts, clock tracking, packet buffers and the broker on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hspo/broker.hpp"
#include "hspo/packet_queue.hpp"
#include "hspo/proto/packets.hpp"
#include "loopback.hpp"
#include "platform/bytes.hpp"
#include "platform/json/number.hpp"
#include "platform/socket.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::hspo;
using namespace corvane::hspo::proto;
using corvane::testing::kWaitBound;
using corvane::testing::wait_until;
using platform::Deadline;
using platform::Duration;
using platform::IpAddr;
using platform::RecvError;
using platform::SocketAddr;
using namespace std::chrono_literals;

namespace {

// Checks HSPO from the inside out: number texts, decoding, clock steps, the packet queue with its
// one-result waits, then a broker reading real UDP on loopback. Datagrams are built by hand and
// carry a chosen clock, which the tests use to tell packets apart. The broker is shared by the
// whole process: it is started, receivers register by source address, and it is destroyed again
// before the next test. A registration is only queued at first, so a test waits until the broker
// has taken it in before it sends. Waits made with a receiver's server() may read the broker's
// socket themselves.
IpAddr ip(const char* text) { return IpAddr::parse(text).value(); }

// A datagram written field by field, independently of the decoder.
std::vector<uint8_t> datagram(uint16_t type, uint32_t clock, std::size_t length, uint32_t version = 1,
                              uint32_t index = 7) {
    platform::ByteWriter w;
    w.u32_be(version);
    w.u32_be(index);
    w.u32_be(clock);
    w.u16_be(type);
    while (w.size() + 2 <= length) w.u16_be(0x3f80);
    std::vector<uint8_t> out = w.take();
    // Cuts as well as pads. The header is 14 bytes, so a length of 13 loses the low byte of the
    // type, while 47 is filled to 46 and gets one zero byte.
    out.resize(length, 0);
    return out;
}

// The 14 header bytes and ten floats make 54 bytes, the smallest size accepted for type 16.
// Version and index are fixed because the tests that use it vary the clock and the data.
std::vector<uint8_t> var_datagram(uint32_t clock, const std::array<float, 10>& data) {
    platform::ByteWriter w;
    w.u32_be(1);
    w.u32_be(7);
    w.u32_be(clock);
    w.u16_be(16);
    for (float f : data) w.f32_be(f);
    return w.take();
}

}  // namespace

// ---- float texts ----

struct FloatCase {
    float value;
    // Plain decimal digits without an exponent, however long: 1e-7 gives 0.0000001. Packet texts
    // use this layout for single fields such as x.
    const char* display;
    // The layout for elements of a list: whole numbers keep a ".0", and an exponent replaces long
    // runs of zeros. The cases pin where it switches: 0.0001 and 9999999000000000.0 are still
    // plain, 1.5e-5 and 1e16 are not.
    const char* list_entry;
};

class FloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, BothLayouts) {
    const FloatCase& c = GetParam();
    std::string d;
    platform::json::append_display_f32(d, c.value);
    EXPECT_EQ(d, c.display);
    std::string s;
    platform::json::append_debug_f32(s, c.value);
    EXPECT_EQ(s, c.list_entry);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloatText,
    ::testing::Values(FloatCase{100.0f, "100", "100.0"}, FloatCase{0.5f, "0.5", "0.5"},
                      FloatCase{1e-7f, "0.0000001", "1e-7"}, FloatCase{-0.0f, "-0", "-0.0"},
                      FloatCase{0.0f, "0", "0.0"}, FloatCase{1.0f, "1", "1.0"},
                      FloatCase{1e16f, "10000000000000000", "1e16"}, FloatCase{0.000015f, "0.000015", "1.5e-5"},
                      FloatCase{1e-4f, "0.0001", "0.0001"}, FloatCase{-123.25f, "-123.25", "-123.25"},
                      FloatCase{9999999198822400.0f, "9999999000000000", "9999999000000000.0"},
                      FloatCase{0.1f, "0.1", "0.1"}, FloatCase{-2.5e20f, "-250000000000000000000", "-2.5e20"},
                      FloatCase{std::numeric_limits<float>::quiet_NaN(), "NaN", "NaN"},
                      FloatCase{std::numeric_limits<float>::infinity(), "inf", "inf"},
                      FloatCase{-std::numeric_limits<float>::infinity(), "-inf", "-inf"}));

// ---- decoding ----

struct LengthCase {
    uint16_t type;
    std::size_t length;
    bool accepted;
};

class DatagramLength : public ::testing::TestWithParam<LengthCase> {};

// A datagram may be longer than its type needs, and the extra bytes are ignored; one byte too few
// refuses it.
TEST_P(DatagramLength, AcceptsFromEachTypesSizeOn) {
    const LengthCase& c = GetParam();
    const auto p = decode_datagram(datagram(c.type, 5000, c.length));
    ASSERT_EQ(p.has_value(), c.accepted) << c.type << " " << c.length;
    if (p) {
        EXPECT_EQ(packet_clock(*p), 5000u);
        // The position in the packet variant follows the wire type: 1 is the TCP position, 4 the
        // joint angles and 16 the variables. Reordering the variant's alternatives breaks this
        // mapping.
        const std::size_t which = c.type == 1 ? 0 : c.type == 4 ? 1 : 2;
        EXPECT_EQ(p->index(), which);
    }
}

// The limits follow from the fields. Type 1 needs 14 header bytes, 2 for the group, six floats and
// two words, so 48; type 4 has nine floats and needs 60; type 16 needs 14 + 40 = 54. Type 0x0100
// is 1 with its bytes swapped, so it catches a decoder that reads the type in the wrong byte
// order.
INSTANTIATE_TEST_SUITE_P(Cases, DatagramLength,
                         ::testing::Values(LengthCase{1, 13, false}, LengthCase{1, 14, false}, LengthCase{1, 47, false},
                                           LengthCase{1, 48, true}, LengthCase{1, 49, true}, LengthCase{1, 100, true},
                                           LengthCase{4, 59, false}, LengthCase{4, 60, true}, LengthCase{4, 61, true},
                                           LengthCase{16, 53, false}, LengthCase{16, 54, true},
                                           LengthCase{16, 55, true}, LengthCase{2, 100, false},
                                           LengthCase{0, 100, false}, LengthCase{0x0100, 100, false}));

// Fields get values that differ from one another, several with unequal bytes, so a swapped byte
// order or two exchanged fields shows up. The clock is at its 32-bit maximum to catch a signed or
// narrowed read.
TEST(HspoDecode, ReadsEveryFieldBigEndian) {
    platform::ByteWriter w;
    w.u32_be(0x01020304);
    w.u32_be(0xfffffffe);
    w.u32_be(4294967295u);
    w.u16_be(4);
    w.u16_be(0xabcd);
    // Multiples of 0.25 are exact in binary, so the comparison below can use == without a
    // tolerance.
    for (int i = 0; i < 9; ++i) w.f32_be(0.25f * static_cast<float>(i + 1));
    w.u32_be(0x80000001);
    w.u32_be(42);
    const auto p = decode_datagram(w.buffer());
    ASSERT_TRUE(p);
    const auto& j = std::get<JointAnglesPacket>(*p);
    EXPECT_EQ(j.version, 0x01020304u);
    EXPECT_EQ(j.index, 0xfffffffeu);
    EXPECT_EQ(j.clock, 4294967295u);
    EXPECT_EQ(j.packet_type, 4);
    EXPECT_EQ(j.motion_group, 0xabcd);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(j.joints[i], 0.25f * static_cast<float>(i + 1));
    EXPECT_EQ(j.status, 0x80000001u);
    EXPECT_EQ(j.io, 42u);
}

TEST(HspoText, EachPacketsForm) {
    std::array<float, 10> data{};
    data[0] = 1.5f;
    const auto v = decode_datagram(var_datagram(5000, data));
    ASSERT_TRUE(v);
    EXPECT_EQ(to_string(std::get<VariablesPacket>(*v)),
              "VariablesPacket { version: 1, index: 7, clock: 5000, type: 16, data: [1.5, 0.0, 0.0, 0.0, 0.0, 0.0, "
              "0.0, 0.0, 0.0, 0.0] }");

    // Values are given in field order: version, index, clock, type, group, the six coordinates,
    // status, io. They cover a negative zero, a tiny number and the largest status, which must
    // print as unsigned.
    TcpCartesianPositionPacket t{3, 4, 5, 1, 2, 100.0f, -0.5f, 1e-7f, 0.0f, -0.0f, 12.25f, 4294967295u, 9};
    EXPECT_EQ(to_string(t),
              "TcpCartesianPositionPacket { version: 3, index: 4, clock: 5, type: 1, motion_group: 2, x: 100, "
              "y: -0.5, z: 0.0000001, yaw: 0, pitch: -0, roll: 12.25, status: 4294967295, io: 9 }");

    // Left at its defaults apart from the joints, so the text also pins that a fresh packet of
    // this kind already carries type 4.
    JointAnglesPacket j;
    j.joints.fill(1.0f);
    j.joints[8] = 1e16f;
    EXPECT_EQ(to_string(j),
              "JointAnglesPacket { version: 0, index: 0, clock: 0, type: 4, motion_group: 0, joints: [1.0, 1.0, 1.0, "
              "1.0, 1.0, 1.0, 1.0, 1.0, 1e16], status: 0, io: 0 }");
}

// ---- clock ----

struct ClockCase {
    const char* name;
    std::vector<uint32_t> clocks;
    // The sum of what advance() returned for all clocks. It is 64 bits wide because it runs on
    // past a wrap of the 32-bit clock, as in 4294967280 then 16, which makes 4294967312.
    uint64_t accumulated;
    // The clock that the next step is measured from. A reordered packet leaves it alone; a restart
    // or a refused jump moves it.
    uint32_t last;
    // The time between the arrivals of consecutive packets.
    std::chrono::microseconds gap = 4ms;
};

class Clock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clock, AccumulatesForwardStepsAndFollowsARestart) {
    const ClockCase& c = GetParam();
    ClockTrack t;
    uint64_t sum = 0;
    // Arrival times are computed, not waited for: they start from now and move on by the case's
    // gap. A pause of 1.5 s or of half the clock range thus costs no test time.
    platform::MonoTime arrived = platform::mono_now();
    for (uint32_t v : c.clocks) {
        // The first clock counts in full, as if counting had begun at 0. After that a forward step
        // adds its length, and a step that is reordered, restarted or too large adds 0.
        sum += t.advance(v, arrived);
        arrived += c.gap;
    }
    EXPECT_EQ(sum, c.accumulated) << c.name;
    EXPECT_EQ(t.last(), c.last) << c.name;
}

// A forward step counts up to the gap plus 1 s: with a 4 ms gap 1004000 counts, while 1004001 adds
// nothing but becomes the new base. A step back of up to 1 s is a late packet and changes nothing.
// A longer one is a restart: 5000000, 3999999, 4000999 gives 5000000 + 0 + 1000 = 5001000. Steps
// are taken modulo 2^32, so a restart from 3000004000 to 1000 looks like a large forward jump, and
// the gap limit is what keeps it from being counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Clock,
    ::testing::Values(ClockCase{"first", {5000}, 5000, 5000}, ClockCase{"first high", {4000000000u}, 4000000000u, 4000000000u},
                      ClockCase{"forward", {1000, 1500}, 1500, 1500}, ClockCase{"repeat", {1000, 1000}, 1000, 1000},
                      ClockCase{"wrap", {4294967280u, 16}, 4294967312ull, 16},
                      ClockCase{"back by one", {1000, 999}, 1000, 1000},
                      ClockCase{"reordered then on", {1000, 3000, 2000, 4000}, 4000, 4000},
                      ClockCase{"back by 1 s is reordered", {5000000, 4000000, 4500000}, 5000000, 5000000},
                      ClockCase{"back across the wrap", {100, 4294967000u, 200}, 200, 200},
                      // A restart: the clock starts again near 0, and counting follows it.
                      ClockCase{"restart", {1000000000, 1000, 2000, 5000}, 1000004000, 5000},
                      ClockCase{"back by just over 1 s", {5000000, 3999999, 4000999}, 5001000, 4000999},
                      ClockCase{"back by almost half", {0x90000000u, 0x10000001u}, 0x90000000u, 0x10000001u},
                      // A restart from a clock past half the range steps forward through the wrap.
                      ClockCase{"restart from 2.2e9", {2200000000u, 1000, 2000}, 2200001000u, 2000},
                      ClockCase{"restart from 3.0e9", {3000004000u, 1000, 2000}, 3000005000u, 2000},
                      ClockCase{"restart from 4.0e9", {4000000000u, 1000, 2000}, 4000001000u, 2000},
                      ClockCase{"1000 s forward within milliseconds", {1000, 1000001000u, 1000001500u}, 1500,
                                1000001500u},
                      ClockCase{"forward by the gap plus 1 s", {0, 1004000}, 1004000, 1004000},
                      ClockCase{"forward by a microsecond more", {0, 1004001}, 0, 1004001},
                      ClockCase{"forward past half", {1000, 1000 + 0x80000000u + 10, 1000 + 0x80000000u + 20}, 1010,
                                1000 + 0x80000000u + 20},
                      ClockCase{"restart then reordered", {1000000000, 1000, 3000, 2000, 4000}, 1000003000, 4000},
                      // A pause of the stream while the controller's clock runs on counts in full.
                      ClockCase{"pause of 1.5 s", {1000, 1501000, 1502000}, 1502000, 1502000, 1500ms},
                      ClockCase{"wrap across a pause", {4294967000u, 1499704}, 4294967000ull + 1500000, 1499704, 1500ms},
                      ClockCase{"forward by half over as long", {0, 0x80000000u}, 0x80000000u, 0x80000000u,
                                std::chrono::microseconds(0x80000000u)}));

// ---- packet buffers ----

namespace {

// The queue tests tell packets apart by their clock alone, so the other fields stay at their
// defaults.
Packet var_packet(uint32_t clock) {
    VariablesPacket v;
    v.clock = clock;
    return v;
}

uint32_t clock_of(const Result<Packet, RecvError>& r) { return packet_clock(r.value()); }

// Blocks until `n` waiters are inside pop_until: offers at capacity 0 are accepted only then.
void wait_for_waiters(PacketQueue& q, int n) {
    (void)n;
    // Use this with a queue of capacity 0: one with room would accept the first offer although
    // nobody waits. The accepted offer is itself the packet the waiter receives, which is why the
    // callers then expect clock 0.
    EXPECT_TRUE(wait_until([&] { return q.offer(var_packet(0)) != PacketQueue::Offer::Dropped; })) << "no waiter came";
}

}  // namespace

// A full buffer gives up its oldest packet for the new one and reports it. With room for three,
// offer 4 pushes out 1 and offer 5 pushes out 2, which leaves 3, 4 and 5.
TEST(PacketQueue, FullBufferKeepsTheNewestInOrder) {
    PacketQueue q(3);
    std::vector<PacketQueue::Offer> offers;
    for (uint32_t i = 1; i <= 5; ++i) offers.push_back(q.offer(var_packet(i)));
    EXPECT_EQ(offers, (std::vector<PacketQueue::Offer>{PacketQueue::Offer::Accepted, PacketQueue::Offer::Accepted,
                                                       PacketQueue::Offer::Accepted,
                                                       PacketQueue::Offer::DisplacedOldest,
                                                       PacketQueue::Offer::DisplacedOldest}));
    for (uint32_t want : {3u, 4u, 5u}) EXPECT_EQ(clock_of(q.try_pop()), want);
    // Empty, not Closed: the producer is still there, so more packets may come.
    EXPECT_EQ(q.try_pop().error(), RecvError::Empty);
}

TEST(PacketQueue, ZeroCapacityKeepsNothingWithoutAWaiter) {
    PacketQueue q(0);
    EXPECT_EQ(q.offer(var_packet(1)), PacketQueue::Offer::Dropped);
    EXPECT_EQ(q.try_pop().error(), RecvError::Empty);
    // A wait that runs out reports Timeout, where the look without waiting above reports Empty.
    EXPECT_EQ(q.pop_until(Deadline::after(Duration::from_millis(20))).error(), RecvError::Timeout);
}

TEST(PacketQueue, ZeroCapacityHandsOverToABlockedWaiter) {
    PacketQueue q(0);
    std::optional<Result<Packet, RecvError>> got;
    // The result is written by the waiter and read after join(), so it needs no lock of its own.
    std::thread waiter([&] { got.emplace(q.pop_until(Deadline::after(Duration::from_secs(5)))); });
    wait_for_waiters(q, 1);   // the first accepted offer is clock 0
    waiter.join();
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(clock_of(*got), 0u);
    // The packet went straight to the waiter and was not stored as well.
    EXPECT_EQ(q.size(), 0u);
}

TEST(PacketQueue, TwoWaitersGetDifferentPackets) {
    PacketQueue q(16);
    // One list for each thread, read after both have been joined, so the lists need no lock.
    std::vector<uint32_t> seen[2];
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            while (true) {
                auto r = q.pop_until(Deadline::after(Duration::from_secs(5)));
                // Leaves on any error: Closed once the producer is gone and the buffer is empty,
                // or Timeout if no packet came for 5 s.
                if (!r) break;
                seen[t].push_back(packet_clock(*r));
            }
            done.fetch_add(1);
        });
    for (uint32_t i = 1; i <= 200; ++i) {
        // Never displace: every packet must arrive.
        if (!wait_until([&] { return q.size() < 8; }, kWaitBound, 0ms)) {
            ADD_FAILURE() << "the waiters took no packet";
            break;
        }
        ASSERT_EQ(q.offer(var_packet(i)), PacketQueue::Offer::Accepted);
    }
    EXPECT_TRUE(wait_until([&] { return q.size() == 0; }, kWaitBound, 0ms)) << "the waiters left packets";
    // Ends both loops at once. Without it each waiter would sit out its 5 s deadline before join()
    // returns.
    q.close_producer();
    for (auto& t : threads) t.join();
    std::vector<uint32_t> all(seen[0]);
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    // How the packets are shared out between the two threads is up to the scheduler. Merged and
    // sorted they must be exactly 1 to 200, which shows that none was lost or handed out twice.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 200u);
    for (uint32_t i = 0; i < 200; ++i) EXPECT_EQ(all[i], i + 1);
}

TEST(PacketQueue, ProducerCloseKeepsBufferedPacketsThenEndsWaitsAtOnce) {
    PacketQueue q(4);
    (void)q.offer(var_packet(1));
    (void)q.offer(var_packet(2));
    // Closing the producer's side refuses nothing that is already buffered: the two packets come
    // out first, in order, and Closed is reported after them.
    q.close_producer();
    EXPECT_EQ(clock_of(q.pop_until(Deadline::after(Duration::from_secs(10)))), 1u);
    EXPECT_EQ(clock_of(q.try_pop()), 2u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(q.pop_until(Deadline::after(Duration::from_secs(10))).error(), RecvError::Closed);
    // The deadline is 10 s away, so returning within 1 s shows that the close ended the wait and
    // not the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(q.try_pop().error(), RecvError::Closed);
}

TEST(PacketQueue, ProducerCloseWakesABlockedWaiter) {
    PacketQueue q(4);
    std::optional<RecvError> err;
    // With no deadline, the close is the one thing that can end this wait; a missed wake-up would
    // leave join() hanging.
    std::thread waiter([&] { err = q.pop_until(Deadline::never()).error(); });
    // Gives the thread time to block, which is the case of interest. If it comes later it finds
    // the queue closed already and the result is the same.
    std::this_thread::sleep_for(20ms);
    q.close_producer();
    waiter.join();
    EXPECT_EQ(err, RecvError::Closed);
}

TEST(PacketQueue, ConsumerCloseRefusesOffers) {
    PacketQueue q(4);
    (void)q.offer(var_packet(1));
    q.close_consumer();
    EXPECT_TRUE(q.consumer_closed());
    // The buffer holds one of four packets, so the refusal comes from the closed consumer and not
    // from a lack of room.
    EXPECT_EQ(q.offer(var_packet(2)), PacketQueue::Offer::Closed);
}

TEST(PacketQueue, HugeCapacityIsNotAllocatedUpFront) {
    // The capacity is a limit and not a size to reserve: reserving 2^64 - 1 places would fail
    // here, so storage has to grow with the packets held.
    PacketQueue q(std::numeric_limits<uint64_t>::max());
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(q.offer(var_packet(i)), PacketQueue::Offer::Accepted);
    EXPECT_EQ(q.size(), 1000u);
    EXPECT_EQ(clock_of(q.try_pop()), 0u);
}

// A take keeps what its first successful wait popped, and pops nothing more.
TEST(PacketTake, KeepsTheFirstPacketItPopped) {
    PacketQueue q(4);
    (void)q.offer(var_packet(1));
    (void)q.offer(var_packet(2));
    PacketTake take(q);
    EXPECT_FALSE(take.is_set());
    const PacketTake::Popped* r = take.wait_for(Duration::from_secs(5));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(take.is_set());
    // The second wait returns the same pointer without touching the queue, so packet 2 is still
    // there for the next take.
    EXPECT_EQ(take.wait_for(Duration::from_secs(5)), r);
    EXPECT_EQ(q.size(), 1u);
    // take() hands over the packet that the earlier wait kept, so even a zero time is enough.
    EXPECT_EQ(clock_of(take.take(Duration::zero())), 1u);
}

TEST(PacketTake, NothingWithinTheSliceLeavesItUnset) {
    PacketQueue q(4);
    PacketTake take(q);
    // A null result means that this slice found nothing; the same take can be waited on again.
    EXPECT_EQ(take.wait_for(Duration::from_millis(10)), nullptr);
    EXPECT_FALSE(take.is_set());
    // A timeout is not kept as the result. The take stays open, which is why the second call can
    // still return packet 7.
    EXPECT_EQ(take.take(Duration::zero()).error(), RecvError::Timeout);
    (void)q.offer(var_packet(7));   // a packet that comes by the final look is still taken
    EXPECT_EQ(clock_of(take.take(Duration::zero())), 7u);
}

TEST(PacketTake, AClosedEmptyBufferEndsTheWait) {
    PacketQueue q(4);
    q.close_producer();
    PacketTake take(q);
    // Closed counts as a result, just as a packet does: the pointer is set and a loop of slices
    // ends instead of running to its deadline.
    ASSERT_NE(take.wait_for(Duration::from_secs(10)), nullptr);
    EXPECT_TRUE(take.is_set());
    EXPECT_EQ(take.take(Duration::zero()).error(), RecvError::Closed);
}

TEST(PacketTake, ZeroCapacityHandsOverWhileASliceBlocks) {
    PacketQueue q(0);
    PacketTake take(q);
    std::thread waiter([&] {
        // At capacity 0 a packet can be handed over only while a slice is blocking; offers that
        // fall between two slices are dropped. Both sides therefore repeat until they meet.
        EXPECT_TRUE(wait_until([&] { return take.wait_for(Duration::from_millis(20)) != nullptr; }, kWaitBound, 0ms))
            << "no slice was handed a packet";
    });
    wait_for_waiters(q, 1);
    // The take belongs to the waiter thread until here; it may be read on this thread only after
    // the join.
    waiter.join();
    ASSERT_TRUE(take.is_set());
    EXPECT_EQ(clock_of(take.take(Duration::zero())), 0u);
}

// ---- addresses ----

TEST(HspoSourceKey, MappedSourcesMatchAsIpv4) {
    // The form in which an IPv6 socket reports an IPv4 sender. It is reduced to the plain IPv4
    // address so that it matches a receiver registered under that.
    const IpAddr mapped = ip("::ffff:10.0.0.1");
    EXPECT_EQ(source_key(mapped), IpAddr::v4(10, 0, 0, 1));
    EXPECT_EQ(source_key(IpAddr::v4(10, 0, 0, 1)), IpAddr::v4(10, 0, 0, 1));
    EXPECT_EQ(source_key(ip("::1")), ip("::1"));
    // Without the ffff group this is an ordinary IPv6 address that merely ends in an IPv4 form, so
    // it stays as it is.
    EXPECT_EQ(source_key(ip("::10.0.0.1")), ip("::10.0.0.1"));
}

// ---- the broker on loopback ----

namespace {

// Port 0 lets the system choose. The socket is closed on return, which frees the port for the
// caller; 0 comes back if the bind failed.
uint16_t free_udp_port(const IpAddr& host) {
    auto s = platform::UdpSocket::bind(SocketAddr(host, 0));
    return s ? s->local_addr()->port() : 0;
}

// Bound to a given source address because the broker assigns packets to receivers by that address.
// The port does not matter, so the system picks it.
struct Sender {
    platform::UdpSocket sock;
    explicit Sender(IpAddr from) : sock(platform::UdpSocket::bind(SocketAddr(from, 0)).value()) {}
    void send(const SocketAddr& to, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(sock.send_to(bytes, to)); }
};

// Returns once the broker has taken in every receiver registered so far: it takes queued
// registrations in order, so a probe registered after them getting a packet shows it.
void taken_in(const SocketAddr& broker) {
    // No test registers a receiver of its own for this address, so the probe's packets reach
    // nobody else.
    const IpAddr probe_ip = IpAddr::v4(127, 0, 0, 254);
    auto probe = register_receiver(probe_ip, 1);
    ASSERT_TRUE(probe);
    Sender s(probe_ip);
    // A datagram that arrives before the probe is taken in is lost to it, so one is sent for every
    // 10 ms wait, for about 5 s in all. Datagrams sent to the broker earlier are read before the
    // one that answers, which lets callers also use this to wait until those are handled.
    for (int i = 0; i < 500; ++i) {
        s.send(broker, datagram(16, 1, 54));
        if (probe->queue(kVarQueue).pop_until(Deadline::after(Duration::from_millis(10)))) return;
    }
    FAIL() << "the broker took no receiver in";
}

// Started on a free port of an address of this process's loopback region, where no other process
// sends; destroyed at the end of each test.
class Broker : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs without a
    // broker. `addr` is kept because the tests send to it.
    void SetUp() override {
        const auto at = corvane::testing::udp_endpoint_on_loopback();
        ASSERT_TRUE(at);
        addr = *at;
        ASSERT_TRUE(initialize_broker(addr, std::nullopt));
    }
    // Also runs after tests that have destroyed the broker themselves, so a second destroy has to
    // be harmless.
    void TearDown() override { destroy_broker(); }

    // A receiver that the broker has taken in.
    HspoReceiver receiver(IpAddr ip, uint64_t capacity = 128) {
        auto r = register_receiver(ip, capacity);
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(r);
        // Until the broker has taken the registration in, packets from this address would pass the
        // new receiver by.
        taken_in(addr);
        return std::move(r.value());
    }

    SocketAddr addr;
};

}  // namespace

TEST_F(Broker, TwoReceiversOfOneAddressEachGetEveryPacket) {
    HspoReceiver a = receiver(IpAddr::v4_loopback());
    HspoReceiver b = receiver(IpAddr::v4_loopback());
    Sender s(IpAddr::v4_loopback());
    // All twenty are sent before anything is popped. They fit into the default capacity of 128, so
    // the second receiver still has all of them after the first has been read.
    for (uint32_t c = 1; c <= 20; ++c) s.send(addr, datagram(4, c * 100, 60));
    for (HspoReceiver* r : {&a, &b}) {
        for (uint32_t c = 1; c <= 20; ++c) {
            auto p = r->queue(kJointQueue).pop_until(Deadline::after(Duration::from_secs(2)));
            ASSERT_TRUE(p) << c;
            EXPECT_EQ(packet_clock(*p), c * 100);
        }
        // The first clock counts as 100 and nineteen steps of 100 follow, which makes 2000. Each
        // receiver keeps its own count.
        EXPECT_EQ(r->clock().accumulated_micros(), 2000u);
        EXPECT_EQ(r->queue(kTcpQueue).size() + r->queue(kVarQueue).size(), 0u);
    }
}

TEST_F(Broker, AForeignSourceChangesNothing) {
    HspoReceiver r = receiver(IpAddr::v4(127, 0, 0, 1));
    Sender foreign(IpAddr::v4(127, 0, 0, 2));
    // A complete type 1 datagram, so the source address is the one reason for it to be ignored.
    foreign.send(addr, datagram(1, 5000, 48));
    taken_in(addr);   // also: everything sent before has been handled
    EXPECT_EQ(r.queue(kTcpQueue).size(), 0u);
    EXPECT_EQ(r.clock().pair(), (std::pair<uint64_t, uint64_t>{0, 0}));
    EXPECT_FALSE(r.is_connected());
}

TEST_F(Broker, DiscardsShortWrongAndOversizedDatagrams) {
    HspoReceiver r = receiver(IpAddr::v4_loopback());
    Sender s(IpAddr::v4_loopback());
    // A cut header, an unknown type, one byte too few for each type, two datagrams over the 2048
    // byte limit and an empty one. The long ones begin with a valid header, so they must be
    // recognised as too long and not decoded from their first part. The empty one must not end the
    // reading.
    for (auto bytes : {datagram(1, 5, 13), datagram(2, 5, 100), datagram(1, 5, 47), datagram(4, 5, 59),
                       datagram(16, 5, 53), datagram(1, 5, 2049), datagram(1, 5, 4000), std::vector<uint8_t>{}})
        s.send(addr, bytes);
    taken_in(addr);   // also: everything sent before has been handled
    EXPECT_EQ(r.clock().accumulated_micros(), 0u);
    EXPECT_FALSE(r.is_connected());
    s.send(addr, datagram(1, 7, 2048));   // fits the receive buffer exactly
    auto p = r.queue(kTcpQueue).pop_until(Deadline::after(Duration::from_secs(2)));
    ASSERT_TRUE(p);
    // The discarded datagrams carried clock 5 or none, so finding 7 first shows that none of them
    // was buffered.
    EXPECT_EQ(packet_clock(*p), 7u);
}

TEST_F(Broker, ConnectedEndsOnceNoPacketCameForTenMilliseconds) {
    HspoReceiver r = receiver(IpAddr::v4_loopback());
    Sender s(IpAddr::v4_loopback());
    s.send(addr, datagram(16, 5000, 54));
    ASSERT_TRUE(r.queue(kVarQueue).pop_until(Deadline::after(Duration::from_secs(2))));
    EXPECT_TRUE(r.is_connected());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([&] { return !r.is_connected(); })) << "still connected long after the last packet";
    const auto gone_after = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(gone_after, 1s);   // the first upkeep after 10 ms of silence; late on a loaded machine
    // Losing the connection does not reset the count; the 5000 of the one packet stays.
    EXPECT_EQ(r.clock().accumulated_micros(), 5000u);
}

TEST_F(Broker, SecondInitializeIsANoOp) {
    const auto other = corvane::testing::udp_endpoint_on_loopback();
    // The call reports success although a broker is running. The second address is free and could
    // have been bound, so it takes the packet sent to the first address below to show that nothing
    // moved.
    ASSERT_TRUE(other && initialize_broker(*other, std::nullopt));
    HspoReceiver r = receiver(IpAddr::v4_loopback());
    Sender s(IpAddr::v4_loopback());
    s.send(addr, datagram(1, 1, 48));
    EXPECT_TRUE(r.queue(kTcpQueue).pop_until(Deadline::after(Duration::from_secs(2))));
}

TEST_F(Broker, AfterDestroyBufferedPacketsStayAndWaitsEndAtOnce) {
    HspoReceiver r = receiver(IpAddr::v4_loopback());
    Sender s(IpAddr::v4_loopback());
    for (uint32_t c = 1; c <= 3; ++c) s.send(addr, datagram(4, c, 60));
    // The packets must be in the receiver's buffer before the broker goes; what is still in its
    // socket then would be lost.
    ASSERT_TRUE(wait_until([&] { return r.queue(kJointQueue).size() >= 3; }, kWaitBound, 5ms))
        << "three packets sent, fewer buffered";
    destroy_broker();
    for (uint32_t c = 1; c <= 3; ++c) EXPECT_EQ(clock_of(r.queue(kJointQueue).try_pop()), c);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(r.queue(kJointQueue).pop_until(Deadline::after(Duration::from_secs(10))).error(), RecvError::Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // Registering needs a running broker and fails without one.
    EXPECT_FALSE(register_receiver(IpAddr::v4_loopback(), 1));
}

TEST_F(Broker, ReleasedReceiversAreDroppedAndOthersGoOn) {
    HspoReceiver keep = receiver(IpAddr::v4_loopback());
    { HspoReceiver gone = receiver(IpAddr::v4_loopback()); }
    Sender s(IpAddr::v4_loopback());
    // The released receiver had the same source address, so delivering this packet has to get past
    // its entry to reach the one that is kept.
    s.send(addr, datagram(1, 1, 48));
    EXPECT_TRUE(keep.queue(kTcpQueue).pop_until(Deadline::after(Duration::from_secs(2))));
}

TEST_F(Broker, TenThousandReceiversComeAndGo) {
    for (int i = 0; i < 10000; ++i) {
        auto r = register_receiver(IpAddr::v4(127, 0, 0, static_cast<uint8_t>(2 + i % 200)), 16);
        ASSERT_TRUE(r);
    }
    // Registrations are taken in order, so this returns only once the ten thousand before it have
    // been dealt with.
    HspoReceiver keep = receiver(IpAddr::v4_loopback());
    Sender s(IpAddr::v4_loopback());
    s.send(addr, datagram(1, 1, 48));
    EXPECT_TRUE(keep.queue(kTcpQueue).pop_until(Deadline::after(Duration::from_secs(2))));
}

// ---- waits that serve the broker's socket (a lone waiter reads it itself) ----

namespace {

// A wait as the Python receiver makes it: one PacketTake with the receiver's broker, in slices of
// `slice` (zero: one slice for the whole time) until `within` has passed.
Result<Packet, RecvError> wait_served(const HspoReceiver& r, std::size_t which, Duration within,
                                      Duration slice = Duration::from_millis(20)) {
    const Deadline end = Deadline::after(within);
    // One take spans all slices, so a packet popped in any of them is kept and returned. Passing
    // server() is what allows this thread to read the broker's socket while it waits.
    PacketTake take(r.queue(which), r.server());
    while (true) {
        const auto left = Duration::from_chrono(end.time() - platform::mono_now());
        // The last slice is cut to the time left: 50 ms in slices of 20 run as 20, 20 and about
        // 10.
        const bool last = slice.is_zero() || left.to_chrono() <= slice.to_chrono();
        // What comes back is a packet or Closed; a null means that the slice passed without
        // either.
        if (const PacketTake::Popped* p = take.wait_for(last ? left : slice)) return *p;
        // The second check stops a slice that overran the end from being followed by another with
        // no time left.
        if (last || end.passed()) return Err{RecvError::Timeout};
    }
}

// Stops at the first 2 s without a packet, so a lost packet gives a shorter list that fails the
// comparison instead of a hang.
std::vector<uint32_t> clocks_of(PacketQueue& q, std::size_t n) {
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        auto p = q.pop_until(Deadline::after(Duration::from_secs(2)));
        if (!p) break;
        out.push_back(packet_clock(*p));
    }
    return out;
}

std::vector<uint32_t> one_to(uint32_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = i + 1;
    return v;
}

}  // namespace

TEST_F(Broker, ALoneServedWaiterGetsEveryPacketOnceAndSoDoesEveryOtherReceiver) {
    constexpr uint32_t kCount = 2000;
    const IpAddr other = IpAddr::v4(127, 0, 0, 3);
    // Paced finely (the waiter reads a few datagrams at a time), and in bursts that fill the
    // watcher's batch (the broker thread then takes the socket back for a while).
    struct Pace {
        // Clocks sent between two pauses. Each clock goes out from both sources, so 8 means 16
        // datagrams and 256 means 512.
        uint32_t every;
        std::chrono::microseconds pause;
    };
    for (const Pace pace : {Pace{8, 100us}, Pace{256, 3000us}}) {
        SCOPED_TRACE(pace.every);
        // Two of these receivers are not read until the sending is over, so the capacity has to
        // hold the whole run or the oldest packets would be displaced.
        HspoReceiver waited = receiver(IpAddr::v4_loopback(), kCount);
        HspoReceiver same_source = receiver(IpAddr::v4_loopback(), kCount);
        HspoReceiver other_source = receiver(other, kCount);
        std::vector<uint32_t> got;
        std::thread waiter([&] {
            while (got.size() < kCount) {
                // Each packet gets a new wait, so the waiter starts and stops reading the socket
                // all the time and the broker thread may step in between. Handing the socket over
                // must neither lose nor reorder packets.
                auto p = wait_served(waited, kVarQueue, Duration::from_secs(5));
                if (!p) return;
                got.push_back(packet_clock(*p));
            }
        });
        Sender a(IpAddr::v4_loopback());
        Sender b(other);
        for (uint32_t c = 1; c <= kCount; ++c) {
            a.send(addr, datagram(16, c, 54));
            b.send(addr, datagram(16, c, 54));
            if (c % pace.every == 0) std::this_thread::sleep_for(pace.pause);   // so that the kernel drops nothing
        }
        waiter.join();
        EXPECT_EQ(got, one_to(kCount));
        // These receivers have no waiter of their own. Whoever reads the socket, the waiter
        // included, must pass on packets that are meant for others.
        EXPECT_EQ(clocks_of(same_source.queue(kVarQueue), kCount), one_to(kCount));
        EXPECT_EQ(clocks_of(other_source.queue(kVarQueue), kCount), one_to(kCount));
        // Exactly kCount packets have been taken from each queue, so anything left over would be
        // one that was delivered twice.
        EXPECT_EQ(waited.queue(kVarQueue).size() + same_source.queue(kVarQueue).size() +
                      other_source.queue(kVarQueue).size(), 0u);
    }
}

TEST_F(Broker, AServedWaiterAtCapacityZeroIsHandedAPacket) {
    // Nothing can be buffered at capacity 0, so a datagram counts only if it is handled while the
    // waiter is blocking.
    HspoReceiver r = receiver(IpAddr::v4_loopback(), 0);
    std::atomic<bool> done{false};
    std::optional<Result<Packet, RecvError>> got;
    std::thread waiter([&] {
        got = wait_served(r, kVarQueue, Duration::from_secs(10));
        // Set after the result has been stored; it tells the sending loop to stop.
        done = true;
    });
    Sender s(IpAddr::v4_loopback());
    EXPECT_TRUE(wait_until([&] {
        if (done) return true;
        s.send(addr, datagram(16, 5, 54));   // again until one comes while the waiter blocks
        return false;
    }, kWaitBound, 2ms)) << "the waiter was handed no packet";
    waiter.join();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(packet_clock(**got), 5u);
    // Without a waiter nothing is kept.
    s.send(addr, datagram(16, 6, 54));
    // The probe's answer shows that the datagram with clock 6 has been handled, so the empty queue
    // below means dropped and not late.
    taken_in(addr);
    EXPECT_EQ(r.queue(kVarQueue).size(), 0u);
}

TEST_F(Broker, AnotherReceiversWaiterIsServedBeforeAndAfterTheWatcherLeaves) {
    constexpr uint32_t kCount = 50;
    const IpAddr other = IpAddr::v4(127, 0, 0, 3);
    HspoReceiver first = receiver(IpAddr::v4_loopback());
    HspoReceiver second = receiver(other);
    std::optional<Result<Packet, RecvError>> first_got;
    std::thread watcher([&] { first_got = wait_served(first, kVarQueue, Duration::from_secs(10)); });
    std::this_thread::sleep_for(30ms);   // the first waiter watches the socket by now
    std::vector<uint32_t> got;
    std::atomic<bool> waiting{false};
    std::thread second_waiter([&] {
        // One long wait each, never sliced: a wait that began beside a watcher is served by
        // whoever reads the socket, also after the watcher has gone.
        waiting = true;
        for (uint32_t i = 0; i < kCount; ++i) {
            auto p = wait_served(second, kVarQueue, Duration::from_secs(5), Duration::zero());
            if (!p) return;
            got.push_back(packet_clock(*p));
        }
    });
    EXPECT_TRUE(wait_until([&] { return waiting.load(); })) << "the second waiter did not start";
    std::this_thread::sleep_for(30ms);
    Sender b(other);
    // Arrives while the first waiter is reading the socket. It is not for that waiter, so it must
    // be passed to the second one, whose wait stays blocked beside it.
    b.send(addr, datagram(16, 1, 54));
    Sender a(IpAddr::v4_loopback());
    // Ends the first wait. From here on somebody else has to read the socket for the second
    // waiter.
    a.send(addr, datagram(16, 99, 54));
    watcher.join();
    ASSERT_TRUE(first_got && *first_got);
    EXPECT_EQ(packet_clock(**first_got), 99u);
    for (uint32_t c = 2; c <= kCount; ++c) {
        b.send(addr, datagram(16, c, 54));
        std::this_thread::sleep_for(2ms);
    }
    second_waiter.join();
    // Clock 1 came through the watcher and 2 to 50 came after it had left; a gap would point to
    // the handover.
    EXPECT_EQ(got, one_to(kCount));
}

TEST_F(Broker, AfterAServedWaitTheBrokerServesPlainReceiversAgain) {
    const IpAddr other = IpAddr::v4(127, 0, 0, 3);
    HspoReceiver waited = receiver(IpAddr::v4_loopback());
    HspoReceiver polled = receiver(other);
    Sender a(IpAddr::v4_loopback());
    a.send(addr, datagram(16, 1, 54));
    // This one wait may take over the socket; nobody waits that way afterwards, so the broker
    // thread has to return to it by itself.
    ASSERT_TRUE(wait_served(waited, kVarQueue, Duration::from_secs(5)));
    Sender b(other);
    for (uint32_t c = 1; c <= 20; ++c) {
        std::this_thread::sleep_for(3ms);   // past the time the broker leaves the socket to the watcher
        b.send(addr, datagram(16, c, 54));
        // A plain wait on the queue does not read the socket, so a packet here was brought by the
        // broker thread.
        auto p = polled.queue(kVarQueue).pop_until(Deadline::after(Duration::from_secs(2)));
        ASSERT_TRUE(p) << c;
        EXPECT_EQ(packet_clock(*p), c);
    }
}

TEST_F(Broker, AReceiverRegisteredDuringAWatchIsTakenIn) {
    // Nothing is sent from this address, so the watch lasts its full 600 ms and the registration
    // below falls inside it.
    HspoReceiver silent = receiver(IpAddr::v4(127, 0, 0, 5));
    std::optional<Result<Packet, RecvError>> got;
    std::thread watcher([&] { got = wait_served(silent, kVarQueue, Duration::from_millis(600), Duration::zero()); });
    std::this_thread::sleep_for(30ms);
    HspoReceiver late = receiver(IpAddr::v4_loopback());   // taken_in fails the test if not
    Sender s(IpAddr::v4_loopback());
    s.send(addr, datagram(16, 3, 54));
    auto p = late.queue(kVarQueue).pop_until(Deadline::after(Duration::from_secs(2)));
    ASSERT_TRUE(p);
    EXPECT_EQ(packet_clock(*p), 3u);
    watcher.join();
    ASSERT_TRUE(got);
    // Packets for the other receiver and the probe passed by during the watch, yet the wait ended
    // by its deadline: they neither ended it nor were taken as its own.
    EXPECT_EQ(got->error(), RecvError::Timeout);
}

TEST_F(Broker, AServedWaitEndsAtItsDeadline) {
    HspoReceiver r = receiver(IpAddr::v4(127, 0, 0, 5));
    for (const Duration d : {Duration::from_millis(1), Duration::from_millis(30), Duration::from_millis(150)}) {
        const auto t0 = std::chrono::steady_clock::now();
        PacketTake take(r.queue(kVarQueue), r.server());
        EXPECT_EQ(take.take(d).error(), RecvError::Timeout);
        const auto took = std::chrono::steady_clock::now() - t0;
        // A wait that reads the socket must not give up early, even for 1 ms.
        EXPECT_GE(took, d.to_chrono());
        EXPECT_LT(took, d.to_chrono() + 2s);   // late on a loaded machine, never for ever
    }
}

TEST_F(Broker, DestroyEndsAServedWaitAndFreesThePort) {
    HspoReceiver r = receiver(IpAddr::v4(127, 0, 0, 5));
    std::optional<Result<Packet, RecvError>> got;
    std::chrono::steady_clock::time_point ended;
    std::thread waiter([&] {
        // A single slice of 20 s, so the waiter is inside one long wait when the broker is
        // destroyed and cannot notice it between slices.
        got = wait_served(r, kVarQueue, Duration::from_secs(20), Duration::zero());
        // Taken by the waiter itself as soon as its wait returns, so the time that destroying and
        // joining take is left out.
        ended = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(30ms);
    const auto t0 = std::chrono::steady_clock::now();
    destroy_broker();
    waiter.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error(), RecvError::Closed);
    // Far less than the 20 s of the wait, so the destroy ended it.
    EXPECT_LT(ended - t0, 2s);
    // The socket is closed: a new broker binds the same port at once.
    ASSERT_TRUE(initialize_broker(addr, std::nullopt));
    // The receiver of the destroyed broker is still held here; it must not get in the way of the
    // new one.
    HspoReceiver again = receiver(IpAddr::v4_loopback());
    Sender s(IpAddr::v4_loopback());
    s.send(addr, datagram(16, 8, 54));
    auto p = wait_served(again, kVarQueue, Duration::from_secs(5));
    ASSERT_TRUE(p);
    EXPECT_EQ(packet_clock(*p), 8u);
}

TEST(BrokerStart, BindFailureIsReportedAndLeavesNoBroker) {
    // Stays open to the end of the test, which keeps its port in use and makes the bind below
    // fail.
    auto taken = platform::UdpSocket::bind(SocketAddr(IpAddr::v4_loopback(), 0));
    ASSERT_TRUE(taken);
    const SocketAddr addr = taken->local_addr().value();
    auto r = initialize_broker(addr, std::nullopt);
    ASSERT_FALSE(r);
    // Tells a failed bind apart from a thread that could not be started; the context and the
    // system's error code below belong to the bind.
    EXPECT_FALSE(r.error().thread_not_started);
    EXPECT_EQ(r.error().context, "Failed to bind UDP socket");
    EXPECT_EQ(r.error().error.os_code, EADDRINUSE);
    EXPECT_FALSE(register_receiver(IpAddr::v4_loopback(), 1));
    // Nothing was left behind: a start on a free port works.
    const auto fresh = corvane::testing::udp_endpoint_on_loopback();
    ASSERT_TRUE(fresh && initialize_broker(*fresh, std::nullopt));
    EXPECT_TRUE(register_receiver(IpAddr::v4_loopback(), 1));
    // There is no fixture here, so the test has to destroy the broker itself or the next start
    // would find it running.
    destroy_broker();
}

TEST(BrokerStart, DualStackMatchesMappedSourcesAsIpv4) {
    // A broker on the IPv6 wildcard address also receives IPv4 datagrams, with their source in the
    // mapped form.
    const SocketAddr addr(IpAddr::v6_unspecified(), free_udp_port(IpAddr::v6_unspecified()));
    ASSERT_TRUE(initialize_broker(addr, std::nullopt));
    auto v4 = register_receiver(IpAddr::v4_loopback(), 8);
    // A registered address is kept as it is written, and only a packet's source is reduced to
    // IPv4. This receiver therefore waits for a source that no longer occurs and gets nothing.
    auto mapped = register_receiver(ip("::ffff:127.0.0.1"), 8);
    ASSERT_TRUE(v4 && mapped);
    taken_in(SocketAddr(IpAddr::v4_loopback(), addr.port()));
    Sender s(IpAddr::v4_loopback());
    s.send(SocketAddr(IpAddr::v4_loopback(), addr.port()), datagram(1, 9, 48));
    EXPECT_TRUE(v4->queue(kTcpQueue).pop_until(Deadline::after(Duration::from_secs(2))));
    // The absence of a packet cannot be waited for, so a late delivery is given 20 ms to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(mapped->queue(kTcpQueue).size(), 0u);
    destroy_broker();
}
