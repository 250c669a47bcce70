// An IP address argument: an ipaddress object through its packed bytes, anything else through its text.
#include "platform_py/ip_address_py.hpp"

#include "bindings/convert.hpp"

namespace corvane {

// Reads one Python argument into an IpAddr by one of two routes. An object that has `packed` is
// taken by its bytes alone: a bad value there raises and never falls back to the text route. Any
// other object is turned into text with str() and parsed.
platform::IpAddr extract_ip_address(PyObject* obj) {
    // Gives 1, 0 or -1; the -1 is a lookup that raised something other than AttributeError, and
    // that exception is passed on rather than read as "no such attribute".
    const int has_packed = PyObject_HasAttrStringWithError(obj, "packed");
    if (has_packed < 0) py::throw_fetched();
    if (has_packed) {
        py::Ref packed = py::Ref::steal(py::check(PyObject_GetAttrString(obj, "packed")));
        if (!PySequence_Check(packed.get())) py::throw_value_error("invalid packed length");
        const Py_ssize_t n = PySequence_Size(packed.get());
        if (n < 0) py::throw_fetched();
        // Must stand before the loop: it keeps the index inside the 16-byte buffer.
        if (n != 4 && n != 16) py::throw_value_error("invalid packed length");
        std::array<uint8_t, 16> bytes{};
        for (Py_ssize_t i = 0; i < n; ++i) {
            py::Ref item = py::Ref::steal(py::check(PySequence_GetItem(packed.get(), i)));
            bytes[static_cast<std::size_t>(i)] = py::FromPy<uint8_t>::extract(item.get());
        }
        // Only the first four bytes count here: packed b"\x0a\x00\x00\x01" gives 10, 0, 0, 1, that
        // is 10.0.0.1.
        if (n == 4) return platform::IpAddr::v4(std::array<uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]});
        return platform::IpAddr::v6(bytes);
    }
    py::Ref text = py::Ref::steal(py::check(PyObject_Str(obj)));
    auto ip = platform::IpAddr::parse(py::extract_string(text.get()));
    if (!ip) py::throw_value_error(platform::kInvalidIpText);
    return *ip;
}

}  // namespace corvane
