// ThreadConfig as a Python class of the module root, and the reading of a `thread_config` argument.
#pragma once

#include <optional>

#include "bindings/class_list.hpp"
#include "platform/thread.hpp"

// Listed by the module start-up's root list.
CORVANE_LIBRARY_CLASS(corvane::platform::ThreadConfig);

namespace corvane {

// The `thread_config` argument of every call that starts a background thread. A null pointer (the
// argument was left out) or None gives no configuration; a ThreadConfig gives a copy of its two
// fields, read under a shared borrow. Anything else throws py::Error with the TypeError
// "argument 'thread_config': '{type}' object is not an instance of 'ThreadConfig'"; a refused borrow
// throws the bare RuntimeError "Already mutably borrowed". Call it before starting anything.
std::optional<platform::ThreadConfig> extract_thread_config(PyObject* maybe_none_or_absent);

// A `thread_config` parameter as the implementation receives it (the raw object, read with
// extract_thread_config before anything starts) and as the stubs type it: ThreadConfig | None.
using ThreadConfigArg = py::Typed<std::optional<platform::ThreadConfig>>;

}  // namespace corvane
