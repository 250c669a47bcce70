// The feature gate: constant rules on which top-level keys a packet may carry for the controller's major
// version and software options, checked before a packet is sent. It looks at key names only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"

namespace corvane::rmi {

// ---- the gate's error ----

namespace gate_error {
// `context` is always "unknown": the rules do not say which packet asked.
struct MissingField {
    std::string key;
    std::string field;
    std::string context;
};
struct UnsupportedField {
    std::string key;
    std::string field;
    std::string context;
};
struct MajorVersion {
    std::string key;
    uint8_t version = 0;
};
struct MissingSoftwareOption {
    std::string key;
    uint16_t option = 0;
};
}  // namespace gate_error

struct FeatureGateError {
    using Value = std::variant<gate_error::MissingField, gate_error::UnsupportedField, gate_error::MajorVersion,
                               gate_error::MissingSoftwareOption>;
    Value value;

    template <class V>
    FeatureGateError(V v) : value(std::move(v)) {}

    // "ALIM: Requires major version 5 or higher", "MROT: Missing software option 'R640'", ...
    std::string to_string() const;
};

// The display name of a software option: its SoftwareOptions member name ("R921"), or the number.
std::string software_option_name(uint16_t option);

// ---- the rules ----

struct FeatureRequirement {
    enum class Kind : uint8_t { MinMajorVersion, RequiredOption, RequiresField, ConflictsWith };
    Kind kind;
    uint16_t number = 0;     // the version (MinMajorVersion) or the option number (RequiredOption)
    std::string_view field;  // RequiresField, ConflictsWith
};

struct FeatureRule {
    std::string_view key;  // applies when this is one of the packet's present names
    std::span<const FeatureRequirement> requirements;
};

struct FeatureRuleGroup {
    std::string_view name;
    std::span<const FeatureRule> rules;
};

// The registered groups, "PACKET" then "ALL"; fixed for the life of the process.
std::span<const FeatureRuleGroup> feature_rule_groups();

// `present`: the packet object's top-level keys in order, then the packet's name. Tries the rules of the
// group named like the packet, then "ALL", then "PACKET"; the first failing requirement is the error.
Result<void, FeatureGateError> check_feature_gate(std::span<const std::string_view> present, uint8_t major_version,
                                                  std::span<const uint16_t> software_options);

// The same check over another registry (where two groups share a name, the later one counts).
Result<void, FeatureGateError> check_feature_rules(std::span<const FeatureRuleGroup> registry,
                                                   std::span<const std::string_view> present, uint8_t major_version,
                                                   std::span<const uint16_t> software_options);

}  // namespace corvane::rmi
