// Which pending request an answer belongs to, read from the answer's envelope: an instruction's by its
// SequenceID alone; a command's or communication packet's by name, since only one is ever in flight
// (and, answered without error, by the port or register it names back).
//
//   PendingQueue pending;                                  // the runner's, oldest first
//   pending.push_back({core, answer_number_of(packet), now, order});
//   if (auto at = find_answered(pending, envelope)) ...    // else the answer belongs to none
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/clock.hpp"
#include "platform/json/reader.hpp"
#include "rmi/proto/envelope.hpp"
#include "rmi/proto/packets.hpp"
#include "rmi/rmi_handle.hpp"

namespace corvane::rmi {

// A number that a request names and its answer names back (a port, a register). The answer's number
// is compared whole, as read: it names the request's number, or that number as the answer's own field
// holds it (a register is signed in the answer, unsigned in the request), never one that only agrees
// in its low bits.
struct AnswerNumber {
    int64_t value = 0;
    int64_t as_answered = 0;
    bool named = false;   // false: the request names none
    bool named_by(const platform::json::JsonNumber& answer) const;
};

// A port or register read is answered with its own number; the frame and tool reads are not, since a
// controller may answer -1 or 0 with the number it resolved it to.
AnswerNumber answer_number_of(const SendPacket& p);

// A request whose line went out whole, waiting for its answer. `order` is its place among every
// request the runner took, commands and instructions alike.
struct PendingRequest {
    RmiHandleCore core;
    AnswerNumber number;
    platform::MonoTime written_at{};
    uint64_t order = 0;
};
using PendingQueue = std::deque<PendingRequest>;

inline bool is_pending_instruction(const PendingRequest& p) { return is_instruction_request(p.core); }

// The index of the request that the answer with this envelope belongs to, or none. FRC_SystemFault
// ends the instruction that it names, or else the oldest pending one; "Unknown" with the Command key
// fails the command in flight. FRC_Terminate and the controller's notices are not looked up here.
std::optional<std::size_t> find_answered(const PendingQueue& pending, const proto::AnswerEnvelope& answer);

}  // namespace corvane::rmi
