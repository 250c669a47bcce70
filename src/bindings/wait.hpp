// Native work from Python threads, detached from the interpreter and safe at interpreter exit (the
// waits that signals cut short build on it: runtime/wait_py.hpp).
//
//   auto r = py::detached([&] { return driver.disconnect(); });   // f must not touch Python
//
// A thread that detached before the interpreter began to finalize and comes back after it stays in
// reattach() until the process ends: the interpreter would end it by a forced unwind, running our
// cleanups and the sanitizers' checks on frames of a half torn-down interpreter. The finalizing
// thread itself re-attaches as usual. Should finalizing begin between the check and the re-attach,
// the forced unwind still happens: the re-attach is in ordinary code, never in a destructor, and the
// entry stubs let the unwind through.
#pragma once

#include <cxxabi.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "bindings/python.hpp"

namespace corvane::py {

// The calling thread's detachment: its thread state, and whether the interpreter was finalizing
// already (then this is the finalizing thread, the only one still attached at that point).
struct Detachment {
    PyThreadState* ts = nullptr;
    bool finalizing = false;
};

Detachment detach();
void reattach(const Detachment& d);

// Runs f detached from the interpreter and re-attaches afterwards, also when f throws.
template <class F>
auto detached(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        (void)detached([&] {
            f();
            return true;
        });
    } else {
        const Detachment d = detach();
        std::optional<R> r;
        try {
            r.emplace(f());
        } catch (abi::__forced_unwind&) {
            throw;   // the thread is ending at interpreter exit: there is nothing to re-attach to
        } catch (...) {
            reattach(d);
            throw;
        }
        reattach(d);
        return std::move(*r);
    }
}

}  // namespace corvane::py
