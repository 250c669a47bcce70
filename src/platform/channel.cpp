// The untyped waiting rules of the channel: room, items, closing and deadlines.
#include "platform/channel.hpp"

#include <pthread.h>

#include <limits>

namespace corvane::platform::detail {

namespace {

// Waits on cv until pred() holds or the deadline passes; true if pred() holds at the end.
template <class Pred>
bool wait_on(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const Deadline& deadline,
             Pred pred) {
    if (deadline.is_never()) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_until(lock, deadline.time(), pred);
}

}  // namespace

ChannelCore::ChannelCore(std::optional<std::size_t> capacity)
    : capacity_(capacity ? *capacity : std::numeric_limits<std::size_t>::max()) {
    // A sender holds the lock for one push only: contending senders (many threads submitting at
    // once) spin a little for it instead of each going to sleep in the kernel and being woken.
    // The std::mutex is not used yet, and a glibc mutex holds no resources: initializing it again
    // only sets its kind.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(mu.native_handle(), &attr);
    pthread_mutexattr_destroy(&attr);
}

bool ChannelCore::has_room_locked() const {
    if (capacity_ == 0) return waiting_receivers > count;   // hand-off to a blocked receiver
    return count < capacity_;
}

ChannelCore::Wait ChannelCore::wait_for_item_locked(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
    if (count > 0) return Wait::Ready;
    if (closed || senders == 0) return Wait::Closed;
    ++waiting_receivers;
    if (capacity_ == 0) not_full_.notify_all();   // a hand-off sender may go ahead now
    const bool done = wait_on(not_empty_, lock, deadline, [&] { return count > 0 || closed || senders == 0; });
    --waiting_receivers;
    if (count > 0) return Wait::Ready;
    return done ? Wait::Closed : Wait::Timeout;
}

ChannelCore::Wait ChannelCore::wait_for_room_locked(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
    if (closed) return Wait::Closed;
    if (has_room_locked()) return Wait::Ready;
    const bool done = wait_on(not_full_, lock, deadline, [&] { return closed || has_room_locked(); });
    if (closed) return Wait::Closed;
    return done ? Wait::Ready : Wait::Timeout;
}

// Only a receiver blocked in wait_for_item_locked() waits on not_empty_ (and counts itself first,
// under the lock): with none, a push leaves the condition variable alone.
void ChannelCore::notify_item_added_locked() {
    if (waiting_receivers > 0) not_empty_.notify_all();
}

void ChannelCore::notify_item_removed_locked() {
    if (capacity_ != std::numeric_limits<std::size_t>::max()) not_full_.notify_all();
}

void ChannelCore::notify_closed_locked() {
    not_full_.notify_all();
    not_empty_.notify_all();
}

void ChannelCore::notify_senders_gone_locked() { not_empty_.notify_all(); }

}  // namespace corvane::platform::detail
