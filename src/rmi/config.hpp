// RmiDriverConfig: the settings of one RMI connection, and the checks its constructor and setters share.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/argument_error.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"
#include "platform/socket.hpp"
#include "rmi/enums.hpp"
#include "rmi/error.hpp"

namespace corvane::rmi {

inline constexpr const char* kBufferCntText = "buffer_cnt must be at least 1";
inline constexpr const char* kCtorTimeoutText = "timeout_secs must be positive";
inline constexpr const char* kSetterTimeoutText = "Timeout must be positive";

struct RmiDriverConfig {
    platform::IpAddr address;
    uint8_t expected_major_version = 7;
    std::vector<SoftwareOptions> software_options;   // in the caller's order, duplicates kept
    uint8_t buffer_cnt = 8;                          // at least 1
    platform::Duration timeout = platform::Duration::from_secs(2);
};

// A refused value: an RmiError (raised as RuntimeError) for the checks of the class, a ValueError for a
// time-out that no duration holds.
using ConfigError = std::variant<RmiError, ArgumentError>;

// PacketStructure "buffer_cnt must be at least 1" for 0.
Result<void, RmiError> check_buffer_cnt(uint8_t buffer_cnt);

// Seconds as the time-out: not greater than zero (-0.0 included) is PacketStructure with
// `non_positive_text`; NaN, an infinity or 2^64 s and more is a ValueError, so no time-out is ever
// endless or wrapped. The rest rounds to the nearest nanosecond (ties to even).
Result<platform::Duration, ConfigError> timeout_from_secs(double secs, const char* non_positive_text);

// The address setter's text: IPv4 first, then IPv6; else PacketStructure
// "Invalid IP address: invalid IP address syntax".
Result<platform::IpAddr, RmiError> parse_config_address(std::string_view text);

}  // namespace corvane::rmi
