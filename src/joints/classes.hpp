// The joint classes of the module root as library classes; the module start-up's root list places them.
#pragma once

#include "bindings/class_list.hpp"
#include "joints/joints.hpp"

CORVANE_LIBRARY_CLASS(corvane::joints::JointTemplate);
CORVANE_LIBRARY_CLASS(corvane::joints::JointFormat);
CORVANE_LIBRARY_CLASS(corvane::joints::JointType);
