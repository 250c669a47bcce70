// The result of one RMI request (its completion slot) and the native core of RmiHandle and RmiHandleQueue.
//
//   RmiSlotRef slot = make_rmi_slot();                         // the submission makes it
//   runner:  complete_rmi_slot(*slot, RmiResult{response});     // or an RmiError, or NoResult
//   caller:  auto r = wait_rmi_slot(core, d);                  // a copy of the response, or the error
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/clock.hpp"
#include "platform/result.hpp"
#include "rmi/error.hpp"
#include "rmi/proto/packets.hpp"
#include "runtime/completion_slot.hpp"

namespace corvane::rmi {

// A request completed without a result: its answer carried another packet name.
struct NoResult {};

struct RmiResult {
    std::variant<ResponsePacket, RmiError, NoResult> value;
};

using RmiSlot = runtime::CompletionSlot<RmiResult>;
using RmiSlotRef = runtime::SlotRef<RmiResult>;

inline RmiSlotRef make_rmi_slot() { return runtime::make_completion_slot<RmiResult>(); }

// One request waiting for its answer: the name the answer carries, the slot, and the instruction's
// sequence number, which the runner gives it as it writes the line (0 until then, and for the other
// packets; a caller's copy keeps 0).
struct RmiHandleCore {
    std::string_view response_name;
    RmiSlotRef slot;
    uint32_t id = 0;
};

// Written instructions carry their SequenceID, never 0; commands and communication packets carry 0.
inline bool is_instruction_request(const RmiHandleCore& c) { return c.id != 0; }

// Stores the result if the slot is still empty and wakes every waiter.
void complete_rmi_slot(RmiSlot& slot, RmiResult result);

// A copy of the stored response or error; NotFulfilled while unset or completed without a result.
Result<ResponsePacket, RmiError> read_rmi_slot(const RmiSlot& slot);
// Waits until the slot is set or the deadline passes, then reads it; Timeout at the deadline.
// Blocks natively: a Python caller detaches from the interpreter around it.
Result<ResponsePacket, RmiError> wait_rmi_slot_until(const RmiSlot& slot, const platform::Deadline& deadline);
Result<ResponsePacket, RmiError> wait_rmi_slot(const RmiHandleCore& core, platform::Duration d);

}  // namespace corvane::rmi
