// Lazy type objects: made on first use, safe when threads race, re-entrant for the preparing thread.
#include "bindings/class_decl.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace corvane::py {

namespace {

// Creates a class's type object in two stages, each published through an atomic pointer in its
// TypeCache. First `created` receives the bare type, and a thread that loses that exchange drops
// its own and adopts the winner's. Then the class attributes are computed and assigned, and
// `completed` is set. Threads that are filling attributes are listed under the lock, so a nested
// request from one of them gets the unfinished type instead of recursing. After a failure
// `completed` is not set by that attempt, so a later call can fill the same type again.
void remove_thread(TypeCache& c, std::thread::id id) {
    std::lock_guard g(c.lock);
    auto& v = c.initialising_threads;
    v.erase(std::remove(v.begin(), v.end(), id), v.end());
}

struct Collected {
    const char* name;
    PyObject* value;
};

// Entries before `from` have already given up their reference in the assignment loop, so only the
// rest are released.
void release_collected(std::vector<Collected>& values, std::size_t from) {
    for (std::size_t i = from; i < values.size(); ++i) Py_DECREF(values[i].value);
    values.clear();
}

// Computes and assigns the class attributes; false with `err` set on failure.
bool fill_class_attributes(const ClassDecl& d, PyTypeObject* t, ErrorValue& err) {
    TypeCache& c = *d.cache;
    const auto self = std::this_thread::get_id();
    std::vector<Collected> values;
    struct Cleanup {
        TypeCache& c;
        std::thread::id self;
        std::vector<Collected>& values;
        std::size_t assigned = 0;
        bool armed = true;
        // Covers the early returns and exceptions alike: the remaining values are released and the
        // thread leaves the list, without which its next attempt would be taken for a nested call.
        ~Cleanup() {
            if (!armed) return;
            release_collected(values, assigned);
            remove_thread(c, self);
        }
    } cleanup{c, self, values};

    // All values are computed before the first is assigned, so a failing builder leaves the type's
    // attributes untouched.
    for (const ItemDef& item : d.items) {
        if (item.kind != ItemKind::ClassAttribute) continue;
        try {
            values.push_back({item.name, item.build_attr(item.arg)});
        } catch (Error& e) {
            err = chain_runtime_error(std::move(e.value()),
                                      fmt::format("An error occurred while initializing `{}.{}`", d.name, item.name));
            return false;
        }
    }
    // Cleanup is still armed here and releases the values this thread computed in vain.
    if (c.completed.load(std::memory_order_acquire) != nullptr) return true;   // another thread finished

    for (std::size_t i = 0; i < values.size(); ++i) {
        int rc = PyObject_SetAttrString(reinterpret_cast<PyObject*>(t), values[i].name, values[i].value);
        Py_DECREF(values[i].value);
        // Set before `rc` is tested, because the reference is gone either way. If the second of
        // three assignments fails, `assigned` is 2 and Cleanup releases only the third value.
        cleanup.assigned = i + 1;
        if (rc < 0) {
            err = chain_runtime_error(ErrorValue::fetch(),
                                      fmt::format("An error occurred while initializing `{}.__dict__`", d.name));
            return false;
        }
    }
    values.clear();
    cleanup.armed = false;
    remove_thread(c, self);
    {
        std::lock_guard g(c.lock);
        c.initialising_threads.clear();
    }
    // This reference belongs to `completed`; if another thread has set the pointer first, it is
    // given back.
    Py_INCREF(t);
    PyTypeObject* expected = nullptr;
    if (!c.completed.compare_exchange_strong(expected, t, std::memory_order_acq_rel)) Py_DECREF(t);
    return true;
}

}  // namespace

PyTypeObject* get_or_create_type_object(const ClassDecl& d) {
    TypeCache& c = *d.cache;
    CreatedType* created = c.created.load(std::memory_order_acquire);
    if (created == nullptr) {
        CreatedType* made = nullptr;
        try {
            made = build_type_object(d);
        } catch (Error& e) {
            throw Error(chain_runtime_error(std::move(e.value()),
                                            fmt::format("An error occurred while initializing class {}", d.name)));
        }
        CreatedType* expected = nullptr;
        if (c.created.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
            created = made;
        } else {
            release_created_type(made);   // no other code has seen it
            // The failed exchange has stored the winner's pointer in `expected`.
            created = expected;
        }
    }
    PyTypeObject* t = created_type(created);
    // Both stages use the same type object, so `t` is the right result whether or not this thread
    // does the filling.
    if (c.completed.load(std::memory_order_acquire) != nullptr) return t;

    const auto self = std::this_thread::get_id();
    {
        std::lock_guard g(c.lock);
        auto& v = c.initialising_threads;
        if (std::find(v.begin(), v.end(), self) != v.end()) return t;   // re-entrant use while filling
        v.push_back(self);
    }
    ErrorValue err;
    if (!fill_class_attributes(d, t, err))
        throw Error(chain_runtime_error(std::move(err), fmt::format("An error occurred while initializing class {}", d.name)));
    return t;
}

// Does not return: the error is reported as unraisable, since there is no caller to raise it to,
// and then the process panics.
void report_type_object_failure(Error& e, const std::string& name) {
    e.value().restore();
    PyErr_WriteUnraisable(nullptr);
    panic(fmt::format("failed to create type object for `{}`", name));
}

PyTypeObject* require_type_object_slow(const ClassDecl& d) {
    if (PyTypeObject* t = d.cache->completed.load(std::memory_order_acquire)) return t;
    try {
        return get_or_create_type_object(d);
    } catch (Error& e) {
        report_type_object_failure(e, d.name);
    }
}

}  // namespace corvane::py
