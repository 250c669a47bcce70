// The result of one SNPX request (its completion slot) and the native state of an HmiHandle.
//
//   HmiSlotRef slot = make_hmi_slot();                      // the send path makes it
//   runner:  complete_hmi_handle(*slot, std::move(reply));   // or an HmiError; first store wins
//   caller:  auto r = wait_hmi_completion(*slot, d);         // a copy of the reply, or the error
//
// The Python class HmiHandle holds an HmiHandle value: the slot, the converter that turns the reply
// into the Python result and the converter's two parameters. Converters are written against the
// interpreter's API in the binding files; here they are only named by pointer, so this header stays
// free of Python.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "hmi/error.hpp"
#include "platform/argument_error.hpp"
#include "runtime/completion_slot.hpp"
#include "hmi/proto/wire.hpp"
#include "platform/clock.hpp"
#include "platform/interrupt.hpp"
#include "platform/result.hpp"

struct _object;   // the interpreter's object record (PyObject); only pointers to it appear here

namespace corvane::hmi {

// What the runner stores: the reply, or why there is none.
struct HmiResult {
    std::variant<proto::Message, HmiError> value;
};

// The slot of one SNPX request. Beside its result it carries the ends of the waits on it that have
// a time-out of their own and are still waiting: the line keeps the request waiting for its reply
// until the latest of them, also past its reply deadline (see HmiLine). A wait that ends takes its
// hold with it (ReplyHold).
class HmiSlot : public runtime::CompletionSlot<HmiResult> {
public:
    void add_hold(platform::MonoTime t) const;
    // Takes back one hold made with `t`; true if the latest hold is now earlier than it was.
    bool remove_hold(platform::MonoTime t) const;
    // The latest hold still on; the clock's epoch when there is none.
    platform::MonoTime held_until() const noexcept;

private:
    mutable std::mutex holds_mu_;
    mutable std::vector<int64_t> holds_;   // one end per wait, under holds_mu_
    mutable std::atomic<int64_t> held_until_ns_{0};
};
using HmiSlotRef = std::shared_ptr<HmiSlot>;

inline HmiSlotRef make_hmi_slot() { return std::make_shared<HmiSlot>(); }

// A connection that its waiting callers may serve themselves: a waiter reads the replies off the
// socket instead of sleeping until the runner thread has done it (see HmiLine).
class ReplyServer {
public:
    // Waits until `slot` is set or the deadline passes; true if set.
    virtual bool wait_serving(const HmiSlot& slot, const platform::Deadline& deadline) = 0;
    // A wait's hold ended and its request's deadline moved in: the connection looks at it again.
    virtual void hold_ended() = 0;

protected:
    ~ReplyServer() = default;
};
// A handle does not keep its connection alive: once the driver and its runner are gone, a wait
// is a plain wait on the slot (which the runner's end has completed).
using ReplyServerRef = std::weak_ptr<ReplyServer>;

// A wait of `d` with a time-out of the caller's own, for as long as this lives: the request waits
// for its reply until that wait ends, whatever its reply deadline. However the wait ends (its
// value, its time-out, an exception), the hold goes with it, and the request's deadline is again
// the later of its reply deadline and the other waits still on it.
class ReplyHold {
public:
    ReplyHold(const HmiSlot& slot, platform::Duration d, const ReplyServerRef* server = nullptr);
    ~ReplyHold();
    ReplyHold(const ReplyHold&) = delete;
    ReplyHold& operator=(const ReplyHold&) = delete;

private:
    const HmiSlot& slot_;
    const ReplyServerRef* server_;
    std::optional<platform::MonoTime> until_;
};

// What a waiting thread waits on: the slot, and its connection if the waiter may serve it
// (`server` may be null). The shape runtime::wait_slot_detached expects: is_set() and wait_for(d).
struct ServedSlot {
    ServedSlot(const HmiSlot& s, const ReplyServerRef* by = nullptr) : slot(s), server(by) {}   // NOLINT: a slot is one

    const HmiSlot& slot;
    // Taken (locked) only by a wait that has to wait: a handle whose reply is in costs nothing.
    const ReplyServerRef* server;

    bool is_set() const { return slot.is_set(); }
    const HmiResult* wait_for(platform::Duration d) const;
};

// An independent copy: Io keeps its kind with the I/O error's text; Encoding and Decoding become
// BinaryCodec carrying their display text; the rest copy as they are.
HmiError copy_hmi_error(const HmiError& e);
// TimedOut becomes Timeout, every other kind Io.
HmiError hmi_error_from_io(IoError e);

// The completing side: stores the value if the slot is still empty, then wakes every waiter.
void complete_hmi_handle(HmiSlot& slot, proto::Message reply);
void complete_hmi_handle(HmiSlot& slot, HmiError error);

// A copy of the stored reply or of the stored error; NotFulfilled before completion. Never blocks.
Result<proto::Message, HmiError> take_hmi_result(const HmiSlot& slot);
// Waits up to `d` (zero: look only) and then takes the result; Timeout when the time ran out first.
// Blocks natively: a Python caller detaches from the interpreter around it.
Result<proto::Message, HmiError> wait_hmi_completion(const ServedSlot& slot, platform::Duration d);
// The same in slices, ending early with Other "Interrupted" when the interrupt asks to stop.
Result<proto::Message, HmiError> wait_hmi_completion(const ServedSlot& slot, platform::Duration d,
                                                     const platform::Interrupt& interrupt);

// What a converter reads besides the reply, fixed when the request was made: the request's two
// 16-bit parameters (a port read's wire index and count, an ASG entry's range), the reply shape of a
// port read (a proto::ReplyShape) and the value tag and item count of an ASG read.
struct ReplyParams {
    uint16_t param1 = 0, param2 = 0;
    uint8_t shape = 0, tag = 0;
    uint16_t count = 0;
};

// Turns a copy of the reply into the Python result, or throws the Python error (binding layer rule).
using HandleConverter = ::_object* (*)(const proto::Message& reply, const ReplyParams& params);

// The native value of a Python HmiHandle; never changes after creation.
struct HmiHandle {
    HmiSlotRef slot;
    HandleConverter converter = nullptr;
    ReplyParams params;
    ReplyServerRef server;   // the connection that sent it
};

}  // namespace corvane::hmi
