// Class declarations: templates that bind a native type's members to entry stubs and item tables.
// The work itself (matching, checks, conversions, type building) lives in ordinary functions.
//
// A class is written in two places: its subsystem's class list (bindings/class_list.hpp), which
// makes it a library class and gives its place in the module, and its declaration in its binding
// file, one builder expression that reads like the Python surface:
//
//   CORVANE_CLASS(ThreadConfig, py::plain<ThreadConfig>("ThreadConfig", "doc body")
//                                   .ctor<"ThreadConfig(priority=0, cpu_affinity=None)", &new_thread_config>()
//                                   .field<"priority", &ThreadConfig::priority>()
//                                   .method<"read($self, port, index, count=1)", &read>());
//
// A record with a CORVANE_FIELDS list takes one property per field with `.fields()` (or read-only
// `.fields_ro()`), and `.str_native()` makes `__str__` its native `to_string`.
//
// Implementations are ordinary functions. An instance method's first parameter is its receiver:
// `Self<T>` (shared borrow; none for frozen classes), `SelfMut<T>` (exclusive borrow) or `Cls` (class
// method); a static method has none. The other parameters are extracted in order by FromPy of their
// types; optional parameters take `Maybe<T>`, `std::optional<T>` or `PyObject*`. The result goes
// through IntoPy; `void` gives None. Errors are thrown as py::Error; anything else thrown is a panic.
//
// The type stubs take the Python types of parameters, properties and results from the same native types
// (bindings/stub_types.hpp); `.returns<R>()` after a method names R as the type of a result that its
// implementation returns as a bare object, and `.overloads(f)` gives a method the overloads that f writes
// (a "(*args, **kwargs)" one, or one whose result follows from its arguments). A parameter of type
// `Typed<S, A>` is converted as A and named in the stubs as S; `.generic<N>()` makes a class generic.
// `.stub_doc(text)` after a method or property, and `.class_stub_doc(text)`, give the stubs' docstrings,
// and `.stub_default(name, value)` the value of a default that the text signature writes as "...".
#pragma once

#include "bindings/arguments.hpp"
#include "bindings/convert.hpp"
#include "bindings/stub_types.hpp"
#include "bindings/wait.hpp"
#include "platform/fields.hpp"

#include <deque>
#include <initializer_list>
#include <tuple>

namespace corvane::py {

template <class T>
struct Self {
    PyObject* obj;
    T* ptr;
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
};

template <class T>
struct SelfMut : Self<T> {};

struct Cls {
    PyTypeObject* type;
};

template <class T>
inline std::string_view class_name() {
    return decl<T>().name;
}
template <>
inline std::string_view class_name<void>() {
    return {};
}

// ---- library classes as values ----
template <class T>
inline T& value_of(PyObject* o) {
    return as_obj<T>(o)->value();
}

// An argument kept shared-borrowed for the whole call (the held mode).
template <class T>
struct Held {
    PyObject* obj;
    T* ptr;
    SharedBorrow borrow;
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
};

template <class T>
struct StubType<Held<T>> : StubType<T> {};

template <class T>
struct FromPy<Held<T>> {
    static Held<T> extract(PyObject* o) {
        downcast<T>(o);
        return Held<T>{o, &value_of<T>(o), SharedBorrow(o)};
    }
};

// Copy mode: a copy of the value, read under a shared borrow (frozen classes take none).
template <class T>
struct FromPy<T, std::enable_if_t<is_bound_v<T>>> {
    static T extract(PyObject* o) {
        downcast<T>(o);
        if constexpr (ClassTraits<T>::frozen) {
            return value_of<T>(o);
        } else {
            SharedBorrow b(o);
            return value_of<T>(o);
        }
    }
};

template <class T, class = void>
struct IntoPyBound {
    static PyObject* convert(T v) { return new_instance(type_object<T>(), std::move(v)); }
};

template <class T>
struct IntoPy<T, std::enable_if_t<is_bound_v<T>>> {
    static PyObject* convert(T v) { return IntoPyBound<T>::convert(std::move(v)); }
};

// ---- decomposing implementations ----
template <class F>
struct Fn;
template <class R, class... A>
struct Fn<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct Fn<R (*)(A...) noexcept> : Fn<R (*)(A...)> {};

template <class A>
struct ReceiverKind {
    static constexpr bool is = false;
};
template <class T>
struct ReceiverKind<Self<T>> {
    static constexpr bool is = true;
    struct Guard {
        std::optional<SharedBorrow> b;
    };
    static Self<T> acquire(PyObject* self, Guard& g) {
        downcast<T>(self);
        if constexpr (!ClassTraits<T>::frozen) g.b.emplace(self);
        return Self<T>{self, &value_of<T>(self)};
    }
};
template <class T>
struct ReceiverKind<SelfMut<T>> {
    static_assert(!ClassTraits<T>::frozen, "frozen classes have no exclusive members");
    static constexpr bool is = true;
    struct Guard {
        std::optional<ExclusiveBorrow> b;
    };
    static SelfMut<T> acquire(PyObject* self, Guard& g) {
        downcast<T>(self);
        g.b.emplace(self);
        return SelfMut<T>{{self, &value_of<T>(self)}};
    }
};
template <>
struct ReceiverKind<Cls> {
    static constexpr bool is = true;
    struct Guard {};
    static Cls acquire(PyObject* self, Guard&) { return Cls{reinterpret_cast<PyTypeObject*>(self)}; }
};

template <class Args>
struct FirstIsReceiver : std::false_type {};
template <class A0, class... A>
struct FirstIsReceiver<std::tuple<A0, A...>> : std::bool_constant<ReceiverKind<std::remove_cvref_t<A0>>::is> {};

template <class F>
inline constexpr bool has_receiver_v = FirstIsReceiver<typename Fn<F>::Args>::value;

template <class T>
struct AcceptsMissing : std::false_type {};
template <class T>
struct AcceptsMissing<Maybe<T>> : std::true_type {};
template <class T>
struct AcceptsMissing<std::optional<T>> : std::true_type {};
template <>
struct AcceptsMissing<PyObject*> : std::true_type {};
template <class S, class A>
struct AcceptsMissing<Typed<S, A>> : AcceptsMissing<A> {};

template <class P>
inline std::remove_cvref_t<P> extract_param(PyObject* slot, std::string_view name) {
    using D = std::remove_cvref_t<P>;
    try {
        return FromPy<D>::extract(slot);
    } catch (Error& e) {
        throw Error(wrap_argument_error(name, std::move(e.value())));
    }
}

template <class R, class Call>
inline PyObject* call_and_convert(Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return new_none();
    } else {
        return into_py(call());
    }
}

// Extracts the parameters after the receiver (offset Off) in order and calls F.
template <auto F, std::size_t Off, class Recv, std::size_t... K>
inline PyObject* call_extracted(const ParameterSpec& spec, Recv* recv, PyObject** slots, std::index_sequence<K...>) {
    using Args = typename Fn<decltype(F)>::Args;
    // Braced initialisation extracts left to right; the first failure ends the call.
    std::tuple<std::remove_cvref_t<std::tuple_element_t<K + Off, Args>>...> vals{
        extract_param<std::tuple_element_t<K + Off, Args>>(slots[K], spec.names[K])...};
    using R = typename Fn<decltype(F)>::Ret;
    return call_and_convert<R>([&]() -> decltype(auto) {
        if constexpr (Off == 1) return F(*recv, std::move(std::get<K>(vals))...);
        else return F(std::move(std::get<K>(vals))...);
    });
}

template <auto F>
inline PyObject* call_with_slots(const ParameterSpec& spec, PyObject* self, PyObject** slots) {
    using FT = Fn<decltype(F)>;
    if constexpr (has_receiver_v<decltype(F)>) {
        using RecvT = std::remove_cvref_t<std::tuple_element_t<0, typename FT::Args>>;
        typename ReceiverKind<RecvT>::Guard g;
        RecvT r = ReceiverKind<RecvT>::acquire(self, g);
        return call_extracted<F, 1>(spec, &r, slots, std::make_index_sequence<FT::arity - 1>{});
    } else {
        return call_extracted<F, 0, int>(spec, nullptr, slots, std::make_index_sequence<FT::arity>{});
    }
}

template <Str S>
struct NameOf {
    static constexpr std::string_view fn = parse_signature(S.view(), false).function;
    static constexpr auto buf = [] {
        std::array<char, fn.size() + 1> b{};
        for (std::size_t i = 0; i < fn.size(); ++i) b[i] = fn[i];
        return b;
    }();
};

// ---- member stubs ----
template <class T, Str S, auto F, Str Body>
struct MethodStub {
    static constexpr ParameterSpec spec = parse_signature(S.view(), false);
    static constexpr auto doc = concat(concat(S, Str("\n--\n\n")), Body);
    static constexpr std::size_t nparams = Fn<decltype(F)>::arity - (has_receiver_v<decltype(F)> ? 1 : 0);
    static constexpr auto param_types =
        stub_types_from<typename Fn<decltype(F)>::Args, has_receiver_v<decltype(F)> ? 1 : 0>(
            std::make_index_sequence<nparams>{});

    static PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
        return guarded<PyObject*, nullptr>([&] {
            PyObject* slots[spec.count + 1] = {};
            match_vector_arguments(spec, class_name<T>(), args, PyVectorcall_NARGS(nargsf), kwnames, slots);
            return call_with_slots<F>(spec, self, slots);
        });
    }
    static PyObject* noargs(PyObject* self, PyObject*) {
        return guarded<PyObject*, nullptr>([&] { return call_with_slots<F>(spec, self, nullptr); });
    }
    // "(*args, **kwargs)": the implementation takes the tuple and the dictionary (or null) itself.
    static PyObject* varargs(PyObject* self, PyObject* args, PyObject* kwargs) {
        return guarded<PyObject*, nullptr>([&] {
            using FT = Fn<decltype(F)>;
            using RecvT = std::remove_cvref_t<std::tuple_element_t<0, typename FT::Args>>;
            typename ReceiverKind<RecvT>::Guard g;
            RecvT r = ReceiverKind<RecvT>::acquire(self, g);
            return call_and_convert<typename FT::Ret>([&]() -> decltype(auto) { return F(r, args, kwargs); });
        });
    }

    template <std::size_t... K>
    static constexpr bool optionals_accept_missing(std::index_sequence<K...>) {
        constexpr std::size_t off = has_receiver_v<decltype(F)> ? 1 : 0;
        using Args = typename Fn<decltype(F)>::Args;
        return ((K < spec.required ||
                 AcceptsMissing<std::remove_cvref_t<std::tuple_element_t<K + off, Args>>>::value) &&
                ...);
    }

    static ItemDef item() {
        static_assert(spec.varargs || nparams == spec.count, "implementation parameters do not match the text signature");
        static_assert(has_receiver_v<decltype(F)> == (spec.receiver != Receiver::None),
                      "a $self/$cls signature needs a receiver parameter, a static one none");
        if constexpr (!spec.varargs)
            static_assert(optionals_accept_missing(std::make_index_sequence<nparams>{}),
                          "an optional parameter needs Maybe<T>, std::optional<T> or PyObject*");
        ItemDef it{ItemKind::Method};
        it.name = NameOf<S>::buf.data();
        it.doc = doc.c_str();
        it.stub_type = stub_type_of<typename Fn<decltype(F)>::Ret>;
        if constexpr (!spec.varargs) it.stub_params = param_types.data();
        if constexpr (spec.varargs) {
            it.meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&varargs));
            it.flags = METH_VARARGS | METH_KEYWORDS;
        } else if constexpr (spec.count == 0) {
            it.meth = &noargs;
            it.flags = METH_NOARGS;
        } else {
            it.meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall));
            it.flags = METH_FASTCALL | METH_KEYWORDS;
        }
        if (spec.receiver == Receiver::None) it.flags |= METH_STATIC;
        if (spec.receiver == Receiver::Cls) it.flags |= METH_CLASS;
        return it;
    }
};

template <class T, Str S, auto F>
struct CtorStub {
    static constexpr ParameterSpec spec = parse_signature(S.view(), true);
    static constexpr auto param_types =
        stub_types_from<typename Fn<decltype(F)>::Args, 0>(std::make_index_sequence<Fn<decltype(F)>::arity>{});

    template <std::size_t... K>
    static constexpr bool optionals_accept_missing(std::index_sequence<K...>) {
        using Args = typename Fn<decltype(F)>::Args;
        return ((K < spec.required || AcceptsMissing<std::remove_cvref_t<std::tuple_element_t<K, Args>>>::value) && ...);
    }

    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        static_assert(Fn<decltype(F)>::arity == spec.count, "constructor parameters do not match the text signature");
        static_assert(optionals_accept_missing(std::make_index_sequence<spec.count>{}),
                      "an optional parameter needs Maybe<T>, std::optional<T> or PyObject*");
        return guarded<PyObject*, nullptr>([&]() -> PyObject* {
            PyObject* slots[spec.count + 1] = {};
            match_tuple_arguments(spec, class_name<T>(), args, kwargs, slots);
            using FT = Fn<decltype(F)>;
            return construct(type, slots, std::make_index_sequence<FT::arity>{});
        });
    }

    template <std::size_t... K>
    static PyObject* construct(PyTypeObject* type, PyObject** slots, std::index_sequence<K...>) {
        using Args = typename Fn<decltype(F)>::Args;
        std::tuple<std::remove_cvref_t<std::tuple_element_t<K, Args>>...> vals{
            extract_param<std::tuple_element_t<K, Args>>(slots[K], spec.names[K])...};
        using R = typename Fn<decltype(F)>::Ret;
        if constexpr (std::is_same_v<R, PyObject*>) {
            return check(F(std::move(std::get<K>(vals))...));
        } else {
            auto value = F(std::move(std::get<K>(vals))...);
            return new_instance(type, std::move(value));
        }
    }
};

// A constructor that fills a record's fields straight from its text signature: each parameter names a
// field of T's CORVANE_FIELDS list, by the field's attribute name or through `Renames`, a text of
// "parameter:attribute" pairs separated by spaces ("port_num:port_number port_val:port_value"). Arguments
// are converted in parameter order; an omitted optional argument leaves its field at its default.
consteval std::string_view rename_of(std::string_view renames, std::string_view param) {
    while (!renames.empty()) {
        std::size_t space = sig_find(renames, ' ');
        std::string_view pair = renames.substr(0, space);
        renames = space == std::string_view::npos ? std::string_view() : renames.substr(space + 1);
        std::size_t colon = sig_find(pair, ':');
        if (colon == std::string_view::npos) throw "a rename is parameter:attribute";
        if (sig_equal(pair.substr(0, colon), param)) return pair.substr(colon + 1);
    }
    return param;
}

template <class T, std::size_t... I>
consteval std::size_t field_index_in(std::string_view attribute, std::index_sequence<I...>) {
    std::size_t found = sizeof...(I);
    ((sig_equal(platform::field_at<T, I>.name, attribute) ? (found = I, 0) : 0), ...);
    if (found == sizeof...(I)) throw "a constructor parameter names no field of the record";
    return found;
}
template <class T>
consteval std::size_t field_index(std::string_view attribute) {
    return field_index_in<T>(attribute, std::make_index_sequence<platform::field_count_v<T>>{});
}

// Whether `word` is one of the space-separated words of `words`.
consteval bool word_in(std::string_view words, std::string_view word) {
    while (!words.empty()) {
        std::size_t space = sig_find(words, ' ');
        if (sig_equal(words.substr(0, space), word)) return true;
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    }
    return false;
}

// `Adjust`, when given, is applied to the filled record before the instance is made.
template <class T, Str S, Str Renames, auto Adjust = nullptr>
struct FieldCtorStub {
    static constexpr ParameterSpec spec = parse_signature(S.view(), true);

    template <std::size_t K>
    using FieldValue =
        typename decltype(platform::field_at<T, field_index<T>(rename_of(Renames.view(), spec.names[K]))>)::Value;
    template <std::size_t... K>
    static constexpr std::array<StubTypeFn, sizeof...(K) + 1> types_of(std::index_sequence<K...>) {
        return {stub_type_of<FieldValue<K>>..., nullptr};
    }
    static constexpr auto param_types = types_of(std::make_index_sequence<spec.count>{});

    template <std::size_t K>
    static void store(T& value, PyObject* arg) {
        constexpr auto d = platform::field_at<T, field_index<T>(rename_of(Renames.view(), spec.names[K]))>;
        if (arg == nullptr) return;   // omitted: the field keeps its default
        value.*(d.member) = extract_param<FieldValue<K>>(arg, spec.names[K]);
    }
    template <std::size_t... K>
    static T fill(PyObject** slots, std::index_sequence<K...>) {
        T value{};
        (store<K>(value, slots[K]), ...);
        return value;
    }
    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
        return guarded<PyObject*, nullptr>([&]() -> PyObject* {
            PyObject* slots[spec.count + 1] = {};
            match_tuple_arguments(spec, class_name<T>(), args, kwargs, slots);
            T value = fill(slots, std::make_index_sequence<spec.count>{});
            if constexpr (!std::is_null_pointer_v<decltype(Adjust)>) Adjust(value);
            return new_instance(type, std::move(value));
        });
    }
};

[[noreturn]] void throw_no_deleter();   // AttributeError "property has no deleter"

template <class M>
struct MemberPtr;
template <class C, class V>
struct MemberPtr<V C::*> {
    using Class = C;
    using Value = V;
};

// The property name of a field: a text template argument, or the name in a CORVANE_FIELDS list.
template <Str S>
struct TextLabel {
    static constexpr std::string_view name = S.view();
    static const char* c_str() { return S.c_str(); }
};
template <class T, std::size_t I>
struct FieldLabel {
    static constexpr std::string_view name = platform::field_at<T, I>.name;
    static const char* c_str() { return platform::field_at<T, I>.name; }
};

// The name a failed write of field I reports.
template <class T, std::size_t I, Str Renames>
struct SetterLabel {
    static constexpr std::string_view name = rename_of(Renames.view(), platform::field_at<T, I>.name);
};

template <class T, class Label, auto M>
struct FieldStub {
    using V = typename MemberPtr<decltype(M)>::Value;
    static PyObject* get(PyObject* self, void*) {
        return guarded<PyObject*, nullptr>([&] {
            require_constructed(self);
            if constexpr (ClassTraits<T>::frozen) {
                return into_py(value_of<T>(self).*M);
            } else {
                SharedBorrow b(self);
                return into_py(value_of<T>(self).*M);
            }
        });
    }
    static int set(PyObject* self, PyObject* value, void*) {
        return guarded<int, -1>([&] {
            if (value == nullptr) throw_no_deleter();
            V v = extract_param<V>(value, Label::name);
            downcast<T>(self);
            ExclusiveBorrow b(self);
            value_of<T>(self).*M = std::move(v);
            return 0;
        });
    }
};

// __str__ from the value's native text form (`to_string(const T&)`, found by argument-dependent lookup).
template <class T>
std::string native_text(Self<T> self) {
    return to_string(*self);
}

// __str__ and the other one-argument object slots: instance check, shared borrow, result.
template <auto F>
struct UnarySlotStub {
    static PyObject* call(PyObject* self) {
        return guarded<PyObject*, nullptr>([&] {
            using FT = Fn<decltype(F)>;
            using RecvT = std::remove_cvref_t<std::tuple_element_t<0, typename FT::Args>>;
            typename ReceiverKind<RecvT>::Guard g;
            RecvT r = ReceiverKind<RecvT>::acquire(self, g);
            return into_py(F(r));
        });
    }
};

template <class T, Str Name, auto G, auto Set>
struct PropertyStub {
    static PyObject* get(PyObject* self, void*) { return UnarySlotStub<G>::call(self); }
    static int set(PyObject* self, PyObject* value, void*) {
        return guarded<int, -1>([&] {
            if (value == nullptr) throw_no_deleter();
            using FT = Fn<decltype(Set)>;
            using V = std::remove_cvref_t<std::tuple_element_t<1, typename FT::Args>>;
            V v = extract_param<V>(value, Name.view());
            using RecvT = std::remove_cvref_t<std::tuple_element_t<0, typename FT::Args>>;
            typename ReceiverKind<RecvT>::Guard g;
            RecvT r = ReceiverKind<RecvT>::acquire(self, g);
            Set(r, std::move(v));
            return 0;
        });
    }
};

// Destroys the value (when it was ever built) and frees the object; never raises. Destructors are
// noexcept, so teardown that can fail belongs in a class's own dealloc.
template <class T>
void dealloc(PyObject* o) noexcept {
    if (header(o)->constructed) value_of<T>(o).~T();
    PyTypeObject* tp = Py_TYPE(o);
    tp->tp_free(o);
    Py_DECREF(tp);
}

// For values whose destruction blocks (a driver joining its runner): destroyed detached from the
// interpreter, so the wait holds up neither other threads nor the collector. ~T must not touch Python.
// Not noexcept: the re-attach may end the thread at interpreter exit (bindings/wait.hpp).
template <class T>
void dealloc_detached(PyObject* o) {
    if (header(o)->constructed) {
        T& v = value_of<T>(o);
        detached([&] { v.~T(); });
    }
    PyTypeObject* tp = Py_TYPE(o);
    tp->tp_free(o);
    Py_DECREF(tp);
}

template <class T>
class Builder {
public:
    Builder(std::string name, std::string body, ClassKind kind) {
        d_.name = std::move(name);
        body_ = std::move(body);
        d_.kind = kind;
        d_.frozen = ClassTraits<T>::frozen;
        d_.subclassable = kind == ClassKind::ComplexEnum;
        d_.basicsize = sizeof(Obj<T>);
        d_.dealloc = &dealloc<T>;
        d_.cache = &type_cache<T>;
    }

    template <Str S, auto F>
    Builder& ctor() {
        ctor_sig_ = std::string(S.view());
        d_.ctor_params = CtorStub<T, S, F>::param_types.data();
        return slot(Py_tp_new, reinterpret_cast<void*>(&CtorStub<T, S, F>::tp_new));
    }
    // The constructor of a record whose parameters are its fields (see FieldCtorStub).
    template <Str S, Str Renames = "", auto Adjust = nullptr>
    Builder& ctor_fields() {
        ctor_sig_ = std::string(S.view());
        d_.ctor_params = FieldCtorStub<T, S, Renames, Adjust>::param_types.data();
        return slot(Py_tp_new, reinterpret_cast<void*>(&FieldCtorStub<T, S, Renames, Adjust>::tp_new));
    }
    template <Str S, auto F, Str Body = "">
    Builder& method() {
        d_.items.push_back(MethodStub<T, S, F, Body>::item());
        return *this;
    }
    // The Python type of the last method's result, where its implementation returns a bare object.
    template <class R>
    Builder& returns() {
        d_.items.back().stub_type = stub_type_of<R>;
        return *this;
    }
    // The overloads the stubs give the last method in place of its one signature.
    Builder& overloads(StubOverloadsFn f) {
        d_.items.back().stub_overloads = f;
        return *this;
    }
    // The stubs' docstring of the last method or property (each of its overloads) and of the class;
    // the runtime's own docs stay as they are, and the stubs show a doc's body first when it has one.
    Builder& stub_doc(std::string text) {
        d_.items.back().stub_doc = std::move(text);
        return *this;
    }
    Builder& class_stub_doc(std::string text) {
        d_.stub_doc = std::move(text);
        return *this;
    }
    // The default that the stubs give parameter `name` of the last method, whose text signature says
    // "...": the value the implementation takes when the argument is left out.
    Builder& stub_default(std::string name, double value) {
        d_.items.back().stub_defaults.emplace_back(std::move(name), python_float_text(value));
        return *this;
    }
    template <Str Name, auto M>
    Builder& field() {
        static_assert(!ClassTraits<T>::frozen, "frozen classes have read-only properties");
        using Stub = FieldStub<T, TextLabel<Name>, M>;
        return add_property(Name.c_str(), &Stub::get, &Stub::set, stub_type_of<typename Stub::V>);
    }
    template <Str Name, auto M>
    Builder& field_ro() {
        using Stub = FieldStub<T, TextLabel<Name>, M>;
        return add_property(Name.c_str(), &Stub::get, nullptr, stub_type_of<typename Stub::V>);
    }
    // One property per entry of T's CORVANE_FIELDS list, in its order. A failed write names the
    // attribute, or the name that `SetterNames` ("attribute:name" pairs) gives it. The fields named in
    // `Hidden` (space-separated) get no property.
    template <Str SetterNames = "", Str Hidden = "">
    Builder& fields() {
        static_assert(!ClassTraits<T>::frozen, "frozen classes have read-only properties");
        add_fields<true, SetterNames, Hidden>(std::make_index_sequence<platform::field_count_v<T>>{});
        return *this;
    }
    Builder& fields_ro() {
        add_fields<false, "", "">(std::make_index_sequence<platform::field_count_v<T>>{});
        return *this;
    }
    // The same, without the fields named in `hidden` (fields that no attribute shows).
    Builder& fields_ro(std::initializer_list<std::string_view> hidden) {
        add_fields_except(hidden, std::make_index_sequence<platform::field_count_v<T>>{});
        return *this;
    }
    template <Str Name, auto G>
    Builder& getter() {
        return add_property(Name.c_str(), &PropertyStub<T, Name, G, nullptr>::get, nullptr,
                            stub_type_of<typename Fn<decltype(G)>::Ret>);
    }
    template <Str Name, auto G, auto Set>
    Builder& property() {
        return add_property(Name.c_str(), &PropertyStub<T, Name, G, Set>::get, &PropertyStub<T, Name, G, Set>::set,
                            stub_type_of<typename Fn<decltype(G)>::Ret>);
    }
    template <auto F>
    Builder& str() {
        return slot(Py_tp_str, reinterpret_cast<void*>(&UnarySlotStub<F>::call));
    }
    Builder& str_native() { return str<&native_text<T>>(); }
    // `type`: the attribute's Python type, for the stubs.
    Builder& class_attr(const char* name, PyObject* (*build)(std::size_t), std::size_t arg = 0,
                        StubTypeFn type = nullptr) {
        ItemDef it{ItemKind::ClassAttribute};
        it.name = name;
        it.build_attr = build;
        it.arg = arg;
        it.stub_type = type;
        d_.items.push_back(it);
        return *this;
    }
    Builder& slot(int id, void* fn) {
        ItemDef it{ItemKind::Slot};
        it.slot = id;
        it.slot_fn = fn;
        d_.items.push_back(it);
        return *this;
    }
    Builder& base(PyTypeObject* (*b)()) {
        d_.base = b;
        return *this;
    }
    Builder& basicsize(Py_ssize_t n) {
        d_.basicsize = n;
        return *this;
    }
    Builder& dealloc_fn(destructor f) {
        d_.dealloc = f;
        return *this;
    }
    // Drops the value detached from the interpreter (see dealloc_detached).
    Builder& drop_detached() { return dealloc_fn(&dealloc_detached<T>); }
    // A read-only property with a raw getter; `type` is its Python type, for the stubs.
    Builder& raw_getter(const char* name, ::getter g, StubTypeFn type = nullptr) {
        return add_property(name, g, nullptr, type);
    }
    // The text signature of a constructor installed as a raw slot.
    Builder& signature(std::string text) {
        ctor_sig_ = std::move(text);
        return *this;
    }
    // The set-once cells of the type object, where they are not T's own (the variant classes).
    Builder& cache(TypeCache* c) {
        d_.cache = c;
        return *this;
    }

    // Makes the class generic in N type parameters in the stubs (its methods name them TypeParam<I>);
    // at run time it takes subscripts through its __class_getitem__, if it has one.
    template <uint8_t N>
    Builder& generic() {
        d_.type_params = N;
        return *this;
    }

    // The payload types of a sum type's variants, for the stubs.
    Builder& variant_payloads(std::vector<StubTypeFn> types) {
        d_.variant_payloads = std::move(types);
        return *this;
    }

    Builder& members(std::vector<ClassDecl::Member> m, bool has_str) {
        d_.members = std::move(m);
        d_.enum_has_str = has_str;
        return *this;
    }

    ClassDecl build() {
        if (!ctor_sig_.empty()) d_.doc = ctor_sig_ + "\n--\n\n" + body_;
        else d_.doc = body_;
        return std::move(d_);
    }

private:
    template <bool Writable, Str SetterNames, Str Hidden, std::size_t I>
    void add_field() {
        if constexpr (!word_in(Hidden.view(), FieldLabel<T, I>::name)) {
            using Stub = FieldStub<T, SetterLabel<T, I, SetterNames>, platform::field_at<T, I>.member>;
            add_property(FieldLabel<T, I>::c_str(), &Stub::get, Writable ? &Stub::set : nullptr,
                         stub_type_of<typename Stub::V>);
        }
    }
    template <bool Writable, Str SetterNames, Str Hidden, std::size_t... I>
    void add_fields(std::index_sequence<I...>) {
        (add_field<Writable, SetterNames, Hidden, I>(), ...);
    }

    template <std::size_t... I>
    void add_fields_except(std::initializer_list<std::string_view> hidden, std::index_sequence<I...>) {
        const auto shown = [&](std::string_view name) {
            for (std::string_view h : hidden)
                if (h == name) return false;
            return true;
        };
        ((shown(FieldLabel<T, I>::c_str())
              ? (void)add_property(FieldLabel<T, I>::c_str(),
                                   &FieldStub<T, FieldLabel<T, I>, platform::field_at<T, I>.member>::get, nullptr,
                                   stub_type_of<typename FieldStub<T, FieldLabel<T, I>, platform::field_at<T, I>.member>::V>)
              : (void)0),
         ...);
    }

    Builder& add_property(const char* name, ::getter g, ::setter s, StubTypeFn type) {
        ItemDef it{ItemKind::Property};
        it.name = name;
        it.get = g;
        it.set = s;
        it.stub_type = type;
        d_.items.push_back(it);
        return *this;
    }

    ClassDecl d_;
    std::string body_;
    std::string ctor_sig_;
};

template <class T>
Builder<T> plain(std::string name, std::string body = "") {
    return Builder<T>(std::move(name), std::move(body), ClassKind::Plain);
}

// A module function: its method record and its item (what the stubs read), with static storage.
struct FunctionDecl {
    ItemDef item;
    PyMethodDef def;
};
// `StubDoc`: the stubs' docstring, as Builder::stub_doc gives a method's.
template <Str S, auto F, Str Body = "", Str StubDoc = "">
inline const FunctionDecl* function_def() {
    using Stub = MethodStub<void, S, F, Body>;
    static const FunctionDecl decl = [] {
        ItemDef it = Stub::item();
        it.stub_doc = std::string(StubDoc.view());
        return FunctionDecl{it, PyMethodDef{it.name, it.meth, it.flags & ~METH_STATIC, it.doc}};
    }();
    return &decl;
}
}  // namespace corvane::py

#define CORVANE_CLASS_TRAITS(T, KIND, FROZEN)                  \
    template <>                                                \
    struct corvane::py::ClassTraits<T> {                       \
        static constexpr bool bound = true;                    \
        static constexpr ::corvane::py::ClassKind kind = KIND; \
        static constexpr bool frozen = FROZEN;                 \
        static const ::corvane::py::ClassDecl& decl();         \
    }

// At namespace scope in T's binding file: T's declaration, one builder expression. The declaration is
// made once, on first use; the macro supplies the storage and the build().
#define CORVANE_CLASS(T, ...)                                                   \
    const ::corvane::py::ClassDecl& corvane::py::ClassTraits<T>::decl() {       \
        static const ::corvane::py::ClassDecl d = (__VA_ARGS__).build();         \
        return d;                                                               \
    }                                                                           \
    static_assert(true, "")
