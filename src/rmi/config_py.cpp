// Python surface of RmiDriverConfig: the constructor, its five properties and their checks.
#include <optional>
#include <string>
#include <vector>

#include "platform_py/errors_py.hpp"
#include "platform_py/ip_address_py.hpp"
#include "rmi/classes.hpp"
#include "rmi/error_py.hpp"

using namespace corvane;
using namespace corvane::rmi;

namespace {

[[noreturn]] void throw_config_error(const ConfigError& e) {
    if (const auto* rmi = std::get_if<RmiError>(&e)) throw_rmi(*rmi);
    throw_argument(std::get<ArgumentError>(e));
}

platform::Duration timeout_or_throw(double secs, const char* non_positive_text) {
    auto d = timeout_from_secs(secs, non_positive_text);
    if (!d) throw_config_error(d.error());
    return *d;
}

// Arguments are converted in parameter order before any check; buffer_cnt is checked before the time-out.
RmiDriverConfig new_config(platform::IpAddr address, py::Maybe<uint8_t> expected_major_version,
                           std::optional<std::vector<SoftwareOptions>> software_options, py::Maybe<uint8_t> buffer_cnt,
                           py::Maybe<double> timeout_secs) {
    RmiDriverConfig c;
    c.address = address;
    c.expected_major_version = expected_major_version.value_or(c.expected_major_version);
    if (software_options) c.software_options = std::move(*software_options);
    c.buffer_cnt = buffer_cnt.value_or(c.buffer_cnt);
    if (auto ok = check_buffer_cnt(c.buffer_cnt); !ok) throw_rmi(ok.error());
    if (timeout_secs) c.timeout = timeout_or_throw(*timeout_secs, kCtorTimeoutText);
    return c;
}

std::string get_address(py::Self<RmiDriverConfig> self) {
    return self->address.to_string();
}
void set_address(py::SelfMut<RmiDriverConfig> self, std::string text) {
    auto ip = parse_config_address(text);
    if (!ip) throw_rmi(ip.error());
    self->address = *ip;
}

uint8_t get_buffer_cnt(py::Self<RmiDriverConfig> self) {
    return self->buffer_cnt;
}
void set_buffer_cnt(py::SelfMut<RmiDriverConfig> self, uint8_t n) {
    if (auto ok = check_buffer_cnt(n); !ok) throw_rmi(ok.error());
    self->buffer_cnt = n;
}

double get_timeout_secs(py::Self<RmiDriverConfig> self) {
    return self->timeout.as_secs_f64();
}
void set_timeout_secs(py::SelfMut<RmiDriverConfig> self, double secs) {
    self->timeout = timeout_or_throw(secs, kSetterTimeoutText);
}

}  // namespace

CORVANE_CLASS(RmiDriverConfig,
              py::plain<RmiDriverConfig>("RmiDriverConfig")
                  .ctor<"RmiDriverConfig(address, expected_major_version=7, software_options=None, buffer_cnt=8, "
                        "timeout_secs=2.0)",
                        &new_config>()
                  .field<"expected_major_version", &RmiDriverConfig::expected_major_version>()
                  .field<"software_options", &RmiDriverConfig::software_options>()
                  .property<"buffer_cnt", &get_buffer_cnt, &set_buffer_cnt>()
                  .property<"address", &get_address, &set_address>()
                  .property<"timeout_secs", &get_timeout_secs, &set_timeout_secs>());
