// Waits cut into short slices, with a check between slices that can end them early (Ctrl-C).
//
//   platform::Interrupt stop{&check_fn, &ctx};                    // check_fn(ctx): true = stop
//   switch (platform::wait_in_slices(timeout, [&](Duration s) { return slot.wait_for(s) != nullptr; }, stop))
//
// Native code stays free of Python: a binding supplies the check (it re-attaches and runs the
// interpreter's signal check), native waits only call it.
#pragma once

#include <type_traits>

#include "platform/clock.hpp"

namespace corvane::platform {

// How long a sliced wait waits between two checks.
inline constexpr Duration kInterruptCheckInterval = Duration::from_millis(20);

// A check that a long wait calls between slices; without a function it never asks to stop.
struct Interrupt {
    bool (*check)(void* ctx) = nullptr;
    void* ctx = nullptr;

    bool is_set() const { return check != nullptr; }
    bool requested() const { return check != nullptr && check(ctx); }
};

enum class SliceWait { Done, TimedOut, Interrupted };

// Calls wait_for(ctx, slice) with slices of at most kInterruptCheckInterval until it reports done,
// the timeout has passed (one last zero slice is looked at) or, between slices, the interrupt
// asks to stop. A timeout beyond the clock's range has no deadline.
SliceWait wait_in_slices(Duration timeout, bool (*wait_for)(void* ctx, Duration slice), void* ctx,
                         const Interrupt& interrupt);

template <class WaitFor>
SliceWait wait_in_slices(Duration timeout, WaitFor&& wait_for, const Interrupt& interrupt) {
    using W = std::remove_reference_t<WaitFor>;
    return wait_in_slices(
        timeout, [](void* ctx, Duration slice) -> bool { return (*static_cast<W*>(ctx))(slice); },
        static_cast<void*>(&wait_for), interrupt);
}

}  // namespace corvane::platform
