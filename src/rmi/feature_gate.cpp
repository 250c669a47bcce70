// The feature-gate rule table and its check.
#include "rmi/feature_gate.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "platform/enum_table.hpp"
#include "platform/overload.hpp"
#include "rmi/enums.hpp"

namespace corvane::rmi {

namespace {

using Kind = FeatureRequirement::Kind;

// Holds the built-in rules as compile-time tables and checks a packet's key names against them. A
// rule applies when its key is among the present names, and its requirements are then tested in
// order against the controller version, the software options and the other names. The first
// failure ends the check and is returned as a FeatureGateError, so the order of groups, rules and
// requirements decides which error a caller sees.
constexpr FeatureRequirement min_major(uint8_t v) {
    return {Kind::MinMajorVersion, v, {}};
}
// Stores the option as its plain number, the form in which the caller's software_options are
// given, so the check compares integers.
constexpr FeatureRequirement option(SoftwareOptions o) {
    return {Kind::RequiredOption, platform::enum_number(o), {}};
}
// The number is unused for this kind and stays 0; only the field name counts.
constexpr FeatureRequirement requires_field(std::string_view f) {
    return {Kind::RequiresField, 0, f};
}

// These arrays stay at namespace scope because the rules keep only spans into them, which would
// dangle if the arrays were temporaries.
constexpr std::array kCallNeeds = {min_major(4)};
// The version comes first, so ALIM on major version 4 without R921 reports the version and not the
// option.
constexpr std::array kAlimNeeds = {min_major(5), option(SoftwareOptions::R921)};
constexpr std::array kToolOffsetNeeds = {min_major(4)};
constexpr std::array kNoBlendNeeds = {min_major(5)};
constexpr std::array kRtsaNeeds = {min_major(6)};
// A local condition block is all five keys or none.
constexpr std::array kLcbNeeds = {requires_field("LCBType"), requires_field("LCBValue"), requires_field("PortType"),
                                  requires_field("portNumber"), requires_field("portValue")};
constexpr std::array kMrotNeeds = {option(SoftwareOptions::R640), requires_field("WristJoint")};

// Keyed by a packet name instead of a field. It can match because the packet's name is itself one
// of the present names.
constexpr std::array kPacketRules = {FeatureRule{"FRC_Call", kCallNeeds}};
// Each of the five condition-block keys has the same needs, so any one of them pulls in the rest.
// A packet with only LCBType passes its own entry and then fails on LCBValue.
constexpr std::array kAllRules = {
    FeatureRule{"ALIM", kAlimNeeds},
    FeatureRule{"ALIMREG", kAlimNeeds},
    FeatureRule{"ToolOffsetPRNumber", kToolOffsetNeeds},
    FeatureRule{"NoBlend", kNoBlendNeeds},
    FeatureRule{"RTSA", kRtsaNeeds},
    FeatureRule{"LCBType", kLcbNeeds},
    FeatureRule{"LCBValue", kLcbNeeds},
    FeatureRule{"PortType", kLcbNeeds},
    FeatureRule{"portNumber", kLcbNeeds},
    FeatureRule{"portValue", kLcbNeeds},
    FeatureRule{"MROT", kMrotNeeds},
};

constexpr std::array kGroups = {FeatureRuleGroup{"PACKET", kPacketRules}, FeatureRuleGroup{"ALL", kAllRules}};

bool contains(std::span<const std::string_view> names, std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
}

// Searches from the back so that the later of two groups with one name wins. The returned pointer
// refers into the registry and is valid only as long as the registry's storage.
const FeatureRuleGroup* find_group(std::span<const FeatureRuleGroup> registry, std::string_view name) {
    for (auto it = registry.rbegin(); it != registry.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

// Tests one requirement of a rule that already applies. The rule itself is passed in only for its
// key, which opens the error text.
Result<void, FeatureGateError> check_requirement(const FeatureRule& rule, const FeatureRequirement& r,
                                                 std::span<const std::string_view> present, uint8_t major,
                                                 std::span<const uint16_t> options) {
    // Texts are built only for the failure; a passing check allocates nothing.
    const std::string_view key = rule.key;
    switch (r.kind) {
        case Kind::MinMajorVersion:
            // The minimum itself passes: with 5 required, 5 is accepted and 4 refused. The cast
            // back to uint8_t loses nothing for the built-in rules, since min_major takes a
            // uint8_t.
            if (major < r.number)
                return Err{FeatureGateError(gate_error::MajorVersion{std::string(key), (uint8_t)r.number})};
            break;
        case Kind::RequiredOption:
            if (std::find(options.begin(), options.end(), r.number) == options.end())
                return Err{FeatureGateError(gate_error::MissingSoftwareOption{std::string(key), r.number})};
            break;
        case Kind::RequiresField:
            if (!contains(present, r.field))
                return Err{
                    FeatureGateError(gate_error::MissingField{std::string(key), std::string(r.field), "unknown"})};
            break;
        case Kind::ConflictsWith:
            // The mirror image of RequiresField: here finding the name is the failure.
            if (contains(present, r.field))
                return Err{
                    FeatureGateError(gate_error::UnsupportedField{std::string(key), std::string(r.field), "unknown"})};
            break;
    }
    return Unit{};
}

}  // namespace

// Accepts numbers outside the enum too, since options arrive as plain integers: 921 gives "R921",
// while 700 has no member and gives "700".
std::string software_option_name(uint16_t option) {
    if (auto o = platform::enum_from_number<SoftwareOptions>(option)) return std::string(platform::enum_name(*o));
    return fmt::format("{}", option);
}

std::string FeatureGateError::to_string() const {
    using namespace gate_error;
    return std::visit(
        Overload{
            [](const MissingField& e) {
                return fmt::format("{}: Field '{}' is missing, required by '{}'", e.key, e.field, e.context);
            },
            [](const UnsupportedField& e) {
                return fmt::format("{}: Field '{}' is unsupported when used with '{}'", e.key, e.field, e.context);
            },
            [](const MajorVersion& e) {
                return fmt::format("{}: Requires major version {} or higher", e.key, e.version);
            },
            [](const MissingSoftwareOption& e) {
                return fmt::format("{}: Missing software option '{}'", e.key, software_option_name(e.option));
            },
        },
        value);
}

std::span<const FeatureRuleGroup> feature_rule_groups() {
    return kGroups;
}

// Does the work for both public checks. An empty present list succeeds, because no rule's key can
// be found in it.
Result<void, FeatureGateError> check_feature_rules(std::span<const FeatureRuleGroup> registry,
                                                   std::span<const std::string_view> present, uint8_t major_version,
                                                   std::span<const uint16_t> software_options) {
    // The packet's name comes last among the present names.
    std::string_view packet = present.empty() ? std::string_view() : present.back();
    // Fixes the order of the groups. A failure in a group named after the packet is reported ahead
    // of one in "ALL", and that ahead of one in "PACKET".
    const FeatureRuleGroup* order[] = {find_group(registry, packet), find_group(registry, "ALL"),
                                       find_group(registry, "PACKET")};
    for (const FeatureRuleGroup* g : order) {
        // Having no group of its own is normal for a packet: the built-in registry has only
        // "PACKET" and "ALL", so the first entry is usually null.
        if (g == nullptr) continue;
        for (const FeatureRule& rule : g->rules) {
            // An absent key skips the rule with all its requirements. FRC_Call on major version 3
            // gets past this line through its packet name and fails with "FRC_Call: Requires major
            // version 4 or higher".
            if (!contains(present, rule.key)) continue;
            for (const FeatureRequirement& r : rule.requirements)
                if (auto ok = check_requirement(rule, r, present, major_version, software_options); !ok) return ok;
        }
    }
    // Reached when no applicable rule failed, which includes a packet whose names no rule
    // mentions.
    return Unit{};
}

// Binds the check to the built-in tables; check_feature_rules takes the registry as an argument,
// so other rules can be run through the same logic.
Result<void, FeatureGateError> check_feature_gate(std::span<const std::string_view> present, uint8_t major_version,
                                                  std::span<const uint16_t> software_options) {
    return check_feature_rules(kGroups, present, major_version, software_options);
}

}  // namespace corvane::rmi
