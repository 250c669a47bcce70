// Subprocess for the log tests: runs the steps given as arguments against a fresh logging state.
#include "platform/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using corvane::log::Level;

// Carries out its arguments from left to right, each a verb with optional text after a colon, on
// one process-wide logging state, so a step sees what the earlier ones left behind and their order
// matters. Results of steps go to standard error through report, apart from the log events. Steps
// that start threads join them before the next step begins. A failed configure is only reported
// and leaves the exit status at 0; an unknown verb ends the run with 2.
void report(const std::string& text) {
    // The line break is added first so that a single write call hands over the whole line, with no
    // stdio buffer to hold it back.
    const std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void configure_step(const std::string& arg) {
    // atoi gives 0 for text that is no number, so such an argument is tried as level number 0.
    const int n = std::atoi(arg.c_str());
    Level level;
    if (!corvane::log::level_from_number(n, level)) {
        report("configure " + arg + ": bad level");
        return;
    }
    // A returned error and a thrown exception are reported in different words, so the reader can
    // tell which way configure failed.
    try {
        auto r = corvane::log::configure(level);
        if (r)
            report("configure " + arg + ": ok");
        else
            report("configure " + arg + ": failed " +
                   std::to_string(static_cast<int>(r.error().kind)) + " " + std::string(r.error().text()));
    } catch (const std::exception& e) {
        report("configure " + arg + ": threw " + e.what());
    }
}

// One event per level for two targets.
void events() {
    // Both targets emit the same five levels, so a filter set per target can be told from one
    // global level.
    CORVANE_ERROR("corvane::hmi::runner", "hmi error");
    CORVANE_WARN("corvane::hmi::runner", "hmi warn");
    CORVANE_INFO("corvane::hmi::runner", "hmi info");
    CORVANE_DEBUG("corvane::hmi::runner", "hmi debug");
    CORVANE_TRACE("corvane::hmi::runner", "hmi trace");
    CORVANE_ERROR("corvane::rmi::driver", "rmi error");
    CORVANE_WARN("corvane::rmi::driver", "rmi warn");
    CORVANE_INFO("corvane::rmi::driver", "rmi info");
    CORVANE_DEBUG("corvane::rmi::driver", "rmi debug");
    CORVANE_TRACE("corvane::rmi::driver", "rmi trace");
}

// The target and level are fixed, so lines from different callers differ only in this text and in
// what the logger adds about the thread.
void from_here(const char* where) {
    CORVANE_INFO("corvane::rmi::driver", std::string("from ") + where);
}

// A field type whose only text form is debug(), here with an escape sequence inside it.
struct Tagged {
    std::string debug() const { return "Tagged(7, \x1b[2Jx)"; }
};

void peer_fields() {
    // Mixes terminal escapes with a quote, a backslash, a tab, line breaks and DEL, which could
    // break a one-line record if written raw.
    const std::string alarm = "SRVO-001 \x1b[31mred\x1b]0;owned\x07 \"q\" back\\slash\ttab\nnext\r\x7f";
    // The literals are split because a hex escape takes every hex digit that follows: "\x9b2"
    // would be read as one number. The bytes hold a control character in UTF-8, the same byte
    // alone as invalid UTF-8, a text-direction override, and ordinary accented letters.
    const std::string c1 = "csi\xc2\x9b" "2J raw\x9b" "2J bidi\xe2\x80\xae" "x \xc3\xa9t\xc3\xa9";
    CORVANE_WARN("corvane::hmi::proto::asg", "alarm \x1b[2J text", "message", alarm, "other", c1);
    const uint8_t bytes[] = {1, 2, 255};
    // One field per kind of value; the unsigned one is 2^64-1, which no signed 64-bit type can
    // hold.
    CORVANE_INFO("corvane::rmi::driver", "kinds", "b", true, "i", -3, "u", 18446744073709551615ull,
                 "f", 2.0, "g", 0.1, "s", "lit", "bytes", std::span<const uint8_t>(bytes), "t", Tagged{});
}

// Events whose arguments must not be evaluated while disabled.
int g_evaluations = 0;
// Counts its own call, while the comma expressions in lazy count the evaluation of the message.
int counted() {
    ++g_evaluations;
    return 1;
}
void lazy() {
    g_evaluations = 0;
    CORVANE_DEBUG("corvane::hmi::runner", (++g_evaluations, "debug lazy"), "n", counted());
    CORVANE_INFO("corvane::hmi::runner", (++g_evaluations, "info lazy"), "n", counted());
    // Each enabled event adds 2: 0 with both off, 2 with only info on, 4 with both on.
    report("evaluations " + std::to_string(g_evaluations));
}

void race(int n) {
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes its own element without a lock and
    // nothing is reallocated.
    std::vector<std::string> results(static_cast<std::size_t>(n));
    std::atomic<int> ready{0};
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // Spins until all n threads have arrived, so that the configure calls overlap as
            // closely as possible.
            while (ready.load() < n) {
            }
            auto r = corvane::log::configure(Level::Info);
            results[static_cast<std::size_t>(i)] = r ? "ok" : std::string(r.error().text());
        });
    for (auto& t : threads)
        t.join();
    // Reported after the joins, so the lines come out whole and in index order.
    for (const auto& r : results)
        report("race: " + r);
}

// Named threads emit while the filter flips between error and info.
void storm(int n) {
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            corvane::log::set_thread_name("corvane-storm-" + std::to_string(k));
            for (int i = 0; i < n; ++i) {
                CORVANE_ERROR("corvane::hmi::runner", "storm error", "k", k, "i", i);
                CORVANE_INFO("corvane::hmi::runner", "storm info", "k", k, "i", i);
            }
            done.fetch_add(1);
        });
    // Goes on until all four threads have counted themselves done. Even flips set Info and odd
    // ones Error, so error events pass under both while the number of info lines varies from run
    // to run.
    for (int flip = 0; done.load() < 4; ++flip)
        (void)corvane::log::configure(flip % 2 ? Level::Error : Level::Info);
    for (auto& t : threads)
        t.join();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        // Only the first colon splits, so the argument may hold more of them; "configure:3" gives
        // "configure" and "3".
        const auto colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        if (verb == "configure") {
            configure_step(arg);
        } else if (verb == "events") {
            events();
        } else if (verb == "main") {
            from_here("main");
        } else if (verb == "thread") {
            std::thread([&] {
                if (!arg.empty())
                    corvane::log::set_thread_name(arg);
                from_here(arg.empty() ? "unnamed" : arg.c_str());
            }).join();
        } else if (verb == "osthread") {
            std::thread([&] {
                // Names the thread in the system only, bypassing set_thread_name. Linux refuses
                // more than 15 bytes, and the thread then keeps its old name.
                pthread_setname_np(pthread_self(), arg.c_str());
                from_here("os");
            }).join();
        } else if (verb == "peer") {
            peer_fields();
        } else if (verb == "lazy") {
            lazy();
        } else if (verb == "fault") {
            // No step switches this off again, so it holds for all later steps.
            corvane::log::detail::inject_fault_under_lock_for_testing(true);
        } else if (verb == "setenv") {
            // Splits at the first equals sign: "A=b=c" sets A to "b=c". The final 1 overwrites an
            // existing value.
            const auto eq = arg.find('=');
            setenv(arg.substr(0, eq).c_str(), arg.substr(eq + 1).c_str(), 1);
        } else if (verb == "unsetenv") {
            unsetenv(arg.c_str());
        } else if (verb == "storm") {
            storm(std::atoi(arg.c_str()));
        } else if (verb == "race") {
            race(std::atoi(arg.c_str()));
        } else {
            report("unknown step " + step);
            return 2;
        }
    }
    return 0;
}
