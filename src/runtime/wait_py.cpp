// The signal check between the slices of a detached wait.
#include "runtime/wait_py.hpp"

namespace corvane::runtime {

void SignalCheck::detach() { detached_ = py::detach(); }

void SignalCheck::reattach() { py::reattach(detached_); }

bool SignalCheck::run(void* self) {
    auto* check = static_cast<SignalCheck*>(self);
    // Once a handler has raised, later looks answer at once without attaching, so the first
    // exception is kept.
    if (check->raised_.valid()) return true;
    py::reattach(check->detached_);
    // The exception is fetched before detaching again, since Python's error state may be touched
    // only while attached.
    if (PyErr_CheckSignals() < 0) check->raised_ = py::ErrorValue::fetch();
    check->detached_ = py::detach();
    return check->raised_.valid();
}

void SignalCheck::rethrow() {
    if (raised_.valid()) throw py::Error(std::move(raised_));
}

}  // namespace corvane::runtime
