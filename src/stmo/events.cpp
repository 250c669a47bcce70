// Pushing a decoded datagram into the event queue: a copy into the ring of its kind.
#include "stmo/events.hpp"

namespace corvane::stmo {

void EventQueue::push(const IncomingPacket& packet) {
    std::lock_guard lock(mu_);
    if (const auto* s = std::get_if<RobotStatusPacket>(&packet)) status_.push(*s);
    else if (const auto* c = std::get_if<CommandPositionResponsePacket>(&packet)) positions_.push(*c);
    else if (const auto* t = std::get_if<ThresholdTableReply>(&packet)) thresholds_.push(*t);
    else ++versions_;
}

}  // namespace corvane::stmo
