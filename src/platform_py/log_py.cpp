// Python surface of the log set-up: the LoggingLevel enum and the config_logging function.
#include "platform_py/log_py.hpp"

#include <string>

using namespace corvane;
using corvane::log::Level;

namespace {

// The member's number is read under a shared borrow by the argument conversion. The set-up takes
// the set-up lock and may write "ignoring" lines to standard error, so it runs detached: a Python
// thread waiting on another thread's set-up, or on a full pipe, never stalls the interpreter.
void config_logging(Level level) {
    auto r = py::detached([&] { return log::configure(level); });
    if (!r) [[unlikely]]
        py::throw_runtime_error(std::string(r.error().text()));
}

}  // namespace

CORVANE_CLASS(Level, py::simple_enum<Level>("LoggingLevel", "", py::EnumStr::No));

namespace corvane {

const py::FunctionDecl* config_logging_def() {
    return py::function_def<"config_logging(level)", &config_logging, "",
                            "Prints the log events of `level` and more severe ones, one line each on standard output.\n\n"
                            "level: a LoggingLevel (Err, Warn, Info, Debug or Trace). The first call installs the\n"
                            "output, in colour unless NO_COLOR is set to a non-empty text; later calls change the\n"
                            "level only. CORVANE_LOG, read at each call, overrides the level with comma-separated\n"
                            "directives (a level, or target=level: corvane::stmo=error,info); a directive it cannot\n"
                            "read gives one \"ignoring\" line on standard error. Nothing is printed before the first\n"
                            "call.\n\n"
                            "Raises:\n"
                            "    TypeError: a level that is no LoggingLevel.\n"
                            "    RuntimeError(\"corvane logging initialization failed\"): another log output is\n"
                            "        installed in the process already.\n"
                            "    RuntimeError(\"corvane logging init lock poisoned\"): an earlier set-up failed midway.">();
}

}  // namespace corvane
