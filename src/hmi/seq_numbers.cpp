// The rules of a connection's sequence numbers: taken in turn, skipping held ones, and freed only
// by their reply or the connection's end.
#include "hmi/seq_numbers.hpp"

#include <utility>

namespace corvane::hmi {

std::optional<uint8_t> SeqNumbers::take() {
    if (all_held()) return std::nullopt;
    uint8_t n = next_;
    while (use_[n] != Use::Free) ++n;   // wraps; a free one exists
    use_[n] = Use::Taken;
    ++held_;
    next_ = static_cast<uint8_t>(n + 1);
    return n;
}

void SeqNumbers::give_back(uint8_t n) {
    if (use_[n] == Use::Taken) release(n);
}

void SeqNumbers::written(uint8_t n, HmiSlotRef slot, platform::MonoTime at) {
    use_[n] = Use::Awaiting;
    slot_[n] = std::move(slot);
    sent_at_[n] = at;
    ++awaiting_;
}

SeqNumbers::Answer SeqNumbers::answer(uint8_t n) {
    switch (use_[n]) {
        case Use::Awaiting: {
            Answer a{std::move(slot_[n]), sent_at_[n]};
            release(n);
            return a;
        }
        case Use::TimedOut: release(n); return {};
        case Use::Free:
        case Use::Taken: return {};
    }
    return {};
}

HmiSlotRef SeqNumbers::time_out(uint8_t n) {
    if (use_[n] != Use::Awaiting) return nullptr;
    use_[n] = Use::TimedOut;
    --awaiting_;
    return std::exchange(slot_[n], nullptr);
}

void SeqNumbers::release(uint8_t n) {
    if (use_[n] == Use::Awaiting) --awaiting_;
    use_[n] = Use::Free;
    slot_[n].reset();
    --held_;
}

}  // namespace corvane::hmi
