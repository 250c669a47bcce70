// Tests of the RMI error kinds: display texts of every variant, the controller error table, software
// option names, the Stream Motion texts, and copies of errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "rmi/error.hpp"
#include "stmo/error.hpp"

namespace {

using namespace corvane;
using namespace corvane::rmi::rmi_error;
namespace ge = corvane::rmi::gate_error;
namespace stmo_error = corvane::stmo::stmo_error;
using corvane::rmi::ControllerErrorCode;
using corvane::rmi::FeatureGateError;
using corvane::rmi::RmiError;
using corvane::stmo::StreamMotionError;

// The error member is an RmiError, but rows may start with a bare alternative such as Timeout{},
// because an alternative converts to RmiError implicitly.
struct TextCase {
    RmiError error;
    std::string text;
};

// The name ties three things together: this fixture, the TEST_P bodies and the
// INSTANTIATE_TEST_SUITE_P call. Renaming one means renaming all three.
class RmiErrorText : public ::testing::TestWithParam<TextCase> {};

// The whole string is compared, so a change of prefix, case, spacing or punctuation in a display
// text fails its row.
TEST_P(RmiErrorText, DisplaysItsFixedText) {
    EXPECT_EQ(GetParam().error.to_string(), GetParam().text);
}

// The rows are kept by hand, so a new alternative of RmiError needs its own row; the compiler does
// not ask for one. InvalidString has two wordings chosen by its flag: {5, true, 2} gives "invalid
// utf-8 sequence of 2 bytes from index 5", while {7, false, 0} gives "incomplete utf-8 byte
// sequence from index 7" and leaves the length out. Wrapping kinds put a prefix before the inner
// text: code 2556930 shows as "Invalid UTool Number. (2556930)" after "Controller returned error#:
// ".
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, RmiErrorText,
    ::testing::Values(
        TextCase{Serialization{"expected value at line 1 column 2"}, "SerDe error: expected value at line 1 column 2"},
        TextCase{PacketStructure{"buffer_cnt must be at least 1"},
                 "Rmi packet structure error: buffer_cnt must be at least 1"},
        TextCase{PacketTypeMismatch{}, "Packet type does not match expected type"},
        TextCase{NotFulfilled{}, "Response has not been fulfilled yet"}, TextCase{Timeout{}, "Operation timed out"},
        TextCase{FeatureGate{FeatureGateError(ge::MajorVersion{"ALIM", 5})},
                 "Rmi feature gate validation error: ALIM: Requires major version 5 or higher"},
        TextCase{UnrecognizedPacket{}, "Received an unrecognized packet from the robot"},
        TextCase{InvalidString{5, true, 2},
                 "Failed to parse RMI string: invalid utf-8 sequence of 2 bytes from index 5"},
        TextCase{InvalidString{7, false, 0}, "Failed to parse RMI string: incomplete utf-8 byte sequence from index 7"},
        TextCase{ControllerError{ControllerErrorCode::from_id(2556930)},
                 "Controller returned error#: Invalid UTool Number. (2556930)"},
        TextCase{ControllerError{ControllerErrorCode::from_id(1234567)},
                 "Controller returned error#: Unrecognized Controller Error ID (1234567)"},
        TextCase{SendFailed{IoError::custom(IoKind::Other, "sending on a closed channel")},
                 "Failed to send data: sending on a closed channel"},
        TextCase{Disconnected{}, "Controller appears to be disconnected"},
        TextCase{InitializeFailed{"busy"}, "Failed to initialize: busy"},
        TextCase{SystemFault{}, "Rmi system fault or terminate received"}));

// Holds the gate error by itself, not wrapped in an RmiError, so the expected texts lack the "Rmi
// feature gate validation error: " prefix that the RmiErrorText row carries.
struct GateCase {
    FeatureGateError error;
    std::string text;
};

class FeatureGateErrorText : public ::testing::TestWithParam<GateCase> {};

// Each text is the rule's key, a colon and then the reason.
TEST_P(FeatureGateErrorText, NamesTheRuleKeyFirst) {
    EXPECT_EQ(GetParam().error.to_string(), GetParam().text);
}

// The order of the initializers decides the sentence: {"LCBType", "portValue", "unknown"} is the
// rule key, the field concerned and what requires it. For MajorVersion the number is the lowest
// accepted version, so 4 reads "major version 4 or higher".
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, FeatureGateErrorText,
    ::testing::Values(GateCase{ge::MissingField{"LCBType", "portValue", "unknown"},
                               "LCBType: Field 'portValue' is missing, required by 'unknown'"},
                      GateCase{ge::UnsupportedField{"MROT", "Coord", "unknown"},
                               "MROT: Field 'Coord' is unsupported when used with 'unknown'"},
                      GateCase{ge::MajorVersion{"FRC_Call", 4}, "FRC_Call: Requires major version 4 or higher"},
                      // An option is shown by its name, never by its number.
                      GateCase{ge::MissingSoftwareOption{"MROT", 640}, "MROT: Missing software option 'R640'"},
                      GateCase{ge::MissingSoftwareOption{"ALIMREG", 921}, "ALIMREG: Missing software option 'R921'"}));

// The number given to from_id and the number the object then holds are separate columns, so a row
// could show a code being changed on the way in. In these rows the two are equal, for known and
// unknown codes alike.
struct CodeCase {
    uint32_t reported;
    uint32_t held;
    std::string text;
};

class ControllerCodes : public ::testing::TestWithParam<CodeCase> {};

// Checks both outputs of one code: the stored id, and the display string, which is the table text
// followed by the id in parentheses.
TEST_P(ControllerCodes, HoldTableIdsAndShowTheirText) {
    ControllerErrorCode c = ControllerErrorCode::from_id(GetParam().reported);
    EXPECT_EQ(c.id(), GetParam().held);
    EXPECT_EQ(c.to_string(), GetParam().text);
}

// The edge rows guard against an off-by-one in the lookup: 2556929 and 2556985 have texts, while
// their outer neighbours 2556928 and 2556986 do not. 7004 and 7015 are known but 7005 is not, so
// the small codes are separate entries and not a range. 4294967295 is the largest uint32_t and
// must come back unchanged.
INSTANTIATE_TEST_SUITE_P(Sample, ControllerCodes,
                         ::testing::Values(CodeCase{2556929, 2556929, "Internal System Error. (2556929)"},
                                           CodeCase{2556930, 2556930, "Invalid UTool Number. (2556930)"},
                                           CodeCase{2556934, 2556934, "Cannot Execute TP program. (2556934)"},
                                           CodeCase{2556936, 2556936, "Teach Pendant is Enabled. (2556936)"},
                                           CodeCase{2556973, 2556973, "Not Ready for ASCII Packet. (2556973)"},
                                           CodeCase{2556957, 2556957, "Invalid sequence ID number. (2556957)"},
                                           CodeCase{2556970, 2556970, "Incremental motn with COORD. (2556970)"},
                                           CodeCase{2556981, 2556981, "Invalid Call Program Name. (2556981)"},
                                           CodeCase{2556982, 2556982, "Joint Motion with ALIM. (2556982)"},
                                           CodeCase{2556983, 2556983, "ALIM option is not loaded. (2556983)"},
                                           CodeCase{2556984, 2556984, "Need to finish S-motion. (2556984)"},
                                           CodeCase{2556985, 2556985, "Spline option is not loaded. (2556985)"},
                                           CodeCase{7004, 7004, "Specific program is in use. (7004)"},
                                           CodeCase{7015, 7015, "Program already exists. (7015)"},
                                           // A number outside the tables keeps its value.
                                           CodeCase{0, 0, "Unrecognized Controller Error ID (0)"},
                                           CodeCase{1, 1, "Unrecognized Controller Error ID (1)"},
                                           CodeCase{7005, 7005, "Unrecognized Controller Error ID (7005)"},
                                           CodeCase{1234567, 1234567, "Unrecognized Controller Error ID (1234567)"},
                                           CodeCase{2556928, 2556928, "Unrecognized Controller Error ID (2556928)"},
                                           CodeCase{2556986, 2556986, "Unrecognized Controller Error ID (2556986)"},
                                           CodeCase{4294967295u, 4294967295u,
                                                    "Unrecognized Controller Error ID (4294967295)"}));

// This plain TEST may share its name with the fixture above, because the parameterized suite runs
// as Sample/ControllerCodes. The loop includes both ends and visits one unbroken range. 7004 and
// 7015 cannot both lie in it, since 7005 between them is expected to have no text, so the sample
// rows are needed as well.
TEST(ControllerCodes, EveryTableIdHasAText) {
    for (uint32_t id = rmi::kFirstControllerErrorId; id <= rmi::kLastControllerErrorId; ++id) {
        ControllerErrorCode c = ControllerErrorCode::from_id(id);
        EXPECT_EQ(c.id(), id);
        // text() is the bare wording without the number, so the fallback is compared here without
        // its "(id)" part. The id is streamed because a failure inside the loop would not
        // otherwise say which code broke.
        EXPECT_NE(c.text(), "Unrecognized Controller Error ID") << id;
        EXPECT_TRUE(c.text().ends_with(".")) << id;
    }
}

// A known option number gets an "R" in front, so 640 gives "R640". An unknown one, such as 641,
// falls back to its plain digits, "641".
TEST(SoftwareOptionNames, AreTheMemberNames) {
    for (uint16_t n : {640, 792, 806, 904, 921}) EXPECT_EQ(rmi::software_option_name(n), "R" + std::to_string(n));
    EXPECT_EQ(rmi::software_option_name(641), "641");
}

// Copies an error that carries an operating system code, then one that carries only a message,
// since the two are displayed differently.
TEST(RmiErrorCopies, KeepTheWholeSendFailure) {
    RmiError original = SendFailed{IoError::from_errno(ECONNRESET)};
    RmiError copy = original;
    // std::get throws std::bad_variant_access if the copy holds another alternative, so this line
    // also checks that the kind of error survived copying.
    const auto& io = std::get<SendFailed>(copy.value).error;
    EXPECT_EQ(io.kind, IoKind::ConnectionReset);
    EXPECT_EQ(io.os_code, ECONNRESET);
    EXPECT_EQ(copy.to_string(), original.to_string());
    // Both the wording and the number 104 are those Linux gives for ECONNRESET; the literal does
    // not hold on platforms that number it differently.
    EXPECT_EQ(copy.to_string(), "Failed to send data: Connection reset by peer (os error 104)");

    // A custom error shows only its message, with no "(os error ...)" suffix.
    RmiError custom = SendFailed{IoError::custom(IoKind::Other, "sending on a closed channel")};
    RmiError custom_copy = custom;
    EXPECT_EQ(custom_copy.to_string(), "Failed to send data: sending on a closed channel");
}

// The payload is nested two deep, a MissingField inside a FeatureGateError inside an RmiError, and
// its strings must all reach the copy.
TEST(RmiErrorCopies, KeepNestedPayloads) {
    RmiError gate = FeatureGate{FeatureGateError(ge::MissingField{"LCBType", "portValue", "unknown"})};
    RmiError copy = gate;
    // Overwriting the source after the copy shows that the copy is independent: if it shared the
    // payload, the text checked next would be lost or changed.
    gate = Timeout{};
    EXPECT_EQ(copy.to_string(),
              "Rmi feature gate validation error: LCBType: Field 'portValue' is missing, required by 'unknown'");
}

// StreamMotionError is a type of its own with its own alternatives, so it needs a separate case
// type and suite.
struct StmoCase {
    StreamMotionError error;
    std::string text;
};

class StreamMotionErrorText : public ::testing::TestWithParam<StmoCase> {};

TEST_P(StreamMotionErrorText, DisplaysItsFixedText) {
    EXPECT_EQ(GetParam().error.to_string(), GetParam().text);
}

// The alternatives are written with stmo_error:: because the RMI ones are already visible
// unqualified and some names occur in both: here Timeout reads "Timeout", whereas the RMI one
// reads "Operation timed out". As with the RMI list, a new alternative needs a row added by hand.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, StreamMotionErrorText,
    ::testing::Values(StmoCase{stmo_error::Timeout{}, "Timeout"}, StmoCase{stmo_error::NotConnected{}, "Not connected"},
                      StmoCase{stmo_error::NotStarted{}, "Not started"},
                      StmoCase{stmo_error::Io{IoError::custom(IoKind::Other, "gone")}, "I/O Error: gone"},
                      StmoCase{stmo_error::JointDataTooSmall{{3}}, "Joint data len is too small: 3"},
                      StmoCase{stmo_error::InvalidJointCount{7}, "Invalid Joint Count: 7"},
                      StmoCase{stmo_error::Other{"odd"}, "Other Error: odd"}));

}  // namespace
