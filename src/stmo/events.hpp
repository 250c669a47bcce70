// The thread-to-driver event queue of a Stream Motion connection: one fixed ring per kind, oldest dropped.
//
//   auto q = std::make_shared<EventQueue>();
//   q->push(packet);                       // context thread: copies into a ring, never allocates or waits
//   q->drain([&](const auto& p) {...});    // driver: every queued packet, per kind oldest first; versions counted
//
// The rings keep the newest 50 status packets, 10 command-position responses and 25 threshold-table
// replies (what the driver's buffers keep after a drain), so a driver nobody drains stays flat in
// memory. Version replies are only counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <variant>

#include "stmo/proto/packets.hpp"

namespace corvane::stmo {

inline constexpr std::size_t kStatusKeep = 50;
inline constexpr std::size_t kPositionKeep = 10;
inline constexpr std::size_t kThresholdKeep = 25;

template <class T, std::size_t N>
class DropOldestRing {
public:
    void push(const T& item) {
        items_[(head_ + count_) % N] = item;
        if (count_ < N) ++count_;
        else head_ = (head_ + 1) % N;
    }
    template <class F>
    void take_all(F&& f) {
        for (std::size_t i = 0; i < count_; ++i) f(items_[(head_ + i) % N]);
        head_ = 0;
        count_ = 0;
    }
    std::size_t size() const { return count_; }

private:
    std::array<T, N> items_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

class EventQueue {
public:
    void push(const IncomingPacket& packet);

    // Hands every queued packet to `f` (status packets, then positions, then thresholds, each
    // oldest first) and returns the number of version replies seen since the last drain. `f` runs
    // under the queue's lock: it only copies.
    template <class F>
    uint64_t drain(F&& f) {
        std::lock_guard lock(mu_);
        status_.take_all(f);
        positions_.take_all(f);
        thresholds_.take_all(f);
        const uint64_t v = versions_;
        versions_ = 0;
        return v;
    }

private:
    std::mutex mu_;
    DropOldestRing<RobotStatusPacket, kStatusKeep> status_;
    DropOldestRing<CommandPositionResponsePacket, kPositionKeep> positions_;
    DropOldestRing<ThresholdTableReply, kThresholdKeep> thresholds_;
    uint64_t versions_ = 0;
};

}  // namespace corvane::stmo
