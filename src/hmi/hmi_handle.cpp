// Completing and reading an SNPX request's slot, and copying HMI errors.
#include "hmi/hmi_handle.hpp"

#include <chrono>
#include <utility>

#include "platform/overload.hpp"

namespace corvane::hmi {

HmiError copy_hmi_error(const HmiError& e) {
    using namespace hmi_error;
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

void HmiSlot::hold_until(platform::MonoTime t) const noexcept {
    const int64_t ns = platform::mono_nanos(t);
    int64_t seen = held_until_ns_.load(std::memory_order_relaxed);
    while (seen < ns && !held_until_ns_.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
}

platform::MonoTime HmiSlot::held_until() const noexcept {
    return platform::MonoTime(std::chrono::nanoseconds(held_until_ns_.load(std::memory_order_relaxed)));
}

void hold_reply_for(const HmiSlot& slot, platform::Duration d) {
    if (slot.is_set() || d.is_zero()) return;
    const platform::Deadline end = platform::Deadline::after(d);
    slot.hold_until(end.is_never() ? platform::MonoTime::max() : end.time());
}

void complete_hmi_handle(HmiSlot& slot, proto::Message reply) {
    slot.complete(HmiResult{std::move(reply)});
}

void complete_hmi_handle(HmiSlot& slot, HmiError error) {
    slot.complete(HmiResult{std::move(error)});
}

namespace {
Result<proto::Message, HmiError> copy_result(const HmiResult& r) {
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
    if (!interrupt.is_set() || slot.is_set()) return wait_hmi_completion(slot, d);
    auto slice = [&slot](platform::Duration s) { return slot.wait_for(s) != nullptr; };
    switch (platform::wait_in_slices(d, slice, interrupt)) {
        case platform::SliceWait::Done: return take_hmi_result(slot.slot);
        case platform::SliceWait::TimedOut: break;
        case platform::SliceWait::Interrupted: return Err{HmiError::other("Interrupted")};
    }
    return Err{HmiError(hmi_error::Timeout{})};
}

}  // namespace corvane::hmi
