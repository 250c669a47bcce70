// The error of a handle read before its answer came; shared by the HMI and RMI handles.
#pragma once

namespace corvane {

struct NotFulfilledError {
    static constexpr const char* text = "Response has not been fulfilled yet";
};

}  // namespace corvane
