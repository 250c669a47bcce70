// Detaching from the interpreter and re-attaching, with the stop at interpreter exit.
#include "bindings/wait.hpp"

#include "platform/clock.hpp"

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

}  // namespace corvane::py
