// Tests of the log facility: directive parsing, escaping, line format, and the process-wide set-up in a subprocess.
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using corvane::log::Level;
namespace d = corvane::log::detail;

// ---------------------------------------------------------------- directive parsing

struct ParseCase {
    // Passed whole to parse_directives; blank pieces between commas are expected to vanish without
    // an error, as in " , ,,".
    std::string spec;
    // Listed in input order. Levels run from -1 for off through 0 for error to 4 for trace, and an
    // empty target stands for a bare level such as "info".
    std::vector<std::pair<std::string, int>> directives;   // target, level
    // The piece is expected trimmed but otherwise verbatim, and in input order. A rejected piece
    // does not stop the parse, so directives and errors can both be non-empty for one spec.
    std::vector<std::pair<std::string, std::string>> errors;   // piece, reason
};

class LogDirectiveParse : public ::testing::TestWithParam<ParseCase> {};

// Flattens both result lists into vectors of pairs, which EXPECT_EQ can compare and print.
// Comparing vectors also pins the order of the pieces, which matters because a later directive for
// the same target overrides an earlier one.
TEST_P(LogDirectiveParse, ParsesPieces) {
    const ParseCase& c = GetParam();
    const d::ParsedDirectives p = d::parse_directives(c.spec);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& dir : p.directives)
        got.emplace_back(dir.target, dir.level);
    EXPECT_EQ(got, c.directives);
    std::vector<std::pair<std::string, std::string>> errs;
    for (const auto& e : p.errors)
        errs.emplace_back(e.piece, e.reason);
    EXPECT_EQ(errs, c.errors);
}

// Shared tail of the invalid-level messages. The subprocess tests below reuse it to compare
// complete stderr lines, so a change of the wording in the parser has to be matched here once.
const std::string kExpected = "expected one of off, error, warn, info, debug, trace";

// Blanks are dropped around commas and around the equals sign, and level names ignore case: "
// corvane::hmi = Trace , error " gives {corvane::hmi, 4} and {"", 0}. A target without a level
// means trace, hence 4 for "corvane::rmi::driver". "a=b=c" is refused for its shape, with no
// complaint about the level.
INSTANTIATE_TEST_SUITE_P(
    Table, LogDirectiveParse,
    ::testing::Values(
        ParseCase{"", {}, {}},
        ParseCase{" , ,,", {}, {}},
        ParseCase{"info", {{"", 2}}, {}},
        ParseCase{"WARN", {{"", 1}}, {}},
        ParseCase{"off", {{"", -1}}, {}},
        ParseCase{"corvane::hmi=debug", {{"corvane::hmi", 3}}, {}},
        ParseCase{" corvane::hmi = Trace , error ", {{"corvane::hmi", 4}, {"", 0}}, {}},
        ParseCase{"corvane::rmi::driver", {{"corvane::rmi::driver", 4}}, {}},
        ParseCase{"corvane::hmi=off,info", {{"corvane::hmi", -1}, {"", 2}}, {}},
        ParseCase{"corvane::hmi=loud", {}, {{"corvane::hmi=loud", "invalid level `loud`, " + kExpected}}},
        ParseCase{"=info", {}, {{"=info", "empty target"}}},
        ParseCase{"a=b=c", {}, {{"a=b=c", "expected `target=level`"}}},
        ParseCase{"3", {}, {{"3", "invalid level `3`, " + kExpected}}},
        ParseCase{"corvane[span]=info,warn",
                  {{"", 1}},
                  {{"corvane[span]=info", "invalid character `[` in target `corvane[span]`"}}},
        ParseCase{"x y", {}, {{"x y", "invalid character ` ` in target `x y`"}}},
        ParseCase{"bad=,corvane::rmi=warn,worse=",
                  {{"corvane::rmi", 1}},
                  {{"bad=", "invalid level ``, " + kExpected}, {"worse=", "invalid level ``, " + kExpected}}}));

// ---------------------------------------------------------------- filter evaluation

struct LevelCase {
    std::string spec;
    std::string target;
    // Highest level that still passes for the target; -1 means that not even errors do.
    int level;
};

class LogFilterLevel : public ::testing::TestWithParam<LevelCase> {};

// Parses first and then asks for the level of one target, so the table describes the two functions
// as the log uses them together.
TEST_P(LogFilterLevel, MostSpecificPrefixWins) {
    const LevelCase& c = GetParam();
    const d::ParsedDirectives p = d::parse_directives(c.spec);
    // A rejected piece would silently leave the filter shorter than the row says, so the level is
    // not looked at unless the whole spec parsed.
    ASSERT_TRUE(p.errors.empty());
    EXPECT_EQ(d::filter_level(p.directives, c.target), c.level) << c.spec << " / " << c.target;
}

// The longest matching prefix decides, wherever it stands in the list: "warn,corvane::hmi=debug"
// gives 3 for corvane::hmi::runner, not 1. Among equal targets the last one decides, so
// "trace,off" gives -1. A target that matches no directive is off, as corvane::rmi::driver is
// under "corvane::hmi=debug".
INSTANTIATE_TEST_SUITE_P(
    Table, LogFilterLevel,
    ::testing::Values(LevelCase{"info", "corvane::hmi::runner", 2},
                      LevelCase{"corvane::hmi=debug", "corvane::hmi::runner", 3},
                      LevelCase{"corvane::hmi=debug", "corvane::rmi::driver", -1},
                      LevelCase{"corvane::hmi=debug,warn", "corvane::rmi::driver", 1},
                      LevelCase{"warn,corvane::hmi=debug", "corvane::hmi::runner", 3},
                      LevelCase{"corvane::hmi=debug,corvane=error", "corvane::hmi::runner", 3},
                      LevelCase{"corvane=error,corvane::hmi=debug", "corvane::hmi::proto::asg", 3},
                      LevelCase{"corvane::hmi=trace,corvane::hmi::runner=off", "corvane::hmi::runner", -1},
                      LevelCase{"corvane::hmi=trace,corvane::hmi::runner=off", "corvane::hmi::proto", 4},
                      LevelCase{"corvane::hmi=trace,corvane::hmi=warn", "corvane::hmi::runner", 1},
                      LevelCase{"trace,off", "anything", -1}));

// ---------------------------------------------------------------- escaping

struct EscapeCase {
    std::string in;
    // Form with surrounding quotes, where a quote or backslash in the input gets a backslash of
    // its own.
    std::string quoted;
    // Form without surrounding quotes: quotes and backslashes stay as they are, but control
    // characters and invalid bytes are escaped just as in the quoted form.
    std::string bare;
};

class LogEscape : public ::testing::TestWithParam<EscapeCase> {};

// Runs one input through both modes, then scans the two results byte by byte. The scan is
// independent of the expected texts, so a raw control byte typed into the table by mistake would
// fail too.
TEST_P(LogEscape, EscapesControlsAndInvalidBytes) {
    const EscapeCase& c = GetParam();
    std::string q, b;
    d::append_escaped(q, c.in, true);
    d::append_escaped(b, c.in, false);
    EXPECT_EQ(q, c.quoted);
    EXPECT_EQ(b, c.bare);
    // The public helper has to agree with the quoted mode, byte for byte.
    EXPECT_EQ(corvane::log::debug_string(c.in), c.quoted);
    // Nothing a terminal acts on survives.
    for (const std::string& s : {q, b})
        for (unsigned char ch : s)
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << "raw control byte " << int(ch) << " in " << s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogEscape,
    ::testing::Values(
        EscapeCase{"plain", "\"plain\"", "plain"},
        EscapeCase{"", "\"\"", ""},
        EscapeCase{"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\"", "say \"hi\" \\ now"},
        EscapeCase{"a\nb\rc\td", "\"a\\nb\\rc\\td\"", "a\\nb\\rc\\td"},
        EscapeCase{std::string("nul\0x", 5), "\"nul\\0x\"", "nul\\0x"},
        EscapeCase{"\x1b[31mred\x1b[0m", "\"\\u{1b}[31mred\\u{1b}[0m\"", "\\u{1b}[31mred\\u{1b}[0m"},
        EscapeCase{"\x1b]0;t\x07\x7f", "\"\\u{1b}]0;t\\u{7}\\u{7f}\"", "\\u{1b}]0;t\\u{7}\\u{7f}"},
        EscapeCase{"c1 \xc2\x9b" "2J", "\"c1 \\u{9b}2J\"", "c1 \\u{9b}2J"},
        EscapeCase{"raw \x9b" "2J \xff", "\"raw \\x9b2J \\xff\"", "raw \\x9b2J \\xff"},
        EscapeCase{"over \xc0\xaf", "\"over \\xc0\\xaf\"", "over \\xc0\\xaf"},
        EscapeCase{"cut \xe2\x82", "\"cut \\xe2\\x82\"", "cut \\xe2\\x82"},
        EscapeCase{"bidi \xe2\x80\xae!", "\"bidi \\u{202e}!\"", "bidi \\u{202e}!"},
        EscapeCase{"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
                   "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}));

// The validity check must accept multi-byte characters, here C3 A9, and not just ASCII. The byte
// FF cannot occur anywhere in UTF-8, so a single one at the end has to spoil the whole string.
TEST(LogUtf8, Validity) {
    EXPECT_TRUE(d::is_valid_utf8("corvane::hmi=debug \xc3\xa9"));
    EXPECT_FALSE(d::is_valid_utf8("corvane::hmi=debug\xff"));
    EXPECT_FALSE(d::is_valid_utf8("\xed\xa0\x80"));   // surrogate
}

// ---------------------------------------------------------------- time and line format

TEST(LogTime, Rfc3339Utc) {
    // The rows aim at calendar edges: the epoch itself, the leap day of 2000 (a century year that
    // does have one), and the last second of the leap day in 2024, where an off-by-one would slip
    // into March.
    const struct {
        // When false, the placeholder is expected even though secs holds a usable time.
        bool ok;
        int64_t secs;
        // Printed with six digits and leading zeros, so 7 becomes .000007.
        uint32_t micros;
        const char* text;
    } cases[] = {
        {true, 0, 0, "1970-01-01T00:00:00.000000Z"},
        {true, 1714566896, 123456, "2024-05-01T12:34:56.123456Z"},
        {true, 951782400, 999999, "2000-02-29T00:00:00.999999Z"},
        {true, 1709251199, 7, "2024-02-29T23:59:59.000007Z"},
        {false, 1714566896, 0, "<unknown time>"},
    };
    for (const auto& c : cases) {
        std::string out;
        d::append_utc_time(out, c.ok, c.secs, c.micros);
        EXPECT_EQ(out, c.text);
    }
}

// Formats into a fresh string, so the result is exactly one line including its newline. The fields
// are views: whatever they were made from must still be alive during the call.
std::string line_of(const d::LineContext& ctx, Level level, std::string_view target, std::string_view msg,
                    std::vector<d::Field> fields = {}) {
    std::string out;
    d::format_line(out, ctx, level, target, msg, fields);
    return out;
}

// Fixes the uncoloured layout: time, level right-aligned to five columns, thread name if there is
// one, thread id, target with a colon, message, fields. One context is changed step by step, so
// each check builds on the values left by the one before.
TEST(LogLine, PlainShape) {
    d::LineContext ctx;
    ctx.time = "2024-05-01T12:34:56.123456Z";
    ctx.thread_id = 2;
    ctx.thread_name = "corvane-rmi-runner";
    // 18 is the length of "corvane-rmi-runner", so this first name needs no padding.
    ctx.name_width = 18;
    EXPECT_EQ(line_of(ctx, Level::Info, "corvane::rmi::driver", "connected"),
              "2024-05-01T12:34:56.123456Z  INFO corvane-rmi-runner ThreadId(02) corvane::rmi::driver: connected\n");

    // "hspo_server" has 11 characters and gets 7 spaces on its left to fill 18 columns. The id is
    // padded to two digits at least and never cut: 2 prints as 02, while 123 keeps its three
    // digits.
    ctx.thread_name = "hspo_server";
    ctx.name_width = 18;
    ctx.thread_id = 123;
    EXPECT_EQ(line_of(ctx, Level::Trace, "corvane::hspo", "tick"),
              "2024-05-01T12:34:56.123456Z TRACE        hspo_server ThreadId(123) corvane::hspo: tick\n");

    // An empty name drops the column altogether, padding included, even though name_width is still
    // 18.
    ctx.thread_name = "";
    ctx.thread_id = 1;
    // Named locals rather than temporaries, because the fields built from them are used in two
    // later calls.
    const int64_t seven = 7;
    const std::string peer = "x\x1by";
    std::vector<d::Field> fields = {{"seq", d::field_value(seven)}, {"text", d::field_value(peer)}};
    EXPECT_EQ(line_of(ctx, Level::Warn, "corvane::hmi::runner", "late", fields),
              "2024-05-01T12:34:56.123456Z  WARN ThreadId(01) corvane::hmi::runner: late seq=7 text=\"x\\u{1b}y\"\n");
    // With an empty message the first field follows the target directly, without a second space.
    EXPECT_EQ(line_of(ctx, Level::Error, "t", "", fields),
              "2024-05-01T12:34:56.123456Z ERROR ThreadId(01) t: seq=7 text=\"x\\u{1b}y\"\n");
    EXPECT_EQ(line_of(ctx, Level::Debug, "t", "m"), "2024-05-01T12:34:56.123456Z DEBUG ThreadId(01) t: m\n");
}

// Checks where the escape sequences start and stop. The padding of the level lies inside the
// coloured part, as in " WARN", while the padding of the thread name stays outside any styling.
// The colon belongs to the dimmed target.
TEST(LogLine, ColouredShape) {
    d::LineContext ctx;
    ctx.colour = true;
    ctx.time = "T";
    ctx.thread_id = 3;
    ctx.thread_name = "n";
    // The one-letter name in a width of 3 gives two padding spaces, which together with the
    // separator make the three spaces in the expected text.
    ctx.name_width = 3;
    const struct {
        Level level;
        const char* styled;
    } levels[] = {
        {Level::Error, "\x1b[31mERROR\x1b[0m"}, {Level::Warn, "\x1b[33m WARN\x1b[0m"},
        {Level::Info, "\x1b[32m INFO\x1b[0m"},  {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
        {Level::Trace, "\x1b[35mTRACE\x1b[0m"},
    };
    const bool yes = true;
    std::vector<d::Field> fields = {{"ok", d::field_value(yes)}};
    for (const auto& l : levels)
        EXPECT_EQ(line_of(ctx, l.level, "corvane::stmo::driver", "m", fields),
                  std::string("\x1b[2mT\x1b[0m ") + l.styled +
                      "   n ThreadId(03) \x1b[2mcorvane::stmo::driver:\x1b[0m m \x1b[3mok\x1b[0m\x1b[2m=\x1b[0mtrue\n");
}

// Stands for a type that can be logged through its debug() method. The returned text contains a
// raw ESC to show that such output is escaped as well.
struct WithDebug {
    std::string debug() const { return "Io(\x1b)"; }
};

// Sends one value of each kind through field_value and format_line. The empty message leaves just
// the field after the target, so the table can hold the field text alone.
TEST(LogLine, FieldKinds) {
    // Field values are views: the viewed objects must outlive the fields.
    const std::vector<uint8_t> some_bytes = {0, 16, 255}, no_bytes;
    // The integer rows sit at the limits of their types, and int8_t must come out as a number
    // rather than a character. A whole floating-point value keeps its ".0", so that 2.0 cannot be
    // mistaken for an integer.
    const struct {
        d::FieldValue value;
        const char* text;
    } cases[] = {
        {d::field_value(false), "v=false"},
        {d::field_value(int8_t{-128}), "v=-128"},
        {d::field_value(uint16_t{65535}), "v=65535"},
        {d::field_value(INT64_MIN), "v=-9223372036854775808"},
        {d::field_value(UINT64_MAX), "v=18446744073709551615"},
        {d::field_value(2.0), "v=2.0"},
        {d::field_value(-0.5f), "v=-0.5"},
        {d::field_value(1e300), "v=1e+300"},
        {d::field_value("lit"), "v=\"lit\""},
        {d::field_value(std::string_view("a\"b")), "v=\"a\\\"b\""},
        {d::field_value(some_bytes), "v=[0, 16, 255]"},
        {d::field_value(no_bytes), "v=[]"},
    };
    // Thread id and name are left at their defaults, hence ThreadId(00) and no name column.
    d::LineContext ctx;
    ctx.time = "T";
    for (const auto& c : cases) {
        std::vector<d::Field> fields = {{"v", c.value}};
        EXPECT_EQ(line_of(ctx, Level::Info, "t", "", fields), std::string("T  INFO ThreadId(00) t: ") + c.text + "\n");
    }
    WithDebug wd;
    std::vector<d::Field> fields = {{"e", d::field_value(wd)}};
    EXPECT_EQ(line_of(ctx, Level::Info, "t", "m", fields), "T  INFO ThreadId(00) t: m e=Io(\\u{1b})\n");
}

// ---------------------------------------------------------------- subprocess

struct ProbeRun {
    std::string out;
    std::string err;
    // The raw value from waitpid, to be read with the WIFEXITED family and not as an exit code. It
    // stays -1 when the probe was never started.
    int status = -1;
};

// Looks for the probe beside the running test binary, so the working directory does not matter:
// /b/tests/x gives /b/tests/log_probe. If the link cannot be read, self is empty, rfind returns
// npos, npos + 1 wraps to 0, and the bare name "log_probe" remains.
std::string probe_path() {
    char buf[PATH_MAX] = {};
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    return self.substr(0, self.rfind('/') + 1) + "log_probe";
}

// Runs log_probe with the given steps and only the given environment; 10 s at most.
ProbeRun run_probe(const std::vector<std::string>& steps, const std::vector<std::string>& env = {}) {
    ProbeRun run;
    const std::string path = probe_path();
    // Checked up front so that an unbuilt probe is reported by path rather than as a bare exit
    // status of 127.
    if (access(path.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "probe program missing: " << path;
        return run;
    }
    // Close-on-exec removes the original pipe ends in the probe, while the copies made by dup2 do
    // not inherit the flag and survive as stdout and stderr. The pipes therefore reach end of file
    // once the probe's own descriptors are gone.
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    // Built before the fork, because allocating memory between fork and exec is not allowed if the
    // process has other threads. The arrays borrow their pointers from path, steps and env, which
    // outlive the call; execve does not write through them, which makes the const_cast acceptable.
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& s : steps)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    for (const auto& s : env)
        envp.push_back(const_cast<char*>(s.c_str()));
    // With no entries the probe gets an empty environment and not the one of the test run, so a
    // CORVANE_LOG or NO_COLOR set in the developer's shell cannot change the results.
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached when execve fails. _exit skips the exit handlers and the stdio buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    // The parent must give up its write ends, or read would never return 0 and the loop below
    // would run into the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both pipes are watched together. Draining one to its end before the other could block the
    // probe on a full pipe and so hang both processes.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    while (open_fds > 0) {
        // Each round waits only for what is left of the ten seconds, so a probe that keeps writing
        // cannot extend its time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "probe timed out";
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed stream is marked with fd -1, which poll ignores. Testing for any revents
            // and not just POLLIN lets a hang-up through to read, which then reports the end of
            // file.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    // Also collects a probe that was killed after the time-out. Its status then shows a signal, so
    // the check below fails as well and prints what it wrote to stderr.
    waitpid(pid, &status, 0);
    run.status = status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status << "\n" << run.err;
    return run;
}

// Splits at newlines and drops them: "a\nb\n" gives {"a", "b"}, and empty text gives no lines. A
// last piece without a newline is a failure, since the log has to write whole lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        EXPECT_NE(nl, std::string::npos) << "unterminated line: " << text.substr(start);
        // EXPECT_NE records the failure but does not return, so the loop has to be left here.
        if (nl == std::string::npos)
            break;
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// Includes the separating space, so what follows the match begins with the level in its five
// columns, for example " INFO". Exactly six fractional digits are required.
const std::regex kStamp(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{6})Z )");

// The line without its timestamp, which must be a current RFC 3339 UTC time.
std::string strip_time(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, kStamp)) {
        // The line is returned unchanged so that the caller's comparison still runs and shows it.
        ADD_FAILURE() << "no timestamp: " << line;
        return line;
    }
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    // timegm reads the fields as UTC. The tolerance of 120 seconds allows for a slow run but is
    // far below a time zone offset, so local time printed with a Z would be caught wherever the
    // two differ.
    EXPECT_LT(std::llabs(static_cast<long long>(timegm(&tm) - time(nullptr))), 120) << line;
    return m.suffix();
}

// Plain lines reduced to "LEVEL target: message ..." (thread part dropped).
std::vector<std::string> events_of(const std::string& out) {
    std::vector<std::string> r;
    // The optional group takes in the thread name along with its alignment spaces. The level is
    // captured with its padding, which is why expected_events spells " WARN" and " INFO" with a
    // leading space.
    const std::regex thread(R"(^(ERROR| WARN| INFO|DEBUG|TRACE) (?:.* )?ThreadId\(\d+\) (.*)$)");
    for (const auto& l : lines_of(out)) {
        const std::string rest = strip_time(l);
        std::smatch m;
        if (std::regex_match(rest, m, thread))
            r.push_back(std::string(m[1]) + " " + std::string(m[2]));
        else
            ADD_FAILURE() << "unexpected line shape: " << l;
    }
    return r;
}

// Lists what one "events" step of the probe must print: the hmi target first, then the rmi target,
// each from error up to its maximum. A maximum of -1 runs the loop zero times, so (3, -1) gives
// four hmi lines and no rmi line.
std::vector<std::string> expected_events(int hmi_max, int rmi_max) {
    static const char* kLevels[] = {"ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
    static const char* kWords[] = {"error", "warn", "info", "debug", "trace"};
    std::vector<std::string> r;
    for (int i = 0; i <= hmi_max; ++i)
        r.push_back(std::string(kLevels[i]) + " corvane::hmi::runner: hmi " + kWords[i]);
    for (int i = 0; i <= rmi_max; ++i)
        r.push_back(std::string(kLevels[i]) + " corvane::rmi::driver: rmi " + kWords[i]);
    return r;
}

// The variable asks for everything, yet there must be no output, because it takes effect through
// configure and no step calls that.
TEST(LogProcess, NothingBeforeConfigure) {
    const ProbeRun r = run_probe({"events", "peer", "thread:corvane-hmi-runner", "main"}, {"CORVANE_LOG=trace"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

class LogProcessLevel : public ::testing::TestWithParam<int> {};

// The events step runs both before and after configure, while one set of lines is expected, so
// this also shows that earlier events are neither printed nor held back for later.
TEST_P(LogProcessLevel, LevelArgumentFilters) {
    const int level = GetParam();
    const ProbeRun r = run_probe({"events", "configure:" + std::to_string(level), "events"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.err, "configure " + std::to_string(level) + ": ok\n");
    EXPECT_EQ(events_of(r.out), expected_events(level, level));
}

INSTANTIATE_TEST_SUITE_P(AllLevels, LogProcessLevel, ::testing::Values(0, 1, 2, 3, 4));

struct DirectiveRun {
    // A complete NAME=value entry for the probe's environment.
    std::string env;
    int level;
    // Highest level expected from the hmi target, with -1 for silence; rmi_max is the same for the
    // rmi target.
    int hmi_max;
    int rmi_max;
    std::string err_lines;   // after "configure N: ok" is not included
};

class LogProcessDirectives : public ::testing::TestWithParam<DirectiveRun> {};

// Complaints about ignored directives are expected ahead of the "ok" line, since configure writes
// them before it returns.
TEST_P(LogProcessDirectives, EnvironmentDirectives) {
    const DirectiveRun& c = GetParam();
    const ProbeRun r = run_probe({"configure:" + std::to_string(c.level), "events"}, {"NO_COLOR=1", c.env});
    EXPECT_EQ(r.err, c.err_lines + "configure " + std::to_string(c.level) + ": ok\n");
    EXPECT_EQ(events_of(r.out), expected_events(c.hmi_max, c.rmi_max));
}

// In the third row corvane::hmi::runner falls under "corvane=error" and stops at 0, while
// corvane::rmi::driver has a longer match and reaches 4; the argument 4 plays no part. A variable
// that is empty or holds nothing but separators leaves the argument in charge.
INSTANTIATE_TEST_SUITE_P(
    Table, LogProcessDirectives,
    ::testing::Values(
        // One target enabled: every other target is silent whatever level was passed.
        DirectiveRun{"CORVANE_LOG=corvane::hmi=debug", 4, 3, -1, ""},
        DirectiveRun{"CORVANE_LOG=corvane::hmi=debug,warn", 0, 3, 1, ""},
        DirectiveRun{"CORVANE_LOG=corvane=error,corvane::rmi::driver=trace", 4, 0, 4, ""},
        DirectiveRun{"CORVANE_LOG=corvane::rmi", 0, -1, 4, ""},
        DirectiveRun{"CORVANE_LOG=", 1, 1, 1, ""},
        DirectiveRun{"CORVANE_LOG= , ", 1, 1, 1, ""},
        // Only invalid directives: one line each, and the level argument applies.
        DirectiveRun{"CORVANE_LOG=corvane::hmi=loud", 2, 2, 2,
                     "ignoring `corvane::hmi=loud`: invalid level `loud`, " + kExpected + "\n"},
        DirectiveRun{"CORVANE_LOG=a=b=c,,=info", 0, 0, 0,
                     "ignoring `a=b=c`: expected `target=level`\nignoring `=info`: empty target\n"},
        // A valid directive next to an invalid one: the valid one alone forms the filter.
        DirectiveRun{"CORVANE_LOG=bad=,corvane::rmi=warn", 4, -1, 1,
                     "ignoring `bad=`: invalid level ``, " + kExpected + "\n"},
        // Not valid UTF-8: as if unset.
        DirectiveRun{"CORVANE_LOG=corvane::hmi=debug\xff", 2, 2, 2, ""}));

// The rejected piece is echoed to stderr, which may be a terminal, so the ESC has to be escaped in
// all three places: the piece, the offending character and the target.
TEST(LogProcess, IgnoredDirectiveHasControlsEscaped) {
    const ProbeRun r = run_probe({"configure:2"}, {"CORVANE_LOG=\x1b[2J=info"});
    EXPECT_EQ(r.err, "ignoring `\\u{1b}[2J=info`: invalid character `\\u{1b}` in target `\\u{1b}[2J`\n"
                     "configure 2: ok\n");
}

// Colour is settled by the first configure, so setting NO_COLOR afterwards must leave it on, while
// the level follows each later call.
TEST(LogProcess, SecondConfigureChangesLevelNotColour) {
    const ProbeRun r = run_probe({"configure:2", "events", "setenv:NO_COLOR=1", "configure:0", "events",
                                  "configure:3", "main"});
    EXPECT_EQ(r.err, "configure 2: ok\nconfigure 0: ok\nconfigure 3: ok\n");
    const std::vector<std::string> lines = lines_of(r.out);
    // Level 2 gives three events for each of the two targets, level 0 gives one for each, and
    // "main" adds one.
    ASSERT_EQ(lines.size(), 6u + 2u + 1u) << r.out;
    std::vector<std::string> got;
    // Captures level, target and rest and leaves the styling behind, so the result can be compared
    // with the plain lists from expected_events.
    const std::regex coloured(
        "^\x1b\\[2m[0-9T:.Z-]+\x1b\\[0m \x1b\\[3[0-9]m([A-Z ]{5})\x1b\\[0m ThreadId\\(01\\) \x1b\\[2m([a-z:]+):\x1b\\[0m (.*)$");
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, coloured)) << l;
        got.push_back(std::string(m[1]) + " " + std::string(m[2]) + ": " + std::string(m[3]));
    }
    std::vector<std::string> want = expected_events(2, 2);
    for (const auto& s : expected_events(0, 0))
        want.push_back(s);
    want.push_back(" INFO corvane::rmi::driver: from main");
    EXPECT_EQ(got, want);
}

struct ColourCase {
    std::vector<std::string> env;
    std::vector<std::string> steps;
    bool colour;
};

class LogProcessColour : public ::testing::TestWithParam<ColourCase> {};

// Each row ends in a single "main" event, and its one line shows whether colour was on.
TEST_P(LogProcessColour, NoColorDecidesOnce) {
    const ColourCase& c = GetParam();
    const ProbeRun r = run_probe(c.steps, c.env);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const std::string& l = lines[0];
    if (c.colour) {
        const std::regex want("^\x1b\\[2m\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{6}Z\x1b\\[0m "
                              "\x1b\\[32m INFO\x1b\\[0m ThreadId\\(01\\) \x1b\\[2mcorvane::rmi::driver:\x1b\\[0m from main$");
        EXPECT_TRUE(std::regex_match(l, want)) << l;
    } else {
        // Looks for ESC anywhere in the line first, since a partly styled line should fail with a
        // clear message.
        EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
        EXPECT_EQ(strip_time(l), " INFO ThreadId(01) corvane::rmi::driver: from main");
    }
}

// NO_COLOR counts when it has a non-empty value, whatever that says; an empty value or one that is
// not valid UTF-8 leaves colour on. In the last two rows the variable changes between two
// configure calls, once in each direction, and the first decision stands.
INSTANTIATE_TEST_SUITE_P(
    Table, LogProcessColour,
    ::testing::Values(ColourCase{{"NO_COLOR=1"}, {"configure:2", "main"}, false},
                      ColourCase{{"NO_COLOR=yes please"}, {"configure:2", "main"}, false},
                      ColourCase{{"NO_COLOR="}, {"configure:2", "main"}, true},
                      ColourCase{{}, {"configure:2", "main"}, true},
                      ColourCase{{"NO_COLOR=\xff"}, {"configure:2", "main"}, true},
                      ColourCase{{}, {"configure:2", "setenv:NO_COLOR=1", "configure:2", "main"}, true},
                      ColourCase{{"NO_COLOR=1"}, {"configure:2", "unsetenv:NO_COLOR", "configure:2", "main"}, false}));

// Ids follow the order in which threads first log, and the main thread keeps 01 when it logs
// again. Short names are padded to 18 columns, so "short" gets 13 spaces, while the name of 24
// characters is printed in full. Linux holds just 15 characters of a thread's OS name, so the
// longer names cannot have been read back from there.
TEST(LogProcess, ExactLinesWithThreadNamesAndIds) {
    const ProbeRun r = run_probe({"configure:2", "main", "thread:corvane-hmi-runner", "thread:short", "main",
                                  "thread:", "osthread:osname", "thread:corvane-stmo-runner-long"},
                                 {"NO_COLOR=1"});
    EXPECT_EQ(r.err, "configure 2: ok\n");
    std::vector<std::string> got;
    for (const auto& l : lines_of(r.out))
        got.push_back(strip_time(l));
    const std::vector<std::string> want = {
        " INFO ThreadId(01) corvane::rmi::driver: from main",
        " INFO corvane-hmi-runner ThreadId(02) corvane::rmi::driver: from corvane-hmi-runner",
        " INFO              short ThreadId(03) corvane::rmi::driver: from short",
        " INFO ThreadId(01) corvane::rmi::driver: from main",
        // A thread that kept the inherited OS name counts as unnamed.
        " INFO ThreadId(04) corvane::rmi::driver: from unnamed",
        " INFO             osname ThreadId(05) corvane::rmi::driver: from os",
        " INFO corvane-stmo-runner-long ThreadId(06) corvane::rmi::driver: from corvane-stmo-runner-long",
    };
    EXPECT_EQ(got, want);
}

// Hostile text travels through the message, string fields and a debug() value. Inside quotes the
// quote and the backslash are escaped too; the message and the debug() text get the bare form.
// Valid text such as é passes unchanged.
TEST(LogProcess, PeerFieldsCannotInjectEscapes) {
    const ProbeRun r = run_probe({"configure:4", "peer"}, {"NO_COLOR=1"});
    std::vector<std::string> got;
    for (const auto& l : lines_of(r.out))
        got.push_back(strip_time(l));
    const std::vector<std::string> want = {
        " WARN ThreadId(01) corvane::hmi::proto::asg: alarm \\u{1b}[2J text "
        "message=\"SRVO-001 \\u{1b}[31mred\\u{1b}]0;owned\\u{7} \\\"q\\\" back\\\\slash\\ttab\\nnext\\r\\u{7f}\" "
        "other=\"csi\\u{9b}2J raw\\x9b2J bidi\\u{202e}x \xc3\xa9t\xc3\xa9\"",
        " INFO ThreadId(01) corvane::rmi::driver: kinds b=true i=-3 u=18446744073709551615 f=2.0 g=0.1 "
        "s=\"lit\" bytes=[1, 2, 255] t=Tagged(7, \\u{1b}[2Jx)",
    };
    EXPECT_EQ(got, want);
    // Also rejects a raw 9B, the single-byte form of CSI. This works on bytes because no character
    // expected here contains 9B in its UTF-8 encoding.
    for (unsigned char c : r.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f && c != 0x9b)) << "raw byte " << int(c);
}

// The probe counts how often its field expressions run. Before configure the count must stay at 0,
// so a disabled event costs no evaluation of its arguments; at level 2 it reaches 2, and a single
// info line comes out.
TEST(LogProcess, DisabledEventsEvaluateNothing) {
    const ProbeRun r = run_probe({"lazy", "configure:2", "lazy"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.err, "evaluations 0\nconfigure 2: ok\nevaluations 2\n");
    std::vector<std::string> got = events_of(r.out);
    EXPECT_EQ(got, std::vector<std::string>{" INFO corvane::hmi::runner: info lazy n=1"});
}

// The fault makes the next configure throw. The one after it must return an error rather than
// throw or go through, and neither of the two levels, 4 and 0, may have taken effect.
TEST(LogProcess, FaultUnderLockPoisonsLaterCalls) {
    const ProbeRun r = run_probe({"configure:2", "fault", "configure:4", "configure:0", "events"}, {"NO_COLOR=1"});
    EXPECT_EQ(r.err,
              "configure 2: ok\n"
              "configure 4: threw injected fault in the logging set-up\n"
              "configure 0: failed 0 corvane logging init lock poisoned\n");
    // The output keeps working with the filter of before the fault.
    EXPECT_EQ(events_of(r.out), expected_events(2, 2));
}

// Eight first calls overlap in the probe. How many of them lose depends on timing, so the test
// fixes just the total of 8 and at least one success. A normal configure must still work
// afterwards.
TEST(LogProcess, OverlappingFirstCallsInstallOnce) {
    const ProbeRun r = run_probe({"race:8", "configure:2", "events"}, {"NO_COLOR=1"});
    int ok = 0, failed = 0;
    for (const auto& l : lines_of(r.err)) {
        if (l == "race: ok")
            ++ok;
        else if (l == "race: corvane logging initialization failed")
            ++failed;
        else
            EXPECT_EQ(l, "configure 2: ok");
    }
    EXPECT_GE(ok, 1);
    EXPECT_EQ(ok + failed, 8);
    // One output only: each event once.
    EXPECT_EQ(events_of(r.out), expected_events(2, 2));
}

}  // namespace

namespace {

TEST(LogProcess, AbsurdlyLongThreadNameIsCutAtCharacterBoundary) {
    // The two bytes of é are the 128th and 129th of the name, so a cut at 128 bytes would split
    // the character. The name column must therefore end after the 127 letters, while the message,
    // which repeats the name, keeps its full text. The id is 01 because the main thread logs
    // nothing here.
    const std::string name = std::string(127, 'a') + "\xc3\xa9tail";
    const ProbeRun r = run_probe({"configure:2", "thread:" + name}, {"NO_COLOR=1"});
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(strip_time(lines[0]),
              " INFO " + std::string(127, 'a') + " ThreadId(01) corvane::rmi::driver: from " +
                  std::string(127, 'a') + "\xc3\xa9tail");
}

// Four threads log while the filter is being switched. Any torn or interleaved line fails the
// shape, and the per-thread counters reveal losses.
TEST(LogProcess, EventsFromThreadsDuringReloadsStayWholeLines) {
    constexpr int kPerThread = 300;
    const ProbeRun r = run_probe({"configure:2", "storm:" + std::to_string(kPerThread)}, {"NO_COLOR=1"});
    const std::regex shape(R"(^(ERROR| INFO) corvane-storm-([0-3]) ThreadId\(0[1-4]\) corvane::hmi::runner: storm (error|info) k=([0-3]) i=(\d+)$)");
    int errors[4] = {}, infos = 0;
    for (const auto& l : lines_of(r.out)) {
        std::smatch m;
        const std::string rest = strip_time(l);
        ASSERT_TRUE(std::regex_match(rest, m, shape)) << l;
        // The thread number in the name column must equal the k field, which shows that the prefix
        // and the body come from the same event.
        EXPECT_EQ(m[2], m[4]) << l;
        if (m[3] == "error") {
            EXPECT_EQ(m[1], "ERROR");
            // The counter holds the next i expected from this thread, so its error events must
            // arrive as 0, 1, 2 and so on without a gap.
            EXPECT_EQ(std::stoi(m[5]), errors[std::stoi(m[4])]++) << "lost or reordered: " << l;
        } else {
            ++infos;
        }
    }
    // Error events are enabled under both filters: none may be lost.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(errors[k], kPerThread) << "thread " << k;
    // Info events may be filtered out depending on the moment of a switch, so there is just an
    // upper bound for them.
    EXPECT_LE(infos, 4 * kPerThread);
}

}  // namespace
