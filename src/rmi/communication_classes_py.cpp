// Declarations of the RMI communication classes, the controller's two notices, and the Communication and
// CommunicationResponse enums: rows of the packet-class table.
#include "rmi/packet_classes_py.hpp"

using namespace corvane;
using namespace corvane::rmi;
using namespace corvane::rmi::packet_table;

PyObject* corvane::rmi::new_frc_connect_response(uint32_t error_id, uint16_t port_number, uint16_t major_version,
                                                 uint16_t minor_version) {
    return py::into_py(FrcConnectResponse{error_id, port_number, major_version, minor_version});
}

CORVANE_CLASS(FrcConnect, send_class<FrcConnect, "FrcConnect()">());
CORVANE_CLASS(FrcDisconnect, send_class<FrcDisconnect, "FrcDisconnect()">());

// The driver's own view of the connection: read-only.
CORVANE_CLASS(FrcConnectResponse, response_class<FrcConnectResponse, Access::ReadOnly>());
CORVANE_CLASS(FrcDisconnectResponse, response_class<FrcDisconnectResponse, Access::ReadOnly>());

// Notices the controller sends unasked: no request answers to them, so no packet methods.
CORVANE_CLASS(FrcTerminateResponse, py::plain<FrcTerminateResponse>(python_name<FrcTerminateResponse>())
                                        .ctor_fields<"FrcTerminateResponse()">()
                                        .str<&packet_text<FrcTerminateResponse>>());
CORVANE_CLASS(FrcSystemFaultResponse, py::plain<FrcSystemFaultResponse>(python_name<FrcSystemFaultResponse>())
                                          .fields_ro()
                                          .str<&packet_text<FrcSystemFaultResponse>>());

CORVANE_CLASS(Communication, family_enum<Communication>("Communication"));
CORVANE_CLASS(CommunicationResponse, family_enum<CommunicationResponse>("CommunicationResponse"));
