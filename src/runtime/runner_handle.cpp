// Creating, waking, stopping and joining runners, the runner's poller set-up and waker hand-over, and
// the frame of its life from set-up to teardown.
#include "runtime/runner_handle.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace corvane::runtime {

RunnerHandle RunnerHandle::create() {
    RunnerHandle h;
    h.flags_ = std::make_shared<Flags>();
    h.owner_ = true;
    return h;
}

RunnerHandle::RunnerHandle(RunnerHandle&& other) noexcept
    : flags_(std::move(other.flags_)), waker_(std::move(other.waker_)), thread_(std::move(other.thread_)),
      owner_(std::exchange(other.owner_, false)) {}

// The runner this handle owned is stopped and joined before its flags and thread are replaced, so
// assigning over a live handle blocks until the old thread ends.
RunnerHandle& RunnerHandle::operator=(RunnerHandle&& other) noexcept {
    if (this != &other) {
        stop();
        flags_ = std::move(other.flags_);
        waker_ = std::move(other.waker_);
        thread_ = std::move(other.thread_);
        owner_ = std::exchange(other.owner_, false);
    }
    return *this;
}

RunnerHandle::~RunnerHandle() { stop(); }

// In the connect sequence this runs before the waker exists, so the runner's copy has none and its
// wake() succeeds without doing anything. The flags are shared, so mark_ended() on the copy shows
// in the owner's is_running().
RunnerHandle RunnerHandle::for_thread() const {
    RunnerHandle copy;
    copy.flags_ = flags_;
    copy.waker_ = waker_;
    copy.owner_ = false;
    return copy;
}

void RunnerHandle::set_join_handle(platform::JoinHandle thread) {
    thread_.detach();
    thread_ = std::move(thread);
}

void RunnerHandle::set_waker(WakerRef waker) { waker_ = std::move(waker); }

Result<void, IoError> RunnerHandle::wake() const {
    if (!waker_) return {};
    return waker_->wake();
}

void RunnerHandle::stop() {
    if (!owner_ || !flags_) return;
    // Set ahead of the wake-up, which could otherwise rouse a runner that sees no reason to end.
    flags_->stop.store(true, std::memory_order_relaxed);
    (void)wake();
    if (!thread_.joinable()) return;
    // Taken out of the member first, so that a second stop(), such as the destructor's after an
    // explicit one, returns at the check above instead of joining again.
    platform::JoinHandle thread = std::move(thread_);
    thread.unpark();
    (void)thread.join();   // a runner that panicked is stopped all the same
}

RunnerIo set_up_runner(const RunnerSetupOptions& options, platform::Sender<WakerRef>& hand_over) {
    auto poller = platform::Poller::create();
    if (!poller) platform::panic("Poll creation failed");
    if (!poller->add(options.socket_fd, kSocketToken, options.interest, options.trigger)) platform::panic(options.register_failure_text);
    auto waker = poller->create_waker(kWakeToken);
    if (!waker) platform::panic("Failed to create waker");
    // The send is tried under either option, which only decides whether a failure panics. It
    // follows the registration, so a spawner that receives the waker knows the socket is in the
    // poller.
    if (!hand_over.send(*waker) && options.on_hand_over_failure == HandOver::PanicOnFailure)
        platform::panic("Failed to send waker");
    return RunnerIo{std::move(*poller), std::move(*waker)};
}

Result<void, IoError> attach_runner(RunnerHandle& handle, platform::JoinHandle thread,
                                    platform::Receiver<WakerRef>& hand_over) {
    auto waker = hand_over.recv();
    if (!waker) {
        (void)thread.join();   // the runner is on its way out: its hand-over sender is gone
        return Err{IoError::custom(IoKind::Other, platform::kRecvOnClosedText)};
    }
    handle.set_join_handle(std::move(thread));
    handle.set_waker(std::move(*waker));
    return {};
}

void run_runner(const RunnerSetupOptions& options, platform::Sender<WakerRef>& hand_over, const RunnerSteps& steps) {
    // Declared outside both try blocks, so the poller and waker are still alive while fault() and
    // shut_down() run.
    std::optional<RunnerIo> io;
    try {
        io.emplace(set_up_runner(options, hand_over));
    } catch (...) {
        // The rethrow leaves the function, so shut_down() never follows abandon().
        steps.abandon(steps.ctx);
        throw;
    }
    try {
        steps.run(steps.ctx, *io);
    } catch (const std::exception& e) {
        // The exception may be gone once this handler ends, so fault() must copy what it needs
        // from e.
        steps.fault(steps.ctx, &e);
    } catch (...) {
        steps.fault(steps.ctx, nullptr);
    }
    steps.shut_down(steps.ctx);
    (void)io->poller.remove(options.socket_fd);
}

}  // namespace corvane::runtime
