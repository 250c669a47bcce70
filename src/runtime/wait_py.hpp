// The Python side of waiting on a completion slot: time-outs in seconds, and waits that detach.
#pragma once

#include <utility>

#include "bindings/class.hpp"
#include "platform/clock.hpp"
#include "platform/errors_py.hpp"
#include "runtime/completion_slot.hpp"

namespace corvane::runtime {

// A time-out argument in seconds, through the one conversion (platform::duration_from_secs_f64);
// its refusal is raised as the ValueError it carries.
inline platform::Duration timeout_from_secs(double secs) {
    auto d = platform::duration_from_secs_f64(secs);
    if (!d) throw_argument(d.error());
    return *d;
}

// `wait(d)` waits natively on `slot` for up to `d`. Where it cannot block (the slot is set, or d is
// zero) it runs at once; otherwise the thread detaches from the interpreter around it.
template <class Wait>
decltype(auto) wait_detached(const detail::SlotCore& slot, platform::Duration d, Wait&& wait) {
    if (d.is_zero() || slot.is_set()) return wait(d);
    return py::detached([&] { return wait(d); });
}

}  // namespace corvane::runtime
