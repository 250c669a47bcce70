// corvane_stubgen DIR: writes the type stubs of _corvane_core into DIR (the stub package beside the
// extension), from the same module layout and class declarations the extension is built from.
#include "bindings/stubs.hpp"
#include "module.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane_stubgen DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto files = corvane::py::write_stubs("_corvane_core", corvane::module_layout());
    // Marks the directory as typed for the checkers that ask for it (PEP 561).
    files.push_back({"py.typed", ""});
    for (const auto& f : files) {
        std::ofstream out(dir / f.name, std::ios::binary | std::ios::trunc);
        out << f.text;
        if (!out.flush()) {
            std::fprintf(stderr, "corvane_stubgen: cannot write %s\n", (dir / f.name).c_str());
            return 1;
        }
    }
    return 0;
}
