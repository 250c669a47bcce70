// The signal-checking waits behind every blocking method: detached slices, attached checks.
#include "bindings/wait.hpp"

namespace corvane::py {

bool wait_interruptibly(platform::Duration timeout, bool (*wait_for)(void* ctx, platform::Duration slice), void* ctx) {
    auto detached_slice = [&](platform::Duration slice) { return detached([&] { return wait_for(ctx, slice); }); };
    // Attached between slices: a handler that raised (SIGINT's KeyboardInterrupt) ends the wait.
    const platform::Interrupt signals{[](void*) { return PyErr_CheckSignals() < 0; }, nullptr};
    switch (platform::wait_in_slices(timeout, detached_slice, signals)) {
        case platform::SliceWait::Done: return true;
        case platform::SliceWait::TimedOut: return false;
        case platform::SliceWait::Interrupted: break;
    }
    throw_fetched();
}

bool SignalCheck::run(void* self) {
    auto* check = static_cast<SignalCheck*>(self);
    if (check->raised_.valid()) return true;
    PyEval_RestoreThread(check->ts_);   // ordinary code: at interpreter exit the thread ends here
    if (PyErr_CheckSignals() < 0) check->raised_ = ErrorValue::fetch();
    check->ts_ = PyEval_SaveThread();
    return check->raised_.valid();
}

void SignalCheck::rethrow() {
    if (raised_.valid()) throw Error(std::move(raised_));
}

}  // namespace corvane::py
