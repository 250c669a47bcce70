// Structured log events with targets, a directive filter and the console output on standard output.
//
// Emitting
// --------
//   CORVANE_ERROR(target, message, name1, value1, name2, value2, ...)
//   CORVANE_WARN / CORVANE_INFO / CORVANE_DEBUG / CORVANE_TRACE  (same arguments)
//   CORVANE_LOG(level, target, message, ...)     level is a corvane::log::Level
//
//   CORVANE_WARN("corvane::platform::thread", "failed to apply thread configuration",
//                "error", err.to_string());
//   CORVANE_DEBUG("corvane::hmi::runner", "response without request", "seq", seq, "len", n);
//
// - `target` must be a string literal named after the emitting module ("corvane::hmi::runner"):
//   each expansion owns one static event site that caches whether its target is enabled.
// - `message` is anything convertible to std::string_view; the fields are name/value pairs
//   (names convertible to std::string_view). A disabled event costs one relaxed atomic load:
//   neither the message nor any field value is evaluated and nothing is formatted.
// - Field values and how they print (`name=value`):
//     bool                         true / false
//     integers (not char)          decimal
//     float / double               shortest round-trip form, "1.0" for whole numbers
//     const char*, std::string,    always in debug form: in double quotes, with `"` and `\`
//       std::string_view             escaped and every control character (C0, DEL, C1) and
//                                    invalid UTF-8 byte escaped (\n, \t, \u{1b}, \x9b)
//     std::span<const uint8_t>,    [1, 2, 3]
//       std::vector<uint8_t>, std::array<uint8_t, N>
//     a type with `std::string debug() const`   its debug() text, control characters escaped
//   So controller texts, alarm messages and any other peer data may be passed as plain string
//   fields: a peer can never put a terminal escape sequence on the user's console. The message
//   itself is written unquoted but with control characters escaped, so even a message built
//   from peer data is safe. Never put peer data into a target.
//
// Levels are ordered Error (0, most severe) .. Trace (4); the numbers equal those of the Python
// enum `LoggingLevel` (Err 0, Warn 1, Info 2, Debug 3, Trace 4).
//
// Set-up (called by the Python binding of `config_logging(level)`)
// ----------------------------------------------------------------
//   auto r = corvane::log::configure(static_cast<corvane::log::Level>(number_of_the_member));
//   if (!r) -> raise RuntimeError(std::string(r.error().text()))
//
// - Nothing is printed before the first successful configure(). The first call installs the
//   console output on standard output (colour unless NO_COLOR is set and non-empty, decided
//   once, here); later calls only replace the level filter.
// - The filter is read from the environment variable CORVANE_LOG on every call: comma-separated
//   directives `target=level` (target is a prefix of event targets) or a bare `level`;
//   levels are off, error, warn, info, debug, trace (any case); a bare word that is not a level
//   is a target enabled at trace (a word of digits only is rejected). The most specific (longest) matching prefix wins; among equal
//   prefixes the later directive wins. Each unparsable directive gives one line
//   "ignoring `{directive}`: {reason}" on standard error. If CORVANE_LOG yields at least one
//   valid directive, those directives alone form the filter (unmatched targets are silent);
//   otherwise the filter is `level` for all targets.
// - Failures are values, both raised as RuntimeError with text():
//     ConfigureError::Kind::LockPoisoned          "corvane logging init lock poisoned"
//     ConfigureError::Kind::InitializationFailed  "corvane logging initialization failed"
//   An exception thrown inside configure() while the set-up lock is held propagates (the entry
//   guard turns it into the panic exception) and leaves the lock poisoned: every later call
//   then fails with LockPoisoned while the installed output keeps its last filter.
//   detail::inject_fault_under_lock_for_testing(true) makes the next later call throw there,
//   so a test hook can show this state from Python.
// - configure() is safe to call from any thread at any time, concurrently with events.
//
// Output line (one write(2) to fd 1 per event, formatted completely beforehand):
//   2024-05-01T12:34:56.123456Z  INFO corvane-rmi-runner ThreadId(02) corvane::rmi::driver: connected port=16002
//
// Thread identity
// ---------------
// - set_thread_name(name): the name shown for the calling thread, kept in full (OS thread names
//   are cut at 15 bytes; only names over 128 bytes are cut). Thread-start helpers call it first thing in the new thread.
// - A thread that never called it shows its OS thread name when one was given to it; a thread
//   whose OS name is still the inherited process name (Python threads, the main thread) counts
//   as unnamed and shows no name at all.
// - ThreadId(NN): a process-wide number, given to each thread once, when it first sets a name or
//   emits an event that is printed.
#pragma once

#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/enum_table.hpp"
#include "platform/result.hpp"

namespace corvane::log {

enum class Level : uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

}  // namespace corvane::log

// The members of Python's LoggingLevel.
CORVANE_ENUM_TABLE(corvane::log::Level, {"Err", E::Error}, {"Warn", E::Warn}, {"Info", E::Info}, {"Debug", E::Debug},
                   {"Trace", E::Trace});

namespace corvane::log {

// Writes `text` to a console stream (standard output or error) with as few writes as it takes, so a
// line never interleaves with other output mid-line; a closed or full stream drops the rest. Every
// console line of the library goes through here.
void write_console(int fd, std::string_view text) noexcept;

// The Level of a LoggingLevel number, false for numbers outside 0..4.
bool level_from_number(int number, Level& out) noexcept;

struct ConfigureError {
    enum class Kind : uint8_t { LockPoisoned, InitializationFailed };
    Kind kind;
    std::string_view text() const noexcept;
};

// Installs the console output on the first successful call; later calls replace the filter.
Result<void, ConfigureError> configure(Level level);

void set_thread_name(std::string name);

// Debug form of a text: quoted, with quotes, backslashes and control characters escaped.
std::string debug_string(std::string_view text);

namespace detail {

// One value of a field, type-erased; views only, valid for the duration of the event call.
struct FieldValue {
    enum class Kind : uint8_t { Bool, I64, U64, F64, Str, Bytes, Custom };
    Kind kind;
    union {
        bool b;
        int64_t i;
        uint64_t u;
        double f;
        struct { const char* data; std::size_t size; } s;   // Str and Bytes
        struct { const void* obj; std::string (*debug)(const void*); } c;
    };
};

struct Field {
    std::string_view name;
    FieldValue value;
};

// The static state of one event expansion: its target and the levels enabled for it.
class Site {
public:
    static constexpr uint8_t kUnregistered = 0x80;

    constexpr explicit Site(const char* target) noexcept : target_(target) {}

    bool enabled(Level level) noexcept {
        const unsigned n = static_cast<unsigned>(level);
        const uint8_t bit = static_cast<uint8_t>(1u << (n < 4u ? n : 4u));
        const uint8_t mask = mask_.load(std::memory_order_relaxed);
        if ((mask & (bit | kUnregistered)) == 0) [[likely]]
            return false;
        return (mask & bit) != 0 || register_site(level);
    }
    const char* target() const noexcept { return target_; }

private:
    friend struct Registry;
    bool register_site(Level level) noexcept;

    const char* target_;
    std::atomic<uint8_t> mask_{kUnregistered};
    Site* next_ = nullptr;
};

void emit_fields(const Site& site, Level level, std::string_view message,
                 std::span<const Field> fields) noexcept;

template <class T>
concept HasDebug = requires(const T& t) {
    { t.debug() } -> std::convertible_to<std::string>;
};

template <class T>
std::string call_debug(const void* obj) {
    return static_cast<const T*>(obj)->debug();
}

template <class T>
FieldValue field_value(const T& v) {
    using U = std::remove_cvref_t<T>;
    FieldValue out{};
    if constexpr (std::is_same_v<U, bool>) {
        out.kind = FieldValue::Kind::Bool;
        out.b = v;
    } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char8_t>) {
        static_assert(!sizeof(U), "log field: pass a char as an integer or as a string");
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        out.kind = FieldValue::Kind::I64;
        out.i = v;
    } else if constexpr (std::is_integral_v<U>) {
        out.kind = FieldValue::Kind::U64;
        out.u = v;
    } else if constexpr (std::is_floating_point_v<U>) {
        out.kind = FieldValue::Kind::F64;
        out.f = static_cast<double>(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        const std::string_view sv = v;
        out.kind = FieldValue::Kind::Str;
        out.s = {sv.data(), sv.size()};
    } else if constexpr (std::is_convertible_v<const T&, const char*>) {
        const char* p = v;
        const std::string_view sv = p ? std::string_view(p) : std::string_view();
        out.kind = FieldValue::Kind::Str;
        out.s = {sv.data(), sv.size()};
    } else if constexpr (std::is_convertible_v<const T&, std::span<const uint8_t>>) {
        const std::span<const uint8_t> bytes = v;
        out.kind = FieldValue::Kind::Bytes;
        out.s = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    } else if constexpr (HasDebug<U>) {
        out.kind = FieldValue::Kind::Custom;
        out.c = {&v, &call_debug<U>};
    } else {
        static_assert(!sizeof(U), "log field: unsupported value type (convert it first)");
    }
    return out;
}

template <class N, class V, class... Rest>
void fill_fields(Field* out, const N& name, const V& value, const Rest&... rest) {
    *out = Field{std::string_view(name), field_value(value)};
    if constexpr (sizeof...(Rest) > 0)
        fill_fields(out + 1, rest...);
}

template <class M, class... A>
void emit(const Site& site, Level level, const M& message, const A&... args) {
    static_assert(sizeof...(A) % 2 == 0, "log fields come as name/value pairs");
    if constexpr (sizeof...(A) == 0) {
        emit_fields(site, level, std::string_view(message), {});
    } else {
        std::array<Field, sizeof...(A) / 2> fields;
        fill_fields(fields.data(), args...);
        emit_fields(site, level, std::string_view(message), fields);
    }
}

// ---- Pieces of the filter and the formatter, ordinary functions so tests can reach them ----

struct Directive {
    std::string target;   // prefix of event targets; empty for a bare level
    int8_t level;         // highest enabled Level number, -1 for off
};
struct DirectiveError {
    std::string piece;    // the directive as written (trimmed)
    std::string reason;
};
struct ParsedDirectives {
    std::vector<Directive> directives;
    std::vector<DirectiveError> errors;
};
// Splits at commas, skips empty pieces, parses each piece.
ParsedDirectives parse_directives(std::string_view spec);
// Highest enabled Level number for a target under the given directives, -1 when none enables it.
int filter_level(std::span<const Directive> directives, std::string_view target) noexcept;

// Appends `text` with control characters and invalid UTF-8 escaped; `quoted` also wraps it in
// double quotes and escapes `"` and `\`.
void append_escaped(std::string& out, std::string_view text, bool quoted);
bool is_valid_utf8(std::string_view text) noexcept;
// RFC 3339 UTC with microseconds ("2024-05-01T12:34:56.123456Z"), or "<unknown time>" when !ok.
void append_utc_time(std::string& out, bool ok, int64_t unix_seconds, uint32_t micros);

struct LineContext {
    bool colour = false;
    std::string_view time;          // already formatted
    std::string_view thread_name;   // empty: unnamed, nothing printed
    std::size_t name_width = 0;     // width the name is right-aligned to
    uint64_t thread_id = 0;
};
// The complete output line, line end included.
void format_line(std::string& out, const LineContext& ctx, Level level, std::string_view target,
                 std::string_view message, std::span<const Field> fields);

// Test hook: when set, the next filter replacement throws while the set-up lock is held.
void inject_fault_under_lock_for_testing(bool on) noexcept;

}  // namespace detail
}  // namespace corvane::log

#define CORVANE_LOG(level, target, ...)                                                        \
    do {                                                                                       \
        static constinit ::corvane::log::detail::Site corvane_log_site_("" target "");         \
        const ::corvane::log::Level corvane_log_level_ = (level);                              \
        if (corvane_log_site_.enabled(corvane_log_level_)) [[unlikely]]                        \
            ::corvane::log::detail::emit(corvane_log_site_, corvane_log_level_, __VA_ARGS__);  \
    } while (0)

#define CORVANE_ERROR(target, ...) CORVANE_LOG(::corvane::log::Level::Error, target, __VA_ARGS__)
#define CORVANE_WARN(target, ...) CORVANE_LOG(::corvane::log::Level::Warn, target, __VA_ARGS__)
#define CORVANE_INFO(target, ...) CORVANE_LOG(::corvane::log::Level::Info, target, __VA_ARGS__)
#define CORVANE_DEBUG(target, ...) CORVANE_LOG(::corvane::log::Level::Debug, target, __VA_ARGS__)
#define CORVANE_TRACE(target, ...) CORVANE_LOG(::corvane::log::Level::Trace, target, __VA_ARGS__)
