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

// Picks the Python exception by the alternative held: RmiError goes through throw_rmi, and what is
// left can only be the ArgumentError. Neither call may return, since callers carry on as if the
// value were good once this has been passed.
[[noreturn]] void throw_config_error(const ConfigError& e) {
    if (const auto* rmi = std::get_if<RmiError>(&e)) throw_rmi(*rmi);
    throw_argument(std::get<ArgumentError>(e));
}

// Shared by the constructor and the setter, which differ only in the text for a value of zero or
// less. It returns only with a converted duration, so a caller can assign the result directly.
platform::Duration timeout_or_throw(double secs, const char* non_positive_text) {
    auto d = timeout_from_secs(secs, non_positive_text);
    if (!d) throw_config_error(d.error());
    return *d;
}

// Arguments are converted in parameter order before any check; buffer_cnt is checked before the time-out.
RmiDriverConfig new_config(platform::IpAddr address, py::Maybe<uint8_t> expected_major_version,
                           std::optional<std::vector<SoftwareOptions>> software_options, py::Maybe<uint8_t> buffer_cnt,
                           py::Maybe<double> timeout_secs) {
    // Starts from the member initialisers of the struct, so an argument left out keeps the default
    // written there: 7, no options, 8 and 2 s.
    RmiDriverConfig c;
    c.address = address;
    c.expected_major_version = expected_major_version.value_or(c.expected_major_version);
    // None and a missing argument both leave the list empty; a given list is moved in whole, with
    // its order and duplicates.
    if (software_options) c.software_options = std::move(*software_options);
    c.buffer_cnt = buffer_cnt.value_or(c.buffer_cnt);
    // Looks at the merged value, so the default has to pass as well. A throw here or below
    // abandons the local object, and Python never gets a half-checked config.
    if (auto ok = check_buffer_cnt(c.buffer_cnt); !ok) throw_rmi(ok.error());
    // An omitted time-out is not checked at all; the 2 s of the struct stand.
    if (timeout_secs) c.timeout = timeout_or_throw(*timeout_secs, kCtorTimeoutText);
    return c;
}

// Rendered from the stored address; the text once given to the setter is not kept.
std::string get_address(py::Self<RmiDriverConfig> self) {
    return self->address.to_string();
}
// Takes text only, unlike the constructor, whose address arrives already converted to an IpAddr
// and so never passes through parse_config_address.
void set_address(py::SelfMut<RmiDriverConfig> self, std::string text) {
    auto ip = parse_config_address(text);
    if (!ip) throw_rmi(ip.error());
    // Assigned after the check, so a refused text leaves the former address in place.
    self->address = *ip;
}

uint8_t get_buffer_cnt(py::Self<RmiDriverConfig> self) {
    return self->buffer_cnt;
}
void set_buffer_cnt(py::SelfMut<RmiDriverConfig> self, uint8_t n) {
    // n is already a uint8_t, so 0 is all that remains to refuse; the old count survives a
    // refusal.
    if (auto ok = check_buffer_cnt(n); !ok) throw_rmi(ok.error());
    self->buffer_cnt = n;
}

// Gives the stored duration, not the float that was set. A tiny positive value such as 1e-10
// passes the check, rounds to zero nanoseconds and reads back as 0.0; RmiDriver::connect refuses
// such a time-out.
double get_timeout_secs(py::Self<RmiDriverConfig> self) {
    return self->timeout.as_secs_f64();
}
void set_timeout_secs(py::SelfMut<RmiDriverConfig> self, double secs) {
    // The conversion throws before the assignment, so the old time-out stays after a bad value.
    self->timeout = timeout_or_throw(secs, kSetterTimeoutText);
}

}  // namespace

// The two entries made with field have no check of their own, while the three made with property
// go through the functions above. The signature and the docs repeat the defaults of the struct and
// the message texts of config.hpp by hand, so a change there has to be made here too.
CORVANE_CLASS(RmiDriverConfig,
              py::plain<RmiDriverConfig>("RmiDriverConfig")
                  .class_stub_doc("The settings of an RmiDriver, copied when the driver is made.\n\n"
                                  "RmiDriverConfig(address, expected_major_version=7, software_options=None, buffer_cnt=8,\n"
                                  "timeout_secs=2.0): address is a str, IPv4Address or IPv6Address.\n\n"
                                  "Raises:\n"
                                  "    RuntimeError(\"Rmi packet structure error: buffer_cnt must be at least 1\"):\n"
                                  "        buffer_cnt 0.\n"
                                  "    RuntimeError(\"Rmi packet structure error: timeout_secs must be positive\"):\n"
                                  "        timeout_secs <= 0.\n"
                                  "    ValueError(\"cannot convert float seconds to Duration: value is either too big or\n"
                                  "        NaN\"): a NaN, infinite or too large timeout_secs.")
                  .ctor<"RmiDriverConfig(address, expected_major_version=7, software_options=None, buffer_cnt=8, "
                        "timeout_secs=2.0)",
                        &new_config>()
                  .field<"expected_major_version", &RmiDriverConfig::expected_major_version>()
                  .stub_doc("The lowest controller major version that connect() accepts (0 to 255, default 7).")
                  .field<"software_options", &RmiDriverConfig::software_options>()
                  .stub_doc("The controller's software options (SoftwareOptions), default none.\n\n"
                            "send() refuses a packet that needs an option missing here.")
                  .property<"buffer_cnt", &get_buffer_cnt, &set_buffer_cnt>()
                  .stub_doc("How many instructions the driver keeps in flight at once (1 to 255, default 8).\n\n"
                            "A controller that keeps its documented limit refuses a ninth one in flight: raise it\n"
                            "above 8 only for a controller that takes more. Setting 0 raises RuntimeError(\"Rmi packet\n"
                            "structure error: buffer_cnt must be at least 1\").")
                  .property<"address", &get_address, &set_address>()
                  .stub_doc("The controller's IP address, as text.\n\n"
                            "Setting text that is no IP address raises RuntimeError(\"Rmi packet structure error:\n"
                            "Invalid IP address: invalid IP address syntax\").")
                  .property<"timeout_secs", &get_timeout_secs, &set_timeout_secs>()
                  .stub_doc("The time-out in seconds (default 2.0) of each step of connect() and of disconnect().\n\n"
                            "A command's reply deadline is 60 s, or this if longer. Setting 0 or less raises\n"
                            "RuntimeError(\"Rmi packet structure error: Timeout must be positive\")."));
