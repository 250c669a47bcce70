// The Python classes of the module root, in module order (config_logging follows them).
#pragma once

#include "bindings/class_list.hpp"
#include "joints/joints.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"

CORVANE_CLASS_LIST(root,
                   corvane::platform::ThreadConfig,
                   corvane::joints::JointTemplate,
                   corvane::joints::JointFormat,
                   corvane::joints::JointType,
                   corvane::log::Level);   // Python's LoggingLevel
