// The sliced, signal-checking wait behind every blocking handle method.
#include "bindings/wait.hpp"

#include <algorithm>

#include "bindings/error.hpp"

namespace corvane::py {

bool wait_interruptibly(platform::Duration timeout, bool (*wait_for)(void* ctx, platform::Duration slice), void* ctx) {
    const platform::Deadline deadline = platform::Deadline::after(timeout);
    while (true) {
        platform::Duration slice = kSignalCheckInterval;
        if (!deadline.is_never()) {
            const platform::MonoTime now = platform::mono_now();
            if (now >= deadline.time()) return wait_for(ctx, platform::Duration::zero());
            slice = std::min(slice, platform::Duration::from_chrono(deadline.time() - now));
        }
        if (detached([&] { return wait_for(ctx, slice); })) return true;
        // Attached again: a handler that raised (SIGINT's KeyboardInterrupt) ends the wait.
        if (PyErr_CheckSignals() < 0) throw_fetched();
    }
}

}  // namespace corvane::py
