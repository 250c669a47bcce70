// _corvane_testhooks: throw-away classes and fault triggers that exercise the binding layer on its own.
#include "bindings/class_list.hpp"
#include "platform_py/errors_py.hpp"
#include "hmi/error_py.hpp"
#include "rmi/error_py.hpp"
#include "rmi/classes.hpp"
#include "rmi/proto/json_packets.hpp"
#include "stmo/error_py.hpp"
#include "platform_py/log_py.hpp"
#include "platform/thread.hpp"

#include <cerrno>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace hooks {

// color_next depends on these values running from 0 to 2 without a gap, because it steps through
// them with a modulo of 3.
enum class Color : uint8_t { Red = 0, Green = 1, Blue = 2 };

// The fields differ in type so that one class covers many conversions. The defaults written here
// are also what reset restores and what new_point leaves in fields it takes no argument for.
struct Point {
    float x = 0;
    int16_t y = 0;
    uint8_t small = 0;
    uint32_t wide = 0;
    bool flag = false;
    std::string label;
    std::optional<uint8_t> maybe;
    std::array<uint16_t, 3> triple{};
    Color color = Color::Red;
};

struct Holder {
    Point point;
    int8_t tiny = 0;
};

enum class Level : uint8_t { Low = 0, High = 1 };
// The values are neither contiguous nor in declaration order, and 128 is the first entry, so
// neither a name's position nor its order can stand in for its number.
enum class Sev : uint16_t { None = 128, Warn = 0, Stop = 6 };

// The order of the alternatives matters: the name list in Shape's class declaration follows it,
// and make_shape_text picks its alternative by index.
struct Shape : std::variant<int32_t, int16_t, int8_t, float, bool, std::string, Point> {
    using variant::variant;
};

// Used only through its variant first, to show the nested first use.
struct Late : std::variant<int32_t, std::string> {
    using variant::variant;
};

// Left out of the class list, so adding the listed classes does not ask for it; racer_type does,
// on request.
struct Racer {
    int v = 0;
};

// Its one class attribute comes from broken_attr, which throws until set_broken_fail(false) is
// called, so making this class complete can fail and be tried again.
struct Broken {
    int v = 0;
};

void add_stmo_hooks(PyObject* m);   // stmo_hooks.cpp

}  // namespace hooks

CORVANE_ENUM_TABLE(hooks::Color, {"Red", E::Red}, {"Green", E::Green}, {"Blue", E::Blue});
CORVANE_ENUM_TABLE(hooks::Level, {"Low", E::Low}, {"High", E::High});
CORVANE_ENUM_TABLE(hooks::Sev, {"None", E::None}, {"Warn", E::Warn}, {"Stop", E::Stop});

CORVANE_CLASS_LIST(hooks, hooks::Point, hooks::Holder, hooks::Color, hooks::Level, hooks::Sev, hooks::Shape);
// Made on first use only.
CORVANE_LIBRARY_CLASS(hooks::Late);
CORVANE_LIBRARY_CLASS(hooks::Racer);
CORVANE_LIBRARY_CLASS(hooks::Broken);

using namespace corvane;
using namespace hooks;

namespace hooks {

// An omitted y becomes 0 and an omitted label stays empty. The remaining fields keep the defaults
// of Point.
Point new_point(float x, py::Maybe<int16_t> y, std::optional<std::string> label) {
    Point p;
    p.x = x;
    p.y = y.value_or(0);
    if (label) p.label = *label;
    return p;
}

// The product is computed in double, because factor is a double, and only the result is narrowed
// to float.
float point_scale(py::Self<Point> self, double factor) { return (float)(self->x * factor); }

// Assigning a fresh Point covers all fields at once, including those added later, and needs the
// exclusive borrow because it writes through self.
void point_reset(py::SelfMut<Point> self) { *self = Point{}; }

// Throws while the exclusive borrow parameter is alive, so the borrow is let go by unwinding and
// not by a normal return.
void point_panic(py::SelfMut<Point>) { throw py::Panic("index out of bounds: the len is 3 but the index is 7"); }

// Throws a plain standard exception, not one of the py types, to exercise how the binding layer
// handles foreign exceptions under a shared borrow.
void point_std_throw(py::Self<Point>) { throw std::runtime_error("a std exception"); }

// Holds a shared borrow while it sleeps detached from the interpreter.
void point_block(py::Self<Point>, double seconds) {
    py::detached([&] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
}

// The exclusive counterpart of point_block: self stays mutably borrowed through the sleep, so
// another thread can run into the borrow. The sleeping lambda uses only seconds and touches no
// Python object, as code running detached must.
void point_block_mut(py::SelfMut<Point>, double seconds) {
    py::detached([&] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
}

std::string point_str(py::Self<Point> self) { return fmt::format("Point({}, {})", self->x, self->y); }

// The Holder gets its own copy of the Point, so later changes to one do not show in the other.
// tiny starts at 0.
Holder new_holder(Point p) { return Holder{p, 0}; }

// Steps to the next colour and wraps: Green is 1, so (1 + 1) % 3 gives 2, Blue; Blue gives 3 % 3 =
// 0, Red.
Color color_next(py::Self<Color> self) { return static_cast<Color>((static_cast<int>(*self) + 1) % 3); }

// Starts true, so broken_attr fails until a test clears it. It is atomic because the module
// declares that it does not need the GIL, so calls may read and write it at the same time.
std::atomic<bool> g_broken_fail{true};
PyObject* broken_attr(std::size_t) {
    if (g_broken_fail.load()) py::throw_value_error("builder failed on purpose");
    return py::new_int(42);
}

// In the format, O takes a new reference to a and b, which the caller still owns, while N hands
// over the reference just created for d. Changing N to O would leak that object. Calling probe(a,
// b) gives (a, b, 1, None).
PyObject* probe(PyObject* a, PyObject* b, py::Maybe<int32_t> c, std::optional<std::string> d) {
    return Py_BuildValue("(OOiN)", a, b, c.value_or(1), d ? py::new_str(*d) : py::new_none());
}

int32_t probe3(int32_t a, int32_t b, int32_t c) { return a + b + c; }

// Takes no self, which lets Point declare it as a static method; 21 gives 42.
PyObject* static_probe(int32_t a) { return py::new_int(a * 2); }

void set_broken_fail(bool fail) { g_broken_fail.store(fail); }

// The caller must receive a reference of its own, hence Py_NewRef around the type object.
PyObject* racer_type() { return Py_NewRef(reinterpret_cast<PyObject*>(py::type_object<Racer>())); }

// The class of Late.Text, reached before Late itself was ever used.
PyObject* late_variant_type() {
    // Index 1 is the std::string alternative of Late, the one its class declaration names Text.
    return Py_NewRef(reinterpret_cast<PyObject*>(py::type_object<py::VariantOf<Late, 1>>()));
}

// Index 5, counted from zero, is std::string, after the three integers, float and bool. Naming the
// index selects the alternative directly instead of leaving it to overload resolution.
PyObject* make_shape_text(std::string s) { return py::sum_into_py(Shape(std::in_place_index<5>, std::move(s))); }

void sleep_detached(double seconds) {
    py::detached([&] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
}

void do_panic() { py::panic("explicit panic"); }

// A panic whose text is not valid UTF-8 must still be the panic exception.
void panic_bad_text() { py::panic("bad byte \xff in message"); }

// Each error kind's variants with fixed payloads, raised through their conversions.
void raise_hmi(uint32_t tag) {
    using namespace corvane::hmi::hmi_error;
    // The tag is a position in this table, so reordering entries changes what callers get. For
    // example, tag 3 is Io with ECONNREFUSED and tag 13 is Refused.
    static const hmi::HmiError::Value values[] = {
        Timeout{}, NotConnected{}, NotStarted{}, Io{IoError::from_errno(ECONNREFUSED)}, InvalidIntSize{},
        ZeroIndex{}, Encoding{"bad field"}, Decoding{"short frame"}, BinaryCodec{"copied"},
        UnexpectedSequenceNumber{200}, MalformedResponse{}, NotFulfilled{}, Other{"some text"},
        Refused{0x05, 0xF4},
    };
    // The tag is unsigned, so this one comparison is the whole range check: with 14 entries, 13 is
    // the last valid tag and 14 raises ValueError.
    if (tag >= std::size(values)) py::throw_value_error("no such variant");
    // The table is const and shared by all calls, so the error is built from a copy of the entry
    // and the same tag gives the same payload again.
    hmi::throw_hmi(hmi::HmiError(values[tag]));
}

void raise_rmi(uint32_t tag) {
    using namespace corvane::rmi::rmi_error;
    // Tags 13 to 15 repeat kinds found at 7, 8 and 9 with other payloads: InvalidString with
    // different values, ControllerError with another id, and SendFailed with a custom message
    // instead of an errno. New entries belong at the end, so that existing tags keep their
    // meaning.
    static const rmi::RmiError::Value values[] = {
        Serialization{"expected value"}, PacketStructure{"missing field"}, PacketTypeMismatch{}, NotFulfilled{},
        Timeout{}, FeatureGate{rmi::FeatureGateError(rmi::gate_error::MissingSoftwareOption{"ALIM", 921})},
        UnrecognizedPacket{}, InvalidString{5, true, 2}, ControllerError{rmi::ControllerErrorCode::from_id(2556930)},
        SendFailed{IoError::from_errno(EPIPE)}, Disconnected{}, InitializeFailed{"busy"}, SystemFault{},
        InvalidString{7, false, 0}, ControllerError{rmi::ControllerErrorCode::from_id(42)},
        SendFailed{IoError::custom(IoKind::Other, "sending on a closed channel")},
    };
    if (tag >= std::size(values)) py::throw_value_error("no such variant");
    rmi::throw_rmi(rmi::RmiError(values[tag]));
}

void raise_stmo(uint32_t tag) {
    using namespace corvane::stmo::stmo_error;
    // Tags run from 0 to 6 in this order; 7 and above raise ValueError.
    static const stmo::StreamMotionError::Value values[] = {
        Timeout{}, NotConnected{}, NotStarted{}, Io{IoError::from_errno(ECONNRESET)},
        JointDataTooSmall{{3}}, InvalidJointCount{7}, Other{"odd"},
    };
    if (tag >= std::size(values)) py::throw_value_error("no such variant");
    stmo::throw_stmo(stmo::StreamMotionError(values[tag]));
}

// Keeps `point` shared-borrowed for the whole call while it sleeps detached.
float held_probe(py::Held<Point> point, double seconds) {
    py::detached([&] { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); });
    // Read after the sleep, once attached again, so it relies on the borrow having lasted through
    // the detached part.
    return point->x;
}

// An error value holding nothing: the guard cannot raise it and must end the process.
void invalid_error() { throw py::Error(py::ErrorValue()); }

// Wraps the errno value in an IoError first, so the choice of Python exception is left to the
// library's own conversion.
void raise_io(uint32_t err) { throw py::Error(io_error_into_pyerr(IoError::from_errno((int)err))); }

// ---- logging through this extension's own copy of the library ----
// This extension links its own copy of the static library, so its log state (output, filter, thread
// numbers) is separate from _corvane_core's: events emitted here print only after this module's own
// config_logging, which is the library's binding code added here under the same name.

// One event site per target, as each CORVANE_LOG expansion in the library owns one.
constinit log::detail::Site g_log_sites[] = {
    log::detail::Site("corvane::hmi::runner"),
    log::detail::Site("corvane::hmi::proto::asg"),
    log::detail::Site("corvane::rmi::driver"),
    log::detail::Site("corvane::stmo::driver"),
};

// Finds the site by exact target name. The returned reference points into the static array, so it
// stays valid on whichever thread uses it.
log::detail::Site& log_site(std::string_view target) {
    for (auto& s : g_log_sites)
        if (target == s.target()) return s;
    py::throw_value_error(fmt::format("no event site for target {}", target));
}

void emit_event(log::detail::Site& site, corvane::log::Level level, const std::string& message,
                const std::optional<int64_t>& port, const std::optional<std::string>& peer) {
    // The level check comes first, so a disabled event does no further work.
    if (!site.enabled(level)) return;
    // Field names and values are passed as arguments, so each combination needs its own call; an
    // absent field is left out of the event altogether.
    if (port && peer) log::detail::emit(site, level, message, "port", *port, "peer", *peer);
    else if (port) log::detail::emit(site, level, message, "port", *port);
    else if (peer) log::detail::emit(site, level, message, "peer", *peer);
    else log::detail::emit(site, level, message);
}

// Emits one event on the calling thread, or on a library thread of that name (started and joined).
void log_event(corvane::log::Level level, std::string target, std::string message, std::optional<int64_t> port,
               std::optional<std::string> peer, std::optional<std::string> thread_name) {
    // Looked up before any thread starts, so an unknown target raises ValueError on the calling
    // thread, where Python can receive it.
    log::detail::Site& site = log_site(target);
    if (!thread_name) return emit_event(site, level, message, port, peer);
    auto handle = platform::spawn_thread({*thread_name, std::nullopt},
                                         [&] { emit_event(site, level, message, port, peer); });
    // A failed start comes back as a value, not an exception, and is turned into RuntimeError
    // here; handle may be used only after this check.
    if (!handle) py::throw_runtime_error(handle.error().to_string());
    // The thread's lambda refers to this function's locals, so the join must finish before
    // returning. Waiting detached lets other Python threads run meanwhile.
    py::detached([&] { handle->join(); });
}

// The next later config_logging call fails while it holds the set-up lock.
void poison_logging() { log::detail::inject_fault_under_lock_for_testing(true); }

}  // namespace hooks

// The signature strings carry the Python defaults and must agree with the C++ parameters:
// label=None needs an optional. Methods name $self, while static_probe leaves it out.
CORVANE_CLASS(Point, py::plain<Point>("Point", "A throw-away record.")
                         .ctor<"Point(x, y=0, label=None)", &new_point>()
                         .field<"x", &Point::x>()
                         .field<"y", &Point::y>()
                         .field<"small", &Point::small>()
                         .field<"wide", &Point::wide>()
                         .field<"flag", &Point::flag>()
                         .field<"label", &Point::label>()
                         .field<"maybe", &Point::maybe>()
                         .field<"triple", &Point::triple>()
                         .field<"color", &Point::color>()
                         .method<"scale($self, factor)", &point_scale>()
                         .method<"reset($self)", &point_reset>()
                         .method<"panic_now($self)", &point_panic>()
                         .method<"std_throw($self)", &point_std_throw>()
                         .method<"block($self, seconds)", &point_block>()
                         .method<"block_mut($self, seconds)", &point_block_mut>()
                         .method<"static_probe(a)", &static_probe, "Doubles a.">()
                         .str<&point_str>());

CORVANE_CLASS(Holder, py::plain<Holder>("Holder")
                          .ctor<"Holder(point)", &new_holder>()
                          .field<"point", &Holder::point>()
                          .field<"tiny", &Holder::tiny>());

CORVANE_CLASS(Color, py::simple_enum<Color>("Color", "", py::EnumStr::Yes).method<"next($self)", &color_next>());
// Of the three simple enums here, this is the one declared with EnumStr::No, so both settings are
// exercised.
CORVANE_CLASS(Level, py::simple_enum<Level>("Level", "Levels.", py::EnumStr::No));
CORVANE_CLASS(Sev, py::simple_enum<Sev>("Sev", "", py::EnumStr::Yes));
// A response line as the runner reads it, given to Python as a ResponsePacket object: the only way to
// reach the response classes, which have no constructor, before a driver exists.
PyObject* rmi_response(std::string line) {
    using namespace corvane::rmi;
    // Text that is not valid JSON raises ValueError here, before any of the packet readers sees
    // it.
    auto tree = platform::json::parse_json(line);
    if (!tree) py::throw_value_error(tree.error().text());
    // The readers are tried in turn and the first success wins: command, then communication, then
    // instruction. The variant indexes, 1, 0 and 2, follow the order inside ResponsePacket and not
    // the order of trying.
    auto command = proto::deserialize_command_response(*tree);
    if (command) return py::into_py(ResponsePacket(std::in_place_index<1>, std::move(*command)));
    auto communication = proto::deserialize_communication_response(*tree);
    if (communication) return py::into_py(ResponsePacket(std::in_place_index<0>, std::move(*communication)));
    auto instruction = proto::deserialize_instruction_response(*tree);
    if (instruction) return py::into_py(ResponsePacket(std::in_place_index<2>, std::move(*instruction)));
    // When all three readers refuse the line, the message is the one from the command reader,
    // whichever kind the line was meant to be.
    py::throw_value_error(command.error().text());
}

// Names pair with alternatives by position, so Pt, the seventh, is the one holding a Point. Both
// lists must change together.
CORVANE_CLASS(Shape, py::complex_enum<Shape>("Shape", {"Int", "Short", "Byte", "Real", "Flag", "Text", "Pt"}));
CORVANE_CLASS(Late, py::complex_enum<Late>("Late", {"Num", "Text"}));
CORVANE_CLASS(Racer, py::plain<Racer>("Racer"));
// The attribute is registered as a builder function, not a value, so its outcome depends on
// g_broken_fail at the time it runs.
CORVANE_CLASS(Broken, py::plain<Broken>("Broken").class_attr("answer", &broken_attr));

namespace {

void build(PyObject* m) {
    // Only the listed classes are added here. Late, Racer and Broken must not be, or tests could
    // no longer observe their first use.
    py::add_classes<py::lists::hooks>(m);
    py::add_function(m, py::function_def<"probe(a, b, c=1, d=None)", &probe>());
    py::add_function(m, py::function_def<"rmi_response(line)", &rmi_response>());
    py::add_function(m, py::function_def<"probe3(a, b, c)", &probe3>());
    py::add_function(m, py::function_def<"set_broken_fail(fail)", &set_broken_fail>());
    py::add_function(m, py::function_def<"racer_type()", &racer_type>());
    py::add_function(m, py::function_def<"late_variant_type()", &late_variant_type>());
    py::add_function(m, py::function_def<"make_shape_text(s)", &make_shape_text>());
    py::add_function(m, py::function_def<"sleep_detached(seconds)", &sleep_detached>());
    py::add_function(m, py::function_def<"do_panic()", &do_panic>());
    py::add_function(m, py::function_def<"panic_bad_text()", &panic_bad_text>());
    py::add_function(m, py::function_def<"raise_hmi(tag)", &raise_hmi>());
    py::add_function(m, py::function_def<"raise_rmi(tag)", &raise_rmi>());
    py::add_function(m, py::function_def<"raise_stmo(tag)", &raise_stmo>());
    py::add_function(m, py::function_def<"raise_io(err)", &raise_io>());
    py::add_function(m, py::function_def<"held_probe(point, seconds)", &held_probe>());
    py::add_function(m, py::function_def<"invalid_error()", &invalid_error>());
    // This is the level type that log_event takes, distinct from hooks::Level, which came in with
    // the class list.
    py::add_class<corvane::log::Level>(m);
    py::add_function(m, config_logging_def());
    py::add_function(
        m, py::function_def<"log_event(level, target, message, port=None, peer=None, thread_name=None)", &log_event>());
    py::add_function(m, py::function_def<"poison_logging()", &poison_logging>());
    add_stmo_hooks(m);
}

PyObject* broken_type() { return Py_NewRef(reinterpret_cast<PyObject*>(py::get_or_create_type_object(py::decl<Broken>()))); }
// Asks for the same class as broken_type but through type_object, the route racer_type and
// late_type use, so both routes can be compared while the builder fails.
PyObject* broken_type_required() { return Py_NewRef(reinterpret_cast<PyObject*>(py::type_object<Broken>())); }
// The type in Broken's created cell, even while its class attributes are still missing.
PyObject* broken_created() {
    // Only loads the cell and does not start creation, so looking does not disturb the state under
    // test; an empty cell gives None.
    auto* c = py::decl<Broken>().cache->created.load();
    if (c == nullptr) return py::new_none();
    return Py_NewRef(reinterpret_cast<PyObject*>(py::created_type(c)));
}
// Reaches Late directly. Whether this or late_variant_type is called first decides which class is
// asked for first.
PyObject* late_type() { return Py_NewRef(reinterpret_cast<PyObject*>(py::type_object<Late>())); }

int exec(PyObject* m) noexcept {
    // exec is noexcept, so an exception leaving it would end the process. The guard returns -1
    // instead, which tells the import that set-up failed; 0 means success.
    return py::guarded<int, -1>([&] {
        build(m);
        py::add_function(m, py::function_def<"broken_type()", &broken_type>());
        py::add_function(m, py::function_def<"broken_type_required()", &broken_type_required>());
        py::add_function(m, py::function_def<"late_type()", &late_type>());
        py::add_function(m, py::function_def<"broken_created()", &broken_created>());
        return 0;
    });
}

// The exec slot is run by the import machinery after the module object exists. The GIL slot keeps
// free-threaded Python from turning the GIL back on for this module, and the zero entry ends the
// list.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};
PyModuleDef def = {PyModuleDef_HEAD_INIT, "_corvane_testhooks", "", 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace

// Returns the definition instead of a finished module: this is multi-phase initialisation, with
// the contents added later by exec. The visibility attribute keeps the symbol exported even when
// the build hides symbols by default.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__corvane_testhooks() { return PyModuleDef_Init(&def); }
