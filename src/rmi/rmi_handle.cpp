// Completing, reading and waiting for the slot of an RMI request.
#include "rmi/rmi_handle.hpp"

#include <utility>

namespace corvane::rmi {

void complete_rmi_slot(RmiSlot& slot, RmiResult result) { (void)slot.complete(std::move(result)); }

// g++ 12 at -O2 reports the copy of the nested response variant as reading an inner index that
// "may be used uninitialized": it loses track of the alternative the copy constructor has just set
// (a known false positive of its std::variant analysis); the copy is of a fully built packet.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<ResponsePacket, RmiError> read_rmi_slot(const RmiSlot& slot) {
    const RmiResult* r = slot.get();
    if (r == nullptr) return Err{RmiError(rmi_error::NotFulfilled{})};
    if (const auto* p = std::get_if<ResponsePacket>(&r->value)) return *p;
    if (const auto* e = std::get_if<RmiError>(&r->value)) return Err{RmiError(*e)};
    return Err{RmiError(rmi_error::NotFulfilled{})};
}
#pragma GCC diagnostic pop

Result<ResponsePacket, RmiError> wait_rmi_slot_until(const RmiSlot& slot, const platform::Deadline& deadline) {
    if (slot.is_set()) return read_rmi_slot(slot);
    if (slot.wait_until(deadline) == nullptr) return Err{RmiError(rmi_error::Timeout{})};
    return read_rmi_slot(slot);
}

Result<ResponsePacket, RmiError> wait_rmi_slot(const RmiHandleCore& core, platform::Duration d) {
    return wait_rmi_slot_until(*core.slot, platform::Deadline::after(d));
}

}  // namespace corvane::rmi
