// Log set-up: event-site registry, reloadable filter, thread identity, console output and configure().
#include "platform/log.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

#include <fmt/format.h>

namespace corvane::log {

void write_console(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t r = ::write(fd, text.data(), text.size());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;   // a closed or full output must never stop the caller
        }
        text.remove_prefix(static_cast<std::size_t>(r));
    }
}

namespace detail {

namespace {

uint8_t mask_for(int level) {
    return level < 0 ? 0 : static_cast<uint8_t>((1u << (level + 1)) - 1u);
}

}  // namespace

// Every event site met so far and the filter that decides their masks. Replacing the filter
// recomputes every site, so that sites met before a reload obey the new filter too.
struct Registry {
    std::mutex mutex;
    Site* head = nullptr;
    bool active = false;   // false: no output installed, every site disabled
    std::vector<Directive> filter;

    uint8_t mask_locked(const Site& s) const {
        return active ? mask_for(filter_level(filter, s.target_)) : 0;
    }

    bool register_site(Site& s, Level level) {
        std::lock_guard lock(mutex);
        uint8_t mask = s.mask_.load(std::memory_order_relaxed);
        if (mask & Site::kUnregistered) {
            mask = mask_locked(s);
            s.next_ = head;
            head = &s;
            s.mask_.store(mask, std::memory_order_relaxed);
        }
        return (mask >> static_cast<unsigned>(level)) & 1u;
    }

    void replace_filter(std::vector<Directive> directives) {
        std::lock_guard lock(mutex);
        filter = std::move(directives);
        active = true;
        for (Site* s = head; s; s = s->next_)
            s->mask_.store(mask_locked(*s), std::memory_order_relaxed);
    }
};

namespace {

// Never destroyed: events may come from threads that outlive static destruction.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// 0: no output; 1: plain lines; 2: coloured lines.
std::atomic<uint8_t> g_output{0};
std::atomic<std::size_t> g_name_width{0};
std::atomic<uint64_t> g_next_thread_id{1};
std::atomic<bool> g_fault_under_lock{false};


// The name of the process's main thread: threads whose OS name is still this inherited one
// were never given a name of their own.
const std::string& inherited_name() {
    static const std::string name = [] {
        char buf[64] = {};
        const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t r = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            if (r > 0) {
                std::string s(buf, static_cast<std::size_t>(r));
                if (!s.empty() && s.back() == '\n')
                    s.pop_back();
                return s;
            }
        }
        return std::string(program_invocation_short_name).substr(0, 15);
    }();
    return name;
}

// Trivially destructible, so that events from other thread-exit code still find it intact.
struct ThreadIdentity {
    uint64_t id = 0;
    bool name_known = false;
    uint8_t name_len = 0;
    char name[128];   // escaped display form, empty when unnamed

    std::string_view display() const { return {name, name_len}; }
};

ThreadIdentity& identity() {
    thread_local constinit ThreadIdentity t{};
    return t;
}

uint64_t ensure_id(ThreadIdentity& t) {
    if (t.id == 0)
        t.id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return t.id;
}

void set_display_name(ThreadIdentity& t, std::string_view raw) {
    std::string escaped;
    append_escaped(escaped, raw, false);
    std::size_t len = escaped.size();
    if (len > sizeof t.name) {
        // Cut absurdly long names at a character boundary.
        len = sizeof t.name;
        while (len > 0 && (static_cast<uint8_t>(escaped[len]) & 0xC0) == 0x80)
            --len;
    }
    std::memcpy(t.name, escaped.data(), len);
    t.name_len = static_cast<uint8_t>(len);
    t.name_known = true;
}

std::string_view thread_display_name(ThreadIdentity& t) {
    if (!t.name_known) {
        char buf[64] = {};
        if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0' &&
            inherited_name() != buf)
            set_display_name(t, buf);
        else
            t.name_known = true;
    }
    return t.display();
}

std::size_t display_width(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

// The longest name printed so far, this one included.
std::size_t widen_names_to(std::size_t width) {
    std::size_t cur = g_name_width.load(std::memory_order_relaxed);
    while (cur < width && !g_name_width.compare_exchange_weak(cur, width, std::memory_order_relaxed)) {
    }
    return cur < width ? width : cur;
}

}  // namespace

bool Site::register_site(Level level) noexcept {
    return registry().register_site(*this, level);
}

void emit_fields(const Site& site, Level level, std::string_view message,
                 std::span<const Field> fields) noexcept {
    const uint8_t output = g_output.load(std::memory_order_acquire);
    if (output == 0)
        return;
    try {
        ThreadIdentity& t = identity();
        const uint64_t id = ensure_id(t);
        const std::string_view name = thread_display_name(t);
        LineContext ctx;
        ctx.colour = output == 2;
        ctx.thread_name = name;
        ctx.name_width = name.empty() ? 0 : widen_names_to(display_width(name));
        ctx.thread_id = id;

        std::string time;
        timespec ts{};
        const bool ok = clock_gettime(CLOCK_REALTIME, &ts) == 0;
        append_utc_time(time, ok, ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec / 1000));
        ctx.time = time;

        std::string line;
        line.reserve(160);
        format_line(line, ctx, level, site.target(), message, fields);
        write_console(STDOUT_FILENO, line);
    } catch (...) {
        // An event that cannot be formatted is dropped; logging never fails its caller.
    }
}

void inject_fault_under_lock_for_testing(bool on) noexcept {
    g_fault_under_lock.store(on);
}

}  // namespace detail

namespace {

using detail::Directive;

// The set-up lock with its broken flag, set when an exception unwinds while it is held.
struct SetupLock {
    std::mutex mutex;
    bool poisoned = false;
    detail::Registry* handle = nullptr;   // the stored filter handle
};

SetupLock& setup_lock() {
    static SetupLock* l = new SetupLock;
    return *l;
}

class PoisonGuard {
public:
    explicit PoisonGuard(SetupLock& l) : l_(l), exceptions_(std::uncaught_exceptions()) { l_.mutex.lock(); }
    ~PoisonGuard() {
        if (std::uncaught_exceptions() > exceptions_)
            l_.poisoned = true;
        l_.mutex.unlock();
    }
    PoisonGuard(const PoisonGuard&) = delete;
    PoisonGuard& operator=(const PoisonGuard&) = delete;

private:
    SetupLock& l_;
    int exceptions_;
};

// The filter of one configure() call: the variable's valid directives, else the level alone.
std::vector<Directive> build_filter(Level level) {
    std::vector<Directive> directives;
    const char* raw = std::getenv("CORVANE_LOG");
    if (raw != nullptr && detail::is_valid_utf8(raw)) {
        detail::ParsedDirectives parsed = detail::parse_directives(raw);
        for (const detail::DirectiveError& e : parsed.errors) {
            std::string line = "ignoring `";
            detail::append_escaped(line, e.piece, false);
            line.append("`: ").append(e.reason).push_back('\n');
            write_console(STDERR_FILENO, line);
        }
        directives = std::move(parsed.directives);
    }
    if (directives.empty())
        directives.push_back({std::string(), static_cast<int8_t>(level)});
    return directives;
}

bool colour_wanted() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0' || !detail::is_valid_utf8(v);
}

}  // namespace

bool level_from_number(int number, Level& out) noexcept {
    if (number < 0 || number > 4)
        return false;
    out = static_cast<Level>(number);
    return true;
}

std::string_view ConfigureError::text() const noexcept {
    switch (kind) {
        case Kind::LockPoisoned: return "corvane logging init lock poisoned";
        case Kind::InitializationFailed: return "corvane logging initialization failed";
    }
    return "corvane logging initialization failed";
}

Result<void, ConfigureError> configure(Level level) {
    std::vector<Directive> filter = build_filter(level);
    SetupLock& lock = setup_lock();
    {
        PoisonGuard guard(lock);
        if (lock.poisoned)
            return Err{ConfigureError{ConfigureError::Kind::LockPoisoned}};
        if (lock.handle != nullptr) {
            if (detail::g_fault_under_lock.exchange(false))
                throw std::runtime_error("injected fault in the logging set-up");
            lock.handle->replace_filter(std::move(filter));
            return {};
        }
    }
    // First call: build and install the output without holding the lock. Of overlapping first
    // calls exactly one installs; the others fail.
    const uint8_t output = colour_wanted() ? 2 : 1;
    uint8_t none = 0;
    if (!detail::g_output.compare_exchange_strong(none, output, std::memory_order_acq_rel))
        return Err{ConfigureError{ConfigureError::Kind::InitializationFailed}};
    detail::Registry& reg = detail::registry();
    reg.replace_filter(std::move(filter));

    PoisonGuard guard(lock);
    if (lock.poisoned)
        return Err{ConfigureError{ConfigureError::Kind::LockPoisoned}};
    lock.handle = &reg;
    return {};
}

void set_thread_name(std::string name) {
    detail::ThreadIdentity& t = detail::identity();
    detail::ensure_id(t);
    detail::set_display_name(t, name);
}

std::string debug_string(std::string_view text) {
    std::string out;
    detail::append_escaped(out, text, true);
    return out;
}

}  // namespace corvane::log
