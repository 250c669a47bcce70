// Instance layout of every library class, owned references, and the borrow counter with its guards.
#pragma once

#include "bindings/error.hpp"

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace corvane::py {

// An owned strong reference.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* o) { return Ref(o); }
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

// Every instance: the object header, the borrow counter (unused by frozen classes), a flag telling
// whether the native value was ever built, then the value. Types stay mutable, so Python code can
// install a __new__ that makes an instance whose value was never built; such an object is zeroed
// memory with `constructed` false, and the layer treats any use of it as a panic.
struct ObjHeader {
    PyObject ob_base;
    std::atomic<int64_t> borrow;   // 0 free, n shared, -1 exclusive
    uint8_t constructed;
};

template <class T>
struct Obj : ObjHeader {
    alignas(T) unsigned char storage[sizeof(T)];

    T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
};

template <class T>
inline Obj<T>* as_obj(PyObject* o) {
    return reinterpret_cast<Obj<T>*>(o);
}

[[noreturn]] void panic_unconstructed();

inline ObjHeader* header(PyObject* o) { return reinterpret_cast<ObjHeader*>(o); }

inline void require_constructed(PyObject* o) {
    if (!header(o)->constructed) [[unlikely]]
        panic_unconstructed();
}

// Borrow counter operations: no lock and no waiting; a conflict fails at once.
bool try_borrow_shared(PyObject* o) noexcept;
bool try_borrow_exclusive(PyObject* o) noexcept;
inline void release_shared(PyObject* o) noexcept {
    header(o)->borrow.fetch_sub(1, std::memory_order_release);
}
inline void release_exclusive(PyObject* o) noexcept {
    header(o)->borrow.store(0, std::memory_order_release);
}
[[noreturn]] void throw_mutably_borrowed();   // RuntimeError "Already mutably borrowed"
[[noreturn]] void throw_already_borrowed();   // RuntimeError "Already borrowed"

class SharedBorrow {
public:
    explicit SharedBorrow(PyObject* o) : o_(o) {
        if (!try_borrow_shared(o)) throw_mutably_borrowed();
    }
    SharedBorrow(SharedBorrow&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    ~SharedBorrow() {
        if (o_ != nullptr) release_shared(o_);
    }

private:
    PyObject* o_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(PyObject* o) : o_(o) {
        if (!try_borrow_exclusive(o)) throw_already_borrowed();
    }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    ~ExclusiveBorrow() { release_exclusive(o_); }

private:
    PyObject* o_;
};

// Allocates an instance of a library class with its value not yet built (the base object
// allocation); throws the interpreter's error.
PyObject* allocate_object(PyTypeObject* type);

// Makes a new instance of `type` holding `value`.
template <class T>
PyObject* new_instance(PyTypeObject* type, T&& value) {
    using V = std::remove_cvref_t<T>;
    PyObject* o = allocate_object(type);   // on failure `value` is dropped by the caller's scope
    new (as_obj<V>(o)->storage) V(std::forward<T>(value));
    header(o)->borrow.store(0, std::memory_order_relaxed);
    header(o)->constructed = 1;
    return o;
}

}  // namespace corvane::py
