// The broker's socket and the step that serves it (registrations taken, datagrams read and fanned
// out), taken by whichever thread holds the line: the broker thread, or a receiver's waiting thread
// that reads the socket itself.
//
//   broker thread:  line.attach(std::move(socket), &serve_step, &ctx);
//                   loop { unless more: if (line.leave_to_watcher(until, cycle)) line.park(until); else poll;
//                          more = line.serve(&upkeep, &ctx); }
//                   line.close();                       // waits until no thread watches the socket
//   waiter:         line.pop_serving(queue, deadline);  // through PacketTake
//
// A packet from a plain socket wakes one thread; through the broker it woke two, the broker thread
// and then the waiter. So a waiter that waits while no other thread does watches the socket itself
// (ppoll on the socket and its signal), reads what came and fans it out to every receiver as the
// broker thread would, then takes its own packet: the kernel wakes it directly. Meanwhile the
// broker thread sleeps apart from the socket (a futex word), waking for its upkeep and to take the
// socket back once no one watches it. Other waiters sleep on their buffers; whoever reads their
// packets wakes them. A waiter that watched and went back to its own work is likely to come back
// for its next packet: the broker thread leaves the socket to it for kWatchGrace. A watcher that
// finds a full batch waiting has fallen behind the traffic: the broker thread serves alone for
// kHeavyTraffic from then on, as it did before any watch, so that the reading and fan-out of a busy
// socket never rests on a thread that also has its own packets to handle. The grace is for the
// next slice of the same wait and for the next wait after one that got its packet: a wait that
// ends without its packet (its time ran out, or it was interrupted) hands the socket back at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "hspo/packet_queue.hpp"
#include "platform/clock.hpp"
#include "platform/fd_wait.hpp"
#include "platform/socket.hpp"

namespace corvane::hspo {

inline constexpr platform::Duration kWatchGrace = platform::Duration::from_millis(1);
inline constexpr platform::Duration kHeavyTraffic = platform::Duration::from_millis(10);

class BrokerLine final : public PacketServer {
public:
    // What one serve step read: how many datagrams, and whether it stopped at its bound with more
    // perhaps waiting (the socket's readiness does not tell: the poller reports new arrivals only).
    struct StepRead {
        std::size_t datagrams = 0;
        bool more = false;
    };
    // One serve step over the socket, under the line's lock.
    using ServeStep = StepRead (*)(void* ctx, platform::UdpSocket& socket);

    BrokerLine() = default;
    BrokerLine(const BrokerLine&) = delete;
    BrokerLine& operator=(const BrokerLine&) = delete;

    // ---- the waiters' half ----
    Result<proto::Packet, platform::RecvError> pop_serving(PacketQueue& q, const platform::Deadline& deadline) override;
    // Unless a watch goes on, the broker thread takes the socket back now, grace or not.
    void hand_back() override;

    // ---- the broker thread's half ----

    // From now on the line serves `socket` with `step`, until close(). A step of a watcher that
    // reads `full_batch` datagrams or more marks heavy traffic.
    void attach(platform::UdpSocket socket, ServeStep step, void* ctx, std::size_t full_batch);
    // Whether a waiter watches the socket, or did just now and no one waits meanwhile: then the
    // broker thread sleeps apart from it until `until` (at most `cycle` from now).
    bool leave_to_watcher(platform::MonoTime& until, platform::Duration cycle);
    // Sleeps until `until`, or until roused (a watcher left with others waiting, or after a long
    // watch; or rouse()), unless the socket is no longer left to a watcher.
    void park(const platform::Deadline& until);
    // Wakes the broker thread if it is parked.
    void rouse();
    // One serve step unless a waiter watches the socket, then `extra` under the same lock; a
    // packet for the watcher wakes it. True when the step stopped at its bound: the next one is due
    // at once.
    bool serve(void (*extra)(void* ctx) = nullptr, void* ctx = nullptr);
    // No thread serves the line from now on: a watcher is woken and falls back to its buffer,
    // and the socket closes once it has left.
    void close();

private:
    // The watch of the socket for `q`; nullopt when the line does not serve (any more), so that
    // the wait goes on plainly.
    std::optional<Result<proto::Packet, platform::RecvError>> watch(PacketQueue& q, const platform::Deadline& deadline);
    bool serving() const { return step_ != nullptr; }
    // The serve step, under mu_; `by_watcher` tells who takes it.
    StepRead serve_locked(bool by_watcher);
    bool callers_watch() const;
    // mu_ for a waiter: the broker thread lets it in before its own next step.
    std::unique_lock<std::mutex> lock_as_waiter();
    bool heavy_traffic() const;
    static int64_t clock_ns();

    std::mutex mu_;
    std::atomic<int> lock_wanted_{0};   // waiters about to take mu_
    platform::UdpSocket socket_;   // under mu_
    ServeStep step_ = nullptr;     // under mu_; null while the line does not serve
    void* step_ctx_ = nullptr;
    std::size_t full_batch_ = 0;
    const PacketQueue* watched_ = nullptr;   // under mu_: the buffer the watcher waits on

    // At most one watcher at a time, woken by `signal_` when another thread serves the line and
    // fills the buffer it waits on (or the line closes).
    std::atomic<int> waiters_{0};             // threads inside pop_serving
    std::atomic<bool> watching_{false};
    std::atomic<int64_t> watched_at_ns_{0};   // when a watcher last watched
    std::atomic<int64_t> watch_began_ns_{0};  // when the current watch began
    std::atomic<int64_t> heavy_until_ns_{0};  // no watch before this (heavy traffic)
    platform::Signal signal_;

    // The broker thread asleep apart from the socket: 1 while it sleeps on the word.
    std::atomic<uint32_t> parked_{0};
    std::atomic<bool> long_park_{false};   // ... until its next upkeep, woken by the leaving watcher
};

}  // namespace corvane::hspo
