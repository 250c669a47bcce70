// Multi-producer channel, unbounded or bounded, with blocking, timed and non-blocking receive and
// an atomic close-and-drain for a consumer that ends.
//
//   auto [tx, rx] = make_unbounded<Request>();     // or make_bounded<T>(capacity)
//   tx.send(req);                                  // fails with the item back once closed
//   rx.try_recv() / rx.recv() / rx.recv_timeout(d) / rx.recv_until(deadline)
//   rx.take_all(batch);                            // everything queued, under one lock
//   for (auto& r : rx.close_and_drain()) complete(r);   // consumer ending: nothing is lost
//
// Closing: the channel is closed for senders once the receiver called close_and_drain() or was
// destroyed; every later send fails with kind Closed and hands the item back. The receiver sees
// Closed once every sender is gone and the queue is empty (items already queued are still
// received). Senders are copyable (each copy counts as a producer); the receiver is move-only.
//
// Capacity 0 is a hand-off: an item is accepted only while a receiver is blocked waiting for one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/fifo.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

enum class SendErrorKind : uint8_t { Full, Closed };

// A refused send: why, and the item, returned to the sender.
template <class T>
struct SendError {
    SendErrorKind kind;
    T item;
};

enum class RecvError : uint8_t {
    Empty,     // try_recv: nothing queued
    Timeout,   // the deadline passed with nothing queued
    Closed,    // nothing queued and no sender left, or the receiver side was closed
};

// "sending on a closed channel" / "receiving on a closed channel": the texts drivers report.
inline constexpr const char* kSendOnClosedText = "sending on a closed channel";
inline constexpr const char* kRecvOnClosedText = "receiving on a closed channel";

namespace detail {

// The untyped half of a channel: the lock, the counts and the waiting rules. The typed queue
// lives beside it in ChannelState<T> and is only touched under `mu`.
class ChannelCore {
public:
    enum class Wait : uint8_t { Ready, Timeout, Closed };

    explicit ChannelCore(std::optional<std::size_t> capacity);

    std::mutex mu;

    // Items queued: changed only under mu, read without it as a snapshot, so that a receiver that
    // polls an empty channel (a runner between bursts) takes no lock its senders contend for. On a
    // cache line of its own, so that such polling does not pull the lock's line from the senders.
    alignas(64) std::atomic<std::size_t> count{0};
    // All below are guarded by mu.
    alignas(64) std::size_t senders = 1;
    bool closed = false;            // receiver closed or gone: sends fail
    std::size_t waiting_receivers = 0;

    bool has_room_locked() const;
    std::size_t capacity() const { return capacity_; }   // SIZE_MAX for unbounded
    // Blocks until an item is queued (Ready), every sender is gone or the channel is closed with
    // nothing queued (Closed), or the deadline passes (Timeout).
    Wait wait_for_item_locked(std::unique_lock<std::mutex>& lock, const Deadline& deadline);
    // Blocks until there is room (Ready), the channel is closed (Closed) or the deadline passes.
    Wait wait_for_room_locked(std::unique_lock<std::mutex>& lock, const Deadline& deadline);
    void notify_item_added_locked();
    void notify_item_removed_locked();
    void notify_closed_locked();       // receiver closed: wake blocked senders
    void notify_senders_gone_locked(); // last sender gone: wake blocked receivers

private:
    const std::size_t capacity_;    // SIZE_MAX for unbounded
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
};

template <class T>
struct ChannelState : ChannelCore {
    using ChannelCore::ChannelCore;
    Fifo<T> items;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;   // a sender of no channel: every send fails with Closed
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mu);
            ++state_->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) *this = Sender(other);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the item; on a full bounded channel waits for room. Never waits on an unbounded one.
    Result<void, SendError<T>> send(T item) { return send_until(std::move(item), Deadline::never()); }

    // Queues the item if there is room now.
    Result<void, SendError<T>> try_send(T item) {
        if (!state_) return Err{SendError<T>{SendErrorKind::Closed, std::move(item)}};
        std::unique_lock lock(state_->mu);
        if (state_->closed) return Err{SendError<T>{SendErrorKind::Closed, std::move(item)}};
        if (!state_->has_room_locked()) return Err{SendError<T>{SendErrorKind::Full, std::move(item)}};
        push_locked(std::move(item));
        return {};
    }

    // Waits for room until the deadline; kind Full when it passes.
    Result<void, SendError<T>> send_until(T item, const Deadline& deadline) {
        if (!state_) return Err{SendError<T>{SendErrorKind::Closed, std::move(item)}};
        std::unique_lock lock(state_->mu);
        switch (state_->wait_for_room_locked(lock, deadline)) {
            case detail::ChannelCore::Wait::Ready: push_locked(std::move(item)); return {};
            case detail::ChannelCore::Wait::Timeout:
                return Err{SendError<T>{SendErrorKind::Full, std::move(item)}};
            case detail::ChannelCore::Wait::Closed: break;
        }
        return Err{SendError<T>{SendErrorKind::Closed, std::move(item)}};
    }

    // Never waits: on a full channel the oldest item is taken out to make room and returned
    // (a zero-capacity channel with no waiting receiver returns the new item itself). The
    // displaced item is the caller's to discard. Fails with Closed (item back) once closed.
    Result<std::optional<T>, SendError<T>> send_displacing_oldest(T item) {
        if (!state_) return Err{SendError<T>{SendErrorKind::Closed, std::move(item)}};
        std::unique_lock lock(state_->mu);
        if (state_->closed) return Err{SendError<T>{SendErrorKind::Closed, std::move(item)}};
        if (state_->has_room_locked()) {
            push_locked(std::move(item));
            return std::optional<T>();
        }
        if (state_->capacity() == 0 || state_->items.empty()) return std::optional<T>(std::move(item));
        std::optional<T> oldest(std::move(state_->items.front()));
        state_->items.pop_front();
        state_->items.push_back(std::move(item));
        state_->notify_item_added_locked();
        return oldest;
    }

    // True once the receiver is closed or gone (or for a default-constructed sender).
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mu);
        return state_->closed;
    }

private:
    friend class Receiver<T>;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    void push_locked(T&& item) {
        state_->items.push_back(std::move(item));
        state_->count.store(state_->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        state_->notify_item_added_locked();
    }

    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mu);
            if (--state_->senders == 0) state_->notify_senders_gone_locked();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;   // a receiver of no channel: every receive reports Closed
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    // Closes the channel for senders; items still queued are destroyed. A consumer that must
    // answer every item calls close_and_drain() first.
    ~Receiver() { release(); }

    Result<T, RecvError> try_recv() {
        if (!state_) return Err{RecvError::Closed};
        std::unique_lock lock(state_->mu);
        if (state_->count.load(std::memory_order_relaxed) > 0) return pop_locked();
        return Err{(state_->senders == 0 || state_->closed) ? RecvError::Closed : RecvError::Empty};
    }

    // Moves every queued item, oldest first, to the back of `into` under one lock, so a consumer
    // that serves bursts takes the lock once per burst instead of once per item. Never waits;
    // returns how many were taken.
    std::size_t take_all(Fifo<T>& into) {
        // Without the lock first: an item pushed meanwhile is found by the next look (a runner
        // looks again after mark_may_sleep(), whose fence pairs with the sender's wake()).
        if (!state_ || state_->count.load(std::memory_order_relaxed) == 0) return 0;
        std::lock_guard lock(state_->mu);
        const std::size_t n = state_->count.load(std::memory_order_relaxed);
        if (n == 0) return 0;
        if (into.empty()) {
            into.swap(state_->items);
        } else {
            for (auto& item : state_->items) into.push_back(std::move(item));
            state_->items.clear();
        }
        state_->count.store(0, std::memory_order_relaxed);
        state_->notify_item_removed_locked();
        return n;
    }

    Result<T, RecvError> recv() { return recv_until(Deadline::never()); }
    Result<T, RecvError> recv_timeout(Duration d) { return recv_until(Deadline::after(d)); }
    Result<T, RecvError> recv_until(const Deadline& deadline) {
        if (!state_) return Err{RecvError::Closed};
        std::unique_lock lock(state_->mu);
        switch (state_->wait_for_item_locked(lock, deadline)) {
            case detail::ChannelCore::Wait::Ready: return pop_locked();
            case detail::ChannelCore::Wait::Timeout: return Err{RecvError::Timeout};
            case detail::ChannelCore::Wait::Closed: break;
        }
        return Err{RecvError::Closed};
    }

    // Atomically closes the channel for senders and takes every queued item, oldest first. No
    // send can slip in between: a send either lands in the returned items or fails with the item
    // handed back to its sender.
    std::vector<T> close_and_drain() {
        std::vector<T> out;
        if (!state_) return out;
        std::lock_guard lock(state_->mu);
        state_->closed = true;
        out.reserve(state_->items.size());
        for (auto& item : state_->items) out.push_back(std::move(item));
        state_->items.clear();
        state_->count.store(0, std::memory_order_relaxed);
        state_->notify_closed_locked();
        return out;
    }

    std::size_t size() const {
        if (!state_) return 0;
        return state_->count.load(std::memory_order_relaxed);
    }

    // True once close_and_drain() ran or every sender is gone.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mu);
        return state_->closed || state_->senders == 0;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    Result<T, RecvError> pop_locked() {
        T item(std::move(state_->items.front()));
        state_->items.pop_front();
        state_->count.store(state_->count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        state_->notify_item_removed_locked();
        return item;
    }

    void release() {
        if (!state_) return;
        Fifo<T> leftover;
        {
            std::lock_guard lock(state_->mu);
            state_->closed = true;
            leftover.swap(state_->items);
            state_->count.store(0, std::memory_order_relaxed);
            state_->notify_closed_locked();
        }
        state_.reset();
        // `leftover` is destroyed here, outside the lock: an item's destructor may use the channel.
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity: none for unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded() {
    return make_channel<T>(std::nullopt);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded(std::size_t capacity) {
    return make_channel<T>(capacity);
}

}  // namespace corvane::platform
