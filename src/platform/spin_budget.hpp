// The process-wide bound on threads that busy-wait at once (waiters on a completion, runners
// looking for work): spinning pays only while the thread it waits for has a core to run on.
//
//   if (platform::SpinTicket ticket; ticket) { ...bounded spin... }   // else sleep at once
#pragma once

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

}  // namespace corvane::platform
