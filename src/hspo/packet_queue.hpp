// The bounded packet buffer of a receiver: drop-oldest on push, rendezvous at capacity 0, two-sided close.
//
//   PacketQueue q(3);
//   q.offer(packet);                      // broker: never waits; a full buffer loses its oldest packet
//   auto p = q.pop_until(deadline);       // receiver: a packet, or RecvError::Timeout / Closed
//
// Capacity 0 keeps nothing: a packet is taken only while a pop_until is blocked and not yet served.
// The producer side closes when the broker drops the registration; buffered packets stay poppable
// and, once they are gone, every pop reports Closed at once. The consumer side closes when the
// receiver is released; offers then report Closed. Storage grows with use up to the capacity and is
// kept, so a huge capacity costs nothing up front and a steady stream allocates nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hspo/proto/packets.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace corvane::hspo {

class PacketQueue {
public:
    enum class Offer : uint8_t {
        Accepted,
        DisplacedOldest,   // accepted after the oldest buffered packet was discarded
        Dropped,           // capacity 0 with no waiter: the new packet was discarded
        Closed,            // the receiver is gone
    };

    explicit PacketQueue(uint64_t capacity) : capacity_(capacity) {}
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // ---- producer side ----
    Offer offer(const proto::Packet& packet);
    void close_producer();

    // ---- consumer side ----
    // Empty while the producer is open, Closed once it is closed and nothing is left.
    Result<proto::Packet, platform::RecvError> try_pop();
    // Waits for a packet until the deadline (Timeout) or until the producer closes (Closed); a
    // buffered packet is returned at once, also after the close.
    Result<proto::Packet, platform::RecvError> pop_until(const platform::Deadline& deadline);
    // A wait that another mechanism blocks for (a waiter reading the broker's socket itself): from
    // begin_wait() to end_wait() it counts as a blocked pop_until, so that capacity 0 hands it a
    // packet; end_wait() takes one as pop_until does at its end (Timeout when none came).
    void begin_wait();
    bool ready() const;   // a packet is buffered, or the producer has closed
    Result<proto::Packet, platform::RecvError> end_wait();
    void close_consumer();

    bool consumer_closed() const;
    std::size_t size() const;
    uint64_t capacity() const { return capacity_; }

private:
    void push_locked(const proto::Packet& packet);
    proto::Packet pop_locked();

    const uint64_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    // A ring: count_ packets from head_ on, wrapping at ring_.size().
    std::vector<proto::Packet> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t waiters_ = 0;   // pop_until calls blocked right now
    bool producer_closed_ = false;
    bool consumer_closed_ = false;
};

// A broker whose waiting receivers may read its socket themselves instead of sleeping until its
// thread has done it (see BrokerLine).
class PacketServer {
public:
    // Waits as q.pop_until(deadline) does, serving the broker's socket meanwhile where it can.
    virtual Result<proto::Packet, platform::RecvError> pop_serving(PacketQueue& q,
                                                                   const platform::Deadline& deadline) = 0;
    // A wait made of pop_serving slices ended without its packet (out of time, or interrupted): no
    // further slice comes to take the socket up again.
    virtual void hand_back() = 0;

protected:
    ~PacketServer() = default;
};
// A receiver does not keep its broker alive: once it is gone, a wait is a plain pop_until.
using PacketServerRef = std::weak_ptr<PacketServer>;

// One taker's wait on a buffer in the shape of a completion slot (is_set, wait_for), so that the
// shared interruptible wait can slice it: each wait_for is a blocking pop (served by `server` if it
// is still there), since at capacity 0 only a blocked pop is handed a packet, and what it took (a
// packet, or the close) is kept for take(). One take is one wait: when it ends without a packet
// after a served slice, however it ends, the server is told so.
class PacketTake {
public:
    using Popped = Result<proto::Packet, platform::RecvError>;

    explicit PacketTake(PacketQueue& q, PacketServerRef server = {}) : q_(q), server_(std::move(server)) {}
    PacketTake(const PacketTake&) = delete;
    PacketTake& operator=(const PacketTake&) = delete;
    ~PacketTake();

    bool is_set() const { return taken_.has_value(); }
    // Pops for up to d unless something was taken already; nullptr when nothing came.
    const Popped* wait_for(platform::Duration d) const;
    // What was taken; else one more pop for up to d (RecvError::Timeout when nothing came).
    Popped take(platform::Duration d);

private:
    PacketQueue& q_;
    PacketServerRef server_;
    mutable std::optional<Popped> taken_;
    mutable bool served_ = false;   // a slice that could block went through the server
};

}  // namespace corvane::hspo
