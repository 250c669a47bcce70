// When a thread busy-waits: the process-wide bound on threads that spin at once (waiters on a
// completion, runners looking for work), since spinning pays only while the thread it waits for
// has a core to run on; and a thread's record of whether its spins found what they waited for.
//
//   if (platform::SpinTicket ticket; ticket) { ...bounded spin... }   // else sleep at once
//
//   thread_local SpinHistory history(SpinHistory::kFull / 8);        // spin while an eighth pays
//   if (history.should_spin()) history.note(spin_found_it());         // else sleep at once
#pragma once

#include <cstdint>

namespace corvane::platform {

// All but two cores may spin at once: one is left for the thread being waited for, one for the
// peer or the rest of the process. At least one.
unsigned max_spinners();

class SpinTicket {
public:
    SpinTicket();   // takes a place if one is free
    ~SpinTicket();
    SpinTicket(const SpinTicket&) = delete;
    SpinTicket& operator=(const SpinTicket&) = delete;

    explicit operator bool() const { return held_; }

private:
    bool held_;
};

// A spinner's recent spins. A spin that runs out has cost a core for nothing, and when the machine
// is oversubscribed nearly every spin runs out (the threads that would answer wait for the cores
// the spinners hold): once too few of its recent spins paid, a thread stops spinning, and spins in
// one wait of kProbeEvery to notice when spinning pays again. Not thread-safe: one per spinner.
class SpinHistory {
public:
    static constexpr uint32_t kFull = 1024;
    static constexpr unsigned kProbeEvery = 8;

    // Spins while at least `share_to_spin` / kFull of recent spins found what they waited for.
    constexpr explicit SpinHistory(uint32_t share_to_spin) : share_to_spin_(share_to_spin) {}

    // Whether spinning is on (probes aside).
    bool spinning() const { return score_ >= share_to_spin_; }
    // Whether this wait should spin (a probe, if spinning is off).
    bool should_spin();
    // The outcome of a spin that should_spin() allowed: whether it found what it waited for.
    void note(bool found);

private:
    uint32_t share_to_spin_;
    uint32_t score_ = kFull;   // the running share of spins that paid; each new one weighs an eighth
    unsigned skipped_ = 0;     // waits that did not spin since the last spin
};

}  // namespace corvane::platform
