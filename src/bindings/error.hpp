// Error values: Python exceptions as native code carries them until an entry guard raises them.
#pragma once

#include "bindings/python.hpp"
#include "platform/panic.hpp"

#include <cxxabi.h>

#include <exception>
#include <string>
#include <string_view>

namespace corvane::py {

// A pending Python exception. Ready: an owned exception object. Deferred: an exception class and a
// message, turned into an object only when raised (no interpreter call until then).
class ErrorValue {
public:
    ErrorValue() = default;
    ErrorValue(const ErrorValue&) = delete;
    ErrorValue& operator=(const ErrorValue&) = delete;
    ErrorValue(ErrorValue&& o) noexcept;
    ErrorValue& operator=(ErrorValue&& o) noexcept;
    ~ErrorValue();

    // `type` must be a class that lives for the process (a built-in exception class).
    static ErrorValue deferred(PyObject* type, std::string message);
    static ErrorValue ready(PyObject* exception);   // steals the reference
    // Takes the interpreter's pending exception; a SystemError when none is set.
    static ErrorValue fetch();
    static ErrorValue panic(std::string message);

    bool valid() const { return ready_ != nullptr || type_ != nullptr || is_panic_; }
    bool is_exact_type_error() const;
    // Makes it the interpreter's current exception; consumes the value.
    void restore();
    // A new reference to the exception object (made now if deferred); consumes the value.
    PyObject* into_exception();

    PyObject* deferred_type() const { return type_; }
    const std::string& deferred_message() const { return message_; }
    void set_deferred_message(std::string m) { message_ = std::move(m); }

private:
    PyObject* ready_ = nullptr;    // owned
    PyObject* type_ = nullptr;     // borrowed, immortal
    bool is_panic_ = false;
    std::string message_;
};

// Thrown by implementations to report a Python error to their entry guard.
class Error {
public:
    Error(ErrorValue v) : value_(std::move(v)) {}
    ErrorValue& value() { return value_; }
    static Error fetch() { return Error(ErrorValue::fetch()); }

private:
    ErrorValue value_;
};

// An unrecoverable internal fault: unwinds to the nearest entry guard, which raises the panic exception.
using platform::Panic;
using platform::panic;

[[noreturn]] void throw_error(PyObject* type, std::string message);
[[noreturn]] void throw_type_error(std::string message);
[[noreturn]] void throw_value_error(std::string message);
[[noreturn]] void throw_overflow_error(std::string message);
[[noreturn]] void throw_runtime_error(std::string message);
[[noreturn]] void throw_fetched();
// The interpreter failed to make an object: report its error as unraisable and panic.
[[noreturn]] void panic_null_object();

// Checks the result of an interpreter call that returns a new reference.
inline PyObject* check(PyObject* o) {
    if (o == nullptr) throw_fetched();
    return o;
}
// For objects the interpreter cannot fail to make short of memory (str, int, list).
inline PyObject* check_alloc(PyObject* o) {
    if (o == nullptr) panic_null_object();
    return o;
}

// The panic exception class (base BaseException), made once per process.
PyObject* panic_exception_class();

// Makes a RuntimeError with `message` whose __cause__ is `cause`.
ErrorValue chain_runtime_error(ErrorValue cause, std::string message);

// Guard steps, shared by every entry point: raise the caught error, or the caught panic.
void raise_error(Error& e) noexcept;
void raise_current_panic() noexcept;
[[noreturn]] void fatal_boundary_fault() noexcept;

// Runs `f` as an entry guard body: its result, or the null of `Fail` with the exception set.
// Not noexcept, and the forced unwind that ends a thread re-attaching to a finalizing
// interpreter passes through: everything else stops here.
template <class R, R Fail, class F>
inline R guarded(F&& f) {
    try {
        return f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (Error& e) {
        raise_error(e);
    } catch (...) {
        raise_current_panic();
    }
    return Fail;
}

}  // namespace corvane::py
