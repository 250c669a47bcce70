// Finding the pending request an answer belongs to.
#include "rmi/answer_match.hpp"

#include <string_view>
#include <variant>

namespace corvane::rmi {

namespace {

// The request's number, and the same number in the type of the answer's field `Answered`.
template <class Answered, class T>
AnswerNumber number_of(T v) {
    return AnswerNumber{static_cast<int64_t>(v), static_cast<int64_t>(static_cast<Answered>(v)), true};
}

bool is_value(const platform::json::JsonNumber& n, int64_t v) {
    if (n.kind == platform::json::JsonKind::NegInt) return n.i == v;
    return n.kind == platform::json::JsonKind::UInt && v >= 0 && n.u == static_cast<uint64_t>(v);
}

std::optional<std::size_t> instruction_with(const PendingQueue& pending, std::optional<uint32_t> sequence_id) {
    if (!sequence_id) return std::nullopt;
    for (std::size_t i = 0; i < pending.size(); ++i)
        if (is_pending_instruction(pending[i]) && pending[i].core.id == *sequence_id) return i;
    return std::nullopt;
}

}  // namespace

bool AnswerNumber::named_by(const platform::json::JsonNumber& answer) const {
    return named && (is_value(answer, value) || is_value(answer, as_answered));
}

AnswerNumber answer_number_of(const SendPacket& p) {
    const auto* c = std::get_if<Command>(&p);
    if (c == nullptr) return {};
    if (const auto* x = std::get_if<FrcReadDIN>(c))
        return number_of<decltype(FrcReadDINResponse::port_number)>(x->port_number);
    if (const auto* x = std::get_if<FrcReadPositionRegister>(c))
        return number_of<decltype(FrcReadPositionRegisterResponse::register_number)>(x->register_number);
    return {};
}

std::optional<std::size_t> find_answered(const PendingQueue& pending, const proto::AnswerEnvelope& answer) {
    using proto::AnswerFamily;
    if (answer.family == AnswerFamily::Communication && answer.name == "FRC_SystemFault") {
        if (auto at = instruction_with(pending, answer.sequence_id)) return at;
        for (std::size_t i = 0; i < pending.size(); ++i)
            if (is_pending_instruction(pending[i])) return i;
        return std::nullopt;
    }
    // An instruction's answer is told by its SequenceID alone; another name there completes it
    // without a result.
    if (answer.family == AnswerFamily::Instruction) return instruction_with(pending, answer.sequence_id);
    const bool unknown = answer.family == AnswerFamily::Command && answer.name == "Unknown";
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const PendingRequest& p = pending[i];
        if (is_pending_instruction(p)) continue;
        // The one command in flight: an answer of another name is not its answer, nor one without
        // error for another port or register. An error answer of its name is its own whatever number it
        // names back, since a controller names none (0) for a port or register it refuses.
        if (unknown) return i;
        if (p.core.response_name != answer.name) return std::nullopt;
        if (answer.error_id != 0) return i;
        const bool names_another = answer.number && p.number.named && !p.number.named_by(*answer.number);
        return names_another ? std::nullopt : std::optional<std::size_t>(i);
    }
    return std::nullopt;
}

}  // namespace corvane::rmi
