// Type stubs (.pyi text) of an extension module, written from its module layout and class declarations.
#pragma once

#include "bindings/module.hpp"

#include <string>
#include <vector>

namespace corvane::py {

struct StubFile {
    std::string name;   // "__init__.pyi", "hmi.pyi", ...
    std::string text;
};

// The stub package of module `package`: __init__.pyi for the root, one file per submodule.
std::vector<StubFile> write_stubs(const std::string& package, const ModuleLayout& layout);

}  // namespace corvane::py
