// The name a response record gives itself in failures.
#include "rmi/proto/json_tagged.hpp"

#include <fmt/format.h>

namespace corvane::rmi::proto {

std::string response_record_name(std::string_view packet_name) {
    std::string_view rest = packet_name;
    if (rest.substr(0, 4) == "FRC_") rest.remove_prefix(4);
    return fmt::format("struct Frc{}Response", rest);
}

}  // namespace corvane::rmi::proto
