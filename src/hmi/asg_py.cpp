// ASG variables for Python: AsgInterface reads and writes, the array casters, and HmiDriver's four registration methods.
#include "hmi/asg_py.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "hmi/error_py.hpp"
#include "errors_py.hpp"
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

PyObject* asg_value_to_py(const AsgValue& v) {
    switch (v.index()) {
        case AsgValue::kInteger: return py::new_int(std::get<AsgValue::kInteger>(v));
        case AsgValue::kShort: return py::new_int(std::get<AsgValue::kShort>(v));
        case AsgValue::kByte: return py::new_int(std::get<AsgValue::kByte>(v));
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
    auto v = proto::decode_asg_scalar(tag, proto::payload_of(reply), SliceRange{start, len});
    if (!v) throw_hmi(v.error());
    return asg_value_to_py(v.value());
}

PyObject* cast_array(AsgValueTag tag, std::size_t n, const proto::Message& reply, uint16_t start, uint16_t len) {
    auto values = proto::decode_asg_array(tag, proto::payload_of(reply), SliceRange{start, len}, n);
    if (!values) throw_hmi(values.error());
    // Items the list does not hold yet are null, which the list's release skips.
    py::Ref list = py::Ref::steal(py::new_list(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), asg_value_to_py((*values)[i]));
    return list.release();
}

// Every ASG read: the tag and item count come with the handle, the range as its two parameters.
PyObject* read_asg_items(const proto::Message& reply, const ReplyParams& params) {
    const auto tag = static_cast<AsgValueTag>(params.tag);
    if (params.count == 1) return read_scalar(tag, reply, params.param1, params.param2);
    return cast_array(tag, params.count, reply, params.param1, params.param2);
}

}  // namespace

HandleConverter corvane::hmi::asg_read_converter(AsgValueTag tag, uint64_t count) {
    const auto k = static_cast<std::size_t>(tag);
    if (k >= proto::kAsgTagCount || count == 0 || count > proto::kMaxAsgReadCount) return nullptr;
    return &read_asg_items;
}

namespace {

// ---- AsgInterface ----

HmiHandle asg_read(py::Self<AsgInterface> self, py::Held<HmiDriver> driver) {
    const AsgEntry& e = *self->entry;
    auto p = driver->submit_register_read(e.address, e.size);
    if (!p) throw_request_error(p.error());
    // The request is on its way already; its slot is simply dropped when the count has no caster.
    const HandleConverter converter = asg_read_converter(e.tag, self->count);
    if (converter == nullptr) py::throw_value_error("Unsupported array size for Asg array caster");
    const ReplyParams params{e.var_slice_range.start, e.var_slice_range.len, 0, static_cast<uint8_t>(e.tag),
                             static_cast<uint16_t>(self->count)};
    return HmiHandle{std::move(p->slot), converter, params, std::move(p->server)};
}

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
    py::panic("ASG entry of an unknown kind");
}

HmiHandle asg_write(py::Self<AsgInterface> self, py::Held<HmiDriver> driver, PyObject* value) {
    if (!self->writable) throw_argument(ArgumentError{ArgumentError::Kind::Permission, "This ASG variable is read-only"});
    const AsgEntry& e = *self->entry;
    const AsgValue v = value_from_py(e.tag, value);
    auto image = proto::encode_asg_value(v, e.tag);
    if (!image) throw_hmi(image.error());
    auto words = proto::asg_write_words(e, image.value());
    if (!words) throw_argument(words.error());
    auto p = driver->write_data_port(proto::PortKind::Register, e.address, proto::WriteValues{std::move(words.value())});
    if (!p) throw_request_error(p.error());
    return HmiHandle{std::move(p->slot), &write_result_none, ReplyParams{e.var_slice_range.start, e.var_slice_range.len},
                     std::move(p->server)};
}

// ---- registration ----

constexpr platform::Duration kDefaultSetasgTimeout{0, 16'000'000};

// The keyword dictionary of a registration call (null when the call has none).
class Keywords {
public:
    explicit Keywords(PyObject* dict) : dict_(dict) {}

    py::Ref get(const char* name) const {
        if (dict_ == nullptr) return {};
        PyObject* found = nullptr;
        if (PyDict_GetItemStringRef(dict_, name, &found) < 0) py::throw_fetched();
        return py::Ref::steal(found);
    }
    py::Ref required(const char* name) const {
        py::Ref o = get(name);
        if (!o) py::throw_error(PyExc_KeyError, fmt::format("Missing required keyword argument '{}'", name));
        return o;
    }
    template <class T>
    T take(const char* name) const {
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

    std::optional<SliceRange> range() const {
        py::Ref o = get("range");
        if (!o || o.get() == Py_None) return std::nullopt;
        if (!PyTuple_Check(o.get())) py::throw_downcast_failure(o.get(), "tuple");
        const Py_ssize_t n = PyTuple_GET_SIZE(o.get());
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

// SETASG for a new entry, waited for up to `timeout`; any reply counts as success.
void send_asg_command(HmiDriver& driver, const AsgEntry& e, platform::Duration timeout) {
    std::string text = proto::setasg_text(e);
    CORVANE_DEBUG("corvane::hmi", fmt::format("Sending ASG command: {}", text));
    auto p = driver.write_command(std::move(text));
    if (!p) throw_request_error(p.error());
    const ServedSlot slot{*p->slot, &p->server};
    auto reply = runtime::wait_detached(slot, timeout, [&](platform::Duration t) { return wait_hmi_completion(slot, t); });
    if (!reply) throw_hmi(reply.error());
    if (auto ack = proto::decode_write_ack(reply.value()); !ack) throw_hmi(ack.error());
}

// The steps every kind shares: the entry, its place in the registry, SETASG for a new name.
AsgInterface register_entry(HmiDriver& driver, AsgKind kind, std::string var_name, std::optional<SliceRange> range,
                            uint64_t count, platform::Duration timeout) {
    const proto::AsgKindRule& rule = proto::asg_kind_rule(kind);
    if (!rule.counted) count = 1;
    AsgEntry built = proto::make_asg_entry(kind, std::move(var_name), range);
    CORVANE_TRACE("corvane::hmi::py", fmt::format("Making ASG interface for entry: {}", proto::to_string(built)));
    proto::AsgRegistry& registry = driver.asg_registry();
    auto plan = proto::plan_asg_registration(registry, std::move(built), count);
    if (!plan) throw_argument(plan.error());
    if (plan->is_new) {
        send_asg_command(driver, *plan->entry, timeout);
        registry.insert(plan->entry);
    }
    return AsgInterface{std::move(plan->entry), count, rule.writable};
}

bool is_class(PyObject* o, PyTypeObject* type) { return o == reinterpret_cast<PyObject*>(type); }
template <class T>
bool is_class(PyObject* o) {
    return is_class(o, py::type_object<T>());
}
template <class E>
bool is_member(PyObject* o) {
    return Py_TYPE(o) == py::type_object<E>();
}

// The selection shared by register_asg and register_asg_array; `current` is register_asg's second
// positional argument for PositionData (never set for the array form).
AsgInterface register_variable(HmiDriver& driver, PyObject* selector, bool current, uint64_t count,
                               platform::Duration timeout, const Keywords& kw, const char* unsupported) {
    using proto::position_register_name;
    if (is_class<PositionData>(selector)) {
        if (current) {
            const auto frame = kw.take<int8_t>("frame");
            const auto group = kw.take_optional<uint8_t>("group");
            const auto range = kw.range();
            return register_entry(driver, AsgKind::CurrentPosition, proto::current_position_name(group, frame, range),
                                  range, 1, timeout);
        }
        const auto index = kw.take<uint16_t>("index");
        const auto group = kw.take_optional<uint8_t>("group");
        const auto range = kw.range();
        return register_entry(driver, AsgKind::PositionRegister, position_register_name(group, index, range), range,
                              count, timeout);
    }
    if (is_member<BoolIoSignal>(selector)) {
        const auto signal = py::FromPy<BoolIoSignal>::extract(selector);
        const auto index = kw.take<uint16_t>("index");
        const auto simulation = kw.take<bool>("simulation");
        return register_entry(driver, AsgKind::BoolIo, proto::bool_io_name(signal, index, simulation), std::nullopt,
                              count, timeout);
    }
    if (is_member<IntIoSignal>(selector)) {
        const auto signal = py::FromPy<IntIoSignal>::extract(selector);
        const auto index = kw.take<uint16_t>("index");
        const auto simulation = kw.take<bool>("simulation");
        return register_entry(driver, AsgKind::IntIo, proto::int_io_name(signal, index, simulation), std::nullopt,
                              count, timeout);
    }
    if (is_class<AlarmData>(selector)) {
        const auto source = kw.take<AlarmSource>("source");
        const auto line = kw.take<uint16_t>("line");
        const auto range = kw.range();
        return register_entry(driver, AsgKind::Alarm, proto::alarm_name(source, line, range), range, count, timeout);
    }
    if (is_class<ProgramStatus>(selector)) {
        const auto task = kw.take<uint16_t>("task");
        const auto kind = kw.take<ProgramStatusKind>("kind");
        const auto range = kw.range();
        return register_entry(driver, AsgKind::ProgramStatus, proto::program_status_name(kind, task, range), range,
                              count, timeout);
    }
    if (is_class(selector, &PyUnicode_Type)) {
        const auto index = kw.take<uint16_t>("index");
        const auto range = kw.range();
        return register_entry(driver, AsgKind::StringRegister, proto::string_register_name(index, range), range, count,
                              timeout);
    }
    if (is_class(selector, &PyFloat_Type)) {
        const auto index = kw.take<uint16_t>("index");
        const auto range = kw.range();
        return register_entry(driver, AsgKind::NumericRegister, proto::numeric_register_name(index, range), range,
                              count, timeout);
    }
    py::throw_type_error(unsupported);
}

AsgInterface register_system_variable(HmiDriver& driver, PyObject* selector, uint64_t count, const Keywords& kw,
                                      const char* unsupported) {
    const auto name = kw.take<std::string>("name");
    const auto range = kw.range();
    const platform::Duration timeout = kw.timeout();
    AsgKind kind;
    if (is_class(selector, &PyBool_Type)) kind = AsgKind::SysvarBool;
    else if (is_class(selector, &PyLong_Type)) kind = AsgKind::SysvarInt;
    else if (is_class(selector, &PyFloat_Type)) kind = AsgKind::SysvarReal;
    else if (is_class(selector, &PyUnicode_Type)) kind = AsgKind::SysvarString;
    else if (is_class<PositionData>(selector)) kind = AsgKind::SysvarPosition;
    else py::throw_type_error(unsupported);
    if (auto ok = proto::check_sysvar_name(name); !ok) throw_argument(ok.error());
    return register_entry(driver, kind, proto::sysvar_name(name, range), range, count, timeout);
}

Py_ssize_t positional_count(PyObject* args) { return PyTuple_GET_SIZE(args); }
PyObject* positional(PyObject* args, Py_ssize_t i) { return PyTuple_GET_ITEM(args, i); }

}  // namespace

namespace corvane::hmi {

AsgInterface register_asg(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t n = positional_count(args);
    if (n == 0) py::throw_type_error("register_asg(PositionData) expects atleast one positional type argument");
    if (n > 2) py::throw_type_error("register_asg() expects at most two positional arguments");
    PyObject* selector = positional(args, 0);
    if (n == 2 && !is_class<PositionData>(selector))
        py::throw_type_error("Two positional arguments are only supported for PositionData type");
    const Keywords kw(kwargs);
    const platform::Duration timeout = kw.timeout();
    bool current = false;
    if (is_class<PositionData>(selector)) {
        static constexpr const char* kNeedsBool =
            "Second positional argument must be a boolean indicating whether to use current position";
        if (n < 2) py::throw_type_error(kNeedsBool);
        try {
            current = py::extract_bool(positional(args, 1));
        } catch (py::Error&) {
            py::throw_type_error(kNeedsBool);
        }
    }
    return register_variable(*self, selector, current, 1, timeout, kw, "Unsupported ASG type for register_asg");
}

AsgInterface register_asg_array(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs) {
    if (positional_count(args) != 2) py::throw_type_error("register_asg_array() expects exactly two positional arguments");
    const uint64_t count = py::extract_u64(positional(args, 1));
    const Keywords kw(kwargs);
    const platform::Duration timeout = kw.timeout();
    return register_variable(*self, positional(args, 0), false, count, timeout, kw,
                             "Unsupported ASG type for register_asg_array");
}

AsgInterface register_sysvar_asg(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs) {
    if (positional_count(args) != 1)
        py::throw_type_error("register_sysvar_asg() expects exactly one positional type argument");
    return register_system_variable(*self, positional(args, 0), 1, Keywords(kwargs),
                                    "Unsupported system variable type for register_sysvar_asg");
}

AsgInterface register_sysvar_asg_array(py::SelfMut<HmiDriver> self, PyObject* args, PyObject* kwargs) {
    if (positional_count(args) != 2)
        py::throw_type_error("register_sysvar_asg_array() expects exactly two positional arguments");
    const uint64_t count = py::extract_u64(positional(args, 1));
    return register_system_variable(*self, positional(args, 0), count, Keywords(kwargs),
                                    "Unsupported system variable type for register_sysvar_asg_array");
}

}  // namespace corvane::hmi

CORVANE_CLASS(AsgInterface, py::plain<AsgInterface>("AsgInterface")
                                .method<"write($self, driver, value)", &asg_write>()
                                .method<"read($self, driver)", &asg_read>());
