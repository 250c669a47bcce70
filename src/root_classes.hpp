// The Python classes of the module root, in module order (config_logging follows them).
#pragma once

#include "joints/classes.hpp"
#include "platform_py/log_py.hpp"
#include "platform_py/thread_config_py.hpp"

namespace corvane::py::lists {

using root = ClassList<platform::ThreadConfig,
                       joints::JointTemplate,
                       joints::JointFormat,
                       joints::JointType,
                       log::Level>;   // Python's LoggingLevel

}  // namespace corvane::py::lists
