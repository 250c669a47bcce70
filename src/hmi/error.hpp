// HmiError: the errors of the SNPX HMI driver, native values that cross threads and hold no Python object.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/io_error.hpp"
#include "runtime/not_fulfilled.hpp"

namespace corvane::hmi {

namespace hmi_error {
struct Timeout {};
struct NotConnected {};
struct NotStarted {};
struct Io { IoError error; };
struct InvalidIntSize {};
struct ZeroIndex {};
struct Encoding { std::string text; };
struct Decoding { std::string text; };
struct BinaryCodec { std::string text; };
struct UnexpectedSequenceNumber { uint8_t seq; };
struct MalformedResponse {};
// The controller answered the request with a refusal: the reply's two status bytes.
struct Refused { uint8_t status1; uint8_t status2; };
struct NotFulfilled { NotFulfilledError inner; };
struct Other { std::string text; };
}  // namespace hmi_error

struct HmiError {
    using Value = std::variant<hmi_error::Timeout, hmi_error::NotConnected, hmi_error::NotStarted,
                               hmi_error::Io, hmi_error::InvalidIntSize, hmi_error::ZeroIndex,
                               hmi_error::Encoding, hmi_error::Decoding, hmi_error::BinaryCodec,
                               hmi_error::UnexpectedSequenceNumber, hmi_error::MalformedResponse,
                               hmi_error::NotFulfilled, hmi_error::Other, hmi_error::Refused>;
    Value value;

    template <class V>
    HmiError(V v) : value(std::move(v)) {}

    static HmiError io(IoError e) { return HmiError(hmi_error::Io{std::move(e)}); }
    static HmiError other(std::string text) { return HmiError(hmi_error::Other{std::move(text)}); }

    template <class V>
    bool is() const { return std::holds_alternative<V>(value); }
    std::size_t tag() const { return value.index(); }
    std::string to_string() const;   // display text
};

}  // namespace corvane::hmi
