// ASG variables for Python: AsgInterface reads and writes, the array casters, and HmiDriver's four registration methods.
#include "hmi/asg_py.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/stub_counts.hpp"
#include "hmi/error_py.hpp"
#include "platform_py/errors_py.hpp"
#include "hmi/handle_py.hpp"
#include "platform/log.hpp"
#include "runtime/wait_py.hpp"

using namespace corvane;
using namespace corvane::hmi;
using proto::AsgEntry;
using proto::AsgKind;
using proto::AsgValueTag;
using proto::SliceRange;

namespace corvane::hmi {

// Makes controller variables kept in register blocks readable and writable from Python. A
// registration call finds a row in a selector table, reads that row's keywords, builds an entry
// and plans its place in the driver's registry; a new name is sent as SETASG and inserted once
// acknowledged. The resulting AsgInterface shares the entry, and its read and write submit a
// request through the driver given and return a handle holding the converter and parameters for
// the reply. The stub overloads come from the same tables, so a changed row alters both the
// run-time behaviour and the published types.
PyObject* asg_value_to_py(const AsgValue& v) {
    switch (v.index()) {
        case AsgValue::kInteger: return py::new_int(std::get<AsgValue::kInteger>(v));
        case AsgValue::kShort: return py::new_int(std::get<AsgValue::kShort>(v));
        case AsgValue::kByte: return py::new_int(std::get<AsgValue::kByte>(v));
        // Python floats are doubles, so the single-precision value is widened: a stored 0.1 shows
        // up as 0.10000000149011612.
        case AsgValue::kReal: return py::new_float(static_cast<double>(std::get<AsgValue::kReal>(v)));
        case AsgValue::kBool: return py::new_bool(std::get<AsgValue::kBool>(v));
        case AsgValue::kString: return py::new_str(std::get<AsgValue::kString>(v));
        case AsgValue::kPosition: return py::into_py(std::get<AsgValue::kPosition>(v));
        case AsgValue::kAlarm: return py::into_py(std::get<AsgValue::kAlarm>(v));
        case AsgValue::kProgram: return py::into_py(std::get<AsgValue::kProgram>(v));
        default: break;
    }
    py::panic("AsgValue without a value");
}

}  // namespace corvane::hmi

namespace {

// ---- read converters ----

PyObject* read_scalar(AsgValueTag tag, const proto::Message& reply, uint16_t start, uint16_t len) {
    // The range is applied here, on the reply's payload, not when the request is sent. A payload
    // that does not decode is raised as an HmiError.
    auto v = proto::decode_asg_scalar(tag, proto::payload_of(reply), SliceRange{start, len});
    if (!v) throw_hmi(v.error());
    return asg_value_to_py(v.value());
}

// Decodes all n items before the list is made, so a malformed reply raises without any Python
// object having been built.
PyObject* cast_array(AsgValueTag tag, std::size_t n, const proto::Message& reply, uint16_t start, uint16_t len) {
    auto values = proto::decode_asg_array(tag, proto::payload_of(reply), SliceRange{start, len}, n);
    if (!values) throw_hmi(values.error());
    // Items the list does not hold yet are null, which the list's release skips.
    py::Ref list = py::Ref::steal(py::new_list(static_cast<Py_ssize_t>(n)));
    // PyList_SET_ITEM takes over each new reference and does not release an old item, which is
    // right only because the list is fresh. If a conversion throws midway, the Ref frees the list
    // with the items placed so far.
    for (std::size_t i = 0; i < n; ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), asg_value_to_py((*values)[i]));
    return list.release();
}

// Every ASG read: the tag and item count come with the handle, the range as its two parameters.
PyObject* read_asg_items(const proto::Message& reply, const ReplyParams& params) {
    const auto tag = static_cast<AsgValueTag>(params.tag);
    // A count of 1 gives the bare value, not a list of one, even when the variable was registered
    // through an array call.
    if (params.count == 1) return read_scalar(tag, reply, params.param1, params.param2);
    return cast_array(tag, params.count, reply, params.param1, params.param2);
}

}  // namespace

// Returns null for a tag outside the known ones, a count of 0 or one above the limit. One function
// serves the valid combinations, because the tag and count travel in ReplyParams. Callers must
// test for null before they narrow the count to 16 bits.
HandleConverter corvane::hmi::asg_read_converter(AsgValueTag tag, uint64_t count) {
    const auto k = static_cast<std::size_t>(tag);
    if (k >= proto::kAsgTagCount || count == 0 || count > proto::kMaxAsgReadCount) return nullptr;
    return &read_asg_items;
}

namespace {

// ---- AsgInterface ----

HmiHandle asg_read(py::Self<AsgInterface> self, py::Held<HmiDriver> driver) {
    const AsgEntry& e = *self->entry;
    // Asks for the entry's full size from its address; the slice range is not used here but goes
    // along in the parameters for the decoding.
    auto p = driver->submit_register_read(e.address, e.size);
    if (!p) throw_request_error(p.error());
    // The request is on its way already; its slot is simply dropped when the count has no caster.
    const HandleConverter converter = asg_read_converter(e.tag, self->count);
    if (converter == nullptr) py::throw_value_error("Unsupported array size for Asg array caster");
    // The order has to match what read_asg_items takes out: range start, range length, a field it
    // does not read, tag, count. The narrowing of the count is sound only after the converter
    // test: 65537 would become 1 here, but has already been refused.
    const ReplyParams params{e.var_slice_range.start, e.var_slice_range.len, 0, static_cast<uint8_t>(e.tag),
                             static_cast<uint16_t>(self->count)};
    return HmiHandle{std::move(p->slot), converter, params, std::move(p->server)};
}

// The entry's tag, not the Python type, decides the conversion, so the same int may fit one
// variable and fail for another: 300 is fine for a Short but does not fit the int8_t of a Byte.
// The alternative is named by index because several of them are arithmetic types that convert into
// one another.
AsgValue value_from_py(AsgValueTag tag, PyObject* o) {
    switch (tag) {
        case AsgValueTag::Integer: return AsgValue(std::in_place_index<AsgValue::kInteger>, py::FromPy<int32_t>::extract(o));
        case AsgValueTag::Short: return AsgValue(std::in_place_index<AsgValue::kShort>, py::FromPy<int16_t>::extract(o));
        case AsgValueTag::Byte: return AsgValue(std::in_place_index<AsgValue::kByte>, py::FromPy<int8_t>::extract(o));
        case AsgValueTag::Real: return AsgValue(std::in_place_index<AsgValue::kReal>, py::FromPy<float>::extract(o));
        case AsgValueTag::Bool: return AsgValue(std::in_place_index<AsgValue::kBool>, py::FromPy<bool>::extract(o));
        case AsgValueTag::String:
            return AsgValue(std::in_place_index<AsgValue::kString>, py::FromPy<std::string>::extract(o));
        case AsgValueTag::Position:
            return AsgValue(std::in_place_index<AsgValue::kPosition>, py::FromPy<PositionData>::extract(o));
        case AsgValueTag::Alarm: return AsgValue(std::in_place_index<AsgValue::kAlarm>, py::FromPy<AlarmData>::extract(o));
        case AsgValueTag::Program:
            return AsgValue(std::in_place_index<AsgValue::kProgram>, py::FromPy<ProgramStatus>::extract(o));
    }
    // Reached only when the tag holds a value that is none of the enumerators above.
    py::panic("ASG entry of an unknown kind");
}

// Converts and encodes the value completely before anything is sent, so a bad value leaves the
// controller untouched. The read-only test comes first: writing a value of the wrong type to a
// read-only variable gives PermissionError, not TypeError.
HmiHandle asg_write(py::Self<AsgInterface> self, py::Held<HmiDriver> driver, py::Typed<py::TypeParam<1>> written) {
    PyObject* value = written.value;
    if (!self->writable) throw_argument(ArgumentError{ArgumentError::Kind::Permission, "This ASG variable is read-only"});
    const AsgEntry& e = *self->entry;
    const AsgValue v = value_from_py(e.tag, value);
    auto image = proto::encode_asg_item(v, e);
    if (!image) throw_hmi(image.error());
    // Two steps with different error families: encoding the item fails with an HmiError, while
    // laying it out as register words fails with an ArgumentError, hence the two throw helpers.
    auto words = proto::asg_write_words(e, image.value());
    if (!words) throw_argument(words.error());
    auto p = driver->write_data_port(proto::PortKind::Register, e.address, proto::WriteValues{std::move(words.value())});
    if (!p) throw_request_error(p.error());
    // A write's reply has no value to decode, so tag and count keep their defaults and the
    // converter is the one that yields None.
    return HmiHandle{std::move(p->slot), &write_result_none, ReplyParams{e.var_slice_range.start, e.var_slice_range.len},
                     std::move(p->server)};
}

// ---- registration ----

constexpr platform::Duration kDefaultSetasgTimeout{0, 16'000'000};

// The keyword dictionary of a registration call (null when the call has none).
class Keywords {
public:
    // Borrows the dictionary without taking a reference, so a Keywords object must not outlive the
    // call that received it.
    explicit Keywords(PyObject* dict) : dict_(dict) {}

    // Returns a strong reference, or an empty Ref for a missing name. The lookup leaves found null
    // when the key is absent and returns a negative number only on a Python error, which is passed
    // on.
    py::Ref get(const char* name) const {
        if (dict_ == nullptr) return {};
        PyObject* found = nullptr;
        if (PyDict_GetItemStringRef(dict_, name, &found) < 0) py::throw_fetched();
        return py::Ref::steal(found);
    }
    // Only an absent key counts as missing. An explicit None is returned like any other object and
    // is left to the type conversion to accept or refuse.
    py::Ref required(const char* name) const {
        py::Ref o = get(name);
        if (!o) py::throw_error(PyExc_KeyError, fmt::format("Missing required keyword argument '{}'", name));
        return o;
    }
    template <class T>
    T take(const char* name) const {
        // The Ref keeps the object alive while it is converted; the result is returned by value
        // and does not depend on it.
        py::Ref o = required(name);
        return py::FromPy<T>::extract(o.get());
    }
    // Missing and None alike: no value.
    template <class T>
    std::optional<T> take_optional(const char* name) const {
        py::Ref o = get(name);
        if (!o || o.get() == Py_None) return std::nullopt;
        return py::FromPy<T>::extract(o.get());
    }

    // Missing and None both mean no range. The pair is a start and a length, not a start and an
    // end: (2, 5) becomes start 2, len 5. A list is refused, since the test asks for a tuple.
    std::optional<SliceRange> range() const {
        py::Ref o = get("range");
        if (!o || o.get() == Py_None) return std::nullopt;
        if (!PyTuple_Check(o.get())) py::throw_downcast_failure(o.get(), "tuple");
        const Py_ssize_t n = PyTuple_GET_SIZE(o.get());
        // Must come before the items are fetched, because PyTuple_GET_ITEM does no bounds check.
        if (n != 2) py::throw_value_error(fmt::format("expected tuple of length {}, but got tuple of length {}", 2, n));
        const uint16_t start = py::FromPy<uint16_t>::extract(PyTuple_GET_ITEM(o.get(), 0));
        const uint16_t len = py::FromPy<uint16_t>::extract(PyTuple_GET_ITEM(o.get(), 1));
        return SliceRange{start, len};
    }

    platform::Duration timeout() const {
        py::Ref o = get("timeout_secs");
        if (!o || o.get() == Py_None) return kDefaultSetasgTimeout;
        return runtime::timeout_from_secs(py::extract_f64(o.get()));
    }

private:
    PyObject* dict_;
};

// SETASG for a new entry, waited for up to `timeout`; a refusal by the controller is raised. A
// SETASG sent but not answered in time (or whose wait a signal ended) may still be carried out:
// its block stays taken, so that the next registration does not share its registers.
void send_asg_command(HmiDriver& driver, const AsgEntry& e, platform::Duration timeout) {
    std::string text = proto::setasg_text(e);
    // Logged before the send, because the text is moved into write_command on the next line.
    CORVANE_DEBUG("corvane::hmi", fmt::format("Sending ASG command: {}", text));
    auto p = driver.write_command(std::move(text));
    if (!p) throw_request_error(p.error());
    // A refusal assigned nothing, and a line that ended has its assignments cleared by the next
    // connect's CLRASG: only a reply still to come may assign the block.
    const auto keep_block = [&] { driver.asg_registry().keep_block(e); };
    // The wait can fail in two ways. An error in the result is tested after this lambda; an
    // exception would skip that test, so the block is kept here before it is passed on.
    auto reply = [&] {
        try {
            return wait_reply(ServedSlot{*p->slot, &p->server}, timeout, true);
        } catch (...) {
            keep_block();
            throw;
        }
    }();
    // Has to run before the throw below, which does not return. Other errors leave the block free
    // for the next registration.
    if (!reply && reply.error().is<hmi_error::Timeout>()) keep_block();
    if (!reply) throw_hmi(reply.error());
    // An answer can still be a refusal. Throwing here keeps the caller from inserting the entry,
    // so the name counts as new next time.
    if (auto ack = proto::decode_write_ack(reply.value()); !ack) throw_hmi(ack.error());
}

// The steps every kind shares: the entry, its place in the registry, SETASG for a new name.
AsgInterface register_entry(HmiDriver& driver, AsgKind kind, std::string var_name, std::optional<SliceRange> range,
                            uint64_t count, platform::Duration timeout) {
    const proto::AsgKindRule& rule = proto::asg_kind_rule(kind);
    // For a kind that is not counted the requested count is replaced without an error: an array
    // call with 5, or even 0, yields an interface that reads one value.
    if (!rule.counted) count = 1;
    AsgEntry built = proto::make_asg_entry(kind, std::move(var_name), range);
    CORVANE_TRACE("corvane::hmi::py", fmt::format("Making ASG interface for entry: {}", proto::to_string(built)));
    proto::AsgRegistry& registry = driver.asg_registry();
    // The plan either finds the name in the registry or places the new entry; is_new tells which.
    // An existing name reuses the registered entry and sends nothing, so its time-out has no
    // effect.
    auto plan = proto::plan_asg_registration(registry, std::move(built), count);
    if (!plan) throw_argument(plan.error());
    if (plan->is_new) {
        send_asg_command(driver, *plan->entry, timeout);
        // Inserted only after send_asg_command has returned, which means the controller accepted
        // it. Inserting earlier would let a later call with the same name skip SETASG for a block
        // that was never assigned.
        registry.insert(plan->entry);
    }
    // The entry is moved only now, after the send and the insertion have used it. The interface
    // keeps a share of the same entry, while count and writable are its own.
    return AsgInterface{std::move(plan->entry), count, rule.writable};
}

// ---- the selection tables ----

// What a registration's keywords gave (the ones its row does not read keep these values).
struct AsgArgs {
    uint16_t index = 0;
    int8_t frame = 0;
    // Kept as an optional so that an omitted group stays distinct from group 0; the name functions
    // receive it in that form.
    std::optional<uint8_t> group;
    uint16_t line = 0;
    AlarmSource source{};
    uint16_t task = 0;
    ProgramStatusKind kind{};
    bool simulation = false;
    std::string name;
    std::optional<SliceRange> range;
};

// One keyword: how it is read and, for the stubs, its Python type; an optional one defaults to None.
struct KeywordRule {
    const char* name;
    // The name is passed in because the template readers know only their target member. A failure
    // is reported by throwing.
    void (*read)(const Keywords& kw, const char* name, AsgArgs& args);
    py::StubTypeFn type;
    // Used only for the stub text. Whether a missing keyword is accepted at run time depends on
    // the read function, so the two must be changed together.
    bool optional;
};

// The member pointer gives both the place to store the value and the type to convert to, so a
// changed field type in AsgArgs changes the accepted range too. The stub type in kKeywords is
// written separately and has to follow.
template <auto M>
void take_into(const Keywords& kw, const char* name, AsgArgs& a) {
    using V = typename py::MemberPtr<decltype(M)>::Value;
    a.*M = kw.take<V>(name);
}
// Here the field is an optional, so its value_type is what gets converted; a missing or None
// keyword leaves the field empty.
template <auto M>
void take_optional_into(const Keywords& kw, const char* name, AsgArgs& a) {
    using V = typename py::MemberPtr<decltype(M)>::Value::value_type;
    a.*M = kw.take_optional<V>(name);
}
// The name argument is unused because Keywords::range looks up its own key; renaming the table's
// entry alone would change the stubs but not the lookup.
void take_range(const Keywords& kw, const char*, AsgArgs& a) { a.range = kw.range(); }

std::string range_type(py::StubNamer&, py::StubUse) { return "tuple[int, int] | None"; }

// The enumerators are indexes into kKeywords, so their order must be the table's order. None
// stands last for two reasons: its number equals the count of rules, and it fills the unused
// places of a row. The assertion below catches a wrong count but not two swapped rows.
enum class Kw : uint8_t { Index, Frame, Group, Line, Source, Task, Kind, Simulation, Name, Range, None };
constexpr KeywordRule kKeywords[] = {
    {"index", &take_into<&AsgArgs::index>, py::stub_type_of<uint16_t>, false},
    {"frame", &take_into<&AsgArgs::frame>, py::stub_type_of<int8_t>, false},
    {"group", &take_optional_into<&AsgArgs::group>, py::stub_type_of<std::optional<uint8_t>>, true},
    {"line", &take_into<&AsgArgs::line>, py::stub_type_of<uint16_t>, false},
    {"source", &take_into<&AsgArgs::source>, py::stub_type_of<AlarmSource>, false},
    {"task", &take_into<&AsgArgs::task>, py::stub_type_of<uint16_t>, false},
    {"kind", &take_into<&AsgArgs::kind>, py::stub_type_of<ProgramStatusKind>, false},
    {"simulation", &take_into<&AsgArgs::simulation>, py::stub_type_of<bool>, false},
    {"name", &take_into<&AsgArgs::name>, py::stub_type_of<std::string>, false},
    {"range", &take_range, &range_type, true},
};
static_assert(std::size(kKeywords) == static_cast<std::size_t>(Kw::None), "one rule per keyword, in Kw order");
// Must not be called with Kw::None, whose index 10 lies one past the ten rules; both loops over a
// row's keywords skip it first.
const KeywordRule& rule_of(Kw k) { return kKeywords[static_cast<std::size_t>(k)]; }

// Compares identity, so a subclass of a listed class does not match. That also keeps bool and int
// apart, although bool is a subclass of int in Python.
bool is_class(PyObject* o, PyTypeObject* type) { return o == reinterpret_cast<PyObject*>(type); }
template <class T>
bool is_class(PyObject* o) {
    return is_class(o, py::type_object<T>());
}
// Here the selector is a value of the type, such as one signal, rather than the class itself. The
// type must be exact, which lets the row's name function extract the value afterwards.
template <class E>
bool is_member(PyObject* o) {
    return Py_TYPE(o) == py::type_object<E>();
}
bool is_str_class(PyObject* o) { return is_class(o, &PyUnicode_Type); }
bool is_float_class(PyObject* o) { return is_class(o, &PyFloat_Type); }
bool is_int_class(PyObject* o) { return is_class(o, &PyLong_Type); }
bool is_bool_class(PyObject* o) { return is_class(o, &PyBool_Type); }

// One kind that a selector picks: its test, the keywords it reads in order, and its entry's name.
struct SelectorRow {
    bool (*matches)(PyObject* selector);
    py::StubTypeFn selector_type;
    int current;   // register_asg's second positional bool for PositionData: 0, 1, or -1 (none)
    // Read from left to right, so the order decides which error the caller sees when several
    // keywords are missing. Unused places hold Kw::None.
    std::array<Kw, 3> keywords;
    AsgKind kind;
    // Gets the selector as well, because for the I/O signals the selector itself says which signal
    // is meant; the other rows ignore it.
    std::string (*entry_name)(PyObject* selector, const AsgArgs& a);
};

// A selector that is a class object, as the stubs type it.
template <class T>
constexpr py::StubTypeFn kClassObject = py::stub_type_of<py::TypeOf<T>>;

// Tested in order; the first row that matches is the registration.
const SelectorRow kVariableRows[] = {
    {&is_class<PositionData>, kClassObject<PositionData>, 0, {Kw::Index, Kw::Group, Kw::Range},
     AsgKind::PositionRegister,
     [](PyObject*, const AsgArgs& a) { return proto::position_register_name(a.group, a.index, a.range); }},
    {&is_class<PositionData>, kClassObject<PositionData>, 1, {Kw::Frame, Kw::Group, Kw::Range},
     AsgKind::CurrentPosition,
     [](PyObject*, const AsgArgs& a) { return proto::current_position_name(a.group, a.frame, a.range); }},
    {&is_member<BoolIoSignal>, py::stub_type_of<BoolIoSignal>, -1, {Kw::Index, Kw::Simulation, Kw::None},
     AsgKind::BoolIo,
     [](PyObject* s, const AsgArgs& a) {
         return proto::bool_io_name(py::FromPy<BoolIoSignal>::extract(s), a.index, a.simulation);
     }},
    {&is_member<IntIoSignal>, py::stub_type_of<IntIoSignal>, -1, {Kw::Index, Kw::Simulation, Kw::None},
     AsgKind::IntIo,
     [](PyObject* s, const AsgArgs& a) {
         return proto::int_io_name(py::FromPy<IntIoSignal>::extract(s), a.index, a.simulation);
     }},
    {&is_class<AlarmData>, kClassObject<AlarmData>, -1, {Kw::Source, Kw::Line, Kw::Range}, AsgKind::Alarm,
     [](PyObject*, const AsgArgs& a) { return proto::alarm_name(a.source, a.line, a.range); }},
    {&is_class<ProgramStatus>, kClassObject<ProgramStatus>, -1, {Kw::Task, Kw::Kind, Kw::Range},
     AsgKind::ProgramStatus,
     [](PyObject*, const AsgArgs& a) { return proto::program_status_name(a.kind, a.task, a.range); }},
    {&is_str_class, kClassObject<std::string>, -1, {Kw::Index, Kw::Range, Kw::None}, AsgKind::StringRegister,
     [](PyObject*, const AsgArgs& a) { return proto::string_register_name(a.index, a.range); }},
    {&is_float_class, kClassObject<double>, -1, {Kw::Index, Kw::Range, Kw::None}, AsgKind::NumericRegister,
     [](PyObject*, const AsgArgs& a) { return proto::numeric_register_name(a.index, a.range); }},
};

// Shared by the system variable rows: the name comes from the keywords alone, and the selected
// type shows only in the row's kind.
std::string sysvar_name(PyObject*, const AsgArgs& a) { return proto::sysvar_name(a.name, a.range); }
// register_system_variable reads the keywords through the first row before it knows which row
// matches, so every system variable row must use this same list.
constexpr std::array<Kw, 3> kSysvarKeywords{Kw::Name, Kw::Range, Kw::None};
const SelectorRow kSysvarRows[] = {
    {&is_bool_class, kClassObject<bool>, -1, kSysvarKeywords, AsgKind::SysvarBool, &sysvar_name},
    {&is_int_class, kClassObject<int>, -1, kSysvarKeywords, AsgKind::SysvarInt, &sysvar_name},
    {&is_float_class, kClassObject<double>, -1, kSysvarKeywords, AsgKind::SysvarReal, &sysvar_name},
    {&is_str_class, kClassObject<std::string>, -1, kSysvarKeywords, AsgKind::SysvarString, &sysvar_name},
    {&is_class<PositionData>, kClassObject<PositionData>, -1, kSysvarKeywords, AsgKind::SysvarPosition,
     &sysvar_name},
};

// The row's keywords, read in its order; the first failure is raised.
AsgArgs read_keywords(const SelectorRow& row, const Keywords& kw) {
    AsgArgs a;
    // Looks up only what the row lists. A keyword that belongs to another row, such as frame with
    // a string register, is not noticed here and raises nothing.
    for (Kw k : row.keywords)
        if (k != Kw::None) rule_of(k).read(kw, rule_of(k).name, a);
    return a;
}

// The selection shared by register_asg and register_asg_array; `current` is register_asg's second
// positional argument for PositionData (never set for the array form).
AsgInterface register_variable(HmiDriver& driver, PyObject* selector, bool current, uint64_t count,
                               platform::Duration timeout, const Keywords& kw, const char* unsupported) {
    for (const SelectorRow& row : kVariableRows) {
        // A row with current -1 ignores the flag. PositionData with current true matches the first
        // row's class, is skipped because 0 differs from 1, and lands on the second row, the
        // current position.
        if (!row.matches(selector) || (row.current >= 0 && row.current != int(current))) continue;
        // Keywords are read after the match, so an unsupported selector gives the TypeError below
        // even when keywords are missing as well.
        const AsgArgs a = read_keywords(row, kw);
        return register_entry(driver, row.kind, row.entry_name(selector, a), a.range, count, timeout);
    }
    py::throw_type_error(unsupported);
}

// The system variables read their keywords (and the time-out) before the selector is tested.
AsgInterface register_system_variable(HmiDriver& driver, PyObject* selector, uint64_t count, const Keywords& kw,
                                      const char* unsupported) {
    // Because this comes before the loop, a missing name raises KeyError even when the selector is
    // unsupported.
    const AsgArgs a = read_keywords(kSysvarRows[0], kw);
    const platform::Duration timeout = kw.timeout();
    for (const SelectorRow& row : kSysvarRows) {
        if (!row.matches(selector)) continue;
        // The name is checked before an entry is built or anything is sent, but after the match,
        // so an unsupported selector is reported ahead of a bad name.
        if (auto ok = proto::check_sysvar_name(a.name); !ok) throw_argument(ok.error());
        return register_entry(driver, row.kind, row.entry_name(selector, a), a.range, count, timeout);
    }
    py::throw_type_error(unsupported);
}

// The Python type of each tag's value: what asg_value_to_py gives and value_from_py takes.
template <std::size_t... I>
constexpr std::array<py::StubTypeFn, sizeof...(I)> tag_types(std::index_sequence<I...>) {
    return {py::stub_type_of<std::variant_alternative_t<I, AsgValue::variant>>...};
}
constexpr auto kTagTypes = tag_types(std::make_index_sequence<proto::kAsgTagCount>{});

// One value of a kind, as read gives it or write takes it.
std::string value_type(py::StubNamer& n, AsgKind kind, py::StubUse use) {
    // Goes from kind to tag, since several kinds share one value type: a numeric register and a
    // real system variable can both be floats in Python.
    return kTagTypes[static_cast<std::size_t>(proto::asg_kind_rule(kind).tag)](n, use);
}

// AsgInterface[read, write] of a kind: what read gives (one value, or a list for an array), and the one
// value write takes (the first item's, for an array), or none for a read-only kind.
std::string interface_type(py::StubNamer& n, AsgKind kind, const std::string& read) {
    // The write side is described as a parameter and the read side as a result, because the
    // accepted type and the returned type of one value may be spelled differently.
    const std::string write = proto::asg_kind_rule(kind).writable ? value_type(n, kind, py::StubUse::Param)
                                                                  : py::stub_type_text<py::NoValue>(n, py::StubUse::Param);
    return py::generic_text(py::stub_type_text<AsgInterface>(n, py::StubUse::Result), {read, write});
}

// One overload per row (one per reading of the count for the array forms, whose reads give a list up to
// the largest count the array casters take): the positional arguments, then the row's keywords and the
// time-out.
std::vector<py::StubOverload> row_overloads(py::StubNamer& n, std::span<const SelectorRow> rows, bool with_current,
                                            bool with_count) {
    std::vector<py::StubOverload> out;
    for (const SelectorRow& row : rows) {
        // Mirrors register_asg_array, which passes current as false and so cannot reach this row.
        // The system variable rows hold -1 and are unaffected.
        if (!with_current && row.current == 1) continue;   // the array forms have no current position
        // The slash makes what comes before it positional-only and the star makes what follows
        // keyword-only. For the float class the parts join up as selector, slash, star, index,
        // range, timeout_secs.
        std::string keywords = ", /, *";
        for (Kw k : row.keywords) {
            if (k == Kw::None) continue;
            const KeywordRule& r = rule_of(k);
            keywords += fmt::format(", {}: {}{}", r.name, r.type(n, py::StubUse::Param), r.optional ? " = None" : "");
        }
        keywords += ", timeout_secs: float | None = None";
        std::string s = "selector: " + row.selector_type(n, py::StubUse::Param);
        // The two PositionData rows have the same selector type, so the literal True or False is
        // what lets a type checker tell their overloads apart.
        if (with_current && row.current >= 0) s += row.current ? ", current: Literal[True]" : ", current: Literal[False]";
        const std::string value = value_type(n, row.kind, py::StubUse::Result);
        if (!with_count) {
            out.push_back({s + keywords, interface_type(n, row.kind, value)});
            continue;
        }
        // Each reading pairs a type for the count with the type read then gives, so one row may
        // yield several overloads that differ in these two.
        for (const py::CountReading& c : py::count_readings(n, value, proto::kMaxAsgReadCount))
            out.push_back({s + ", count: " + c.count + keywords, interface_type(n, row.kind, c.read)});
    }
    return out;
}

}  // namespace

namespace corvane::hmi {

std::vector<py::StubOverload> register_asg_overloads(py::StubNamer& n) {
    // The flags must follow the positional arguments of the matching function below: current only
    // for register_asg, count only for the two array forms.
    return row_overloads(n, kVariableRows, true, false);
}
std::vector<py::StubOverload> register_asg_array_overloads(py::StubNamer& n) {
    return row_overloads(n, kVariableRows, false, true);
}
std::vector<py::StubOverload> register_sysvar_asg_overloads(py::StubNamer& n) {
    return row_overloads(n, kSysvarRows, false, false);
}
std::vector<py::StubOverload> register_sysvar_asg_array_overloads(py::StubNamer& n) {
    return row_overloads(n, kSysvarRows, false, true);
}

}  // namespace corvane::hmi

namespace {

// These macros check neither the type nor the index: args must be a tuple, and callers must test
// the count before they fetch an item. The item is a borrowed reference that lives as long as
// args.
Py_ssize_t positional_count(PyObject* args) { return PyTuple_GET_SIZE(args); }
PyObject* positional(PyObject* args, Py_ssize_t i) { return PyTuple_GET_ITEM(args, i); }

}  // namespace

namespace corvane::hmi {

// Checks the positional arguments and the time-out before a row is chosen. PositionData needs a
// second argument, since it stands for two kinds: False selects a position register read with
// index, True the current position read with frame. Other selectors take no second argument. The
// driver is held exclusively throughout, including the wait for the controller's answer.
AsgInterface register_asg(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t n = positional_count(args);
    if (n == 0) py::throw_type_error("register_asg(PositionData) expects atleast one positional type argument");
    if (n > 2) py::throw_type_error("register_asg() expects at most two positional arguments");
    PyObject* selector = positional(args, 0);
    if (n == 2 && !is_class<PositionData>(selector))
        py::throw_type_error("Two positional arguments are only supported for PositionData type");
    const Keywords kw(kwargs);
    // Read ahead of the selector match, so a bad time-out is reported before an unsupported type
    // or a missing keyword.
    const platform::Duration timeout = kw.timeout();
    bool current = false;
    if (is_class<PositionData>(selector)) {
        static constexpr const char* kNeedsBool =
            "Second positional argument must be a boolean indicating whether to use current position";
        if (n < 2) py::throw_type_error(kNeedsBool);
        try {
            // Whatever extract_bool raises is replaced by the same message as a missing argument,
            // so the caller sees one error for both mistakes.
            current = py::extract_bool(positional(args, 1));
        } catch (py::Error&) {
            py::throw_type_error(kNeedsBool);
        }
    }
    return register_variable(*self, selector, current, 1, timeout, kw, "Unsupported ASG type for register_asg");
}

AsgInterface register_asg_array(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs) {
    if (positional_count(args) != 2) py::throw_type_error("register_asg_array() expects exactly two positional arguments");
    // Converted as an unsigned 64-bit number before any keyword is read or anything is sent, so a
    // negative count fails here. A count above the read limit is turned down by the converter
    // lookup in asg_read.
    const uint64_t count = py::extract_u64(positional(args, 1));
    const Keywords kw(kwargs);
    const platform::Duration timeout = kw.timeout();
    // The fixed false makes PositionData mean the position register; the array form has no way to
    // ask for the current position.
    return register_variable(*self, positional(args, 0), false, count, timeout, kw,
                             "Unsupported ASG type for register_asg_array");
}

AsgInterface register_sysvar_asg(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs) {
    if (positional_count(args) != 1)
        py::throw_type_error("register_sysvar_asg() expects exactly one positional type argument");
    // The temporary Keywords lives until the whole call has returned, so passing it by reference
    // is sound.
    return register_system_variable(*self, positional(args, 0), 1, Keywords(kwargs),
                                    "Unsupported system variable type for register_sysvar_asg");
}

AsgInterface register_sysvar_asg_array(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs) {
    if (positional_count(args) != 2)
        py::throw_type_error("register_sysvar_asg_array() expects exactly two positional arguments");
    // The count is converted before the keywords are read, so a bad count is raised ahead of a
    // missing name.
    const uint64_t count = py::extract_u64(positional(args, 1));
    return register_system_variable(*self, positional(args, 0), count, Keywords(kwargs),
                                    "Unsupported system variable type for register_sysvar_asg_array");
}

}  // namespace corvane::hmi

// Generic in the stubs in what read gives and write takes (see interface_type).
CORVANE_CLASS(AsgInterface, py::plain<AsgInterface>("AsgInterface")
                                .class_stub_doc("A controller variable mirrored in a block of registers, from HmiDriver.register_asg.\n\n"
                                                "AsgInterface[R, W]: read() gives an R (one value, or a list of them for an array),\n"
                                                "write() takes a W (Never for a variable that cannot be written). It holds no connection\n"
                                                "of its own: each call names the driver it goes through, and returns an HmiHandle at\n"
                                                "once. The registration lasts as long as the driver: each connect() sets it again.")
                                .generic<2>()
                                .method<"write($self, driver, value)", &asg_write>()
                                .returns<py::Of<HmiHandle, void>>()
                                .stub_doc("Writes value to the variable through driver; returns an HmiHandle[None] at once.\n\n"
                                          "An array writes its first item. Holds the driver shared while it sends, so it fails at\n"
                                          "once while another thread holds it exclusively (connect, register_*).\n\n"
                                          "Raises:\n"
                                          "    PermissionError(\"This ASG variable is read-only\"): the current position, an alarm or\n"
                                          "        a program status.\n"
                                          "    TypeError, OverflowError: a value of another type, or out of the variable's range.\n"
                                          "    Exception(\"HMI: Not connected\"): the driver is not connected.")
                                .method<"read($self, driver)", &asg_read>()
                                .returns<py::Of<HmiHandle, py::TypeParam<0>>>()
                                .stub_doc("Reads the variable through driver; returns an HmiHandle at once.\n\n"
                                          "Its handle gives one value, or a list of count values for an array of more than one.\n"
                                          "Holds the driver shared while it sends.\n\n"
                                          "Raises:\n"
                                          "    ValueError(\"Unsupported array size for Asg array caster\"): an array count of 0 or\n"
                                          "        above 100.\n"
                                          "    Exception(\"HMI: Not connected\"): the driver is not connected."));
