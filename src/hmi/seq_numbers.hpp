// Which of a connection's 256 sequence numbers are held, by which request and why. A number serves
// one request at a time: from when it is taken for a request about to be written until that
// request's reply comes, also long after the request timed out, or until the connection ends (a
// new connection starts with every number free). Nothing frees a number by time, nor by the order
// of the replies, since a controller may answer late and out of order.
//
//   SeqNumbers numbers;                      // one per connection: all free, counting from 0
//   auto n = numbers.take();                 // the next free number, nullopt when all are held
//   numbers.written(*n, slot, now);          // on the wire: awaits its reply
//   numbers.answer(seq);                     // a reply: the request it completes, if any
//   numbers.time_out(seq);                   // no reply in time: the slot; the number stays held
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "hmi/hmi_handle.hpp"
#include "platform/clock.hpp"

namespace corvane::hmi {

class SeqNumbers {
public:
    static constexpr std::size_t kCount = 256;

    enum class Use : uint8_t {
        Free,
        Taken,      // given to a request that is not fully written yet
        Awaiting,   // written: its request awaits the reply
        TimedOut,   // its request timed out; a late reply may still come
    };

    // The first free number from the one after the latest taken (from 0 at first), now Taken;
    // nullopt when every number is held.
    std::optional<uint8_t> take();
    // A number Taken for a request that then was not written gives it back.
    void give_back(uint8_t n);
    // The request under a Taken number is fully written: it awaits its reply from `at`.
    void written(uint8_t n, HmiSlotRef slot, platform::MonoTime at);

    // What a reply with number n found: the request it answers (the number is free again), or a
    // null slot: a late reply of a request that timed out (its number is free again now), or a
    // reply that nothing on the wire has the number of (the number is left as it was).
    struct Answer {
        HmiSlotRef slot;
        platform::MonoTime sent_at{};
    };
    Answer answer(uint8_t n);
    // The request awaiting under n got no reply in time: its slot. The number stays held.
    HmiSlotRef time_out(uint8_t n);
    // Every request still awaiting its reply, for the end of the connection (the numbers are
    // of no further use).
    template <class F>
    void drain_awaiting(F&& f) {
        for (std::size_t n = 0; n < kCount; ++n) {
            if (use_[n] != Use::Awaiting) continue;
            HmiSlotRef slot = std::move(slot_[n]);
            release(static_cast<uint8_t>(n));
            f(*slot);
        }
    }

    Use use(uint8_t n) const { return use_[n]; }
    // The request awaiting under n (null unless Awaiting), and when it was written.
    const HmiSlotRef& slot(uint8_t n) const { return slot_[n]; }
    platform::MonoTime sent_at(uint8_t n) const { return sent_at_[n]; }
    std::size_t awaiting() const { return awaiting_; }
    std::size_t held() const { return held_; }
    bool all_held() const { return held_ == kCount; }

private:
    void release(uint8_t n);

    std::array<Use, kCount> use_{};
    std::array<HmiSlotRef, kCount> slot_{};
    std::array<platform::MonoTime, kCount> sent_at_{};
    std::size_t held_ = 0;
    std::size_t awaiting_ = 0;
    uint8_t next_ = 0;   // where the search for a free number starts
};

}  // namespace corvane::hmi
