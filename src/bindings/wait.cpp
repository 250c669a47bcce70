// The signal-checking waits behind every blocking method: detached slices, attached checks.
#include "bindings/wait.hpp"

namespace corvane::py {

namespace {

[[noreturn]] void stay_until_process_exit() {
    for (;;) platform::sleep_for(platform::Duration::from_secs(3600));
}

}  // namespace

Detachment detach() {
    const bool finalizing = Py_IsFinalizing();
    return {PyEval_SaveThread(), finalizing};
}

void reattach(const Detachment& d) {
    if (!d.finalizing && Py_IsFinalizing()) stay_until_process_exit();
    PyEval_RestoreThread(d.ts);   // ordinary code: at interpreter exit the thread may end here
}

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
    reattach(check->detached_);
    if (PyErr_CheckSignals() < 0) check->raised_ = ErrorValue::fetch();
    check->detached_ = detach();
    return check->raised_.valid();
}

void SignalCheck::rethrow() {
    if (raised_.valid()) throw Error(std::move(raised_));
}

}  // namespace corvane::py
