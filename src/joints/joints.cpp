// Joint formats and templates, and the three joint conversions with their own arithmetic.
#include "joints/joints.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include <fmt/format.h>

namespace corvane::joints {

namespace {

// Exact single-precision constants, given by their bit patterns so that no literal parsing can
// move them by an ulp.
constexpr float kRadToDegF32 = std::bit_cast<float>(uint32_t{0x42652EE1});   // 57.29578
constexpr float kDegToRadF32 = std::bit_cast<float>(uint32_t{0x3C8EFA35});   // 0.017453292
constexpr float kPiF32 = std::bit_cast<float>(uint32_t{0x40490FDB});         // 3.1415927
constexpr double kPiF64 = 3.141592653589793;
// Stops the build if a bit pattern and its decimal value ever disagree, for instance after a
// mistyped hex digit.
static_assert(kRadToDegF32 == 57.29578f && kDegToRadF32 == 0.017453292f && kPiF32 == 3.1415927f);

// How a conversion between two formats runs.
struct Plan {
    // When set, the values are returned untouched, bit for bit, and the other members keep their
    // defaults.
    bool identity = false;
    int coupling = 0;          // -1: J3 - J2, +1: J3 + J2, 0: none
    bool rad_to_deg = false;
    bool deg_to_rad = false;
};

// Splits a conversion into two independent steps, the J2/J3 coupling and the unit change, each
// needed only where the two formats differ in that respect. At most one of rad_to_deg and
// deg_to_rad is set.
Plan plan_for(JointFormat target, JointFormat source) {
    Plan p;
    if (target == source) {
        p.identity = true;
        return p;
    }
    // In controller form J3 is relative to J2, so entering it subtracts J2 and leaving it adds J2
    // back. With J2 = 10 and J3 = 30, entering gives J3 = 20, and leaving again gives 30.
    if (is_controller_form(source) != is_controller_form(target)) p.coupling = is_controller_form(target) ? -1 : +1;
    if (is_degrees(source) != is_degrees(target)) {
        p.rad_to_deg = is_degrees(target);
        p.deg_to_rad = !p.rad_to_deg;
    }
    return p;
}

// Scales every Rotary joint below the bound; the others keep their values.
template <class T, class Scale>
void scale_rotary(T* values, std::size_t bound, std::span<const JointType> tmpl, Scale scale) {
    // The bound must not exceed the template's length or the number of values, as neither is
    // checked here; callers pass the smaller of the two.
    for (std::size_t i = 0; i < bound; ++i) {
        if (tmpl[i] == JointType::Rotary) values[i] = scale(values[i]);
    }
}

// The nine-value rule; the scaling formulas are the caller's.
template <class ToDeg, class ToRad>
Joints9 convert_nine(JointFormat target, JointFormat source, std::span<const JointType> tmpl,
                     Joints9 v, ToDeg to_deg, ToRad to_rad) {
    // Shared by the angle and packet conversions, which differ only in the scaling functions they
    // pass in.
    const Plan p = plan_for(target, source);
    if (p.identity) return v;
    // Coupling in the source unit, in single precision, whatever the template holds.
    if (p.coupling < 0) v[2] = v[2] - v[1];
    // Coupling has to come before scaling. Afterwards the rounding would differ, and a template
    // marking only one of J2 and J3 as Rotary would have the sum mix degrees with radians.
    if (p.coupling > 0) v[2] = v[2] + v[1];
    // A six-entry template leaves J7 to J9 unscaled, and entries past the ninth are ignored.
    const std::size_t bound = std::min<std::size_t>(tmpl.size(), v.size());
    if (p.rad_to_deg) scale_rotary(v.data(), bound, tmpl, to_deg);
    if (p.deg_to_rad) scale_rotary(v.data(), bound, tmpl, to_rad);
    return v;
}

// One multiplication by an already rounded factor. packet_to_deg rounds twice along another path
// and can differ in the last bit, so the two are not interchangeable.
float angles_to_deg(float x) { return x * kRadToDegF32; }
float angles_to_rad(float x) { return x * kDegToRadF32; }

// Each operation rounded to single precision, the product first.
float packet_to_deg(float x) {
    const float scaled = x * 180.0f;
    return scaled / kPiF32;
}
// Divides first and multiplies second, the reverse of packet_to_deg; swapping the steps could
// change the last bit.
float packet_to_rad(float x) {
    const float scaled = x / 180.0f;
    return scaled * kPiF32;
}

double list_to_deg(double x) {
    const double scaled = x * 180.0;
    return scaled / kPiF64;
}
// Dividing first makes 180 degrees exactly 1.0 and then exactly kPiF64.
double list_to_rad(double x) {
    const double scaled = x / 180.0;
    return scaled * kPiF64;
}

const JointTemplate& make_constant(std::size_t rotary, bool track) {
    // Leaked on purpose: the constants live until the process ends and are read by every thread.
    std::vector<JointType> types(rotary, JointType::Rotary);
    // The track comes after the rotary joints, so it is J7 for a six-joint template but J5 for a
    // four-joint one.
    if (track) types.push_back(JointType::Linear);
    return *new JointTemplate(std::move(types));
}

// Kept out of line and marked cold so that the formatting code stays off the normal path of
// convert_from.
[[gnu::noinline, gnu::cold]] ArgumentError short_list_error(std::size_t template_len) {
    return ArgumentError::value(fmt::format("joints list must have at least {} elements", template_len));
}

}  // namespace

namespace {
// A value outside the table (only native code can make one) shows as "?".
template <class E>
std::string_view name_or_mark(E v) {
    const std::string_view n = platform::enum_name(v);
    return n.empty() ? std::string_view("?") : n;
}
}  // namespace

std::string_view joint_format_name(JointFormat format) { return name_or_mark(format); }
std::string_view joint_type_name(JointType type) { return name_or_mark(type); }

std::optional<JointFormat> joint_format_from_number(uint64_t number) {
    return platform::enum_from_number<JointFormat>(number);
}

std::optional<JointType> joint_type_from_number(uint64_t number) { return platform::enum_from_number<JointType>(number); }

// The list is immutable once built and held by shared_ptr, so copies of a template can share it
// without copying the entries.
JointTemplate::JointTemplate(std::vector<JointType> types)
    : types_(std::make_shared<const std::vector<JointType>>(std::move(types))) {}

// Six rotary joints and a track give "JointTemplate[R, R, R, R, R, R, L]", and an empty template
// gives "JointTemplate[]". Any value other than Linear prints as R.
std::string JointTemplate::to_string() const {
    std::string out = "JointTemplate[";
    bool first = true;
    for (JointType t : types()) {
        if (!first) out.append(", ");
        out.push_back(t == JointType::Linear ? 'L' : 'R');
        first = false;
    }
    out.push_back(']');
    return out;
}

// The static reference makes make_constant run once, on the first call; C++ guarantees this even
// when several threads call at the same time. Later calls return the same object, and the other
// five accessors work the same way.
const JointTemplate& JointTemplate::six() {
    static const JointTemplate& t = make_constant(6, false);
    return t;
}
const JointTemplate& JointTemplate::six_linear_track() {
    static const JointTemplate& t = make_constant(6, true);
    return t;
}
const JointTemplate& JointTemplate::four() {
    static const JointTemplate& t = make_constant(4, false);
    return t;
}
const JointTemplate& JointTemplate::four_linear_track() {
    static const JointTemplate& t = make_constant(4, true);
    return t;
}
const JointTemplate& JointTemplate::five() {
    static const JointTemplate& t = make_constant(5, false);
    return t;
}
const JointTemplate& JointTemplate::five_linear_track() {
    static const JointTemplate& t = make_constant(5, true);
    return t;
}

Joints9 convert_joint_angles(JointFormat target, JointFormat source, std::span<const JointType> tmpl,
                             Joints9 values) {
    return convert_nine(target, source, tmpl, values, angles_to_deg, angles_to_rad);
}

// Changes the unit only. J3 keeps whatever relation to J2 it had, so this does not replace
// convert_joint_angles when the controller form changes too.
Joints9 joints_rad_to_deg(Joints9 values, std::span<const JointType> tmpl) {
    scale_rotary(values.data(), std::min<std::size_t>(tmpl.size(), values.size()), tmpl, angles_to_deg);
    return values;
}

// Undoes joints_rad_to_deg only up to rounding, because both factors are rounded constants.
Joints9 joints_deg_to_rad(Joints9 values, std::span<const JointType> tmpl) {
    scale_rotary(values.data(), std::min<std::size_t>(tmpl.size(), values.size()), tmpl, angles_to_rad);
    return values;
}

// Follows the same rule as convert_joint_angles but with the two-step packet formulas, so results
// for equal input can differ in the last bit.
Joints9 convert_packet_joints(JointFormat target, JointFormat source, std::span<const JointType> tmpl,
                              Joints9 values) {
    return convert_nine(target, source, tmpl, values, packet_to_deg, packet_to_rad);
}

std::vector<double> convert_joint_list(JointFormat target, JointFormat source,
                                       std::span<const JointType> tmpl, std::vector<double> joints) {
    const Plan p = plan_for(target, source);
    if (p.identity) return joints;
    // A list without a J3 has nothing to couple; the step is skipped and is not an error.
    if (joints.size() >= 3) {
        if (p.coupling < 0) joints[2] = joints[2] - joints[1];
        if (p.coupling > 0) joints[2] = joints[2] + joints[1];
    }
    // List values beyond the template come back unscaled, and a list shorter than the template is
    // scaled up to its own end.
    const std::size_t bound = std::min(tmpl.size(), joints.size());
    if (p.rad_to_deg) scale_rotary(joints.data(), bound, tmpl, list_to_deg);
    if (p.deg_to_rad) scale_rotary(joints.data(), bound, tmpl, list_to_rad);
    return joints;
}

Result<std::vector<double>, ArgumentError> convert_from(JointFormat target, JointFormat source,
                                                        std::span<const JointType> tmpl,
                                                        std::vector<double> joints) {
    // Checked before the conversion, so a short list fails even when both formats are equal: five
    // values for a six-entry template are refused. A longer list passes, and its extra values are
    // kept in the result.
    if (joints.size() < tmpl.size()) return Err{short_list_error(tmpl.size())};
    return convert_joint_list(target, source, tmpl, std::move(joints));
}

std::string JointDataSizeError::to_string() const {
    return fmt::format("Joint data len is too small: {}", len);
}

std::string JointDataSizeError::debug() const {
    return fmt::format("JointDataSizeError({})", len);
}

Result<void, JointDataSizeError> joint_list_prefix(const std::vector<double>& list, std::span<double> out) {
    // The size of out is the number of values required. A list of six for a span of nine fails
    // with len 6 and leaves out unwritten; a longer list is accepted and its tail ignored.
    if (list.size() < out.size()) return Err{JointDataSizeError{list.size()}};
    std::copy_n(list.begin(), out.size(), out.begin());
    return Unit{};
}

// Filled by position, so the members of JointAngles must stay declared in the order j1 to j9,
// matching joint_angles_to_array.
JointAngles joint_angles_from_array(const Joints9& v) {
    return JointAngles{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

Joints9 joint_angles_to_array(const JointAngles& a) {
    return Joints9{a.j1, a.j2, a.j3, a.j4, a.j5, a.j6, a.j7, a.j8, a.j9};
}

// A record is built in controller degrees whatever format the input has, and
// joint_angles_in_format relies on that when reading it back. Input in degrees outside controller
// form with J2 = 10 and J3 = 30 is stored with J3 = 20.
JointAngles make_joint_angles(JointFormat format, std::span<const JointType> tmpl, const Joints9& values) {
    return joint_angles_from_array(convert_joint_angles(JointFormat::ControllerDeg, format, tmpl, values));
}

// Asking for ControllerDeg returns the stored values unchanged. For the record above, a degree
// format outside controller form adds J2 again and gives J3 = 30.
JointAngles joint_angles_in_format(const JointAngles& stored, JointFormat target,
                                   std::span<const JointType> tmpl) {
    return joint_angles_from_array(
        convert_joint_angles(target, JointFormat::ControllerDeg, tmpl, joint_angles_to_array(stored)));
}

}  // namespace corvane::joints
