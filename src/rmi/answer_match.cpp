// Finding the pending request an answer belongs to.
#include "rmi/answer_match.hpp"

#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

namespace corvane::rmi {

namespace {

template <class T>
AnswerNumber number_bits(T v) {
    using U = std::make_unsigned_t<T>;
    return AnswerNumber{static_cast<U>(v), std::numeric_limits<U>::max()};
}

template <class T>
uint64_t widened(T v) {
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

std::optional<std::size_t> instruction_with(const PendingQueue& pending, std::optional<uint32_t> sequence_id) {
    if (!sequence_id) return std::nullopt;
    for (std::size_t i = 0; i < pending.size(); ++i)
        if (is_pending_instruction(pending[i]) && pending[i].core.id == *sequence_id) return i;
    return std::nullopt;
}

}  // namespace

AnswerNumber answer_number_of(const SendPacket& p) {
    const auto* c = std::get_if<Command>(&p);
    if (c == nullptr) return {};
    if (const auto* x = std::get_if<FrcReadDIN>(c)) return number_bits(x->port_number);
    if (const auto* x = std::get_if<FrcReadPositionRegister>(c)) return number_bits(x->register_number);
    if (const auto* x = std::get_if<FrcReadUFrameData>(c)) return number_bits(x->frame_number);
    if (const auto* x = std::get_if<FrcReadUToolData>(c)) return number_bits(x->frame_number);
    return {};
}

std::optional<uint64_t> answer_number_in(const ResponsePacket& r) {
    const auto* c = std::get_if<CommandResponse>(&r);
    if (c == nullptr) return std::nullopt;
    if (const auto* x = std::get_if<FrcReadDINResponse>(c)) return widened(x->port_number);
    if (const auto* x = std::get_if<FrcReadPositionRegisterResponse>(c)) return widened(x->register_number);
    if (const auto* x = std::get_if<FrcReadUFrameDataResponse>(c)) return widened(x->u_frame_number);
    if (const auto* x = std::get_if<FrcReadUToolDataResponse>(c)) return widened(x->utool_number);
    return std::nullopt;
}

std::optional<std::size_t> find_answered(const PendingQueue& pending, const ResponsePacket& r) {
    const std::string_view name = packet_name(r);
    if (name == "FRC_SystemFault") {
        if (auto at = instruction_with(pending, response_sequence_id(r))) return at;
        for (std::size_t i = 0; i < pending.size(); ++i)
            if (is_pending_instruction(pending[i])) return i;
        return std::nullopt;
    }
    // An instruction's answer is told by its SequenceID alone; another name there completes it
    // without a result.
    if (std::holds_alternative<InstructionResponse>(r)) return instruction_with(pending, response_sequence_id(r));
    // A controller may answer a frame or tool number such as -1 or 0 with the number it resolved it to,
    // so the oldest of the name takes an answer whose number none named.
    const std::optional<uint64_t> number = answer_number_in(r);
    std::optional<std::size_t> oldest_of_name;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const PendingRequest& p = pending[i];
        if (is_pending_instruction(p) || p.core.response_name != name) continue;
        if (!number || p.number.named_by(*number)) return i;
        if (!oldest_of_name) oldest_of_name = i;
    }
    return oldest_of_name;
}

}  // namespace corvane::rmi
