// ArgumentError: misuse of an argument found by native code, raised as the built-in exception of its kind.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

inline constexpr const char* kIntConversionText = "out of range integral type conversion attempted";

// Misuse of an argument found by native code (an index too large, a bad name): raised as the built-in
// exception of its kind, made only when it reaches Python.
struct ArgumentError {
    enum class Kind : uint8_t { Type, Value, Overflow, Key, Permission };
    Kind kind = Kind::Value;
    std::string text;

    static ArgumentError value(std::string t) { return {Kind::Value, std::move(t)}; }
    static ArgumentError type(std::string t) { return {Kind::Type, std::move(t)}; }
    static ArgumentError overflow(std::string t) { return {Kind::Overflow, std::move(t)}; }
};

}  // namespace corvane
