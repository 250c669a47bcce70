// The bounded look of a runner: when to read the socket, and when to give up and sleep.
#include "runtime/busy_look.hpp"

#include <algorithm>

#include "platform/futex.hpp"
#include "platform/spin_budget.hpp"

namespace corvane::runtime {

namespace {
// The least time between two reads of the socket within one look.
constexpr std::chrono::nanoseconds kMinReadGap{2'000};
}  // namespace

void BusyLook::note_lone_reply(platform::MonoTime sent, platform::MonoTime now) {
    const std::chrono::nanoseconds took = now - sent;
    reply_estimate_ = reply_estimate_.count() == 0 ? took : (reply_estimate_ * 7 + took) / 8;
}

bool BusyLook::recent() const { return platform::mono_now() - *activity_ < kBusyLook.to_chrono(); }

BusyLook::Found BusyLook::look_core(std::size_t replies_expected, bool (*has_requests)(void*),
                                    ReadOutcome (*read)(void*), void* ctx) {
    if (!activity_ || !recent()) return Found::Nothing;
    if (!history_.should_spin()) return Found::Nothing;
    const platform::SpinTicket ticket;   // else too many threads spin already: sleep at once
    if (!ticket) return Found::Nothing;
    const Found found = look_for_work(replies_expected, has_requests, read, ctx);
    history_.note(found != Found::Nothing);
    return found;
}

BusyLook::Found BusyLook::look_for_work(std::size_t replies_expected, bool (*has_requests)(void*),
                                        ReadOutcome (*read)(void*), void* ctx) {
    // One reply on its way: it is due about reply_estimate_ after its write. Several: one of them
    // may be in already.
    platform::MonoTime next_read = replies_expected == 1 ? last_write_ + reply_estimate_ * 3 / 4 : platform::mono_now();
    // Each read that finds nothing doubles the wait before the next: a reply that is late is
    // waited for with fewer and fewer calls.
    std::chrono::nanoseconds gap = std::max(reply_estimate_ / 8, kMinReadGap);
    do {
        if (has_requests(ctx)) return Found::Requests;
        const platform::MonoTime now = platform::mono_now();
        if (replies_expected > 0 && now >= next_read) {
            switch (read(ctx)) {
                case ReadOutcome::Bytes: return Found::Bytes;
                case ReadOutcome::Failed: return Found::Failed;
                case ReadOutcome::Nothing: break;
            }
            next_read = now + gap;
            gap *= 2;
        }
        platform::cpu_relax();
    } while (recent());
    return Found::Nothing;
}

}  // namespace corvane::runtime
