// Stream Motion hooks: received packets as Python objects, decoded from datagrams that a test writes.
#include "joints/classes.hpp"
#include "stmo/classes.hpp"
#include "stmo/proto/wire.hpp"

#include <span>

namespace hooks {

using namespace corvane;

namespace {

// The decoded datagram as its packet object; None for a datagram that does not decode or whose
// record has no class (threshold tables, version replies).
PyObject* stmo_decode(PyObject* data) {
    char* bytes = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(data, &bytes, &len) != 0) py::throw_fetched();
    auto packet = stmo::proto::decode_stream_motion_packet(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), static_cast<std::size_t>(len)));
    if (!packet) return py::new_none();
    if (auto* s = std::get_if<stmo::RobotStatusPacket>(&*packet)) return py::into_py(*s);
    if (auto* c = std::get_if<stmo::CommandPositionResponsePacket>(&*packet)) return py::into_py(*c);
    return py::new_none();
}

}  // namespace

// The packet classes made here are this extension's own copies, so the joint classes that their
// methods take come from here as well.
void add_stmo_hooks(PyObject* m) {
    py::add_function(m, py::function_def<"stmo_decode(data)", &stmo_decode>());
    py::add_class<joints::JointFormat>(m);
    py::add_class<joints::JointTemplate>(m);
}

}  // namespace hooks
