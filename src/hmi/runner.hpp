// The HMI runner thread: owns the TCP stream to the controller, writes requests, completes them by
// sequence number.
//
//   auto [tx, rx] = platform::make_unbounded<HmiRequest>();
//   spawn_thread({"corvane-hmi-runner", config},
//       [=, stream = std::move(stream), rx = std::move(rx), copy = handle.for_thread()]() mutable {
//           hmi_runner_main(std::move(stream), std::move(rx), std::move(copy), waker_tx);
//       });
//   tx.send(SendRequest{bytes, slot, seq}); handle.wake();     // every request, unless written
//                                                              // through the open WriteGate
//   tx.send(StopRequest{}); handle.wake(); handle.stop();      // disconnect
//
// The runner's waker posts a wake-up only while the runner may sleep (see platform::Waker), so a
// request handed over while it is busy costs no system call. For a moment after each activity
// (tens of microseconds) the runner looks for replies and requests without sleeping: the next one
// is usually that close, and neither side then pays for a wake-up.
//
// Every exit of the runner closes the WriteGate, clears the running flag and then completes every
// request it holds, and every request still in the channel, with "Not connected"; no slot is left
// without a result.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "hmi/hmi_handle.hpp"
#include "hmi/proto/wire.hpp"
#include "runtime/runner_handle.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/socket.hpp"

namespace corvane::hmi {

// An encoded request on its way from the calling thread to the runner's. A plain request (the fixed
// frame) travels inline, so that nothing is allocated on one thread to be freed on the other.
class RequestBytes {
public:
    RequestBytes() = default;
    explicit RequestBytes(std::vector<uint8_t> encoded);

    std::span<const uint8_t> view() const {
        return heap_.empty() ? std::span<const uint8_t>(inline_.data(), inline_size_) : std::span<const uint8_t>(heap_);
    }
    std::size_t size() const { return heap_.empty() ? inline_size_ : heap_.size(); }

private:
    std::array<uint8_t, proto::kFixedMessageSize> inline_{};
    uint8_t inline_size_ = 0;
    std::vector<uint8_t> heap_;   // a longer request
};

// One encoded request and the slot its reply completes; seq is the low byte of its seq1. `written`
// bytes of it are on the wire already (the calling thread began it, and the socket took no more).
struct SendRequest {
    RequestBytes bytes;
    HmiSlotRef slot;
    uint8_t seq = 0;
    std::size_t written = 0;
};
// Ends the runner at once (disconnect).
struct StopRequest {};
// A request that the calling thread wrote whole through the open WriteGate: only its reply is left.
struct SentRequest {
    HmiSlotRef slot;
    uint8_t seq = 0;
};

using HmiRequest = std::variant<SendRequest, StopRequest, SentRequest>;

inline constexpr platform::Duration kRunnerPollInterval{0, 96'000'000};

// Requests submitted but not yet written to the stream (in the channel or queued in the runner)
// are bounded, so that polling a silent controller cannot grow memory without limit.
inline constexpr std::size_t kMaxUnsentRequests = 4096;

// The calling thread's own write of a request while the line is idle, which spares the hand-over to
// the runner and the runner's wake-up. The runner opens the gate only while nothing is queued,
// nothing awaits a reply and no number is retired, so the request is the only one on the line and
// its number is free; the writer closes it again, so one writer uses the socket at a time. A
// writer writes only while no request of the channel is still unwritten (RunnerShared::unsent),
// which keeps each thread's requests in their order on the wire. Holding `mu`, it writes and then
// hands the runner the slot (SentRequest, or the unwritten rest as a SendRequest); the runner takes
// `mu` before it decides that a reply has no request, so it never misses one in hand-over. Until
// the runner has filed it, the written request's number is `in_hand_over`, and the runner writes
// no request of that number (one numbered 256 later) before it.
struct WriteGate {
    std::mutex mu;
    std::atomic<bool> open{false};          // changed only under mu; read without it as a hint
    platform::TcpStream* stream = nullptr;  // the runner's stream; used only under mu while open
    std::atomic<int> in_hand_over{-1};      // the number of a request written but not yet filed
};

// What a driver and its runner share besides the RunnerHandle.
struct RunnerShared {
    // Requests counted by the send path and released by the runner once written or answered.
    std::atomic<std::size_t> unsent{0};
    // Why the TCP connection could not be established, if that ended the runner; written before
    // the runner ends, read by the driver only after joining it.
    std::optional<IoError> connect_failure;
    WriteGate gate;
};

// The runner's bounds, so that no peer behaviour keeps a request or a stopping driver waiting
// for ever.
struct RunnerLimits {
    // A request not answered within this time completes with Timeout. Its number stays retired
    // until a late reply can no longer be taken for the reply of a newer request (see runner.cpp);
    // a newer request that needs the number is held back at most this long.
    platform::Duration reply_deadline = platform::Duration::from_secs(2);
    // With only the stop flag set (the driver was dropped), requests still outstanding are given
    // this long before the runner ends anyway.
    platform::Duration stop_flush = platform::Duration::from_secs(1);
    // A frame whose first bytes came in must be complete within this time; otherwise the stream
    // is taken to be out of step (a garbage text_len) and the runner ends with a decoding error.
    platform::Duration frame_completion = platform::Duration::from_secs(2);
};

inline constexpr const char* kUnmatchedReplyFormat = "HMI runner received response with no awaiting handle: seq {}\n";

// The thread body. The ThreadConfig is applied by spawn_thread before it runs. A set-up failure
// ("Poll creation failed", "Failed to register TCP stream", "Failed to send waker") ends the
// thread with a platform::Panic after completing whatever it holds.
void hmi_runner_main(platform::TcpStream stream, platform::Receiver<HmiRequest> commands, runtime::RunnerHandle handle,
                     platform::Sender<runtime::WakerRef> waker_hand_over, std::shared_ptr<RunnerShared> shared,
                     RunnerLimits limits = {});

}  // namespace corvane::hmi
