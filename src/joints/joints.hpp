// Joint formats, joint templates, the joint-value conversions and the JointAngles record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/argument_error.hpp"
#include "platform/enum_table.hpp"
#include "platform/fields.hpp"
#include "platform/result.hpp"

namespace corvane::joints {

// The controller forms hold J3 relative to J2; the absolute forms hold J3 by itself.
enum class JointFormat : uint8_t { AbsRad = 0, ControllerRad = 1, AbsDeg = 2, ControllerDeg = 3 };

// Only rotary joints carry an angle unit; a linear joint (a track) keeps its value in every format.
enum class JointType : uint8_t { Linear = 0, Rotary = 1 };

}  // namespace corvane::joints

CORVANE_ENUM_TABLE(corvane::joints::JointFormat, {"AbsRad", E::AbsRad}, {"ControllerRad", E::ControllerRad},
                   {"AbsDeg", E::AbsDeg}, {"ControllerDeg", E::ControllerDeg});
CORVANE_ENUM_TABLE(corvane::joints::JointType, {"Linear", E::Linear}, {"Rotary", E::Rotary});

namespace corvane::joints {

std::string_view joint_format_name(JointFormat format);   // "AbsRad"
std::string_view joint_type_name(JointType type);         // "Linear"
std::optional<JointFormat> joint_format_from_number(uint64_t number);
std::optional<JointType> joint_type_from_number(uint64_t number);

constexpr bool is_controller_form(JointFormat f) {
    return f == JointFormat::ControllerRad || f == JointFormat::ControllerDeg;
}
constexpr bool is_degrees(JointFormat f) {
    return f == JointFormat::AbsDeg || f == JointFormat::ControllerDeg;
}

// An immutable list of joint types, J1 first, of any length (empty and longer than nine included).
// Copies share one list, which lives while any copy does.
class JointTemplate {
public:
    JointTemplate() = default;
    explicit JointTemplate(std::vector<JointType> types);

    std::span<const JointType> types() const noexcept {
        return types_ ? std::span<const JointType>(*types_) : std::span<const JointType>();
    }
    std::size_t size() const noexcept { return types_ ? types_->size() : 0; }
    // The conversion routines take a template as its list of joint types.
    operator std::span<const JointType>() const noexcept { return types(); }

    // "JointTemplate[R, R, R, R, R, R, L]"; "JointTemplate[]" when empty.
    std::string to_string() const;

    static const JointTemplate& six();                 // R R R R R R
    static const JointTemplate& six_linear_track();    // R R R R R R L
    static const JointTemplate& four();                // R R R R
    static const JointTemplate& four_linear_track();   // R R R R L
    static const JointTemplate& five();                // R R R R R
    static const JointTemplate& five_linear_track();   // R R R R R L

private:
    std::shared_ptr<const std::vector<JointType>> types_;
};

// Nine single-precision joint values, J1 first: the joint record of JointAngles and of the packets.
using Joints9 = std::array<float, 9>;

// The three converting routines share one rule: a format into itself is unchanged; a change of
// convention couples J3 to J2 in the source unit first (absolute to controller form: J3 - J2; back: J3 + J2),
// whatever the template says; a change of unit then scales the joints marked Rotary below the
// routine's bound. Their arithmetic differs and each call path keeps its own routine.

// Single precision, x * 57.29578f and x * 0.017453292f; bound min(template length, 9).
// Used by JointAngles and FrcReadJointAnglesResponse.joints.
Joints9 convert_joint_angles(JointFormat target, JointFormat source, std::span<const JointType> tmpl,
                             Joints9 values);
// The scaling step of convert_joint_angles alone.
Joints9 joints_rad_to_deg(Joints9 values, std::span<const JointType> tmpl);
Joints9 joints_deg_to_rad(Joints9 values, std::span<const JointType> tmpl);

// Single precision with every operation rounded: (x * 180) / pi and (x / 180) * pi, pi = 3.1415927f;
// bound min(template length, 9). Used by the joints of received HSPO and Stream Motion packets.
Joints9 convert_packet_joints(JointFormat target, JointFormat source, std::span<const JointType> tmpl,
                              Joints9 values);

// Double precision, (x * 180) / pi and (x / 180) * pi; converts the list it takes over in place.
// J3 is coupled only when the list holds at least three values; the bound is
// min(template length, list length).
std::vector<double> convert_joint_list(JointFormat target, JointFormat source,
                                       std::span<const JointType> tmpl, std::vector<double> joints);

// JointFormat.convert_from: refuses a list shorter than the template with the ValueError
// "joints list must have at least {} elements", then runs convert_joint_list.
Result<std::vector<double>, ArgumentError> convert_from(JointFormat target, JointFormat source,
                                                        std::span<const JointType> tmpl,
                                                        std::vector<double> joints);

// A joint list shorter than what it is read into, with the list's length.
struct JointDataSizeError {
    uint64_t len = 0;
    std::string to_string() const;   // "Joint data len is too small: {}"
    std::string debug() const;       // "JointDataSizeError(3)"
};

// Copies the first out.size() values of the list into out, or fails with the list's length.
Result<void, JointDataSizeError> joint_list_prefix(const std::vector<double>& list, std::span<double> out);

// The first N values of a list that the routine takes over; items past N are dropped.
template <std::size_t N>
Result<std::array<double, N>, JointDataSizeError> joint_list_into_array(std::vector<double> list) {
    std::array<double, N> out{};
    if (auto r = joint_list_prefix(list, out); !r) return Err{r.error()};
    return out;
}
inline Result<std::array<double, 4>, JointDataSizeError> joint_list_into_array4(std::vector<double> l) {
    return joint_list_into_array<4>(std::move(l));
}
inline Result<std::array<double, 5>, JointDataSizeError> joint_list_into_array5(std::vector<double> l) {
    return joint_list_into_array<5>(std::move(l));
}
inline Result<std::array<double, 6>, JointDataSizeError> joint_list_into_array6(std::vector<double> l) {
    return joint_list_into_array<6>(std::move(l));
}
inline Result<std::array<double, 7>, JointDataSizeError> joint_list_into_array7(std::vector<double> l) {
    return joint_list_into_array<7>(std::move(l));
}
inline Result<std::array<double, 8>, JointDataSizeError> joint_list_into_array8(std::vector<double> l) {
    return joint_list_into_array<8>(std::move(l));
}
inline Result<std::array<double, 9>, JointDataSizeError> joint_list_into_array9(std::vector<double> l) {
    return joint_list_into_array<9>(std::move(l));
}

// Nine joint values with no format tag: ControllerDeg when built by make_joint_angles, whatever format
// the caller asked for when built by joint_angles_in_format, as given when assigned field by field.
struct JointAngles {
    float j1 = 0.0f;
    float j2 = 0.0f;
    float j3 = 0.0f;
    float j4 = 0.0f;
    float j5 = 0.0f;
    float j6 = 0.0f;
    float j7 = 0.0f;
    float j8 = 0.0f;
    float j9 = 0.0f;
};

}  // namespace corvane::joints

// The keys are the RMI JSON keys "J1" to "J9".
CORVANE_FIELDS(corvane::joints::JointAngles, field("j1", &T::j1, "J1"), field("j2", &T::j2, "J2"),
               field("j3", &T::j3, "J3"), field("j4", &T::j4, "J4"), field("j5", &T::j5, "J5"),
               field("j6", &T::j6, "J6"), field("j7", &T::j7, "J7"), field("j8", &T::j8, "J8"),
               field("j9", &T::j9, "J9"));

namespace corvane::joints {

JointAngles joint_angles_from_array(const Joints9& values);
Joints9 joint_angles_to_array(const JointAngles& angles);

// The JointAngles constructor: the values given in `format`, stored converted to ControllerDeg.
JointAngles make_joint_angles(JointFormat format, std::span<const JointType> tmpl, const Joints9& values);

// FrcReadJointAnglesResponse.joints: the ControllerDeg values of `stored` converted to `target`.
JointAngles joint_angles_in_format(const JointAngles& stored, JointFormat target,
                                   std::span<const JointType> tmpl);

}  // namespace corvane::joints
