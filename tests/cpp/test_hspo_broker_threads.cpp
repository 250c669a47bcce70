// The HSPO broker with real threads: several controllers on their own loopback addresses push
// datagrams (written here byte by byte) while receivers for them are created, read and dropped on
// other threads, and the broker is destroyed under them at the end; and a flood that the broker
// cannot keep up with.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hspo/broker.hpp"
#include "loopback.hpp"
#include "test_support.hpp"

namespace corvane::hspo {
namespace {

using namespace std::chrono_literals;
using platform::Deadline;
using platform::Duration;
using platform::IpAddr;
using platform::SocketAddr;

void put_be(std::vector<uint8_t>& d, std::size_t at, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v >>= 8) d[at + i] = static_cast<uint8_t>(v & 0xFF);
}

// A datagram of `type` (1, 4 or 16) from controller `source` with `clock`; the first float is
// the clock too, so a packet's body can be told from another's.
std::vector<uint8_t> datagram(uint16_t type, uint32_t source, uint32_t clock) {
    std::vector<uint8_t> d(type == 1 ? 48 : type == 4 ? 60 : 54, 0);
    put_be(d, 0, 1, 4);
    put_be(d, 4, source, 4);
    put_be(d, 8, clock, 4);
    put_be(d, 12, type, 2);
    put_be(d, type == 16 ? 14 : 16, std::bit_cast<uint32_t>(static_cast<float>(clock)), 4);
    return d;
}

// What a packet says of itself: its source (index field), clock, and first float.
struct Seen {
    uint32_t source, clock;
    float first;
};
Seen seen(const proto::Packet& p) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            float first;
            if constexpr (std::is_same_v<T, proto::TcpCartesianPositionPacket>) first = v.x;
            else if constexpr (std::is_same_v<T, proto::JointAnglesPacket>) first = v.joints[0];
            else first = v.data[0];
            return Seen{v.index, v.clock, first};
        },
        p);
}

// The broker on a free port of a loopback address of its own.
std::optional<SocketAddr> started_broker() {
    const auto at = testing::udp_endpoint_on_loopback();
    if (!at || !initialize_broker(*at, std::nullopt)) return std::nullopt;
    return at;
}

// Sender threads, stopped and joined, and the broker destroyed, however the test ends.
struct Senders {
    std::atomic<bool> on{true};
    std::vector<std::thread> threads;
    void stop() {
        on = false;
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
    ~Senders() {
        stop();
        destroy_broker();
    }
};

TEST(HspoBrokerThreads, SourcesAndReceiversComeAndGoWhileTheBrokerRuns) {
    const std::optional<SocketAddr> started = started_broker();
    ASSERT_TRUE(started);
    const SocketAddr broker = *started;

    constexpr int kSources = 4;
    std::vector<IpAddr> source_ips;
    std::vector<platform::UdpSocket> sockets;
    for (int s = 0; s < kSources; ++s) {
        auto [sock, ip] = testing::udp_socket_on_loopback(0);
        ASSERT_TRUE(sock.is_open());
        sockets.push_back(std::move(sock));
        source_ips.push_back(ip);
    }

    Senders senders;
    std::atomic<bool>& sending = senders.on;
    for (int s = 0; s < kSources; ++s) {
        senders.threads.emplace_back([&, s] {
            static constexpr std::array<uint16_t, 3> kTypes = {1, 4, 16};
            for (uint32_t clock = 1; sending; ++clock) {
                (void)sockets[s].send_to(datagram(kTypes[clock % 3], s, clock), broker);
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    // Each reader registers a receiver for one source after another, checks what it buffers and
    // drops it again; a churner creates and drops receivers without ever reading them.
    constexpr int kReaders = 4;
    std::vector<int> packets(kReaders, 0);
    std::atomic<bool> churning{true};
    std::thread churner([&] {
        for (int i = 0; churning; ++i) {
            auto rx = register_receiver(source_ips[i % kSources], 1 + i % 8);
            if (!rx) return;
            if (i % 10 == 9) std::this_thread::sleep_for(1ms);
        }
    });
    testing::run_callers(kReaders, [&](int r, std::vector<std::string>& faults) {
        for (int round = 0; round < 12; ++round) {
            const uint32_t source = static_cast<uint32_t>((r + round) % kSources);
            auto rx = register_receiver(source_ips[source], 4 + round % 3 * 60);
            if (!rx) {
                faults.push_back("register_receiver failed while the broker runs");
                return;
            }
            std::array<uint32_t, 3> last_clock{};
            uint64_t last_accumulated = 0;
            const auto until = std::chrono::steady_clock::now() + 30ms;
            while (std::chrono::steady_clock::now() < until) {
                for (std::size_t q = 0; q < 3; ++q) {
                    auto p = rx->queue(q).pop_until(Deadline::after(Duration::from_millis(1)));
                    if (!p) continue;
                    const Seen s = seen(*p);
                    ++packets[r];
                    if (p->index() != q) faults.push_back("a packet in another type's buffer");
                    if (s.source != source) faults.push_back("a packet of another source");
                    if (s.first != static_cast<float>(s.clock)) faults.push_back("a packet's body from another");
                    if (s.clock <= last_clock[q]) faults.push_back("packets out of order in one buffer");
                    last_clock[q] = s.clock;
                }
                const uint64_t accumulated = rx->clock().accumulated_micros();
                if (accumulated < last_accumulated) faults.push_back("the controller clock went back");
                last_accumulated = accumulated;
            }
        }
    });
    churning = false;
    churner.join();
    for (int r = 0; r < kReaders; ++r) EXPECT_GT(packets[r], 0) << "reader " << r;

    // A receiver that outlives the broker keeps what it buffered, then its waits end at once.
    auto kept = register_receiver(source_ips[0], 1000);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->queue(kJointQueue).pop_until(Deadline::after(Duration::from_secs(20))));
    std::this_thread::sleep_for(10ms);
    destroy_broker();
    senders.stop();
    for (std::size_t q = 0; q < 3; ++q) {
        while (kept->queue(q).try_pop()) {
        }
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(kept->queue(q).pop_until(Deadline::after(Duration::from_secs(10))).error(), platform::RecvError::Closed);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    }
    EXPECT_FALSE(register_receiver(source_ips[0], 1));
}

// The kernel's drop counter of the IPv4 UDP socket bound to `addr`, from /proc/net/udp (0 if not found).
uint64_t kernel_drops(const SocketAddr& addr) {
    const auto o = addr.ip().octets();
    char want[16];
    std::snprintf(want, sizeof want, "%02X%02X%02X%02X:%04X", o[3], o[2], o[1], o[0], addr.port());
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line);
    while (std::getline(udp, line)) {
        if (line.find(want) == std::string::npos) continue;
        std::istringstream cols(line);
        std::string col, last;
        while (cols >> col) last = col;
        return std::stoull(last);
    }
    return 0;
}

// Senders faster than the broker, whose receivers each fan a packet out to many buffers: its socket
// never drains. A wait, a registration and destroy_broker() must still get their turn.
TEST(HspoBrokerThreads, AFloodHoldsUpNoWaitRegistrationOrDestroy) {
    const std::optional<SocketAddr> started = started_broker();
    ASSERT_TRUE(started);
    const SocketAddr broker = *started;

    constexpr int kSources = 4;
    constexpr int kFanOut = 64;
    std::vector<IpAddr> source_ips;
    std::vector<platform::UdpSocket> sockets;
    std::vector<HspoReceiver> fan_out;
    for (int s = 0; s < kSources; ++s) {
        auto [sock, ip] = testing::udp_socket_on_loopback(0);
        ASSERT_TRUE(sock.is_open());
        sockets.push_back(std::move(sock));
        source_ips.push_back(ip);
        for (int k = 0; k < kFanOut; ++k) fan_out.push_back(std::move(register_receiver(ip, 128).value()));
    }
    auto silent = register_receiver(testing::next_loopback(), 128);
    ASSERT_TRUE(silent);

    // At most 10 s, so that a broker that cannot get out of the flood fails the bounds, not the run.
    Senders senders;
    for (int t = 0; t < 2; ++t) {
        senders.threads.emplace_back([&, t] {
            const auto end = std::chrono::steady_clock::now() + 10s;
            std::vector<uint8_t> d = datagram(16, 0, 0);
            for (uint32_t clock = 1; senders.on && std::chrono::steady_clock::now() < end; ++clock) {
                const std::size_t s = (clock + static_cast<uint32_t>(t)) % kSources;
                put_be(d, 8, clock, 4);
                (void)sockets[s].send_to(d, broker);
            }
        });
    }
    const uint64_t drops = kernel_drops(broker);
    if (!testing::wait_until([&] { return kernel_drops(broker) != drops; }, 5s, 10ms))
        GTEST_SKIP() << "the senders did not outrun the broker here";

    using Clock = std::chrono::steady_clock;
    {
        // A wait on a silent source, in 20 ms slices as from Python, ends at its time-out.
        const auto t0 = Clock::now();
        PacketTake take(silent->queue(kVarQueue), silent->server());
        for (int i = 0; i < 3 && !take.wait_for(Duration::from_millis(20)); ++i) {
        }
        EXPECT_FALSE(take.is_set());
        EXPECT_LT(Clock::now() - t0, 60ms + 3s);
    }
    {
        auto late = register_receiver(source_ips[0], 128);
        ASSERT_TRUE(late);
        const auto t0 = Clock::now();
        EXPECT_TRUE(late->queue(kVarQueue).pop_until(Deadline::after(Duration::from_secs(20))));
        EXPECT_LT(Clock::now() - t0, 3s);
    }
    // A wait served meanwhile ends with the buffer's close.
    std::optional<PacketTake::Popped> got;
    std::thread waiter([&] {
        PacketTake take(silent->queue(kVarQueue), silent->server());
        got = take.take(Duration::from_secs(30));
    });
    std::this_thread::sleep_for(50ms);
    const auto t0 = Clock::now();
    destroy_broker();
    EXPECT_LT(Clock::now() - t0, 3s);
    waiter.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error(), platform::RecvError::Closed);
    EXPECT_LT(Clock::now() - t0, 3s);
}

}  // namespace
}  // namespace corvane::hspo
