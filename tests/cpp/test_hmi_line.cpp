// The HMI line and runner with real threads: several callers reading and writing registers through
// one HmiDriver while a loopback controller delays, splits and drops its replies or closes the
// connection. The controller parses and builds its frames itself (not with the library's codec).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "hmi/driver.hpp"
#include "loopback.hpp"
#include "test_support.hpp"

namespace corvane::hmi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::Duration;

// The register value the controller reports at a wire index.
int16_t value_at(uint16_t wire_index) { return static_cast<int16_t>((wire_index * 7 + 3) & 0x7FFF); }

// What the controller does with the reply to a register request.
struct Fate {
    std::chrono::microseconds delay{0};
    bool split = false;   // written in two pieces, a moment apart
    bool drop = false;    // never answered
    bool refuse = false;  // answered with an Error message carrying the status bytes 05 F4
};

// One request as the controller read it.
struct SeenRequest {
    uint8_t seq = 0;
    uint8_t service = 0;
    uint8_t segment = 0;
    uint16_t index = 0;
    int16_t value = 0;   // a one-word write's value
};

// A controller on 127.x.y.z:60008. Reads whole frames (56 bytes and text_len), answers INIT with
// the INIT acknowledgement and every other request with a Resp of its sequence number; register
// reads carry value_at(index). Register requests meet the fate the test gives them.
class SnpxPeer {
public:
    explicit SnpxPeer(std::function<Fate(uint16_t)> fate = {}, std::size_t close_after = 0)
        : fate_(std::move(fate)), close_after_(close_after) {
        auto [listener, ip] = testing::tcp_listener_on_loopback(kHmiPort);
        listener_ = std::move(listener);
        ip_ = ip;
        reader_ = std::thread([this] { read_loop(); });
        writer_ = std::thread([this] { write_loop(); });
    }
    ~SnpxPeer() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        ::shutdown(listener_.fd(), SHUT_RDWR);
        {
            std::lock_guard lock(mu_);
            if (stream_.is_open()) ::shutdown(stream_.fd(), SHUT_RDWR);
        }
        reader_.join();
        writer_.join();
    }

    bool listening() const { return listener_.is_open(); }
    const platform::IpAddr& ip() const { return ip_; }
    std::vector<SeenRequest> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }
    // Register requests read so far.
    std::size_t register_requests() {
        std::lock_guard lock(mu_);
        return register_requests_;
    }

private:
    static uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

    static std::vector<uint8_t> init_ack() {
        std::vector<uint8_t> f(56, 0);
        f[0] = 1;   // pkt_type InitRx
        f[8] = 1;   // operation1 InitFinish
        return f;
    }
    static std::vector<uint8_t> resp(uint8_t seq, int16_t word) {
        std::vector<uint8_t> f(56, 0);
        f[0] = 3;                  // pkt_type Receive
        f[2] = seq;                // seq1
        f[9] = 0x02;               // operation1 Reading (0x200)
        f[17] = 0x02;              // operation2
        f[30] = seq;               // seq2
        f[31] = 0xD4;              // msg_type Resp
        f[32] = 0x10;              // mbox_src 0x0E10
        f[33] = 0x0E;
        f[40] = f[41] = 1;         // pkt_num, total_pkt_num
        f[44] = static_cast<uint8_t>(word & 0xFF);   // the first payload word
        f[45] = static_cast<uint8_t>((word >> 8) & 0xFF);
        return f;
    }
    static std::vector<uint8_t> refusal(uint8_t seq) {
        std::vector<uint8_t> f = resp(seq, 0);
        f[31] = 0xD1;   // msg_type Error
        f[42] = 0x05;   // the two status bytes
        f[43] = 0xF4;
        return f;
    }

    void read_loop() {
        auto accepted = listener_.accept();
        if (!accepted) return;
        {
            std::lock_guard lock(mu_);
            stream_ = std::move(accepted->first);
            if (stop_) return;
        }
        std::vector<uint8_t> acc;
        std::array<uint8_t, 4096> buf{};
        while (true) {
            auto n = stream_.read(buf);
            if (!n || *n == 0) return;
            acc.insert(acc.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
            while (acc.size() >= 56) {
                const std::size_t len = 56 + le16(&acc[4]);
                if (acc.size() < len) break;
                if (!take(acc.data())) return;   // the writer closes once the replies due are out
                acc.erase(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(len));
            }
        }
    }

    // One request frame; false once the peer is to close.
    bool take(const uint8_t* f) {
        const SeenRequest r{f[2], f[42], f[43], le16(&f[44]), static_cast<int16_t>(le16(&f[48]))};
        const bool is_register = f[31] == 0xC0 && r.segment == 8;
        std::lock_guard lock(mu_);
        seen_.push_back(r);
        if (f[31] == 0x00) {
            schedule(init_ack(), {});
            return true;
        }
        if (!is_register) {
            schedule(resp(r.seq, 0), {});
            return true;
        }
        if (close_after_ != 0 && register_requests_ == close_after_) {
            closing_ = true;
            cv_.notify_all();
            return false;
        }
        ++register_requests_;
        const Fate fate = fate_ ? fate_(r.index) : Fate{};
        if (fate.refuse) schedule(refusal(r.seq), fate);
        else if (!fate.drop) schedule(resp(r.seq, r.service == 0x04 ? value_at(r.index) : 0), fate);
        return true;
    }

    void schedule(std::vector<uint8_t> frame, const Fate& fate) {   // under mu_
        replies_.emplace(Clock::now() + fate.delay, Reply{std::move(frame), fate.split});
        cv_.notify_all();
    }

    // Writes every reply that is due: together in one write, a split one in two.
    void write_loop() {
        std::unique_lock lock(mu_);
        while (!stop_) {
            if (replies_.empty() && closing_) {
                ::shutdown(stream_.fd(), SHUT_WR);   // the controller goes away mid-run
                closing_ = false;
            }
            if (replies_.empty()) {
                cv_.wait(lock);
                continue;
            }
            if (replies_.begin()->first > Clock::now()) {
                cv_.wait_until(lock, replies_.begin()->first);
                continue;
            }
            std::vector<uint8_t> together;
            std::vector<std::vector<uint8_t>> split;
            while (!replies_.empty() && replies_.begin()->first <= Clock::now()) {
                Reply& r = replies_.begin()->second;
                if (r.split) split.push_back(std::move(r.frame));
                else together.insert(together.end(), r.frame.begin(), r.frame.end());
                replies_.erase(replies_.begin());
            }
            lock.unlock();
            if (!together.empty()) (void)stream_.write_all(together);
            for (const auto& f : split) {
                (void)stream_.write_all(std::span<const uint8_t>(f).first(20));
                std::this_thread::sleep_for(300us);
                (void)stream_.write_all(std::span<const uint8_t>(f).subspan(20));
            }
            lock.lock();
        }
    }

    struct Reply {
        std::vector<uint8_t> frame;
        bool split = false;
    };

    std::function<Fate(uint16_t)> fate_;
    const std::size_t close_after_;
    platform::TcpListener listener_;
    platform::IpAddr ip_;
    platform::TcpStream stream_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool closing_ = false;
    std::multimap<Clock::time_point, Reply> replies_;
    std::vector<SeenRequest> seen_;
    std::size_t register_requests_ = 0;
    std::thread reader_, writer_;
};

// One request of a caller: its register, whether it writes, and its handle.
struct Sent {
    uint64_t index = 0;   // the register number (wire index + 1)
    bool write = false;
    PendingRequest pending;
};

// Waits for `s` (serving the line if `served`) and returns its result.
Result<proto::Message, HmiError> wait_for(const Sent& s, bool served) {
    const ServedSlot slot = served ? ServedSlot(*s.pending.slot, &s.pending.server) : ServedSlot(*s.pending.slot);
    return wait_hmi_completion(slot, Duration::from_secs(20));
}

HmiDriver connected(const SnpxPeer& peer) {
    HmiDriver d(peer.ip());
    auto c = d.connect(Duration::from_secs(10), std::nullopt);
    EXPECT_TRUE(c) << (c ? "" : std::holds_alternative<HmiError>(c.error()) ? std::get<HmiError>(c.error()).to_string()
                                                                            : std::get<IoError>(c.error()).to_string());
    return d;
}

constexpr uint64_t kPerThread = 1000;   // caller t uses registers 1 + t * kPerThread ...

TEST(HmiLine, CallersAndRunnerShareTheLineWhileRepliesAreDelayedSplitAndDroppedOrRefused) {
    const std::set<uint16_t> dropped = {1 * kPerThread + 17, 3 * kPerThread + 40, 4 * kPerThread + 77};
    // Refused requests fail alone; the line goes on for everyone.
    const std::set<uint16_t> refused = {0 * kPerThread + 5, 2 * kPerThread + 61, 5 * kPerThread + 99,
                                        5 * kPerThread + 100};
    SnpxPeer peer([&](uint16_t wire) {
        Fate f;
        f.drop = dropped.count(wire) != 0;
        f.refuse = refused.count(wire) != 0;
        f.split = wire % 5 == 0;
        if (wire % 3 == 0) f.delay = std::chrono::microseconds((wire * 389) % 2000);
        return f;
    });
    ASSERT_TRUE(peer.listening());
    HmiDriver d = connected(peer);
    ASSERT_TRUE(d.is_connected());

    constexpr int kThreads = 6;
    constexpr uint64_t kRequests = 120;
    std::atomic<int> failed_as_expected{0}, refused_as_expected{0};
    testing::run_callers(kThreads, [&](int t, std::vector<std::string>& faults) {
        // Callers differ in how deep they pipeline, whether they write, whether they serve the
        // line while they wait (or leave it to the runner) and whether they pause between requests.
        const std::size_t depth = 1 + t % 4;
        const bool served = t % 3 != 0;
        const bool writes = t % 2 == 1;
        std::deque<Sent> in_flight;
        auto finish_oldest = [&] {
            const Sent s = std::move(in_flight.front());
            in_flight.pop_front();
            auto r = wait_for(s, served);
            const uint16_t wire = static_cast<uint16_t>(s.index - 1);
            if (!s.pending.slot->is_set()) faults.push_back("slot left unset for " + std::to_string(wire));
            if (dropped.count(wire) != 0) {
                if (r) faults.push_back("a dropped request completed with a reply: " + std::to_string(wire));
                else ++failed_as_expected;
                return;
            }
            if (refused.count(wire) != 0) {
                if (r || !r.error().is<hmi_error::Refused>() ||
                    r.error().to_string() != "Request refused by the controller (status 05 F4)")
                    faults.push_back("a refused request did not fail with its refusal: " + std::to_string(wire));
                else ++refused_as_expected;
                return;
            }
            if (!r) {
                faults.push_back("request " + std::to_string(wire) + " failed: " + r.error().to_string());
                return;
            }
            if (s.write) return;
            auto v = proto::decode_reply(*r, s.pending.reply);
            if (!v || !std::holds_alternative<int16_t>(*v) || std::get<int16_t>(*v) != value_at(wire))
                faults.push_back("request " + std::to_string(wire) + " got another request's reply");
        };
        for (uint64_t i = 0; i < kRequests; ++i) {
            const uint64_t index = 1 + t * kPerThread + i;
            const bool write = writes && i % 2 == 0;
            auto p = write ? d.write_data_port(proto::PortKind::Register, index,
                                               proto::WriteValues{std::vector<int16_t>{static_cast<int16_t>(i)}})
                           : d.read_data_port(proto::PortKind::Register, index, 1);
            if (!p) {
                faults.push_back("submit failed");
                return;
            }
            in_flight.push_back(Sent{index, write, std::move(*p)});
            if (in_flight.size() >= depth) finish_oldest();
            if (t == 5 && i % 10 == 9) std::this_thread::sleep_for(2ms);   // the runner takes the line back
        }
        while (!in_flight.empty()) finish_oldest();
    });
    EXPECT_EQ(failed_as_expected.load(), static_cast<int>(dropped.size()));
    EXPECT_EQ(refused_as_expected.load(), static_cast<int>(refused.size()));

    // Every request reached the wire once, each caller's in the order it made them, writes with their value.
    std::vector<std::vector<SeenRequest>> by_caller(kThreads);
    for (const SeenRequest& r : peer.seen())
        if (r.segment == 8) by_caller[r.index / kPerThread].push_back(r);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(by_caller[t].size(), kRequests) << "caller " << t;
        for (uint64_t i = 0; i < kRequests; ++i) {
            const SeenRequest& r = by_caller[t][i];
            EXPECT_EQ(r.index, t * kPerThread + i) << "caller " << t << " request " << i;
            const bool write = t % 2 == 1 && i % 2 == 0;
            EXPECT_EQ(r.service, write ? 0x07 : 0x04) << "caller " << t << " request " << i;
            if (write) {
                EXPECT_EQ(r.value, static_cast<int16_t>(i));
            }
        }
    }
    EXPECT_TRUE(d.is_connected());
    EXPECT_TRUE(d.disconnect());
    EXPECT_FALSE(d.is_connected());
}

TEST(HmiLine, APeerCloseInTheMiddleCompletesEveryRequestOnce) {
    constexpr std::size_t kAnswered = 150;
    SnpxPeer peer([](uint16_t wire) { return Fate{std::chrono::microseconds(wire % 4 == 0 ? 500 : 0), wire % 7 == 0}; },
                  kAnswered);
    ASSERT_TRUE(peer.listening());
    HmiDriver d = connected(peer);
    ASSERT_TRUE(d.is_connected());

    constexpr int kThreads = 4;
    std::atomic<int> answered{0}, failed{0};
    testing::run_callers(kThreads, [&](int t, std::vector<std::string>& faults) {
        std::deque<Sent> in_flight;
        auto finish_oldest = [&] {
            const Sent s = std::move(in_flight.front());
            in_flight.pop_front();
            auto r = wait_for(s, t % 2 == 0);
            const uint16_t wire = static_cast<uint16_t>(s.index - 1);
            if (!s.pending.slot->is_set()) {
                faults.push_back("slot left unset for " + std::to_string(wire));
                return;
            }
            if (!r) {
                ++failed;
                return;
            }
            ++answered;
            auto v = proto::decode_reply(*r, s.pending.reply);
            if (!v || !std::holds_alternative<int16_t>(*v) || std::get<int16_t>(*v) != value_at(wire))
                faults.push_back("request " + std::to_string(wire) + " got another request's reply");
        };
        for (uint64_t i = 0; i < 400; ++i) {
            auto p = d.read_data_port(proto::PortKind::Register, 1 + t * kPerThread + i, 1);
            if (!p) break;   // the runner has ended: the send path refuses
            in_flight.push_back(Sent{1 + t * kPerThread + i, false, std::move(*p)});
            if (in_flight.size() >= 3) finish_oldest();
        }
        while (!in_flight.empty()) finish_oldest();
    });
    EXPECT_EQ(answered.load(), static_cast<int>(kAnswered));
    EXPECT_GT(failed.load(), 0);
    EXPECT_TRUE(testing::wait_until([&] { return !d.is_connected(); }, testing::kWaitBound, 10ms))
        << "still connected after the peer closed";
    EXPECT_FALSE(d.read_data_port(proto::PortKind::Register, 1, 1));
}

}  // namespace
}  // namespace corvane::hmi
