// Python surface of JointAngles, a class of the rmi submodule: the joint values as RMI carries them.
#include "joints/classes.hpp"
#include "joints/joint_angles_json.hpp"
#include "rmi/classes.hpp"

using namespace corvane;
using namespace corvane::joints;

namespace {

// Builds JointAngles from Python arguments and gives them back as an array or as JSON text.
JointAngles new_joint_angles(JointFormat format, JointTemplate tmpl, float j1, float j2, float j3, float j4,
                             float j5, float j6, py::Maybe<float> j7, py::Maybe<float> j8, py::Maybe<float> j9) {
    // Left-out joints become 0.0, so six given values still fill all nine places: 1 to 6 give 1,
    // 2, 3, 4, 5, 6, 0, 0, 0. The signature's defaults must agree with this.
    const Joints9 given{j1, j2, j3, j4, j5, j6, j7.value_or(0.0f), j8.value_or(0.0f), j9.value_or(0.0f)};
    return make_joint_angles(format, tmpl, given);
}

Joints9 joint_angles_as_array(py::Self<JointAngles> self) { return joint_angles_to_array(*self); }

std::string joint_angles_str(py::Self<JointAngles> self) { return joint_angles_pretty_json(*self); }

}  // namespace

// The parameters follow the order of new_joint_angles, so change both together.
CORVANE_CLASS(JointAngles,
              py::plain<JointAngles>("JointAngles")
                  .ctor<"JointAngles(format, template, j1, j2, j3, j4, j5, j6, j7=0.0, j8=0.0, j9=0.0)",
                        &new_joint_angles>()
                  .str<&joint_angles_str>()
                  .method<"as_array($self)", &joint_angles_as_array>()
                  .fields());
