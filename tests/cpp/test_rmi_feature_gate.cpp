// Tests of the feature gate: the registered rules, every example of the rule texts, and the check order.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "rmi/feature_gate.hpp"

namespace {

using namespace corvane::rmi;

// Option numbers as the gate receives them; failure texts show them with the "R", so a missing 921
// reads 'R921'.
constexpr uint16_t R640 = 640, R921 = 921, R792 = 792;

// The other test file has a GateCase with different members. The unnamed namespaces keep the two
// types apart, so both files can be linked into one program.
struct GateCase {
    // Used only as the message printed when the row fails; it has no part in the check.
    const char* what;
    // The views do not own their characters. The rows fill them from string literals, which live
    // for the whole run; a view of a temporary std::string would dangle.
    std::vector<std::string_view> present;  // the packet's keys, then its name
    uint8_t major;
    std::vector<uint16_t> options;
    std::string failure;  // empty: passes
};

// Folds both outcomes into one string, so a single comparison covers passing and failing rows:
// success becomes the empty string, and a failure becomes its display text, which starts with the
// rule key and so is not empty.
std::string run(const GateCase& c) {
    auto r = check_feature_gate(c.present, c.major, c.options);
    return r ? std::string() : r.error().to_string();
}

class FeatureGate : public ::testing::TestWithParam<GateCase> {};

// One packet may break several rules, but the gate reports one failure, so rows that break more
// than one also fix the order of the checks.
TEST_P(FeatureGate, GivesTheFirstFailureOrPasses) {
    EXPECT_EQ(run(GetParam()), GetParam().failure) << GetParam().what;
}

// The common keys of a motion packet. None of the eight is a key in the registered rules, so the
// outcome of a row built on them comes from its extra keys, the version and the options.
const std::vector<std::string_view> kLinear = {"Instruction", "SequenceID", "Configuration", "Position",
                                               "SpeedType",   "Speed",      "TermType",      "TermValue"};

// Works on a copy of kLinear, so rows do not affect each other. The name must be pushed last,
// after the extra keys, because the gate expects the packet's name at the end of the list.
std::vector<std::string_view> linear_with(std::initializer_list<std::string_view> extra, std::string_view name) {
    std::vector<std::string_view> v = kLinear;
    v.insert(v.end(), extra);
    v.push_back(name);
    return v;
}

// Several rows break two requirements at once to fix their order. ALIMREG on major 4 with no
// options lacks both version 5 and R921, and the version is reported. MROT with only R921 lacks
// both R640 and WristJoint, and the option is reported; given R640, the same packet fails on
// WristJoint. Versions are tested on both sides of a limit: FRC_Call fails on 3 and passes on 4,
// RTSA fails on 5 and passes on 6. FRC_Call is itself a rule key, so the packet's name is matched
// against rules like a field.
INSTANTIATE_TEST_SUITE_P(
    Examples, FeatureGate,
    ::testing::Values(
        GateCase{"ALIM on major 4",
                 linear_with({"ALIM"}, "FRC_LinearMotion"),
                 4,
                 {R921},
                 "ALIM: Requires major version 5 or higher"},
        GateCase{"ALIMREG without R921",
                 linear_with({"ALIMREG"}, "FRC_LinearMotion"),
                 7,
                 {},
                 "ALIMREG: Missing software option 'R921'"},
        GateCase{"incomplete block",
                 {"LCBType", "LCBValue", "PortType", "portNumber"},
                 7,
                 {},
                 "LCBType: Field 'portValue' is missing, required by 'unknown'"},
        GateCase{"MROT without WristJoint",
                 linear_with({"MROT"}, "FRC_LinearRelative"),
                 7,
                 {R640},
                 "MROT: Field 'WristJoint' is missing, required by 'unknown'"},
        GateCase{"MROT without R640",
                 linear_with({"MROT"}, "FRC_LinearRelative"),
                 7,
                 {R921},
                 "MROT: Missing software option 'R640'"},
        GateCase{"FRC_Call on major 3",
                 {"Instruction", "SequenceID", "ProgramName", "FRC_Call"},
                 3,
                 {},
                 "FRC_Call: Requires major version 4 or higher"},
        // Passing packets.
        GateCase{"no rule key", linear_with({"ACC", "Coord"}, "FRC_LinearMotion"), 1, {}, ""},
        GateCase{"a command", {"Command", "PortNumber", "FRC_ReadDIN"}, 0, {}, ""},
        GateCase{
            "ALIM and ALIMREG with R921 on 5", linear_with({"ALIM", "ALIMREG"}, "FRC_LinearMotion"), 5, {R921}, ""},
        GateCase{"ALIMREG on 4 fails on the version first",
                 linear_with({"ALIMREG"}, "FRC_LinearMotion"),
                 4,
                 {},
                 "ALIMREG: Requires major version 5 or higher"},
        GateCase{"complete block",
                 linear_with({"LCBType", "LCBValue", "PortType", "portNumber", "portValue"}, "FRC_JointMotion"),
                 1,
                 {},
                 ""},
        GateCase{"FRC_Call on major 4", {"Instruction", "SequenceID", "ProgramName", "FRC_Call"}, 4, {}, ""},
        GateCase{
            "MROT and WristJoint with R640", linear_with({"WristJoint", "MROT"}, "FRC_CircularMotion"), 7, {R640}, ""},
        GateCase{"R640 listed twice", linear_with({"WristJoint", "MROT"}, "FRC_CircularMotion"), 7, {R640, R640}, ""},
        GateCase{"unused options change nothing",
                 linear_with({"ALIM"}, "FRC_LinearMotion"),
                 7,
                 {R792, 806, 904},
                 "ALIM: Missing software option 'R921'"},
        GateCase{"ToolOffsetPRNumber on 3",
                 linear_with({"ToolOffsetPRNumber"}, "FRC_LinearMotion"),
                 3,
                 {},
                 "ToolOffsetPRNumber: Requires major version 4 or higher"},
        // NoBlend from major 5, RTSA (an FRC_Initialize flag) from major 6; no option needed.
        GateCase{"NoBlend on 4", linear_with({"NoBlend"}, "FRC_LinearMotion"), 4, {},
                 "NoBlend: Requires major version 5 or higher"},
        GateCase{"NoBlend on 5", linear_with({"NoBlend"}, "FRC_LinearMotion"), 5, {}, ""},
        GateCase{"NoBlend on 6", linear_with({"NoBlend"}, "FRC_JointMotion"), 6, {}, ""},
        GateCase{"RTSA on 4", {"Command", "GroupMask", "RTSA", "FRC_Initialize"}, 4, {},
                 "RTSA: Requires major version 6 or higher"},
        GateCase{"RTSA on 5", {"Command", "GroupMask", "RTSA", "FRC_Initialize"}, 5, {},
                 "RTSA: Requires major version 6 or higher"},
        GateCase{"RTSA on 6", {"Command", "GroupMask", "RTSA", "FRC_Initialize"}, 6, {}, ""},
        GateCase{"FRC_Initialize without RTSA on 4", {"Command", "GroupMask", "FRC_Initialize"}, 4, {}, ""},
        // "ALL" comes before "PACKET": a call packet with a broken block fails on the block.
        GateCase{"ALL before PACKET",
                 {"Instruction", "portValue", "FRC_Call"},
                 3,
                 {},
                 "portValue: Field 'LCBType' is missing, required by 'unknown'"},
        // Keys compare whole and by case.
        GateCase{"near keys", linear_with({"alim", "ALIMX", "mrot"}, "FRC_LinearMotion"), 1, {}, ""}));

// Pins the registered table itself, so adding, removing or reordering a rule means changing this
// test too.
TEST(FeatureGateRules, AreTheRegisteredTable) {
    auto groups = feature_rule_groups();
    // An ASSERT and not an EXPECT, because the lines below index groups[0] and groups[1] and must
    // not run on a shorter table.
    ASSERT_EQ(groups.size(), 2u);
    // "PACKET" is stored first although "ALL" is checked first, so storage order is not the order
    // of checking.
    EXPECT_EQ(groups[0].name, "PACKET");
    EXPECT_EQ(groups[1].name, "ALL");
    std::vector<std::string_view> keys;
    for (const auto& r : groups[1].rules) keys.push_back(r.key);
    // Vector comparison depends on order, so the keys must match in sequence as well as in
    // content.
    EXPECT_EQ(keys, (std::vector<std::string_view>{"ALIM", "ALIMREG", "ToolOffsetPRNumber", "NoBlend", "RTSA",
                                                   "LCBType", "LCBValue", "PortType", "portNumber", "portValue",
                                                   "MROT"}));
    ASSERT_EQ(groups[0].rules.size(), 1u);
    EXPECT_EQ(groups[0].rules[0].key, "FRC_Call");
    // No registered rule uses ConflictsWith, so the Examples rows cannot reach that kind; the test
    // with its own registry below covers it.
    for (const auto& g : groups)
        for (const auto& r : g.rules)
            for (const auto& q : r.requirements) EXPECT_NE(q.kind, FeatureRequirement::Kind::ConflictsWith);
}

// The general check over registries of its own: conflicts, a group named like the packet, duplicate names.
constexpr std::array kConflict = {FeatureRequirement{FeatureRequirement::Kind::ConflictsWith, 0, "Coord"}};
// A requirement carries both a number and a field name, and each kind reads one of them: a version
// rule leaves the name empty, and the conflict rule above leaves the number at 0.
constexpr std::array kVersion9 = {FeatureRequirement{FeatureRequirement::Kind::MinMajorVersion, 9, {}}};
constexpr std::array kVersion2 = {FeatureRequirement{FeatureRequirement::Kind::MinMajorVersion, 2, {}}};
constexpr std::array kConflictRules = {FeatureRule{"MROT", kConflict}};
// This rule and the one in kAllRules gate the same key, "Speed", but ask for major 9 and major 2.
// The number in the failure text therefore tells which group decided.
constexpr std::array kOwnRules = {FeatureRule{"Speed", kVersion9}};
constexpr std::array kAllRules = {FeatureRule{"Speed", kVersion2}};
// Has the same limit as kOwnRules but is meant for a second group named "ALL", where any major
// from 2 to 8 separates it from kAllRules.
constexpr std::array kOldAll = {FeatureRule{"Speed", kVersion9}};

// ConflictsWith is the reverse of a required field: the rule fails when the named field is
// present.
TEST(FeatureGateRules, ConflictsWithRefusesAPresentField) {
    const std::array registry = {FeatureRuleGroup{"ALL", kConflictRules}};
    std::vector<std::string_view> present = {"MROT", "Coord", "FRC_LinearMotion"};
    auto r = check_feature_rules(registry, present, 7, {});
    // Stops the test if the check passed, since there would then be no error to read on the next
    // line.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "MROT: Field 'Coord' is unsupported when used with 'unknown'");
    // Only Coord is removed and MROT stays, so the pass shows that the rule fails because of the
    // conflicting field and not because of its own key.
    present = {"MROT", "FRC_LinearMotion"};
    EXPECT_TRUE(check_feature_rules(registry, present, 7, {}));
}

// "ALL" is listed first in the registry, yet the "FRC_Own" group must win, so the match with the
// packet's name decides and not the position. Major 1 is below both limits, which means either
// group would fail and the reported number, 9 or 2, shows which was checked first.
TEST(FeatureGateRules, TheGroupNamedLikeThePacketComesFirst) {
    const std::array registry = {FeatureRuleGroup{"ALL", kAllRules}, FeatureRuleGroup{"FRC_Own", kOwnRules}};
    std::vector<std::string_view> present = {"Speed", "FRC_Own"};
    auto r = check_feature_rules(registry, present, 1, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Speed: Requires major version 9 or higher");
    // With another packet name the "FRC_Own" group no longer applies, so the same key now fails on
    // the limit of 2 from "ALL".
    present = {"Speed", "FRC_Other"};
    EXPECT_EQ(check_feature_rules(registry, present, 1, {}).error().to_string(),
              "Speed: Requires major version 2 or higher");
}

// Two groups with one name are not merged: the later one replaces the earlier.
TEST(FeatureGateRules, TheLaterOfTwoGroupsWithOneNameCounts) {
    const std::array registry = {FeatureRuleGroup{"ALL", kOldAll}, FeatureRuleGroup{"ALL", kAllRules}};
    std::vector<std::string_view> present = {"Speed", "FRC_X"};
    // Major 3 lies between the two limits. The first group's 9 would refuse it and the second
    // group's 2 accepts it, so a pass is possible only if the first group is ignored.
    EXPECT_TRUE(check_feature_rules(registry, present, 3, {}));
}

}  // namespace
