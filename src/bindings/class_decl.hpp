// The description of one Python class (its items, kind and layout) and its process-wide type cache.
#pragma once

#include "bindings/object.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::py {

enum class ItemKind : uint8_t { Method, ClassAttribute, Property, Slot };

struct ClassDecl;

// What the type stubs need of a declaration: Python type names that the native side knows. The stub
// generator names library classes through a StubNamer, which qualifies those of other modules.
class StubNamer {
public:
    virtual std::string class_name(const ClassDecl& d) = 0;
    // The type of the int literals from `first` to `last`: an alias that the file defines once, so that
    // a long run of literals is written once however many overloads take it.
    virtual std::string int_literals(std::uint64_t first, std::uint64_t last) = 0;

protected:
    ~StubNamer() = default;
};
enum class StubUse : uint8_t { Param, Result };
using StubTypeFn = std::string (*)(StubNamer&, StubUse);
// One overload of a method: its parameter list after the receiver, and its result (empty: the
// method's own result type).
struct StubOverload {
    std::string params;
    std::string result;
};
// The overloads of a method whose Python types one signature cannot tell (a "(*args, **kwargs)" one, or
// one whose result follows from its arguments).
using StubOverloadsFn = std::vector<StubOverload> (*)(StubNamer&);

// One member of a class: a method, a class attribute, a property (getter and optional setter) or a
// type slot. Built by the templates of class.hpp, read by the type builder.
struct ItemDef {
    ItemKind kind;
    const char* name = nullptr;
    const char* doc = nullptr;
    // Method
    PyCFunction meth = nullptr;
    int flags = 0;
    // ClassAttribute: a new reference to the value, or throws; `arg` tells the builder which one
    PyObject* (*build_attr)(std::size_t arg) = nullptr;
    std::size_t arg = 0;
    // Property
    getter get = nullptr;
    setter set = nullptr;
    // Slot
    int slot = 0;
    void* slot_fn = nullptr;
    // Stubs only (null: no type known). Method: result; Property, ClassAttribute: value.
    StubTypeFn stub_type = nullptr;
    const StubTypeFn* stub_params = nullptr;    // Method: one per parameter of its text signature
    StubOverloadsFn stub_overloads = nullptr;   // Method: its overloads, when one signature does not say it
    // Method, Property: the stubs' docstring, after the runtime doc's body when there is one.
    std::string stub_doc;
    // Method: the defaults the stubs write where the text signature says "..." (parameter, Python literal).
    std::vector<std::pair<std::string, std::string>> stub_defaults;
};

enum class ClassKind : uint8_t { Plain, SimpleEnum, ComplexEnum, Variant };

struct CreatedType;

// The set-once cells and the list of threads filling the class attributes.
struct TypeCache {
    std::atomic<CreatedType*> created{nullptr};
    std::atomic<PyTypeObject*> completed{nullptr};
    std::mutex lock;                                // guards initialising_threads only
    std::vector<std::thread::id> initialising_threads;
};

struct ClassDecl {
    std::string name;     // plain name, also __name__
    std::string doc;      // full class doc (text signature first when there is a constructor)
    ClassKind kind = ClassKind::Plain;
    bool frozen = false;
    bool subclassable = false;
    Py_ssize_t basicsize = 0;
    destructor dealloc = nullptr;
    PyTypeObject* (*base)() = nullptr;   // null: object
    TypeCache* cache = nullptr;
    std::vector<ItemDef> items;
    // Simple enums: members with their numbers; complex enums: variant names (number = position).
    struct Member {
        const char* name;
        uint16_t number;
    };
    std::vector<Member> members;
    bool enum_has_str = false;
    // Stubs only: the constructor's parameter types (one per parameter of its text signature) and,
    // for a sum type, each variant's payload type.
    const StubTypeFn* ctor_params = nullptr;
    std::vector<StubTypeFn> variant_payloads;
    // Stubs only: the class docstring, after the runtime doc's body when there is one.
    std::string stub_doc;
    // A class the stubs make generic in this many type parameters (TypeParam<0>, ...); none at run time
    // but subscripting.
    uint8_t type_params = 0;
};

// ClassTraits<T> says whether native type T is a library class, of which kind, and gives its
// declaration (see the CORVANE_*_CLASS macros of class.hpp).
template <class T>
struct ClassTraits {
    static constexpr bool bound = false;
};

template <class T>
inline const ClassDecl& decl() {
    return ClassTraits<T>::decl();
}

template <class T>
inline constinit TypeCache type_cache{};

// The type-object getter in its result form: the type (borrowed), or throws the chained error.
PyTypeObject* get_or_create_type_object(const ClassDecl& d);
// The form most callers use: a failure is reported as unraisable and becomes a panic.
[[noreturn]] void report_type_object_failure(Error& e, const std::string& name);
PyTypeObject* require_type_object_slow(const ClassDecl& d);

// The type object of class T (borrowed). After the first use this is one acquire load.
template <class T>
inline PyTypeObject* type_object() {
    if (PyTypeObject* t = type_cache<T>.completed.load(std::memory_order_acquire)) [[likely]]
        return t;
    return require_type_object_slow(decl<T>());
}

// Builds a type from a declaration with PyType_FromSpec; throws the interpreter's error.
CreatedType* build_type_object(const ClassDecl& d);
void release_created_type(CreatedType* c);
PyTypeObject* created_type(const CreatedType* c);

}  // namespace corvane::py
