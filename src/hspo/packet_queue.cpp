// The ring, the hand-off rule of capacity 0 and the waits of PacketQueue.
#include "hspo/packet_queue.hpp"

#include <algorithm>

namespace corvane::hspo {

using platform::RecvError;

// Expects mu_ held and the caller to have made room under the capacity rule; growth here only adds
// storage. Waking one waiter is enough, since one packet satisfies one pop.
void PacketQueue::push_locked(const proto::Packet& packet) {
    if (count_ == ring_.size()) {
        // Grow by doubling, never past what the capacity (or, at capacity 0, the waiters) can hold.
        const uint64_t limit = std::max<uint64_t>(capacity_, count_ + 1);
        // With capacity 10 the ring goes from 0 to 8 to 10 slots; at capacity 0 it gains one slot
        // at a time.
        const std::size_t grown = static_cast<std::size_t>(
            std::min<uint64_t>(limit, std::max<uint64_t>(8, static_cast<uint64_t>(ring_.size()) * 2)));
        std::vector<proto::Packet> next;
        next.reserve(grown);
        // Copies out in queue order from head_, so the oldest packet lands at index 0 and head_
        // can restart there.
        for (std::size_t i = 0; i < count_; ++i) next.push_back(std::move(ring_[(head_ + i) % ring_.size()]));
        next.resize(grown);
        ring_ = std::move(next);
        head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = packet;
    ++count_;
    if (waiters_ > 0) cv_.notify_one();
}

// Needs mu_ held and count_ > 0: on a ring that never grew, the modulo would divide by zero.
proto::Packet PacketQueue::pop_locked() {
    proto::Packet p = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return p;
}

PacketQueue::Offer PacketQueue::offer(const proto::Packet& packet) {
    std::lock_guard lock(mu_);
    if (consumer_closed_) return Offer::Closed;
    if (capacity_ == 0) {
        // A rendezvous: one packet for each blocked waiter that has none yet.
        if (count_ >= waiters_) return Offer::Dropped;
        push_locked(packet);
        return Offer::Accepted;
    }
    if (count_ < capacity_) {
        push_locked(packet);
        return Offer::Accepted;
    }
    (void)pop_locked();
    // The pop left count_ at capacity_ - 1, so this push reuses a slot and never grows the ring.
    push_locked(packet);
    return Offer::DisplacedOldest;
}

// Wakes every waiter, as each must see the end; packets still buffered are popped before Closed is
// reported.
void PacketQueue::close_producer() {
    std::lock_guard lock(mu_);
    producer_closed_ = true;
    cv_.notify_all();
}

void PacketQueue::close_consumer() {
    // Declared outside the locked block so the old packets are destroyed after mu_ is released.
    std::vector<proto::Packet> released;
    {
        std::lock_guard lock(mu_);
        consumer_closed_ = true;
        released.swap(ring_);
        head_ = count_ = 0;
    }
}

Result<proto::Packet, RecvError> PacketQueue::try_pop() {
    std::lock_guard lock(mu_);
    if (count_ > 0) return pop_locked();
    return Err{producer_closed_ ? RecvError::Closed : RecvError::Empty};
}

Result<proto::Packet, RecvError> PacketQueue::pop_until(const platform::Deadline& deadline) {
    std::unique_lock lock(mu_);
    const auto ready = [&] { return count_ > 0 || producer_closed_; };
    if (!ready()) {
        // Counted under the same lock as the wait, so that at capacity 0 offer() accepts a packet
        // for this thread.
        ++waiters_;
        if (deadline.is_never()) cv_.wait(lock, ready);
        else cv_.wait_until(lock, deadline.time(), ready);
        --waiters_;
    }
    // A packet handed over at the very moment the deadline passed is still taken, never lost.
    if (count_ > 0) return pop_locked();
    return Err{producer_closed_ ? RecvError::Closed : RecvError::Timeout};
}

// Registers a wait without sleeping, for a caller that blocks elsewhere, as BrokerLine::watch does
// on the socket. Each call needs one end_wait().
void PacketQueue::begin_wait() {
    std::lock_guard lock(mu_);
    ++waiters_;
}

bool PacketQueue::ready() const {
    std::lock_guard lock(mu_);
    return count_ > 0 || producer_closed_;
}

// Leaves the count and takes the packet under one lock, so no offer can slip in between and strand
// a packet.
Result<proto::Packet, RecvError> PacketQueue::end_wait() {
    std::lock_guard lock(mu_);
    --waiters_;
    if (count_ > 0) return pop_locked();
    return Err{producer_closed_ ? RecvError::Closed : RecvError::Timeout};
}

bool PacketQueue::consumer_closed() const {
    std::lock_guard lock(mu_);
    return consumer_closed_;
}

std::size_t PacketQueue::size() const {
    std::lock_guard lock(mu_);
    return count_;
}

// A packet or Closed is kept in taken_ and returned by later calls without waiting; a timeout is
// not kept, so the next call waits again.
const PacketTake::Popped* PacketTake::wait_for(platform::Duration d) const {
    if (!taken_) {
        const platform::Deadline deadline = platform::Deadline::after(d);
        const std::shared_ptr<PacketServer> server = server_.lock();
        if (server && !d.is_zero()) served_ = true;
        Popped r = server ? server->pop_serving(q_, deadline) : q_.pop_until(deadline);
        if (r || r.error() == RecvError::Closed) taken_.emplace(std::move(r));
    }
    return taken_ ? &*taken_ : nullptr;
}

// Only a non-zero wait through a server that brought no packet hands the socket back.
PacketTake::~PacketTake() {
    if (!served_ || (taken_ && *taken_)) return;
    if (const std::shared_ptr<PacketServer> server = server_.lock()) server->hand_back();
}

PacketTake::Popped PacketTake::take(platform::Duration d) {
    if (wait_for(d)) return std::move(*taken_);
    return Err{RecvError::Timeout};
}

}  // namespace corvane::hspo
