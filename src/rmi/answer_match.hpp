// Which pending request an answer belongs to: an instruction's by its SequenceID alone; a command's or
// communication packet's by name, in order, the number that the answer names back picking first.
//
//   PendingQueue pending;                                  // the runner's, oldest first
//   pending.push_back({core, answer_number_of(packet), now});
//   if (auto at = find_answered(pending, response)) ...    // else the answer belongs to none
//
// What the wire cannot tell apart: an answer lost or sent twice for a command whose answer carries no
// number, or a number no pending request of its name named, shifts the later answers of that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/clock.hpp"
#include "rmi/proto/packets.hpp"
#include "rmi/rmi_handle.hpp"

namespace corvane::rmi {

// A number that a request names and its answer names back (a port, a register, a frame, a tool). The
// two sides differ in width and sign, so the answer's number is compared as the bits of the request's.
struct AnswerNumber {
    uint32_t bits = 0;
    uint32_t mask = 0;   // 0: the request names none
    bool named_by(uint64_t answer) const { return mask != 0 && (answer & mask) == bits; }
};

AnswerNumber answer_number_of(const SendPacket& p);
// The number an answer names back, sign-extended; none for the answers that carry none.
std::optional<uint64_t> answer_number_in(const ResponsePacket& r);

// A request whose line went out whole, waiting for its answer.
struct PendingRequest {
    RmiHandleCore core;
    AnswerNumber number;
    platform::MonoTime written_at{};
};
using PendingQueue = std::deque<PendingRequest>;

inline bool is_pending_instruction(const PendingRequest& p) { return p.core.id != 0; }   // 0 is never a SequenceID

// The index of the request that `r` answers, or none when it belongs to no pending request.
// FRC_SystemFault ends the instruction that it names, or else the oldest pending one. FRC_Terminate,
// which ends every request, is not looked up here.
std::optional<std::size_t> find_answered(const PendingQueue& pending, const ResponsePacket& r);

}  // namespace corvane::rmi
