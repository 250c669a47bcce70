// The Python type texts that several stub rules share.
#include "bindings/stub_types.hpp"

#include <fmt/format.h>

namespace corvane::py {

std::string type_param_name(std::size_t i) { return fmt::format("_T{}", i); }

std::string generic_text(std::string name, std::initializer_list<std::string> args) {
    return fmt::format("{}[{}]", name, fmt::join(args, ", "));
}

std::string python_float_text(double v) {
    std::string text = fmt::format("{}", v);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

}  // namespace corvane::py
