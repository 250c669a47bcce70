// The Stream Motion context thread: control messages in, status packets answered with set-points, events out.
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/channel.hpp"
#include "platform/socket.hpp"
#include "runtime/runner_handle.hpp"
#include "stmo/events.hpp"
#include "stmo/proto/packets.hpp"

namespace corvane::stmo {

inline constexpr const char* kStmoRunnerThreadName = "corvane-stmo-runner";

namespace control {
struct Motion { MotionCommandPacketDouble command; };
// Stored in reverse order of the caller's list: the thread takes them from the back.
struct Batch { std::vector<MotionCommandPacketDouble> commands; };
struct Start {};
struct Stop {};
struct ThresholdTableRequest { uint32_t axis; uint32_t kind; };
}  // namespace control

using StreamMotionControl =
    std::variant<control::Motion, control::Batch, control::Start, control::Stop, control::ThresholdTableRequest>;

struct StreamMotionRunnerArgs {
    runtime::RunnerHandle handle;   // the runner's copy
    platform::UdpSocket socket;     // connected, non-blocking
    platform::Sender<runtime::WakerRef> waker_out;
    platform::Receiver<StreamMotionControl> control;
    std::shared_ptr<EventQueue> events;
};

// The thread's body; returns when its stop flag is seen or its poller fails.
void stream_motion_runner_main(StreamMotionRunnerArgs args);

}  // namespace corvane::stmo
