// Python surface of the joint classes of the module root: JointFormat with convert_from, JointType, JointTemplate.
#include <vector>

#include "joints/classes.hpp"
#include "platform_py/errors_py.hpp"

using namespace corvane;
using namespace corvane::joints;

namespace {

// The `joints` argument of convert_from: a list or tuple, or any collections.abc.Sequence. Only the
// type check carries the argument's name; a failing item or iteration is raised as it is.
std::vector<double> extract_joint_values(PyObject* obj) {
    py::with_argument_name("joints", [&] {
        if (!py::is_sequence(obj)) py::throw_downcast_failure(obj, "Sequence");
    });
    std::vector<double> out;
    // The hint only sizes the reservation. PyObject_LengthHint gives the default 0 when the object
    // offers no length, and -1 with a Python exception set when asking for one fails.
    const Py_ssize_t hint = PyObject_LengthHint(obj, 0);
    // A failed hint is not fatal, but its exception has to be cleared: left pending, it would be
    // mixed up with the item reads that follow.
    if (hint < 0) PyErr_Clear();
    else out.reserve(static_cast<std::size_t>(hint));
    // Appending lets the iteration decide the length, so a hint that is too low or too high does
    // no harm. An item that fails to convert throws out of the loop, and the partly filled vector
    // is dropped.
    py::for_each_item(obj, [&](PyObject* item) { out.push_back(py::extract_f64(item)); });
    return out;
}

// The enum value the method is called on is the target and `format` is the source.
// AbsDeg.convert_from(ControllerDeg, SIX, [0, 10, 5, 0, 0, 0]) adds J2 back to J3 and returns [0,
// 10, 15, 0, 0, 0].
std::vector<double> format_convert_from(py::Self<JointFormat> self, JointFormat format, JointTemplate tmpl,
                                        py::Typed<std::vector<double>> joints) {
    // The values are read into a fresh vector, so the in-place conversion further down never
    // alters the caller's Python list.
    std::vector<double> values = extract_joint_values(joints.value);
    // Target comes before source here, the reverse of how the Python call reads. Both have the
    // same type, so a swap would compile and convert the wrong way.
    auto r = convert_from(*self, format, tmpl, std::move(values));
    // Fails when the template is longer than the list, such as six values with SIX_LINEAR_TRACK,
    // which has seven joints. The throw has to come before the result is dereferenced.
    if (!r) throw_argument(r.error());
    return std::move(*r);
}

// Any length is accepted, including none. With an empty template convert_from scales no joint, yet
// still couples J3 to J2 when the list has three or more values.
JointTemplate new_joint_template(std::vector<JointType> axis) { return JointTemplate(std::move(axis)); }

std::string joint_template_str(py::Self<JointTemplate> self) { return self->to_string(); }

// The six constants, one object each, made when the class is made.
PyObject* joint_template_constant(std::size_t which) {
    using Getter = const JointTemplate& (*)();
    // The position in this table is the number handed to class_attr in the JointTemplate class
    // below, from 0 for SIX to 5 for FIVE_LINEAR_TRACK. Reordering one without the other would put
    // a template under the wrong name.
    static constexpr Getter kConstants[] = {
        &JointTemplate::six,  &JointTemplate::six_linear_track,  &JointTemplate::four,
        &JointTemplate::four_linear_track, &JointTemplate::five, &JointTemplate::five_linear_track,
    };
    return py::into_py(kConstants[which]());
}

}  // namespace

// The names in the text signature follow the parameter order of format_convert_from, so the two
// have to change together.
CORVANE_CLASS(JointFormat,
              py::simple_enum<JointFormat>(
                  "JointFormat",
                  "An enum representing the format of joint data,\nwhich can be used to convert between different "
                  "formats and units to determine the appropriate conversions for each joint.\n\nThis enum is often "
                  "passed into the API's in this library to know how to return the information in the appropriate "
                  "format\nhowever users have access to [JointFormat::convert_from] to convert between formats on "
                  "their own data as well.",
                  py::EnumStr::Yes)
                  .method<"convert_from($self, format, template, joints)", &format_convert_from>());

CORVANE_CLASS(JointType, py::simple_enum<JointType>("JointType",
                                                    "An enum represnting the unit quantity for a joint and how to "
                                                    "handle conversions between different formats.",
                                                    py::EnumStr::Yes));

CORVANE_CLASS(
    JointTemplate,
    py::plain<JointTemplate>(
        "JointTemplate",
        "A datastructure representing the units/[``JointType``] of each joint in a robot, which can be used to "
        "convert between different formats and units.\n\n[JointTemplate] comes with a variety of pre-defined "
        "templates for common robot configurations,\nbut can also be constructed from a list of [JointType]s to "
        "represent custom robot configurations.\n\nPremade templates include:\n- [JointTemplate::SIX]: A 6-axis "
        "robot with all rotary joints.\n- [JointTemplate::SIX_LINEAR_TRACK]: A 7-axis robot with 6 rotary joints "
        "and a linear track.\n- [JointTemplate::FOUR]: A 4-axis robot with all rotary joints.\n- "
        "[JointTemplate::FOUR_LINEAR_TRACK]: A 5-axis robot with 4 rotary joints and a linear track.\n- "
        "[JointTemplate::FIVE]: A 5-axis robot with all rotary joints.\n- [JointTemplate::FIVE_LINEAR_TRACK]: A "
        "6-axis robot with 5 rotary joints and a linear track.")
        .ctor<"JointTemplate(axis)", &new_joint_template>()
        .str<&joint_template_str>()
        .class_attr("SIX", &joint_template_constant, 0, py::stub_type_of<JointTemplate>)
        .class_attr("SIX_LINEAR_TRACK", &joint_template_constant, 1, py::stub_type_of<JointTemplate>)
        .class_attr("FOUR", &joint_template_constant, 2, py::stub_type_of<JointTemplate>)
        .class_attr("FOUR_LINEAR_TRACK", &joint_template_constant, 3, py::stub_type_of<JointTemplate>)
        .class_attr("FIVE", &joint_template_constant, 4, py::stub_type_of<JointTemplate>)
        .class_attr("FIVE_LINEAR_TRACK", &joint_template_constant, 5, py::stub_type_of<JointTemplate>));
