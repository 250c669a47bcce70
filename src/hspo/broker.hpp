// The process-wide HSPO broker: one thread receiving every controller's datagrams, fanning them out
// by source address to the registered receivers' buffers, with their connection state and clocks.
//
//   auto started = hspo::initialize_broker(*addr, config);   // waits for the bind; no-op when running
//   auto rx = hspo::register_receiver(ip, 128);             // HspoReceiver, or NotInitialized
//   rx->queue(hspo::kJointQueue).pop_until(deadline);         // or PacketTake(queue, rx->server())
//   hspo::destroy_broker();                                  // stops and joins; buffers close
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/io_error.hpp"
#include "hspo/packet_queue.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "platform/thread.hpp"

namespace corvane::hspo {

inline constexpr const char* kNotInitializedText =
    "HSPO server not initialized. Please initialize the server before creating a driver.";
inline constexpr const char* kInvalidListenOnText = "Invalid SocketAddr format for listen_on";

// The poll time-out of the broker, and how long a receiver counts as connected after a packet.
inline constexpr platform::Duration kBrokerCycle = platform::Duration::from_millis(10);
inline constexpr platform::Duration kConnectedWindow = platform::Duration::from_millis(10);
// The receive buffer: a datagram that does not fit is discarded.
inline constexpr std::size_t kDatagramSize = 2048;

// The wrap-corrected controller clock and the wall clock of the packet that last advanced it.
class HspoClock {
public:
    void record(uint64_t delta, uint64_t system_time_micros) {
        std::lock_guard lock(mu_);
        accumulated_micros_ += delta;
        system_time_micros_ = system_time_micros;
    }
    uint64_t accumulated_micros() const {
        std::lock_guard lock(mu_);
        return accumulated_micros_;
    }
    // Both from one packet.
    std::pair<uint64_t, uint64_t> pair() const {
        std::lock_guard lock(mu_);
        return {accumulated_micros_, system_time_micros_};
    }

private:
    mutable std::mutex mu_;
    uint64_t accumulated_micros_ = 0;
    uint64_t system_time_micros_ = 0;
};

// How much further a forward step of the controller clock may go than the time between the arrivals
// of its packets (delays in the network and the broker's own cycle), and the longest step back that
// is still taken for a reordered datagram: 1 s each.
inline constexpr uint32_t kClockSlackMicros = 1'000'000;
inline constexpr uint32_t kMaxReorderStep = 1'000'000;

// The controller clock of one registration: how far each packet moves it. The first packet adds its
// raw value. A later one adds the step since the last clock, mod 2^32 (a wrap adds the small forward
// step), when the time since the previous packet arrived bears it out: the step is at most that
// time plus kClockSlackMicros. A step back of at most kMaxReorderStep (a reordered datagram) adds
// nothing and leaves the last clock where it was. Any other step is a restarted controller (its
// clock starts again near 0, which from a clock past half the range looks like a step forward): it
// adds nothing, becomes the last clock, and counting goes on from there.
class ClockTrack {
public:
    // `arrived`: when the packet arrived, on the monotonic clock (the kernel's stamp, see
    // DatagramBatch::arrival): the judgement needs the time between arrivals, which the broker's
    // reads do not give after a stall.
    uint64_t advance(uint32_t clock, platform::MonoTime arrived);
    uint32_t last() const { return last_; }

private:
    uint32_t last_ = 0;
    platform::MonoTime last_arrival_{};
    bool seen_ = false;
};

// Which buffer a packet goes to: the packet variant's alternative index.
inline constexpr std::size_t kTcpQueue = 0;
inline constexpr std::size_t kJointQueue = 1;
inline constexpr std::size_t kVarQueue = 2;

// What a receiver shares with its registration in the broker.
struct ReceiverState {
    explicit ReceiverState(uint64_t capacity)
        : queues{PacketQueue(capacity), PacketQueue(capacity), PacketQueue(capacity)} {}

    std::atomic<bool> connected{false};
    HspoClock clock;
    std::array<PacketQueue, 3> queues;

    // The receiver is gone once every buffer lost its consumer.
    bool released() const {
        return queues[0].consumer_closed() && queues[1].consumer_closed() && queues[2].consumer_closed();
    }
};

// The receiver's end: releasing it closes the three buffers from the consumer side. `server` is the
// broker whose socket its waits may serve (see BrokerLine); without one they are plain pops.
class HspoReceiver {
public:
    explicit HspoReceiver(std::shared_ptr<ReceiverState> s, PacketServerRef server = {})
        : state_(std::move(s)), server_(std::move(server)) {}
    HspoReceiver(HspoReceiver&&) noexcept = default;
    HspoReceiver& operator=(HspoReceiver&&) = delete;
    HspoReceiver(const HspoReceiver&) = delete;
    ~HspoReceiver();

    PacketQueue& queue(std::size_t which) const { return state_->queues[which]; }
    bool is_connected() const { return state_->connected.load(std::memory_order_acquire); }
    const HspoClock& clock() const { return state_->clock; }
    const PacketServerRef& server() const { return server_; }

private:
    std::shared_ptr<ReceiverState> state_;
    PacketServerRef server_;
};

// Why initialize_broker failed: the thread could not be started, or its socket set-up failed
// (`context` is "Failed to bind UDP socket" and the like, `error` the system's error).
struct BrokerStartError {
    bool thread_not_started = false;
    std::string context;
    IoError error;
    std::string to_string() const;   // "Failed to bind UDP socket: Address already in use (os error 98)"
};

struct NotInitialized {};

// Starts the broker on `listen_on` unless one runs (then nothing happens), and waits until its
// socket is bound: a failure is returned and leaves no broker behind.
Result<void, BrokerStartError> initialize_broker(const platform::SocketAddr& listen_on,
                                                 std::optional<platform::ThreadConfig> config);
// Stops and joins the broker; without one it does nothing. Its receivers' buffers close.
void destroy_broker();
// A new receiver for packets from `ip`, taken into use by the broker's next cycle. Fails without a
// broker or when its thread has ended.
Result<HspoReceiver, NotInitialized> register_receiver(const platform::IpAddr& ip, uint64_t capacity);

// The address a datagram's source is matched by: IPv4-mapped IPv6 sources as their IPv4 address.
platform::IpAddr source_key(const platform::IpAddr& source);

}  // namespace corvane::hspo
