// StreamMotionError: the errors of the Stream Motion driver.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "joints/joints.hpp"
#include "platform/io_error.hpp"

namespace corvane::stmo {

namespace stmo_error {
struct Timeout {};
struct NotConnected {};
struct NotStarted {};
struct Io { IoError error; };
struct JointDataTooSmall { joints::JointDataSizeError error; };
struct InvalidJointCount { uint8_t count; };
struct Other { std::string text; };
// A NaN or infinite set-point value: the controller would take it as a position.
struct NonFiniteValue { double value; };
}  // namespace stmo_error

struct StreamMotionError {
    using Value = std::variant<stmo_error::Timeout, stmo_error::NotConnected, stmo_error::NotStarted,
                               stmo_error::Io, stmo_error::JointDataTooSmall,
                               stmo_error::InvalidJointCount, stmo_error::Other, stmo_error::NonFiniteValue>;
    Value value;

    template <class V>
    StreamMotionError(V v) : value(std::move(v)) {}

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }
    std::size_t tag() const { return value.index(); }
    std::string to_string() const;
    std::string debug() const;   // "InvalidJointCount(7)"
};

}  // namespace corvane::stmo
