// RunnerHandle, a driver's link to its runner thread, and the set-up and teardown that every runner
// performs.
//
// Driver side (connect):
//   auto handle = RunnerHandle::create();                     // running, not stopping
//   auto [cmd_tx, cmd_rx] = platform::make_unbounded<Request>();
//   auto [waker_tx, waker_rx] = platform::make_bounded<WakerRef>(1);
//   auto thread = platform::spawn_thread({"corvane-hmi-runner", thread_config},
//       [copy = handle.for_thread(), sock = std::move(stream), rx = std::move(cmd_rx),
//        waker_tx = std::move(waker_tx)]() mutable {
//           run_runner({sock.fd(), platform::Interest::ReadWrite, "Failed to register TCP stream",
//                       HandOver::PanicOnFailure}, waker_tx,
//                      [&] { ...complete what reached it... },                  // set-up failed
//                      [&](RunnerIo& io) { ...loop on io.poller...; return why; },
//                      [](const std::exception* e) { return ...the fault...; },  // run() threw
//                      [&](std::optional<E> why) { copy.mark_ended(); ...complete the rest... });
//       });
//   if (!thread) -> the system's error;
//   if (auto r = attach_runner(handle, std::move(*thread), waker_rx); !r)
//       -> "receiving on a closed channel" (the runner died in its set-up)
// Every request: cmd_tx.send(req); handle.wake();
// Disconnect: cmd_tx.send(stop); handle.wake(); handle.stop();   (or just destroy the handle)
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/channel.hpp"
#include "platform/poller.hpp"
#include "platform/result.hpp"
#include "platform/thread.hpp"

namespace corvane::runtime {

inline constexpr platform::Token kSocketToken = 0;
inline constexpr platform::Token kWakeToken = 1;

using WakerRef = std::shared_ptr<platform::Waker>;

class RunnerHandle {
public:
    // A new owner's handle: no waker, running, not stopping, no thread.
    static RunnerHandle create();

    RunnerHandle() = default;   // empty: not running, owns nothing
    RunnerHandle(RunnerHandle&& other) noexcept;
    RunnerHandle& operator=(RunnerHandle&& other) noexcept;
    RunnerHandle(const RunnerHandle&) = delete;
    RunnerHandle& operator=(const RunnerHandle&) = delete;
    // The owner's handle stops and joins the runner first.
    ~RunnerHandle();

    // The runner thread's copy: the same flags, the waker if one is set, no thread, not the owner.
    RunnerHandle for_thread() const;

    // Stores the join handle; one stored before is detached (its thread runs on unjoined).
    void set_join_handle(platform::JoinHandle thread);
    // Stores the waker, releasing any stored before.
    void set_waker(WakerRef waker);

    // Posts one wake-up (an event for kWakeToken); without a waker, success.
    Result<void, IoError> wake() const;

    // Sets the stop flag, wakes the runner (a failure is ignored), unparks and joins
    // its thread; a panic of the runner is swallowed. Only the owner's handle does this; on the
    // runner's copy it does nothing. The handle keeps its flags and waker until destroyed.
    void stop();

    bool is_running() const { return flags_ && flags_->running.load(std::memory_order_relaxed); }
    // The runner is ending: the driver reports "not connected" from here on. Never undone. The HMI
    // and RMI runners call it first in their shut-down, before they complete what they still hold,
    // so that the send path refuses new requests and a waiter they wake sees the end; Stream Motion
    // calls it as its body returns, before its socket and poller are released.
    void mark_ended() const {
        if (flags_) flags_->running.store(false, std::memory_order_relaxed);
    }
    bool stop_requested() const { return flags_ && flags_->stop.load(std::memory_order_relaxed); }
    bool is_owner() const { return owner_; }
    bool has_waker() const { return waker_ != nullptr; }
    bool has_thread() const { return thread_.joinable(); }
    const WakerRef& waker() const { return waker_; }

private:
    struct Flags {
        std::atomic<bool> running{true};
        std::atomic<bool> stop{false};
    };
    std::shared_ptr<Flags> flags_;
    WakerRef waker_;
    platform::JoinHandle thread_;
    bool owner_ = false;
};

// What a runner does when the spawner is gone before the waker could be handed over.
enum class HandOver : uint8_t { PanicOnFailure, IgnoreFailure };

struct RunnerSetupOptions {
    int socket_fd;
    platform::Interest interest;
    const char* register_failure_text;   // "Failed to register TCP stream" / "Register UDP socket failed"
    HandOver on_hand_over_failure;
    platform::Trigger trigger = platform::Trigger::Edge;
};

// The runner's poller with the socket under kSocketToken and its own reference to the waker.
struct RunnerIo {
    platform::Poller poller;
    WakerRef waker;
};

// Runner set-up, run first on the runner thread (the ThreadConfig is already applied by
// spawn_thread): create the poller (panic "Poll creation failed"), register the socket under
// kSocketToken (panic with register_failure_text), create the waker under kWakeToken (panic
// "Failed to create waker") and send one reference of it to the spawner (panic "Failed to send
// waker" if the spawner is gone, unless IgnoreFailure). Panics are platform::Panic.
RunnerIo set_up_runner(const RunnerSetupOptions& options, platform::Sender<WakerRef>& hand_over);

// The spawner's half: waits (without a time-out) for the runner's waker, then attaches the join
// handle and the waker to `handle`. If the runner ended without sending it, its thread is joined
// and the error is kind Other "receiving on a closed channel"; `handle` is left without thread.
Result<void, IoError> attach_runner(RunnerHandle& handle, platform::JoinHandle thread,
                                    platform::Receiver<WakerRef>& hand_over);

// The steps of a runner that differ between drivers, behind run_runner's frame; `ctx` is the
// runner's own state, which also keeps why it ended.
struct RunnerSteps {
    void* ctx;
    void (*abandon)(void* ctx);
    void (*run)(void* ctx, RunnerIo& io);
    void (*fault)(void* ctx, const std::exception* e);
    void (*shut_down)(void* ctx);
};

void run_runner(const RunnerSetupOptions& options, platform::Sender<WakerRef>& hand_over, const RunnerSteps& steps);

// The frame of a runner thread over one socket. set_up_runner first; if it fails, abandon() answers
// what reached the runner and the panic passes on. Then run(io) until the runner ends, giving why
// (nullopt for a normal end); a throw out of it ends the runner with fault(e) instead (e null for a
// throw of no std::exception). shut_down(why) ends the runner whatever ended it, and the socket
// leaves the poller last.
template <class Abandon, class Run, class Fault, class ShutDown>
void run_runner(const RunnerSetupOptions& options, platform::Sender<WakerRef>& hand_over, Abandon&& abandon,
                Run&& run, Fault&& fault, ShutDown&& shut_down) {
    using Why = std::invoke_result_t<Run&, RunnerIo&>;
    struct State {
        Abandon& abandon;
        Run& run;
        Fault& fault;
        ShutDown& shut_down;
        Why why{};
    };
    State state{abandon, run, fault, shut_down};
    run_runner(options, hand_over,
               RunnerSteps{&state, [](void* s) { static_cast<State*>(s)->abandon(); },
                           [](void* s, RunnerIo& io) {
                               auto* st = static_cast<State*>(s);
                               st->why = st->run(io);
                           },
                           [](void* s, const std::exception* e) {
                               auto* st = static_cast<State*>(s);
                               st->why = st->fault(e);
                           },
                           [](void* s) {
                               auto* st = static_cast<State*>(s);
                               st->shut_down(std::move(st->why));
                           }});
}

}  // namespace corvane::runtime
