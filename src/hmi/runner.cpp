// The HMI runner thread's body: the line's loop in the runner frame, and what its end records.
#include "hmi/runner.hpp"

#include <optional>
#include <utility>

namespace corvane::hmi {

void hmi_runner_main(platform::TcpStream stream, runtime::RunnerHandle handle,
                     platform::Sender<runtime::WakerRef> waker_hand_over, HmiLineRef line) {
    runtime::run_runner(
        {stream.fd(), platform::Interest::ReadWrite, "Failed to register TCP stream", runtime::HandOver::PanicOnFailure},
        waker_hand_over, [&] { line->abandon(handle); },
        [&](runtime::RunnerIo& io) { return line->run(stream, handle, io); },
        [](const std::exception* e) { return runner_fault(e); },
        [&](std::optional<HmiError> why) {
            if (why && !line->established()) {
                // The connection itself failed (refused, unreachable): connect reports the system's error.
                if (const auto* io_err = std::get_if<hmi_error::Io>(&why->value)) line->connect_failure = io_err->error;
            }
            line->shut_down(handle, why);
        });
}

}  // namespace corvane::hmi
