// A first-in first-out queue on one vector that keeps its storage: once warm, pushing and popping
// allocate nothing, and two queues swap their contents (and storage) in constant time.
//
//   Fifo<Request> q;  q.push_back(r);  q.front();  q.pop_front();  q.swap(other);
//
// A channel hands its queue to the consumer by such a swap, so that the storage goes back and
// forth between the two threads instead of being allocated by one and freed by the other.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace corvane::platform {

template <class T>
class Fifo {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t size() const { return items_.size() - head_; }
    // Places the storage holds, taken or not.
    std::size_t capacity() const { return items_.capacity(); }

    void push_back(T&& item) {
        compact();
        items_.push_back(std::move(item));
    }
    T& front() { return items_[head_]; }
    const T& front() const { return items_[head_]; }
    // Callers move the front out first: its moved-from place is destroyed when the queue empties
    // or compacts.
    void pop_front() {
        if (++head_ == items_.size()) clear();
    }
    void clear() {
        items_.clear();
        head_ = 0;
    }
    void swap(Fifo& other) noexcept {
        items_.swap(other.items_);
        std::swap(head_, other.head_);
    }

    // Oldest first.
    auto begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    auto end() const { return items_.end(); }

private:
    // Popped places at the front are given back once they are half the vector, so a queue that is
    // never quite empty does not grow without bound.
    void compact() {
        if (head_ >= 16 && head_ * 2 >= items_.size()) {
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

    std::vector<T> items_;
    std::size_t head_ = 0;
};

}  // namespace corvane::platform
