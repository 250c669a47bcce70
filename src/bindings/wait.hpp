// Native waits from Python threads: detached from the interpreter, safe at interpreter exit, and
// interruptible by signals (Ctrl-C).
//
//   auto r = py::detached([&] { return driver.disconnect(); });   // f must not touch Python
//   if (!py::wait_slot(*slot, timeout)) -> timed out;             // a slot: is_set(), wait_for(d)
//
// A thread that detached before the interpreter began to finalize and comes back after it stays in
// reattach() until the process ends: the interpreter would end it by a forced unwind, running our
// cleanups and the sanitizers' checks on frames of a half torn-down interpreter. The finalizing
// thread itself re-attaches as usual. Should finalizing begin between the check and the re-attach,
// the forced unwind still happens: the re-attach is in ordinary code, never in a destructor, and the
// entry stubs let the unwind through.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "bindings/error.hpp"
#include "bindings/python.hpp"
#include "platform/clock.hpp"
#include "platform/interrupt.hpp"

namespace corvane::py {

// The calling thread's detachment: its thread state, and whether the interpreter was finalizing
// already (then this is the finalizing thread, the only one still attached at that point).
struct Detachment {
    PyThreadState* ts = nullptr;
    bool finalizing = false;
};

Detachment detach();
void reattach(const Detachment& d);

// Runs f detached from the interpreter and re-attaches afterwards, also when f throws.
template <class F>
auto detached(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        (void)detached([&] {
            f();
            return true;
        });
    } else {
        const Detachment d = detach();
        std::optional<R> r;
        try {
            r.emplace(f());
        } catch (abi::__forced_unwind&) {
            throw;   // the thread is ending at interpreter exit: there is nothing to re-attach to
        } catch (...) {
            reattach(d);
            throw;
        }
        reattach(d);
        return std::move(*r);
    }
}

// Waits until wait_for(ctx, slice) reports done or `timeout` has passed: each slice (at most
// platform::kInterruptCheckInterval) is waited detached, then the interpreter's signal check runs
// attached and its exception (KeyboardInterrupt) is thrown as py::Error. True when done, false at
// the deadline. A timeout beyond the clock's range waits without a deadline.
bool wait_interruptibly(platform::Duration timeout, bool (*wait_for)(void* ctx, platform::Duration slice), void* ctx);

template <class WaitFor>
bool wait_interruptibly(platform::Duration timeout, WaitFor&& wait_for) {
    using W = std::remove_reference_t<WaitFor>;
    return wait_interruptibly(
        timeout, [](void* ctx, platform::Duration slice) -> bool { return (*static_cast<W*>(ctx))(slice); },
        static_cast<void*>(&wait_for));
}

// For native code that runs detached as a whole and waits in slices itself (a driver's connect):
// the Interrupt it is given re-attaches briefly for the signal check and keeps what a handler
// raised; once attached again, rethrow() raises it.
class SignalCheck {
public:
    platform::Interrupt interrupt() { return {&SignalCheck::run, this}; }
    void rethrow();

private:
    template <class F>
    friend auto detached_interruptible(F&& f) -> std::invoke_result_t<F&, platform::Interrupt>;
    static bool run(void* self);

    Detachment detached_;
    ErrorValue raised_;
};

// detached(), with an Interrupt for f's own sliced waits; a signal exception raised meanwhile is
// thrown after re-attaching (f is expected to stop and clean up when the Interrupt says so).
template <class F>
auto detached_interruptible(F&& f) -> std::invoke_result_t<F&, platform::Interrupt> {
    using R = std::invoke_result_t<F&, platform::Interrupt>;
    SignalCheck check;
    check.detached_ = detach();
    std::optional<R> r;
    try {
        r.emplace(f(check.interrupt()));
    } catch (abi::__forced_unwind&) {
        throw;   // the signal check re-attached to a finalizing interpreter: the thread is ending
    } catch (...) {
        reattach(check.detached_);
        throw;
    }
    reattach(check.detached_);
    check.rethrow();
    return std::move(*r);
}

// The wait of every handle on a completion slot: true once the slot is set. A set slot or a zero
// timeout returns at once without detaching; otherwise the wait is interruptible, and a result
// stored meanwhile stays in the slot for the next look.
template <class Slot>
bool wait_slot(const Slot& slot, platform::Duration timeout) {
    if (slot.is_set() || timeout.is_zero()) return slot.wait_for(timeout) != nullptr;
    return wait_interruptibly(timeout, [&slot](platform::Duration slice) { return slot.wait_for(slice) != nullptr; });
}

}  // namespace corvane::py
