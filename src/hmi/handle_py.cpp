// Python surface of HmiHandle, and the converters that turn a reply into a handle's result.
#include "hmi/handle_py.hpp"

#include <variant>
#include <vector>

#include "hmi/error_py.hpp"
#include "platform/errors_py.hpp"

using namespace corvane;
using namespace corvane::hmi;

namespace corvane::hmi {

PyObject* write_result_none(proto::Message, uint16_t, uint16_t) { return py::new_none(); }

Result<proto::Message, HmiError> wait_hmi_result(const HmiSlot& slot, platform::Duration timeout) {
    if (!py::wait_slot(slot, timeout)) return Err{HmiError(hmi_error::Timeout{})};
    return take_hmi_result(slot);
}


namespace {

PyObject* bool_list(const std::vector<bool>& values) {
    py::Ref list = py::Ref::steal(py::new_list(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), py::new_bool(values[i]));
    return list.release();
}

template <proto::ReplyShape Shape>
PyObject* reply_into_py(proto::Message reply, uint16_t param1, uint16_t param2) {
    auto value = proto::decode_reply(reply, proto::ReplyDecoder{Shape, param1, param2});
    if (!value) throw_hmi(value.error());
    return std::visit(
        [](const auto& v) -> PyObject* {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) return py::new_none();
            else if constexpr (std::is_same_v<V, bool>) return py::new_bool(v);
            else if constexpr (std::is_same_v<V, std::vector<bool>>) return bool_list(v);
            else return py::into_py(v);
        },
        *value);
}

}  // namespace

HandleConverter reply_converter(proto::ReplyShape shape) {
    using S = proto::ReplyShape;
    switch (shape) {
        case S::BitValue: return &reply_into_py<S::BitValue>;
        case S::BitList: return &reply_into_py<S::BitList>;
        case S::WordValue: return &reply_into_py<S::WordValue>;
        case S::WordList: return &reply_into_py<S::WordList>;
        case S::WriteAck: break;
    }
    return &write_result_none;
}

}  // namespace corvane::hmi

namespace {

// ---- HmiHandle ----

PyObject* convert_result(const HmiHandle& h, Result<proto::Message, HmiError> r) {
    if (!r) throw_hmi(r.error());
    return h.converter(std::move(r).value(), h.param1, h.param2);
}

PyObject* handle_class_getitem(py::Cls cls, PyObject* key) {
    return Py_GenericAlias(reinterpret_cast<PyObject*>(cls.type), key);
}

bool handle_is_set(py::Self<HmiHandle> self) { return self->slot->is_set(); }

PyObject* handle_get(py::Self<HmiHandle> self) { return convert_result(*self, take_hmi_result(*self->slot)); }

PyObject* handle_wait_timeout(py::Self<HmiHandle> self, double timeout_secs) {
    auto d = wait_duration_from_secs(timeout_secs);
    if (!d) throw_argument(d.error());
    return convert_result(*self, wait_hmi_result(*self->slot, *d));
}

PyObject* handle_wait(py::Self<HmiHandle> self) {
    return convert_result(*self, wait_hmi_result(*self->slot, runtime::kWaitWithoutTimeout));
}

}  // namespace

CORVANE_CLASS(HmiHandle, py::plain<HmiHandle>("HmiHandle")
                             .method<"__class_getitem__($cls, key)", &handle_class_getitem>()
                             .method<"is_set($self)", &handle_is_set>()
                             .method<"get($self)", &handle_get>()
                             .method<"wait_timeout($self, timeout_secs)", &handle_wait_timeout>()
                             .method<"wait($self)", &handle_wait>());
