// The value checks of RmiDriverConfig.
#include "rmi/config.hpp"

#include <fmt/format.h>

namespace corvane::rmi {

namespace {

RmiError structure_error(std::string text) {
    // Each check in this file fails as PacketStructure; only the text differs.
    return RmiError(rmi_error::PacketStructure{std::move(text)});
}

}  // namespace

Result<void, RmiError> check_buffer_cnt(uint8_t buffer_cnt) {
    // 0 is the one value refused, so 1 and 255 both pass.
    if (buffer_cnt == 0) return Err{structure_error(kBufferCntText)};
    return Unit{};
}

Result<platform::Duration, ConfigError> timeout_from_secs(double secs, const char* non_positive_text) {
    // NaN passes this comparison and is refused by the conversion below.
    if (secs <= 0.0) return Err{ConfigError(structure_error(non_positive_text))};
    // Only values above zero and NaN get here: 1e300 comes back as the conversion's ArgumentError,
    // while -0.5 was already refused with the caller's text.
    auto d = platform::duration_from_secs_f64(secs);
    if (!d) return Err{ConfigError(std::move(d).error())};
    return *d;
}

Result<platform::IpAddr, RmiError> parse_config_address(std::string_view text) {
    auto ip = platform::IpAddr::parse(text);
    // The parser's own error is dropped for one fixed text.
    if (!ip) return Err{structure_error(fmt::format("Invalid IP address: {}", platform::kInvalidIpText))};
    return *ip;
}

}  // namespace corvane::rmi
