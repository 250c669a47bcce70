// The native value of a Python AsgInterface: one registered ASG variable as a read and write handle.
#pragma once

#include <cstdint>

#include "hmi/proto/asg.hpp"

namespace corvane::hmi {

// Fixed when made.
struct AsgInterface {
    proto::AsgEntryRef entry;   // shared with the driver's registry
    uint64_t count = 1;         // items one read returns
    bool writable = false;
};

}  // namespace corvane::hmi
