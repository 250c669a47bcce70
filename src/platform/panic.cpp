// Throwing the library's panic, out of line so that callers stay small.
#include "platform/panic.hpp"

#include <utility>

namespace corvane::platform {

void panic(std::string message) { throw Panic(std::move(message)); }

}  // namespace corvane::platform
