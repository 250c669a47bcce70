// The Python side of waiting on a completion slot: time-outs in seconds, and waits that detach.
#pragma once

#include <utility>

#include "bindings/class.hpp"
#include "platform/clock.hpp"
#include "platform_py/errors_py.hpp"
#include "runtime/completion_slot.hpp"

namespace corvane::runtime {

// A time-out argument in seconds, through the one conversion (platform::duration_from_secs_f64);
// its refusal is raised as the ValueError it carries.
inline platform::Duration timeout_from_secs(double secs) {
    auto d = platform::duration_from_secs_f64(secs);
    if (!d) throw_argument(d.error());
    return *d;
}

// `wait(d)` waits natively on `slot` for up to `d` and gives its result. Where it cannot block (the
// slot is set, or d is zero) it runs at once; otherwise the thread waits detached from the
// interpreter in short slices, re-attaching between them for the signal check: a handler's
// exception (Ctrl-C's KeyboardInterrupt) is thrown, and a result stored meanwhile stays in the
// slot. Then wait(0) gives the result, or the time-out.
template <class Slot, class Wait>
decltype(auto) wait_detached(const Slot& slot, platform::Duration d, Wait&& wait) {
    if (d.is_zero() || slot.is_set()) return wait(d);
    (void)py::wait_slot(slot, d);
    return wait(platform::Duration::zero());
}

}  // namespace corvane::runtime
