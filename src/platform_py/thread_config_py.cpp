// Python surface of ThreadConfig: a constructor and nothing else, plus the thread_config argument reader.
#include "platform_py/thread_config_py.hpp"

using namespace corvane;
using platform::ThreadConfig;

namespace corvane {

// Lets Python build a ThreadConfig and lets the calls that start threads read one back as an
// optional. The constructor only stores its two values; whether the system accepts them is decided
// later, when the new thread applies them to itself. A left-out argument and None both end as "no
// configuration", which differs from a ThreadConfig made with the defaults only in that nothing is
// applied at all.
std::optional<ThreadConfig> extract_thread_config(PyObject* maybe_none_or_absent) {
    // The null test covers an argument that was not passed; such a pointer must not reach the
    // extraction below.
    if (maybe_none_or_absent == nullptr || maybe_none_or_absent == Py_None) return std::nullopt;
    // The wrapper puts the argument's name into the conversion error, so the caller learns which
    // argument was of the wrong type.
    return py::with_argument_name("thread_config",
                                  [&] { return py::FromPy<ThreadConfig>::extract(maybe_none_or_absent); });
}

}  // namespace corvane

namespace {

// The priority is taken as a 32-bit value; the mask as any 64-bit unsigned value.
ThreadConfig new_thread_config(py::Maybe<int32_t> priority, std::optional<uint64_t> cpu_affinity) {
    ThreadConfig c;
    // Widened from 32 to 64 bits without a range check: ThreadConfig(priority=200) is made without
    // error, and the 200 is refused only when a thread applies it, since real-time priorities run
    // from 1 to 99.
    c.priority = priority.value_or(0);
    // None and 0 stay distinct: None leaves the affinity alone, while 0 is a mask that selects no
    // CPU and is refused when applied. A mask of 5 (binary 101) selects CPUs 0 and 2.
    c.cpu_affinity = cpu_affinity;
    return c;
}

}  // namespace

// Immutable once made: no properties, no methods, no repr of its own.
CORVANE_CLASS(ThreadConfig, py::plain<ThreadConfig>("ThreadConfig", "Configuration for thread scheduling and CPU affinity.")
                                .class_stub_doc("For the thread_config of the connect calls and of hspo.initialize_broker.\n\n"
                                                "ThreadConfig(priority=0, cpu_affinity=None). priority: 0 (the default) keeps the default\n"
                                                "scheduling; another value runs the thread under real-time FIFO scheduling at that\n"
                                                "priority (1 to 99 on Linux). cpu_affinity: None (the default), or a bit mask of the CPUs\n"
                                                "0 to 63 that the thread may run on. Applied on Linux only. A configuration that the\n"
                                                "system refuses (a real-time priority without the privilege, say) is logged at WARN\n"
                                                "(\"thread configuration refused; running with default scheduling\"), and the thread runs\n"
                                                "with the default scheduling. A value never changes once made.\n\n"
                                                "Raises:\n"
                                                "    TypeError: a priority or cpu_affinity that is no int.\n"
                                                "    OverflowError: a priority outside 32 bits, or a cpu_affinity below 0 or above 64\n"
                                                "        bits.")
                                .ctor<"ThreadConfig(priority=0, cpu_affinity=None)", &new_thread_config>());
