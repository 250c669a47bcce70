// The one panic of the library: an unrecoverable internal fault, thrown as platform::Panic.
//
// On a runner thread it ends only that thread (its join reports it); under a Python entry guard it
// becomes the panic exception. Either way it unwinds, so what the fault interrupted is cleaned up.
#pragma once

#include <stdexcept>
#include <string>

namespace corvane::platform {

class Panic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(std::string message);

}  // namespace corvane::platform
