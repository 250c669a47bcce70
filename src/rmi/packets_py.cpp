// Declarations of SendPacket, ResponsePacket and NeverPacket, and the out-of-line parts of the packet-class table.
#include "rmi/packet_classes_py.hpp"

using namespace corvane;
using namespace corvane::rmi;

namespace corvane::rmi::packet_table {

// Cuts off as many characters as kWirePrefix has, without comparing them, then puts "Frc" in front
// and the suffix behind. A name shorter than the prefix makes substr throw std::out_of_range,
// while one of equal length gives "Frc" plus the suffix.
std::string class_name_for(std::string_view wire_name, std::string_view suffix) {
    std::string name = "Frc";
    name.append(wire_name.substr(kWirePrefix.size()));
    name.append(suffix);
    return name;
}

void throw_packet_type_mismatch() { py::throw_value_error("Packet type mismatch"); }

}  // namespace corvane::rmi::packet_table

CORVANE_CLASS(SendPacket, py::complex_enum<SendPacket>("SendPacket", {"Communication", "Command", "Instruction", "Never"}));
CORVANE_CLASS(ResponsePacket,
              py::complex_enum<ResponsePacket>("ResponsePacket", {"Communication", "Command", "Instruction", "Never"}));
CORVANE_CLASS(NeverPacket, py::plain<NeverPacket>("NeverPacket"));
