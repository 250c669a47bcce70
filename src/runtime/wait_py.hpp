// The one way a Python thread waits on native work: detached from the interpreter, cut short by a
// signal's exception (Ctrl-C), with time-outs in seconds.
//
//   auto r = runtime::wait_detached([&](const platform::Interrupt& i) { return driver.connect(i); });
//   auto v = runtime::wait_slot_detached(slot, d, [&](Duration t) { return take(slot, t); });
//   runtime::wait_in_slices_detached(d, [](Duration s) { platform::sleep_for(s); return false; });
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "bindings/error.hpp"
#include "bindings/wait.hpp"
#include "platform/clock.hpp"
#include "platform/interrupt.hpp"
#include "platform_py/errors_py.hpp"

namespace corvane::runtime {

// A time-out argument in seconds, through the one conversion (platform::duration_from_secs_f64);
// its refusal is raised as the ValueError it carries.
inline platform::Duration timeout_from_secs(double secs) {
    auto d = platform::duration_from_secs_f64(secs);
    if (!d) throw_argument(d.error());
    return *d;
}

// The interrupt of a detached wait: each look re-attaches briefly for the interpreter's signal
// check and keeps what a handler raised; from then on it keeps asking to stop.
class SignalCheck {
public:
    void detach();
    void reattach();
    platform::Interrupt interrupt() { return {&SignalCheck::run, this}; }
    // Attached again: raises what a handler raised meanwhile, if one did.
    void rethrow();

private:
    static bool run(void* self);

    py::Detachment detached_;
    py::ErrorValue raised_;
};

// Runs f(interrupt) detached from the interpreter and gives its result. f waits natively in slices
// (platform::wait_in_slices) and stops, cleaning up, when the interrupt says so; a signal's
// exception raised meanwhile (KeyboardInterrupt) is thrown once attached again.
template <class F>
auto wait_detached(F&& f) -> std::invoke_result_t<F&, const platform::Interrupt&> {
    using R = std::invoke_result_t<F&, const platform::Interrupt&>;
    SignalCheck check;
    check.detach();
    std::optional<R> r;
    try {
        r.emplace(f(check.interrupt()));
    } catch (abi::__forced_unwind&) {
        throw;   // the signal check re-attached to a finalizing interpreter: the thread is ending
    } catch (...) {
        check.reattach();
        throw;
    }
    check.reattach();
    check.rethrow();
    return std::move(*r);
}

// Calls wait_for(slice) (true: done) in slices for up to `d`, through wait_detached: a plain wait
// (a sleep, a slot) that ends early on a signal's exception.
template <class WaitFor>
platform::SliceWait wait_in_slices_detached(platform::Duration d, WaitFor&& wait_for) {
    return wait_detached(
        [&](const platform::Interrupt& interrupt) { return platform::wait_in_slices(d, wait_for, interrupt); });
}

// A wait of up to `d` on `slot` (is_set(), wait_for(d): a completion slot, an HSPO buffer), then
// take(d) gives its result. Where it cannot block (the slot is set, or d is zero) take runs at once
// without detaching; otherwise the slot is waited on through wait_in_slices_detached, a result stored
// meanwhile stays in the slot, and take(0) gives the result or the time-out.
template <class Slot, class Take>
decltype(auto) wait_slot_detached(const Slot& slot, platform::Duration d, Take&& take) {
    if (d.is_zero() || slot.is_set()) return take(d);
    (void)wait_in_slices_detached(d, [&slot](platform::Duration slice) { return slot.wait_for(slice) != nullptr; });
    return take(platform::Duration::zero());
}

}  // namespace corvane::runtime
