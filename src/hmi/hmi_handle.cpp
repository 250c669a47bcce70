// Completing and reading an SNPX request's slot, and copying HMI errors.
#include "hmi/hmi_handle.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/overload.hpp"

namespace corvane::hmi {

HmiError copy_hmi_error(const HmiError& e) {
    using namespace hmi_error;
    // Overload resolution prefers an exact non-template lambda to the generic one, so only Io,
    // Encoding and Decoding are rebuilt. The last two capture `e` because their text comes from
    // the whole error, not from the alternative.
    return std::visit(
        Overload{
            [](const Io& v) -> HmiError { return HmiError::io(IoError::custom(v.error.kind, v.error.to_string())); },
            [&](const Encoding&) -> HmiError { return HmiError(BinaryCodec{e.to_string()}); },
            [&](const Decoding&) -> HmiError { return HmiError(BinaryCodec{e.to_string()}); },
            [](const auto& v) -> HmiError { return HmiError(v); },
        },
        e.value);
}

HmiError hmi_error_from_io(IoError e) {
    if (e.kind == IoKind::TimedOut) return HmiError(hmi_error::Timeout{});
    return HmiError::io(std::move(e));
}

void HmiSlot::add_hold(platform::MonoTime t) const {
    const int64_t ns = platform::mono_nanos(t);
    std::lock_guard lock(holds_mu_);
    // Equal ends are stored once per wait, so two waits ending at the same instant each have an
    // entry to take back.
    holds_.push_back(ns);
    if (ns > held_until_ns_.load(std::memory_order_relaxed)) held_until_ns_.store(ns, std::memory_order_relaxed);
}

// With holds ending at 5 s and 9 s, taking back 9 lowers the latest to 5 and returns true; taking
// back 5 leaves 9 and returns false. An end that is not listed changes nothing.
bool HmiSlot::remove_hold(platform::MonoTime t) const {
    const int64_t ns = platform::mono_nanos(t);
    std::lock_guard lock(holds_mu_);
    const auto it = std::find(holds_.begin(), holds_.end(), ns);
    if (it == holds_.end()) return false;
    holds_.erase(it);
    // Zero lies before any current deadline, so in HmiLine::due the reply deadline decides again.
    const int64_t latest = holds_.empty() ? 0 : *std::max_element(holds_.begin(), holds_.end());
    const int64_t before = held_until_ns_.exchange(latest, std::memory_order_relaxed);
    return latest < before;
}

platform::MonoTime HmiSlot::held_until() const noexcept {
    return platform::MonoTime(std::chrono::nanoseconds(held_until_ns_.load(std::memory_order_relaxed)));
}

ReplyHold::ReplyHold(const HmiSlot& slot, platform::Duration d, const ReplyServerRef* server)
    : slot_(slot), server_(server) {
    // With no wait ahead `until_` stays empty, and the destructor then has nothing to take back.
    if (slot.is_set() || d.is_zero()) return;
    const platform::Deadline end = platform::Deadline::after(d);
    // The exact end is kept because remove_hold finds its entry by equality. An endless wait
    // becomes the largest time, which no other hold exceeds.
    until_ = end.is_never() ? platform::MonoTime::max() : end.time();
    slot.add_hold(*until_);
}

ReplyHold::~ReplyHold() {
    // The order matters: remove_hold runs before the slot is looked at, so the hold goes even when
    // the reply is in. The connection is told only if the latest hold moved earlier and the
    // request is still open.
    if (!until_ || !slot_.remove_hold(*until_) || slot_.is_set() || server_ == nullptr) return;
    if (const std::shared_ptr<ReplyServer> by = server_->lock()) by->hold_ended();
}

void complete_hmi_handle(HmiSlot& slot, proto::Message reply) {
    slot.complete(HmiResult{std::move(reply)});
}

void complete_hmi_handle(HmiSlot& slot, HmiError error) {
    slot.complete(HmiResult{std::move(error)});
}

namespace {
Result<proto::Message, HmiError> copy_result(const HmiResult& r) {
    // The slot keeps its value, so several callers can each take the same result.
    if (const auto* m = std::get_if<proto::Message>(&r.value)) return *m;
    return Err{copy_hmi_error(std::get<HmiError>(r.value))};
}
}  // namespace

Result<proto::Message, HmiError> take_hmi_result(const HmiSlot& slot) {
    const HmiResult* r = slot.get();
    if (r == nullptr) return Err{HmiError(hmi_error::NotFulfilled{})};
    return copy_result(*r);
}

const HmiResult* ServedSlot::wait_for(platform::Duration d) const {
    if (slot.is_set()) return slot.get();
    // A zero wait is only a look and must not start serving the socket.
    if (d.is_zero() || server == nullptr) return slot.wait_for(d);
    const std::shared_ptr<ReplyServer> by = server->lock();
    if (!by) return slot.wait_for(d);   // the connection is gone, and has completed the slot
    return by->wait_serving(slot, platform::Deadline::after(d)) ? slot.get() : nullptr;
}

Result<proto::Message, HmiError> wait_hmi_completion(const ServedSlot& slot, platform::Duration d) {
    const HmiResult* r = slot.wait_for(d);
    if (r == nullptr) return Err{HmiError(hmi_error::Timeout{})};
    return copy_result(*r);
}

Result<proto::Message, HmiError> wait_hmi_completion(const ServedSlot& slot, platform::Duration d,
                                                     const platform::Interrupt& interrupt) {
    // A slot already set skips the slices, so a finished request yields its result even if an
    // interrupt is pending.
    if (!interrupt.is_set() || slot.is_set()) return wait_hmi_completion(slot, d);
    // Each slice goes through ServedSlot::wait_for, so the connection is locked only for the
    // length of one slice.
    auto slice = [&slot](platform::Duration s) { return slot.wait_for(s) != nullptr; };
    switch (platform::wait_in_slices(d, slice, interrupt)) {
        case platform::SliceWait::Done: return take_hmi_result(slot.slot);
        case platform::SliceWait::TimedOut: break;
        case platform::SliceWait::Interrupted: return Err{HmiError::other("Interrupted")};
    }
    return Err{HmiError(hmi_error::Timeout{})};
}

}  // namespace corvane::hmi
