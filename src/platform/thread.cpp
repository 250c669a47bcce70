// Thread start trampoline, naming, signal mask, scheduling configuration, park/unpark and join.
#include "platform/thread.hpp"

#include <cxxabi.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>

#include "platform/log.hpp"

namespace corvane::platform {

namespace detail {

// Starts POSIX threads, runs their bodies behind a guard, and gives the owner a handle to wake,
// watch and join them. spawn_task creates a ThreadShared held by both the handle and the start
// data, and hands the start data to thread_main, which publishes the parker, sets the names and
// runs the body. A caught exception or a refused configuration is stored in ThreadShared under its
// mutex, where join and config_error read it. Parking uses a single token: unpark leaves it, park
// waits for it and takes it.
struct Parker {
    std::mutex mu;
    std::condition_variable cv;
    // Unparks do not add up: three before a park leave one token, so the next park returns at once
    // and the one after it blocks.
    bool token = false;

    void park(const Deadline& deadline) {
        std::unique_lock lock(mu);
        // The predicate is tested before sleeping and after each wake-up, so an earlier unpark is
        // not lost and a spurious wake-up does not end the park.
        if (deadline.is_never())
            cv.wait(lock, [&] { return token; });
        else
            cv.wait_until(lock, deadline.time(), [&] { return token; });
        // Cleared after a time-out too; the caller is not told which of the two ended the wait.
        token = false;
    }
    void unpark() {
        {
            std::lock_guard lock(mu);
            token = true;
        }
        cv.notify_one();
    }
};

struct ThreadShared {
    // Set before the thread exists and not changed afterwards, so it is read without the mutex.
    std::string name;
    Parker parker;
    std::atomic<bool> finished{false};
    mutable std::mutex mu;                 // guards the three below
    bool panicked = false;
    std::string panic_message;
    std::optional<IoError> config_error;
};

}  // namespace detail

namespace {

thread_local detail::Parker* tls_parker = nullptr;

detail::Parker& current_parker() {
    if (tls_parker == nullptr) {
        // A thread the library did not start: give it a parker of its own for its lifetime.
        thread_local detail::Parker own;
        tls_parker = &own;
    }
    return *tls_parker;
}

struct StartData {
    std::shared_ptr<detail::ThreadShared> shared;
    std::unique_ptr<detail::ThreadTask> task;
    std::optional<ThreadConfig> config;
};

// Logs before taking the mutex, and before the message is moved away.
void record_panic(detail::ThreadShared& shared, std::string message) {
    CORVANE_ERROR("corvane::platform::thread", "thread ended by an uncaught exception", "thread", shared.name,
                  "message", message);
    std::lock_guard lock(shared.mu);
    shared.panicked = true;
    shared.panic_message = std::move(message);
}

void run_guarded(StartData& start) {
    detail::ThreadShared& shared = *start.shared;
    try {
        if (start.config) {
            // A refusal is recorded and logged but does not stop the body from running.
            auto applied = apply_thread_config(*start.config);
            if (!applied) {
                CORVANE_WARN("corvane::platform::thread",
                             "thread configuration refused; running with default scheduling", "thread",
                             shared.name, "priority", start.config->priority, "error", applied.error().to_string());
                std::lock_guard lock(shared.mu);
                shared.config_error = applied.error();
            }
        }
        start.task->run();
        start.task.reset();   // the body's captures end here, on this thread, inside the guard
    } catch (abi::__forced_unwind&) {
        // Must come before the catch-all: glibc aborts the process if a handler swallows this
        // unwind.
        throw;   // thread cancellation must unwind to the end
    } catch (const std::exception& e) {
        record_panic(shared, e.what());
    } catch (...) {
        record_panic(shared, "unknown exception");
    }
    start.task.reset();   // after a throw: the captures end here too
}

void* thread_main(void* arg) {
    std::unique_ptr<StartData> start(static_cast<StartData*>(arg));
    detail::ThreadShared& shared = *start->shared;
    // Set before the body runs, so that its park() waits on the parker JoinHandle::unpark signals.
    // An unpark that came earlier has left its token there.
    tls_parker = &shared.parker;
    const std::string os_name = os_thread_name(shared.name);
    pthread_setname_np(pthread_self(), os_name.c_str());
    try {
        log::set_thread_name(shared.name);
    } catch (...) {
        // Out of memory for the name: the OS name still identifies the thread.
    }
    run_guarded(*start);
    // Pairs with the acquire load in is_finished: whoever reads true also sees what the body
    // wrote.
    shared.finished.store(true, std::memory_order_release);
    // Returning frees the start data and perhaps the last reference to ThreadShared, while
    // thread_local destructors run later; a park() from one must not reach the old parker.
    tls_parker = nullptr;
    return nullptr;
}

// Every signal except those raised synchronously by a fault in this very thread.
sigset_t library_thread_sigmask() {
    sigset_t set;
    sigfillset(&set);
    // Blocking a signal that a fault raises in this thread would keep its handler from running.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, sig);
    return set;
}

}  // namespace


std::string os_thread_name(std::string_view full) {
    if (const auto nul = full.find('\0'); nul != std::string_view::npos) full = full.substr(0, nul);
    if (full.size() <= kOsThreadNameMax) return std::string(full);
    // full[cut] is the first byte dropped. If it is the third byte of a three-byte character, cut
    // steps back two and the whole character goes.
    std::size_t cut = kOsThreadNameMax;
    // Back off over continuation bytes so that no UTF-8 sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
    return std::string(full.substr(0, cut));
}

#ifdef __linux__
// Priority and affinity are tried independently: a refused priority does not keep the affinity
// from being applied. If both fail, the priority's error is returned.
Result<void, IoError> apply_thread_config(const ThreadConfig& config) {
    std::optional<IoError> first;
    if (config.priority != 0) {
        const int lo = sched_get_priority_min(SCHED_FIFO);
        const int hi = sched_get_priority_max(SCHED_FIFO);
        if (config.priority < lo || config.priority > hi) {
            first = IoError::custom(IoKind::InvalidInput,
                                    fmt::format("thread priority {} is outside the range {}..{}", config.priority, lo, hi));
        } else {
            sched_param param{};
            param.sched_priority = static_cast<int>(config.priority);
            // pthread calls return the error number instead of setting errno.
            if (const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); rc != 0)
                first = IoError::from_errno(rc);
        }
    }
    if (config.cpu_affinity) {
        const uint64_t mask = *config.cpu_affinity;
        std::optional<IoError> err;
        if (mask == 0) {
            err = IoError::custom(IoKind::InvalidInput, "CPU affinity mask selects no CPU");
        } else {
            cpu_set_t set;
            CPU_ZERO(&set);
            // Bit n selects CPU n: mask 0x5 gives CPUs 0 and 2. CPUs from 64 up cannot be
            // selected.
            for (int cpu = 0; cpu < 64; ++cpu)
                if ((mask >> cpu) & 1u) CPU_SET(cpu, &set);
            if (const int rc = pthread_setaffinity_np(pthread_self(), sizeof set, &set); rc != 0)
                err = IoError::from_errno(rc);
        }
        if (err && !first) first = std::move(err);
    }
    if (first) return Err{std::move(*first)};
    return {};
}
#else
Result<void, IoError> apply_thread_config(const ThreadConfig&) {
    return Err{IoError::custom(IoKind::Other, kThreadConfigUnsupportedText)};
}
#endif

Result<JoinHandle, IoError> spawn_task(ThreadOptions options, std::unique_ptr<detail::ThreadTask> task) {
    auto shared = std::make_shared<detail::ThreadShared>();
    shared->name = std::move(options.name);
    // shared is copied, not moved, because the returned handle needs its own reference.
    auto start = std::make_unique<StartData>(StartData{shared, std::move(task), options.config});

    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) return Err{IoError::from_errno(rc)};
    struct AttrGuard {
        pthread_attr_t* a;
        ~AttrGuard() { pthread_attr_destroy(a); }
    } attr_guard{&attr};
    if (options.stack_size != 0) {
        const auto min_size = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        // Zero keeps the default size; a request below the system minimum is raised to it.
        const std::size_t size = options.stack_size < min_size ? min_size : options.stack_size;
        if (const int rc = pthread_attr_setstacksize(&attr, size); rc != 0) return Err{IoError::from_errno(rc)};
    }

    // The new thread inherits the mask in force at pthread_create, so it never runs a moment with
    // asynchronous signals unblocked.
    const sigset_t blocked = library_thread_sigmask();
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attr, &thread_main, start.get());
    // Restored before rc is checked, so the caller gets its mask back on failure too.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) return Err{IoError::from_errno(rc)};
    // The thread may already have freed the start data, so it must not be dereferenced after a
    // successful create. On failure the unique_ptr still frees it.
    start.release();   // owned by the thread now
    return JoinHandle(thread, std::move(shared));
}

JoinHandle::JoinHandle(JoinHandle&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)), shared_(std::move(other.shared_)) {}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
        // The thread held until now keeps running, unjoined; without this its resources would
        // never be reclaimed.
        detach();
        thread_ = other.thread_;
        joinable_ = std::exchange(other.joinable_, false);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

JoinHandle::~JoinHandle() { detach(); }

JoinOutcome JoinHandle::join() {
    JoinOutcome out;
    // A second join, or one after detach, returns a default outcome without any recorded panic.
    if (!joinable_) return out;
    // A thread cannot wait for its own end, so it detaches itself and its resources are released
    // when it exits.
    if (pthread_equal(thread_, pthread_self())) {
        detach();
        return out;
    }
    pthread_join(thread_, nullptr);
    joinable_ = false;
    std::lock_guard lock(shared_->mu);
    out.panicked = shared_->panicked;
    out.message = shared_->panic_message;
    return out;
}

void JoinHandle::detach() {
    if (!joinable_) return;
    pthread_detach(thread_);
    joinable_ = false;
}

void JoinHandle::unpark() const {
    if (shared_) shared_->parker.unpark();
}

bool JoinHandle::is_finished() const { return shared_ && shared_->finished.load(std::memory_order_acquire); }

const std::string& JoinHandle::name() const {
    // The function returns a reference, so a handle without shared state needs a string that
    // outlives the call.
    static const std::string empty;
    return shared_ ? shared_->name : empty;
}

std::optional<IoError> JoinHandle::config_error() const {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mu);
    return shared_->config_error;
}

void park() { current_parker().park(Deadline::never()); }

void park_timeout(Duration d) { current_parker().park(Deadline::after(d)); }

}  // namespace corvane::platform
