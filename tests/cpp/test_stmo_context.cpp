// The Stream Motion context thread with real threads: a loopback controller sends status packets
// every millisecond while the driver's thread queues set-points and pulls states. The controller
// writes and reads its datagrams itself (not with the library's codec).
#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "stmo/driver.hpp"
#include "test_support.hpp"

namespace corvane::stmo {
namespace {

using namespace std::chrono_literals;
using platform::Duration;

constexpr float kStatusJ1 = -7.5f;   // the joint the controller reports: a hold before any set-point repeats it

void put_be(uint8_t* p, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v & 0xFF);
}
uint64_t get_be(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}

// One command the controller received in answer to a status packet, in its `run` (counted from 1
// by the version requests).
struct Answer {
    uint32_t seq = 0;
    bool last = false;
    double j1 = 0;
    int run = 0;
};

// Whether each answer is a hold: one that repeats the set-point before it, or before the first the
// joint the controller reports (the set-points of these tests all differ).
std::vector<bool> holds_of(const std::vector<Answer>& answers) {
    std::vector<bool> out;
    double held = kStatusJ1;
    for (const Answer& a : answers) {
        out.push_back(a.j1 == held);
        held = a.j1;
    }
    return out;
}

// A controller on 127.x.y.z:60015. Answers the version request with version 3, then sends a status
// packet (ready, command received, sysrdy) every millisecond until the stream is stopped, and
// answers command-position requests. Records every command it receives. A test may move the
// robot (the J1 its status packets and command-position responses report), have every n-th status
// packet sent twice, and have the numbering go on from another number.
class StmoPeer {
public:
    StmoPeer() {
        auto [sock, ip] = testing::udp_socket_on_loopback(kStmoPort);
        sock_ = std::move(sock);
        ip_ = ip;
        if (sock_.is_open()) thread_ = std::thread([this] { run(); });
    }
    ~StmoPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    bool listening() const { return sock_.is_open(); }
    const platform::IpAddr& ip() const { return ip_; }
    std::vector<Answer> answers() {
        std::lock_guard lock(mu_);
        return answers_;
    }
    uint32_t statuses_sent() const { return seq_.load(); }
    bool stopped() const { return stopped_.load(); }
    void move_j1(float j1) { j1_ = j1; }
    void duplicate_every(uint32_t n) { dup_every_ = n; }
    uint32_t duplicates_sent() const { return dups_sent_.load(); }
    // The next status packet carries `seq`.
    void renumber(uint32_t seq) { seq_ = seq - 1; }
    // Waits up to 20 s until `n` set-points (answers other than holds) came in.
    bool wait_for_set_points(std::size_t n) {
        return testing::wait_until([&] {
            std::size_t got = 0;
            for (bool hold : holds_of(answers())) got += !hold;
            return got >= n;
        }, 20s, 10ms);
    }

private:
    void send(const uint8_t* p, std::size_t n) { (void)sock_.send_to(std::span<const uint8_t>(p, n), driver_); }

    void send_status(uint32_t seq) {
        std::array<uint8_t, 132> s{};
        put_be(&s[4], 3, 4);
        put_be(&s[8], seq, 4);
        s[12] = 0x07;
        put_be(&s[20], seq * 8u, 4);   // time_stamp
        put_be(&s[60], std::bit_cast<uint32_t>(j1_.load()), 4);
        send(s.data(), s.size());
        const uint32_t every = dup_every_.load();
        if (every != 0 && seq % every == 0) {
            send(s.data(), s.size());
            ++dups_sent_;
        }
    }

    void take(const uint8_t* d, std::size_t n) {
        if (n < 8) return;
        const uint32_t type = static_cast<uint32_t>(get_be(d, 4));
        if (type == 6) {
            std::array<uint8_t, 8> v{};
            put_be(&v[0], 6, 4);
            put_be(&v[4], 3, 4);
            send(v.data(), v.size());
            ++run_;
            stopped_ = false;
            streaming_ = true;
        } else if (type == 4 && n == 8) {
            std::array<uint8_t, 84> c{};
            put_be(&c[0], 4, 4);
            put_be(&c[8], seq_.load(), 4);
            put_be(&c[48], std::bit_cast<uint32_t>(j1_.load()), 4);
            send(c.data(), c.size());
        } else if (type == 2) {
            streaming_ = false;
            stopped_ = true;
        } else if (type == 5 && n == 104) {
            const Answer a{static_cast<uint32_t>(get_be(d + 8, 4)), d[12] == 1, std::bit_cast<double>(get_be(d + 32, 8)),
                           run_.load()};
            std::lock_guard lock(mu_);
            answers_.push_back(a);
        }
    }

    void run() {
        std::array<uint8_t, 2048> buf{};
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            pollfd p{sock_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                auto r = sock_.recv_from(buf);
                if (r) {
                    driver_ = r->second;
                    take(buf.data(), r->first);
                }
            }
            if (streaming_ && std::chrono::steady_clock::now() >= next) {
                send_status(seq_.fetch_add(1) + 1);
                next = std::chrono::steady_clock::now() + 1ms;
            }
        }
    }

    platform::UdpSocket sock_;
    platform::IpAddr ip_;
    platform::SocketAddr driver_;
    std::atomic<bool> stop_{false}, streaming_{false}, stopped_{false};
    std::atomic<uint32_t> seq_{0}, dup_every_{0}, dups_sent_{0};
    std::atomic<float> j1_{kStatusJ1};
    std::atomic<int> run_{0};
    std::mutex mu_;
    std::vector<Answer> answers_;
    std::thread thread_;
};

const Sleeper kSleep{nullptr, [](void*, Duration d) { std::this_thread::sleep_for(d.to_chrono()); }};

MotionCommandPacketDouble set_point(int n, bool last = false) {
    MotionCommandPacketDouble m;
    m.joints[0] = n;
    m.last_command = last;
    return m;
}

// The parameter: every n-th status packet is sent twice (0: none), as a network may duplicate a datagram.
class StmoContextStream : public ::testing::TestWithParam<uint32_t> {};

TEST_P(StmoContextStream, SetPointsQueuedWhileStatusPacketsStreamGoOutOnceInOrder) {
    StmoPeer peer;
    ASSERT_TRUE(peer.listening());
    peer.duplicate_every(GetParam());
    StreamMotionDriver d(peer.ip());
    ASSERT_TRUE(d.connect(std::nullopt));
    ASSERT_TRUE(d.start(Duration::from_millis(300), kSleep));

    // Set-points 1..kPoints, singly and in batches, with state pulls in between.
    constexpr int kPoints = 300;
    std::vector<RobotStatusPacket> states;
    int queued = 0;
    while (queued < kPoints) {
        if (queued % 50 < 25) {
            ++queued;
            ASSERT_TRUE(d.command_motion(set_point(queued, queued == kPoints)));
        } else {
            std::vector<MotionCommandPacketDouble> batch;
            for (int i = 0; i < 5 && queued < kPoints; ++i) {
                ++queued;
                batch.push_back(set_point(queued, queued == kPoints));
            }
            ASSERT_TRUE(d.command_motion_batch(std::move(batch)));
        }
        for (const RobotStatusPacket& s : d.pull_states()) states.push_back(s);
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 400 * (queued % 3)));
    }
    ASSERT_TRUE(peer.wait_for_set_points(kPoints));
    for (const RobotStatusPacket& s : d.pull_states()) states.push_back(s);
    d.stop();
    EXPECT_TRUE(testing::wait_until([&] { return peer.stopped(); }, testing::kWaitBound, 10ms)) << "no stop packet came";
    d.disconnect();
    EXPECT_FALSE(d.is_connected());

    if (GetParam() != 0) {
        EXPECT_GT(peer.duplicates_sent(), 0u);
    }
    // Each status packet was answered at most once, with its own sequence number; the set-points
    // went out once each, in the order queued, the last one marked; holds repeat the last set-point
    // (before the first, the status joint) and are never marked last.
    const std::vector<Answer> answers = peer.answers();
    const std::vector<bool> holds = holds_of(answers);
    std::vector<int> points;
    uint32_t last_seq = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Answer& a = answers[i];
        EXPECT_GT(a.seq, last_seq) << "a status packet answered twice, or answers out of order";
        EXPECT_LE(a.seq, peer.statuses_sent());
        last_seq = a.seq;
        if (holds[i]) {
            EXPECT_FALSE(a.last) << "a hold marked last";
            continue;
        }
        points.push_back(static_cast<int>(a.j1));
        EXPECT_EQ(a.last, a.j1 == kPoints) << a.j1;
    }
    ASSERT_EQ(points.size(), static_cast<std::size_t>(kPoints));
    for (int i = 0; i < kPoints; ++i) EXPECT_EQ(points[i], i + 1);

    // The states pulled are the controller's, in order, none twice: a second copy of a datagram is
    // not the robot's state now.
    ASSERT_FALSE(states.empty());
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].time_stamp, states[i].seq * 8u);
        EXPECT_EQ(states[i].joints[0], kStatusJ1);
        if (i > 0) {
            EXPECT_GT(states[i].seq, states[i - 1].seq);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Duplicates, StmoContextStream, ::testing::Values(0u, 3u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                             return p.param == 0 ? std::string("None") : "EveryThird";
                         });

// A stream, a stop, the robot moved and the numbering begun anew at the number answered last, a new
// start: the states and command positions pulled after it are all of the new run, and its status
// packets are answered, the first with a hold where the robot now is.
TEST(StmoContext, StartBeginsAFreshRecordWhereTheRobotIs) {
    StmoPeer peer;
    ASSERT_TRUE(peer.listening());
    StreamMotionDriver d(peer.ip());
    ASSERT_TRUE(d.connect(std::nullopt));
    ASSERT_TRUE(d.start(Duration::from_millis(200), kSleep));
    ASSERT_TRUE(d.command_motion(set_point(1, true)));
    std::this_thread::sleep_for(300ms);   // statuses and command positions wait unpulled
    d.stop();                             // which also moves them into the driver's buffers
    ASSERT_TRUE(testing::wait_until([&] { return peer.stopped(); }, testing::kWaitBound, 10ms)) << "no stop packet came";
    std::this_thread::sleep_for(20ms);    // answers to statuses that crossed the stop are in
    const std::vector<Answer> first = peer.answers();
    ASSERT_FALSE(first.empty());
    constexpr float kMoved = 30.0f;
    peer.move_j1(kMoved);
    peer.renumber(first.back().seq);

    ASSERT_TRUE(d.start(Duration::from_millis(200), kSleep));
    std::vector<RobotStatusPacket> states;
    std::vector<CommandPositionResponsePacket> positions;
    (void)testing::wait_until([&] {
        for (const RobotStatusPacket& s : d.pull_states()) states.push_back(s);
        for (const CommandPositionResponsePacket& c : d.pull_command_positions()) positions.push_back(c);
        return states.size() >= 20 && !positions.empty();
    }, testing::kWaitBound, 5ms);   // the counts are checked below
    d.disconnect();
    ASSERT_GE(states.size(), 20u);
    ASSERT_FALSE(positions.empty());
    for (const RobotStatusPacket& s : states) EXPECT_EQ(s.joints[0], kMoved) << "seq " << s.seq;
    for (const CommandPositionResponsePacket& c : positions) EXPECT_EQ(c.joints[0], kMoved);

    std::vector<Answer> second;
    for (const Answer& a : peer.answers())
        if (a.run == 2) second.push_back(a);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().seq, first.back().seq) << "the new run's first status went unanswered";
    EXPECT_EQ(second.front().j1, kMoved);
    for (const Answer& a : second) EXPECT_FALSE(a.last);
}

}  // namespace
}  // namespace corvane::stmo
