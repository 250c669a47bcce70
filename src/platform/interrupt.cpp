// The slicing loop shared by every interruptible wait.
#include "platform/interrupt.hpp"

#include <algorithm>

namespace corvane::platform {

SliceWait wait_in_slices(Duration timeout, bool (*wait_for)(void* ctx, Duration slice), void* ctx,
                         const Interrupt& interrupt) {
    // Fixed once before the loop, so all slices draw on the same timeout.
    const Deadline deadline = Deadline::after(timeout);
    while (true) {
        Duration slice = kInterruptCheckInterval;
        if (!deadline.is_never()) {
            const MonoTime now = mono_now();
            // This last look lets a result that arrived right at the deadline count as Done, and
            // makes a zero timeout a single poll.
            if (now >= deadline.time()) return wait_for(ctx, Duration::zero()) ? SliceWait::Done : SliceWait::TimedOut;
            // A 50 ms timeout is waited as about 20, 20 and 10 ms.
            slice = std::min(slice, Duration::from_chrono(deadline.time() - now));
        }
        if (wait_for(ctx, slice)) return SliceWait::Done;
        if (interrupt.requested()) return SliceWait::Interrupted;
    }
}

}  // namespace corvane::platform
