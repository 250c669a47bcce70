// Starting the library's background threads: name, signal mask, ThreadConfig, and no escaping exception.
//
//   auto handle = spawn_thread({"corvane-hmi-runner", config}, [state = std::move(state)]() mutable {
//       run(state);            // may throw (panic("Poll creation failed")): it ends only this thread
//   });
//   if (!handle) -> the system's error (thread could not be created)
//   JoinOutcome out = handle->join();   // out.panicked, out.message
//
// Every thread started here, before its body runs:
// - carries the name in the OS (cut to 15 bytes at a character boundary, as the kernel allows)
//   and in full for the log lines (corvane::log::set_thread_name);
// - has every asynchronous signal blocked, so process signals (SIGINT, SIGTERM, ...) go to the
//   interpreter's threads and never interrupt a runner; fault signals stay deliverable;
// - applies its ThreadConfig when one was given. A configuration the platform refuses leaves the
//   thread running on the default scheduling and emits one WARN event (target
//   corvane::platform::thread); the refusal is also kept in the JoinHandle (config_error()).
// An exception that leaves the body is caught: the thread ends, one ERROR event is emitted, and
// join() reports it as a panic with its what() text.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/panic.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

// Scheduling wishes for one background thread; absence (std::optional) means "apply nothing".
//   priority 0:      the scheduling policy is left alone;
//   priority 1..99:  real-time SCHED_FIFO at that priority (needs CAP_SYS_NICE or an rlimit);
//                    any other value is refused.
//   cpu_affinity:    bit i selects CPU i (CPUs 0..63); a mask that selects no usable CPU is refused.
struct ThreadConfig {
    int64_t priority = 0;
    std::optional<uint64_t> cpu_affinity;

    friend bool operator==(const ThreadConfig&, const ThreadConfig&) = default;
};

inline constexpr const char* kThreadConfigUnsupportedText =
    "Thread scheduling configuration is only supported on Linux systems";

// Applies the configuration to the calling thread. Both parts are attempted; the first refusal
// is returned: an out-of-range priority or an empty mask as InvalidInput, a system refusal
// with the system's errno (EPERM for a priority without privileges, EINVAL for a mask of
// absent CPUs). Off Linux: kind Other, kThreadConfigUnsupportedText, and no system call.
Result<void, IoError> apply_thread_config(const ThreadConfig& config);


inline constexpr std::size_t kOsThreadNameMax = 15;

// The name as the OS keeps it: at most 15 bytes, cut before a partial UTF-8 sequence and at NUL.
std::string os_thread_name(std::string_view full);

struct JoinOutcome {
    bool panicked = false;
    std::string message;   // what() of the exception that ended the thread
};

struct ThreadOptions {
    std::string name;
    std::optional<ThreadConfig> config;
    std::size_t stack_size = 0;   // bytes; 0 for the system default
};

namespace detail {

struct ThreadShared;

struct ThreadTask {
    virtual ~ThreadTask() = default;
    virtual void run() = 0;
};

template <class F>
struct ThreadTaskOf final : ThreadTask {
    explicit ThreadTaskOf(F&& f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
};

}  // namespace detail

// The owner's link to a started thread. Destroying a joinable handle detaches the thread.
class JoinHandle {
public:
    JoinHandle() = default;
    JoinHandle(JoinHandle&& other) noexcept;
    JoinHandle& operator=(JoinHandle&& other) noexcept;
    JoinHandle(const JoinHandle&) = delete;
    JoinHandle& operator=(const JoinHandle&) = delete;
    ~JoinHandle();

    bool joinable() const { return joinable_; }
    // Blocks until the thread has ended. Joining from the thread itself detaches instead.
    JoinOutcome join();
    void detach();
    // Wakes the thread from park() / park_timeout(); an unpark before the park is kept.
    void unpark() const;
    // True once the body has returned or thrown.
    bool is_finished() const;
    const std::string& name() const;
    std::optional<IoError> config_error() const;

private:
    friend Result<JoinHandle, IoError> spawn_task(ThreadOptions, std::unique_ptr<detail::ThreadTask>);
    JoinHandle(pthread_t t, std::shared_ptr<detail::ThreadShared> s) : thread_(t), joinable_(true), shared_(std::move(s)) {}

    pthread_t thread_{};
    bool joinable_ = false;
    std::shared_ptr<detail::ThreadShared> shared_;
};

Result<JoinHandle, IoError> spawn_task(ThreadOptions options, std::unique_ptr<detail::ThreadTask> task);

// Starts a thread running body(); body is moved into the thread and destroyed there when it ends.
template <class F>
Result<JoinHandle, IoError> spawn_thread(ThreadOptions options, F&& body) {
    using Fn = std::decay_t<F>;
    return spawn_task(std::move(options), std::make_unique<detail::ThreadTaskOf<Fn>>(Fn(std::forward<F>(body))));
}

// Blocks the calling thread until its JoinHandle::unpark() (or a spurious return). Threads not
// started by spawn_thread have no handle, so only park_timeout ends their wait.
void park();
void park_timeout(Duration d);

}  // namespace corvane::platform
