// Raising error values and panics: the steps every entry guard shares.
#include "bindings/error.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace corvane::py {

namespace {
// Messages may carry bytes from a peer or a failed decode: never let them turn into a
// UnicodeDecodeError in place of the error they describe.
PyObject* message_text(const std::string& m) {
    // The "replace" handler turns undecodable bytes into U+FFFD, so the message bytes "a\xffb"
    // still give a three-character str. Null then means a failure other than bad input, such as no
    // memory.
    return PyUnicode_DecodeUTF8(m.data(), (Py_ssize_t)m.size(), "replace");
}
}  // namespace

// Takes over the owned reference in ready_ and clears the source, so valid() is false there and
// its destructor releases nothing.
ErrorValue::ErrorValue(ErrorValue&& o) noexcept
    : ready_(o.ready_), type_(o.type_), is_panic_(o.is_panic_), message_(std::move(o.message_)) {
    o.ready_ = nullptr;
    o.type_ = nullptr;
    o.is_panic_ = false;
}

ErrorValue& ErrorValue::operator=(ErrorValue&& o) noexcept {
    // Without this test a self-move would release the exception and then null the only pointer to
    // it.
    if (this != &o) {
        // The old exception is released here because the next line overwrites the only owned
        // pointer; type_ is borrowed and needs no release.
        Py_XDECREF(ready_);
        ready_ = o.ready_;
        type_ = o.type_;
        is_panic_ = o.is_panic_;
        message_ = std::move(o.message_);
        o.ready_ = nullptr;
        o.type_ = nullptr;
        o.is_panic_ = false;
    }
    return *this;
}

ErrorValue::~ErrorValue() { Py_XDECREF(ready_); }

// Takes no reference to the class and makes no Python object; into_exception() or restore() does
// that work later.
ErrorValue ErrorValue::deferred(PyObject* type, std::string message) {
    ErrorValue v;
    v.type_ = type;
    v.message_ = std::move(message);
    return v;
}

ErrorValue ErrorValue::ready(PyObject* exception) {
    ErrorValue v;
    v.ready_ = exception;
    return v;
}

ErrorValue ErrorValue::fetch() {
    // This call clears the interpreter's error indicator and hands over its reference, which
    // ready() then owns. A caller that drops the result therefore drops the error too.
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr)
        return deferred(PyExc_SystemError, "attempted to fetch exception but none was set");
    return ready(exc);
}

ErrorValue ErrorValue::panic(std::string message) {
    ErrorValue v;
    v.is_panic_ = true;
    v.message_ = std::move(message);
    return v;
}

bool ErrorValue::is_exact_type_error() const {
    // Compares the type itself, so an instance of a TypeError subclass gives false. A panic value
    // also gives false, since its type_ is null.
    if (ready_ != nullptr) return Py_IS_TYPE(ready_, (PyTypeObject*)PyExc_TypeError);
    return type_ == PyExc_TypeError;
}

// A ready exception is handed over as it is. A deferred one is built by calling its class with the
// message, so deferred(PyExc_ValueError, "bad") yields ValueError("bad"). Either way the caller
// owns the result and valid() turns false.
PyObject* ErrorValue::into_exception() {
    if (ready_ != nullptr) {
        PyObject* r = ready_;
        ready_ = nullptr;
        return r;
    }
    PyObject* type = is_panic_ ? panic_exception_class() : type_;
    PyObject* msg = check_alloc(message_text(message_));
    PyObject* exc = PyObject_CallOneArg(type, msg);
    Py_DECREF(msg);
    type_ = nullptr;
    is_panic_ = false;
    // If the constructor itself raises, that exception becomes the result and the indicator is
    // left clear.
    if (exc == nullptr) return PyErr_GetRaisedException();
    return exc;
}

void ErrorValue::restore() {
    if (ready_ != nullptr) {
        PyErr_SetRaisedException(ready_);
        // PyErr_SetRaisedException stole the reference, so the pointer must be cleared or the
        // destructor would release it a second time.
        ready_ = nullptr;
        return;
    }
    PyObject* type = is_panic_ ? panic_exception_class() : type_;
    PyObject* msg = message_text(message_);
    if (msg == nullptr) return;   // MemoryError is now set
    if (is_panic_) {
        // The panic exception always carries its message as its one argument.
        PyObject* args = PyTuple_Pack(1, msg);
        Py_DECREF(msg);
        if (args == nullptr) return;
        // PyErr_SetObject unpacks a tuple into constructor arguments, so the one-item tuple makes
        // the call type(msg). It takes its own references, hence the release that follows.
        PyErr_SetObject(type, args);
        Py_DECREF(args);
    } else if (PyExceptionClass_Check(type)) {
        PyErr_SetObject(type, msg);
        Py_DECREF(msg);
    } else {
        Py_DECREF(msg);
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    type_ = nullptr;
    is_panic_ = false;
}

void throw_error(PyObject* type, std::string message) {
    throw Error(ErrorValue::deferred(type, std::move(message)));
}
void throw_type_error(std::string message) { throw_error(PyExc_TypeError, std::move(message)); }
void throw_value_error(std::string message) { throw_error(PyExc_ValueError, std::move(message)); }
void throw_overflow_error(std::string message) { throw_error(PyExc_OverflowError, std::move(message)); }
void throw_runtime_error(std::string message) { throw_error(PyExc_RuntimeError, std::move(message)); }
void throw_fetched() { throw Error::fetch(); }

void panic_null_object() {
    // Reporting the error also clears it, so the Panic unwinds with no Python exception still
    // pending.
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
    throw Panic("PyObject pointer is null");
}

namespace {
std::atomic<PyObject*> g_panic_class{nullptr};

constexpr const char* kPanicDoc =
    "Raised when native code called from Python fails unrecoverably.\n\n"
    "Like SystemExit it derives from BaseException, not Exception, so that it normally\n"
    "propagates all the way up and ends the interpreter.";
}  // namespace

PyObject* panic_exception_class() {
    PyObject* cls = g_panic_class.load(std::memory_order_acquire);
    if (cls != nullptr) return cls;
    // Made outside any lock; a thread that loses the race drops the class it made, which no one saw.
    // A pending exception (a dealloc reporting a panic) is set aside while the class is made.
    PyObject* pending = PyErr_GetRaisedException();
    PyObject* made = PyErr_NewExceptionWithDoc("_corvane_core.PanicException", kPanicDoc,
                                               PyExc_BaseException, nullptr);
    if (made == nullptr) {
        PyErr_Print();
        std::fputs("Failed to initialize new exception type.\n", stderr);
        fatal_boundary_fault();
    }
    // Puts back what was set aside; when nothing was pending this is null and just leaves the
    // indicator clear.
    PyErr_SetRaisedException(pending);
    PyObject* expected = nullptr;
    if (!g_panic_class.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        Py_DECREF(made);
        // The failed exchange has written the winner's class into expected. The cell owns that
        // reference, so callers get a borrowed pointer on every path.
        return expected;
    }
    return made;
}

ErrorValue chain_runtime_error(ErrorValue cause, std::string message) {
    // Consumes the cause and leaves this function owning one reference, which must be either
    // released or handed to the new exception.
    PyObject* cause_obj = cause.into_exception();
    PyObject* msg = check_alloc(PyUnicode_FromStringAndSize(message.data(), (Py_ssize_t)message.size()));
    PyObject* exc = PyObject_CallOneArg(PyExc_RuntimeError, msg);
    Py_DECREF(msg);
    if (exc == nullptr) {
        Py_XDECREF(cause_obj);
        // When the RuntimeError cannot be made, the error from that attempt is returned in its
        // place and the cause is dropped.
        return ErrorValue::fetch();
    }
    if (cause_obj != nullptr) PyException_SetCause(exc, cause_obj);   // steals cause_obj
    return ErrorValue::ready(exc);
}

void fatal_boundary_fault() noexcept {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::fflush(stderr);
    std::abort();
}

void raise_error(Error& e) noexcept {
    try {
        // A default-made or already consumed value has neither object, class nor panic flag, so
        // restore() would have nothing to raise; the process stops instead.
        if (!e.value().valid()) fatal_boundary_fault();
        e.value().restore();
    } catch (...) {
        fatal_boundary_fault();
    }
}

void raise_current_panic() noexcept {
    try {
        try {
            // Rethrows the exception now being handled to sort it by type, so this must be called
            // from inside a catch block, as guarded() does. With no active exception, a bare throw
            // ends the process.
            throw;
        } catch (const Panic& p) {
            ErrorValue::panic(p.what()).restore();
        } catch (const std::bad_alloc&) {
            std::fputs("memory allocation failed\n", stderr);
            std::abort();
        } catch (const std::exception& ex) {
            ErrorValue::panic(ex.what()).restore();
        } catch (...) {
            ErrorValue::panic("native code panicked with a non-text payload").restore();
        }
    } catch (...) {
        // Reached when raising the panic throws in turn, for example when the message str cannot
        // be made.
        fatal_boundary_fault();
    }
}

}  // namespace corvane::py
