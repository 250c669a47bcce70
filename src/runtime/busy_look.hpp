// A runner's look for work without sleeping, just after activity: the next request or reply is
// usually microseconds away, and a runner that is awake spares both sides a wake-up (its waker
// posts nothing meanwhile). The look is bounded (kBusyLook after the last activity), takes a
// platform::SpinTicket, and reads the socket itself about when a reply is due, so that a read that
// finds the reply is the read it needs anyway and a look costs few system calls. A runner of whose
// recent looks a quarter or more found nothing sleeps at once instead (platform::SpinHistory).
//
//   look.note_activity(now);                     // requests taken, bytes read
//   look.note_write(now);                        // a request went out whole
//   look.note_lone_reply(sent_at, now);          // the reply of the only request on the line
//   switch (look.look(replies_expected, [&] { return commands.size() > 0; },
//                     [&] { return try_read(); }))   // -> ReadOutcome
//   case Found::Requests / Found::Bytes: serve them; case Found::Failed: the read's error;
//   case Found::Nothing: sleep in the poller (mark_may_sleep first)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/clock.hpp"
#include "platform/spin_budget.hpp"

namespace corvane::runtime {

inline constexpr platform::Duration kBusyLook = platform::Duration::from_micros(50);

class BusyLook {
public:
    enum class ReadOutcome : uint8_t { Bytes, Nothing, Failed };
    enum class Found : uint8_t { Requests, Bytes, Failed, Nothing };

    void note_activity(platform::MonoTime now) { activity_ = now; }
    void note_write(platform::MonoTime now) { last_write_ = now; }
    // Alone on the line, a request's time to its reply is the peer's and the network's, not a queue's.
    void note_lone_reply(platform::MonoTime sent, platform::MonoTime now);

    // Looks until requests come, a read finds bytes or fails, or the look's time is up (Nothing,
    // at once when there was no recent activity or no ticket). The socket is read only while
    // `replies_expected` is not zero.
    template <class HasRequests, class Read>
    Found look(std::size_t replies_expected, HasRequests&& has_requests, Read&& read) {
        struct Ctx {
            HasRequests& h;
            Read& r;
        } ctx{has_requests, read};
        return look_core(
            replies_expected, [](void* c) { return static_cast<Ctx*>(c)->h(); },
            [](void* c) { return static_cast<Ctx*>(c)->r(); }, &ctx);
    }

private:
    Found look_core(std::size_t replies_expected, bool (*has_requests)(void*), ReadOutcome (*read)(void*),
                    void* ctx);
    // Within kBusyLook of the last activity (there was one).
    bool recent() const;
    Found look_for_work(std::size_t replies_expected, bool (*has_requests)(void*), ReadOutcome (*read)(void*),
                        void* ctx);

    // A runner that sleeps costs one wake-up (its waker's, or the poll's), so it looks only while
    // most of its looks find work.
    platform::SpinHistory history_{platform::SpinHistory::kFull * 3 / 4};
    std::optional<platform::MonoTime> activity_;
    platform::MonoTime last_write_{};
    std::chrono::nanoseconds reply_estimate_{0};   // a running mean of lone replies' times
};

}  // namespace corvane::runtime
