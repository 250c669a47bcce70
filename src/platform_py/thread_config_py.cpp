// Python surface of ThreadConfig: a constructor and nothing else, plus the thread_config argument reader.
#include "platform_py/thread_config_py.hpp"

using namespace corvane;
using platform::ThreadConfig;

namespace corvane {

std::optional<ThreadConfig> extract_thread_config(PyObject* maybe_none_or_absent) {
    if (maybe_none_or_absent == nullptr || maybe_none_or_absent == Py_None) return std::nullopt;
    return py::with_argument_name("thread_config",
                                  [&] { return py::FromPy<ThreadConfig>::extract(maybe_none_or_absent); });
}

}  // namespace corvane

namespace {

// The priority is taken as a 32-bit value; the mask as any 64-bit unsigned value.
ThreadConfig new_thread_config(py::Maybe<int32_t> priority, std::optional<uint64_t> cpu_affinity) {
    ThreadConfig c;
    c.priority = priority.value_or(0);
    c.cpu_affinity = cpu_affinity;
    return c;
}

}  // namespace

// Immutable once made: no properties, no methods, no repr of its own.
CORVANE_CLASS(ThreadConfig, py::plain<ThreadConfig>("ThreadConfig", "Configuration for thread scheduling and CPU affinity.")
                                .ctor<"ThreadConfig(priority=0, cpu_affinity=None)", &new_thread_config>());
