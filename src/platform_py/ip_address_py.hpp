// The reading of an IP address argument, shared by every driver constructor that takes one.
#pragma once

#include "bindings/convert.hpp"
#include "bindings/stub_types.hpp"
#include "platform/socket.hpp"

namespace corvane {

// An object with `packed` (4 or 16 bytes, else ValueError "invalid packed length"), or any object whose
// str() is an IPv4 or IPv6 address text (else ValueError "invalid IP address syntax"). Host names and
// ports are refused.
platform::IpAddr extract_ip_address(PyObject* obj);

}  // namespace corvane

// An IpAddr parameter is read this way, in its place among the other arguments.
template <>
struct corvane::py::FromPy<corvane::platform::IpAddr> {
    static platform::IpAddr extract(PyObject* o) { return extract_ip_address(o); }
};

// What the stubs accept for one: an address text or an ipaddress object (anything else with `packed`, or
// whose str() is an address, is taken too, but is no address to a reader).
template <>
struct corvane::py::StubType<corvane::platform::IpAddr> {
    static std::string text(StubNamer&, StubUse) { return "str | ipaddress.IPv4Address | ipaddress.IPv6Address"; }
};

namespace corvane {

// An address parameter that the implementation reads itself, after the arguments before it are checked.
using IpAddressArg = py::Typed<platform::IpAddr>;

}  // namespace corvane
