// The RMI runner with real threads: commands and instructions from several callers through one
// RmiDriver, answered out of order by a loopback controller that writes its JSON lines itself, and
// a controller that closes the connection in the middle.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "rmi/driver.hpp"
#include "test_support.hpp"

namespace corvane::rmi {
namespace {

using namespace std::chrono_literals;
using platform::Duration;

// The number after `"key":` in a JSON line, if the line holds the key.
std::optional<uint64_t> number_after(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(line.substr(at + key.size() + 3));
}

// The packet name after `"kind":"`, or "" when the line is of another kind.
std::string name_after(const std::string& line, const std::string& kind) {
    const std::string key = "\"" + kind + "\":\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return "";
    return line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
}

// A controller on 127.x.y.z: FRC_Connect on 16001, then the packet connection. It answers what
// it has read each time the stream pauses (or 12 lines came): the instructions in reverse order,
// then the commands in the order they came. FRC_ReadDIN is answered with its port number and the
// port's low bit; after `close_after` lines (0: never) it closes instead.
class RmiPeer {
public:
    explicit RmiPeer(std::size_t close_after = 0) : close_after_(close_after) {
        auto [connect, ip] = testing::tcp_listener_on_loopback(kRmiConnectPort);
        connect_ = std::move(connect);
        ip_ = ip;
        if (connect_.is_open()) {
            packet_ = platform::TcpListener::bind(platform::SocketAddr(ip_, 0)).value();
            port_ = packet_.local_addr()->port();
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~RmiPeer() {
        stop_ = true;
        ::shutdown(connect_.fd(), SHUT_RDWR);
        ::shutdown(packet_.fd(), SHUT_RDWR);
        thread_.join();
    }

    bool listening() const { return connect_.is_open(); }
    RmiDriverConfig config() const {
        RmiDriverConfig c;
        c.address = ip_;
        c.buffer_cnt = 8;
        c.timeout = Duration::from_secs(10);
        return c;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    void serve() {
        auto c = connect_.accept();
        if (!c) return;
        std::array<uint8_t, 4096> buf{};
        (void)c->first.read(buf);
        const std::string reply = "{\"Communication\":\"FRC_Connect\",\"ErrorID\":0,\"PortNumber\":" + std::to_string(port_) +
                                  ",\"MajorVersion\":9,\"MinorVersion\":3}\r\n";
        (void)c->first.write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
        auto p = packet_.accept();
        if (!p) return;
        platform::TcpStream& s = p->first;
        std::string acc;
        std::vector<std::string> batch;
        std::size_t total = 0;
        while (!stop_) {
            pollfd pfd{s.fd(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, batch.empty() ? 50 : 1);
            if (ready == 0) {
                answer(s, batch);
                continue;
            }
            auto n = s.read(buf);
            if (!n || *n == 0) return;
            acc.append(reinterpret_cast<const char*>(buf.data()), *n);
            for (std::size_t e; (e = acc.find("\r\n")) != std::string::npos; acc.erase(0, e + 2)) {
                std::string line = acc.substr(0, e);
                {
                    std::lock_guard lock(mu_);
                    lines_.push_back(line);
                }
                if (close_after_ != 0 && ++total > close_after_) {
                    answer(s, batch);
                    ::shutdown(s.fd(), SHUT_WR);
                    // Kept open until the end: closing with unread bytes would reset the connection.
                    while (!stop_) std::this_thread::sleep_for(5ms);
                    return;
                }
                batch.push_back(std::move(line));
                if (batch.size() >= 12) answer(s, batch);
            }
        }
    }

    static void answer(platform::TcpStream& s, std::vector<std::string>& batch) {
        std::string out;
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            if (std::string name = name_after(*it, "Instruction"); !name.empty())
                out += "{\"Instruction\":\"" + name + "\",\"ErrorID\":0,\"SequenceID\":" +
                       std::to_string(number_after(*it, "SequenceID").value_or(0)) + "}\r\n";
        for (const std::string& line : batch) {
            if (name_after(line, "Command") == "FRC_ReadDIN") {
                const uint64_t port = number_after(line, "PortNumber").value_or(0);
                out += "{\"Command\":\"FRC_ReadDIN\",\"ErrorID\":0,\"PortNumber\":" + std::to_string(port) +
                       ",\"PortValue\":" + std::to_string(port & 1) + "}\r\n";
            } else if (std::string name = name_after(line, "Communication"); !name.empty()) {
                out += "{\"Communication\":\"" + name + "\",\"ErrorID\":0}\r\n";
            }
        }
        batch.clear();
        if (!out.empty()) (void)s.write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    }

    const std::size_t close_after_;
    platform::TcpListener connect_, packet_;
    platform::IpAddr ip_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// One request of a caller: the DIN port it reads (0 for an instruction), an instruction's tag (its
// wait time, which no other instruction has), and its handle.
struct Sent {
    uint16_t port = 0;
    uint32_t tag = 0;
    RmiHandleCore core;
};

SendPacket read_din(uint16_t port) { return SendPacket{Command{FrcReadDIN{port}}}; }
SendPacket wait_time(uint32_t tag) { return SendPacket{Instruction{FrcWaitTime{0, static_cast<float>(tag)}}}; }
uint32_t tag_of(int t, int i) { return static_cast<uint32_t>(1 + t * 1000 + i); }

// The tag of the instruction that went out with this SequenceID, as the peer read it.
std::optional<uint64_t> tag_on_the_wire(RmiPeer& peer, uint32_t sequence_id) {
    for (const std::string& line : peer.lines())
        if (number_after(line, "SequenceID") == sequence_id) return number_after(line, "Time");
    return std::nullopt;
}

// Empty when `r` is the answer `s` asked for, else what is wrong with it. The runner numbers an
// instruction as it writes it, so its answer is told by the line that went out with that number.
std::string mismatch(RmiPeer& peer, const Sent& s, Result<ResponsePacket, RmiError>& r) {
    if (!r) return "failed: " + r.error().to_string();
    if (s.port == 0) {
        const std::optional<uint32_t> id = response_sequence_id(*r);
        if (!id || tag_on_the_wire(peer, *id) != s.tag) return "instruction " + std::to_string(s.tag) + " got another answer";
        return "";
    }
    const auto* cmd = std::get_if<CommandResponse>(&static_cast<const ResponsePacket::variant&>(*r));
    const auto* din = cmd ? std::get_if<FrcReadDINResponse>(cmd) : nullptr;
    if (din == nullptr || din->port_number != s.port || din->port_value != (s.port & 1))
        return "FRC_ReadDIN " + std::to_string(s.port) + " got another answer";
    return "";
}

constexpr uint16_t kPortsPerThread = 1000;   // caller t reads DIN ports 1 + t * kPortsPerThread ...

TEST(RmiRunnerThreads, CommandsAndInstructionsFromSeveralThreadsEachGetTheirOwnAnswer) {
    RmiPeer peer;
    ASSERT_TRUE(peer.listening());
    RmiDriver d(peer.config());
    auto c = d.connect(std::nullopt);
    ASSERT_TRUE(c) << c.error().to_string();

    constexpr int kThreads = 6;
    constexpr int kRequests = 60;
    testing::run_callers(kThreads, [&](int t, std::vector<std::string>& faults) {
        const std::size_t depth = 1 + t % 3;
        std::deque<Sent> in_flight;
        auto finish_oldest = [&] {
            const Sent s = std::move(in_flight.front());
            in_flight.pop_front();
            auto r = wait_rmi_slot(s.core, Duration::from_secs(20));
            if (std::string m = mismatch(peer, s, r); !m.empty()) faults.push_back(m);
        };
        for (int i = 0; i < kRequests; ++i) {
            // Even callers mix instructions in; odd ones send commands only.
            const bool instruction = t % 2 == 0 && i % 3 != 0;
            const uint16_t port = instruction ? 0 : static_cast<uint16_t>(1 + t * kPortsPerThread + i);
            const uint32_t tag = instruction ? tag_of(t, i) : 0;
            auto core = d.submit(instruction ? wait_time(tag) : read_din(port));
            if (!core) {
                faults.push_back("submit failed: " + core.error().to_string());
                return;
            }
            in_flight.push_back(Sent{port, tag, std::move(*core)});
            if (in_flight.size() >= depth) finish_oldest();
        }
        while (!in_flight.empty()) finish_oldest();
    });

    // Every packet went out once: instructions numbered in the order of the wire, each caller's
    // commands in the order it sent them.
    const std::vector<std::string> lines = peer.lines();
    std::vector<std::vector<uint16_t>> ports(kThreads);
    uint64_t next_id = 1;
    std::size_t instructions = 0;
    for (const std::string& line : lines) {
        if (auto id = number_after(line, "SequenceID")) {
            EXPECT_EQ(*id, next_id++) << line;
            ++instructions;
        } else if (auto port = number_after(line, "PortNumber")) {
            ports[(*port - 1) / kPortsPerThread].push_back(static_cast<uint16_t>(*port));
        }
    }
    std::size_t commands = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(std::is_sorted(ports[t].begin(), ports[t].end())) << "caller " << t;
        commands += ports[t].size();
    }
    EXPECT_EQ(commands + instructions, static_cast<std::size_t>(kThreads * kRequests));
    EXPECT_EQ(instructions, 3u * 2 * kRequests / 3);   // three even callers, two of every three
    EXPECT_TRUE(d.is_connected());
    auto dc = d.disconnect();
    ASSERT_TRUE(dc) << dc.error().to_string();
    EXPECT_TRUE(dc->slot->is_set());
    EXPECT_FALSE(d.is_connected());
}

TEST(RmiRunnerThreads, APeerCloseInTheMiddleCompletesEveryRequest) {
    constexpr std::size_t kAnswered = 90;
    RmiPeer peer(kAnswered);
    ASSERT_TRUE(peer.listening());
    RmiDriver d(peer.config());
    ASSERT_TRUE(d.connect(std::nullopt));

    constexpr int kThreads = 4;
    std::atomic<int> answered{0}, failed{0};
    testing::run_callers(kThreads, [&](int t, std::vector<std::string>& faults) {
        std::deque<Sent> in_flight;
        auto finish_oldest = [&] {
            const Sent s = std::move(in_flight.front());
            in_flight.pop_front();
            auto r = wait_rmi_slot(s.core, Duration::from_secs(20));
            if (!s.core.slot->is_set()) faults.push_back("a request was left without a result");
            if (!r) {
                ++failed;
            } else if (std::string m = mismatch(peer, s, r); !m.empty()) {
                faults.push_back(m);
            } else {
                ++answered;
            }
        };
        for (int i = 0; i < 300; ++i) {
            const bool instruction = i % 2 == 0;
            const uint16_t port = instruction ? 0 : static_cast<uint16_t>(1 + t * kPortsPerThread + i);
            const uint32_t tag = instruction ? tag_of(t, i) : 0;
            auto core = d.submit(instruction ? wait_time(tag) : read_din(port));
            if (!core) break;   // the runner has ended: submission refuses
            in_flight.push_back(Sent{port, tag, std::move(*core)});
            if (in_flight.size() >= 3) finish_oldest();
        }
        while (!in_flight.empty()) finish_oldest();
    });
    EXPECT_EQ(answered.load(), static_cast<int>(kAnswered));
    EXPECT_GT(failed.load(), 0);
    EXPECT_TRUE(testing::wait_until([&] { return !d.is_connected(); }, testing::kWaitBound, 10ms))
        << "still connected after the peer closed";
    EXPECT_FALSE(d.submit(read_din(1)));
}

}  // namespace
}  // namespace corvane::rmi
