// The HMI runner thread: owns the TCP stream to the controller and serves its line (HmiLine)
// whenever no calling thread does: the connection's set-up, replies that no caller waits for,
// time-outs, and the end of the connection.
//
//   auto [tx, rx] = platform::make_unbounded<HmiRequest>();
//   auto line = std::make_shared<HmiLine>(std::move(rx), RunnerLimits{});
//   spawn_thread({"corvane-hmi-runner", config},
//       [=, stream = std::move(stream), copy = handle.for_thread()]() mutable {
//           hmi_runner_main(std::move(stream), std::move(copy), waker_tx, line);
//       });
//   tx.send(SendRequest{bytes, slot}); line->serve_sends();          // every request
//   tx.send(StopRequest{}); line->rouse_runner(); handle.stop();    // disconnect
//
// While a caller watches the socket for its own reply, the runner sleeps apart from it (on a
// word) and serves only its timers: for kCallerWatchGrace at a time, or until its next timer once
// the caller has watched for longer (the caller wakes it when its reply comes). Otherwise it
// sleeps in its poller; for a moment after each activity (tens of microseconds) it looks for
// replies without sleeping, since the next one is usually that close (runtime::BusyLook).
//
// Every exit of the runner ends the line's service, clears the running flag and then completes
// every request it holds, and every request still in the channel, with "Not connected"; no slot
// is left without a result.
#pragma once

#include "hmi/line.hpp"
#include "platform/channel.hpp"
#include "platform/socket.hpp"
#include "runtime/runner_handle.hpp"

namespace corvane::hmi {

// The thread body. The ThreadConfig is applied by spawn_thread before it runs. A set-up failure
// ("Poll creation failed", "Failed to register TCP stream", "Failed to send waker") ends the
// thread with a platform::Panic after completing whatever it holds.
void hmi_runner_main(platform::TcpStream stream, runtime::RunnerHandle handle,
                     platform::Sender<runtime::WakerRef> waker_hand_over, HmiLineRef line);

}  // namespace corvane::hmi
