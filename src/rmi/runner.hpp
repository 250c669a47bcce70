// The RMI runner thread: owns the packet connection, writes queued lines in two lanes, cuts response
// lines from the stream and completes the request each one answers.
//
//   auto [tx, rx] = platform::make_unbounded<RmiRunnerMessage>();
//   spawn_thread({"corvane-rmi-runner", config, 2 MiB}, [..]() mutable {
//       rmi_runner_main(std::move(stream), std::move(rx), std::move(copy), waker_tx, settings);
//   });
//   tx.send(RmiRunnerMessage{line, name, slot, at}); handle.wake();   // every request
//
// The runner's waker posts a wake-up only while the runner may sleep; just after activity the
// runner looks for requests and replies without sleeping for a moment (runtime::BusyLook).
//
// The controller takes one command at a time (it refuses a command sent while another is unanswered)
// and up to buffer_cnt instructions, each answered once it has run. So commands and communication
// packets go one at a time, each as soon as the one before has its answer, ahead of instructions still
// waiting; instructions go up to buffer_cnt at a time, but never ahead of a command submitted before
// them, nor while FRC_Initialize or FRC_Abort is unanswered (both end the motion program, and the
// numbering starts anew after an initialize). When either is answered without error (its ErrorID is
// 0, even if the rest of the answer cannot be read), the controller has dropped the instructions
// submitted before it: they fail at once with InstructionAborted. A
// refused FRC_Initialize leaves the controller's program and numbering as they were: the instructions
// submitted after it fail unwritten with InitializeRefused, and those before it go on.
//
// The runner numbers each instruction as it writes it, so that the number always follows what the
// controller holds: from 1 on each connection and after each initialize answered without error.
//
// An answer completes only the pending request it belongs to (rmi/answer_match.hpp); one that belongs
// to none is logged and dropped. The command in flight has a reply deadline: an answer that never came
// could not be told from the next command's, so the runner then ends. Instructions have none, since
// the controller answers them when they have run.
//
// A failed write fails its own request only: what the controller sent before it closed is still
// read and matched, and the close then ends the runner.
//
// Whatever ends the runner, every request it holds or that is still in the channel is completed with
// the ending error (Disconnected after a normal end), so no wait on a handle outlives the runner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/socket.hpp"
#include "rmi/answer_match.hpp"
#include "rmi/rmi_handle.hpp"
#include "runtime/runner_handle.hpp"

namespace corvane::rmi {

// The most bytes a line may hold before its CR LF, however they arrive; a longer line is dropped up
// to its CR LF: it completes no request.
inline constexpr std::size_t kRmiMaxLine = 64 * 1024;
// SequenceIDs run from 1 to 2^31-1, then start again at 1.
inline constexpr uint32_t kLastSequenceId = 0x7FFFFFFF;
constexpr uint32_t next_sequence_id(uint32_t last) { return last >= kLastSequenceId ? 1 : last + 1; }
// The shortest reply deadline of a command or communication packet; a longer time-out lengthens it.
// FRC_Initialize, FRC_Reset and FRC_Abort may take several seconds.
inline constexpr platform::Duration kMinReplyDeadline = platform::Duration::from_secs(60);

struct RmiRunnerMessage {
    enum class Kind : uint8_t { Send, Disconnect };
    Kind kind = Kind::Send;
    std::string line;               // compact JSON and CR LF
    std::string_view name;          // the name the answer carries
    RmiSlotRef slot;
    std::size_t sequence_at = 0;    // an instruction's: where its SequenceID goes in `line`; else 0
    bool front = false;             // Disconnect: ahead of the commands still waiting
    AnswerNumber number{};          // the number its answer names back, if any
};

struct RmiRunnerSettings {
    uint8_t buffer_cnt = 8;
    // After FRC_Disconnect is written, how long the runner waits for its answer.
    platform::Duration disconnect_wait = platform::Duration::from_secs(2);
    // How long a written command or communication packet may wait for its answer.
    platform::Duration reply_deadline = kMinReplyDeadline;
};

// The reply deadline for a connection with this time-out: kMinReplyDeadline, or the time-out if longer.
inline platform::Duration reply_deadline_for(platform::Duration timeout) { return std::max(kMinReplyDeadline, timeout); }

// The thread body; the ThreadConfig is applied by spawn_thread. A set-up failure ("Poll creation failed",
// "Failed to register TCP stream", "Failed to send waker") ends the thread with a Panic after
// completing what reached it.
void rmi_runner_main(platform::TcpStream stream, platform::Receiver<RmiRunnerMessage> commands,
                     runtime::RunnerHandle handle, platform::Sender<runtime::WakerRef> waker_hand_over,
                     RmiRunnerSettings settings);

}  // namespace corvane::rmi
