// Tests of the RMI packet records: sum orders against the name tables, field lists in JSON key order,
// the hidden sequence id, error numbers of the response sums, and the enum name tables.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rmi/proto/commands.hpp"
#include "rmi/proto/communication.hpp"
#include "rmi/proto/instructions.hpp"

namespace {

using namespace corvane;
using namespace corvane::rmi;

// Collects the JSON key of each field descriptor in the order for_each_field visits them, so an
// index in the result is a position in the record's field list. The tests compare the whole
// vector, so a swapped, missing or added field fails just as a misspelt key does.
template <class T>
std::vector<std::string> keys_of() {
    std::vector<std::string> out;
    platform::for_each_field<T>([&](const auto& d) { out.emplace_back(d.key); });
    return out;
}

// The older spelling each field's reader also takes, "" where there is none.
template <class T>
std::vector<std::string> aliases_of() {
    std::vector<std::string> out;
    // A field without an alias holds a null pointer, which must not reach the std::string
    // constructor. Putting "" in its place also keeps the result in step with keys_of:
    // FrcReadUFrameDataResponse gives {"", "UFrameNumber", "", ""} for its four keys.
    platform::for_each_field<T>([&](const auto& d) { out.emplace_back(d.alias != nullptr ? d.alias : ""); });
    return out;
}

// Walks the same descriptors as keys_of but takes the attribute name, which need not match the
// key. In FrcReadUToolData the first field has the key "ToolNumber" and the name "frame_number".
template <class T>
std::vector<std::string> names_of() {
    std::vector<std::string> out;
    platform::for_each_field<T>([&](const auto& d) { out.emplace_back(d.name); });
    return out;
}

// The packet name of every variant, read through a default value of that variant.
template <class V, std::size_t... I>
std::vector<std::string> names_by_variant(std::index_sequence<I...>) {
    return {std::string(packet_name(V(std::in_place_index<I>)))...};
}
// Supplies the indices 0 to size - 1, so that a test names only the sum and a new alternative is
// picked up from the variant itself.
template <class V>
std::vector<std::string> names_by_variant() {
    return names_by_variant<V>(std::make_index_sequence<std::variant_size_v<V>>{});
}

// Positions count from 0 and belong to one sum only: FRC_ReadDIN is 16 in Command but 12 in
// CommandResponse, and FRC_ReadError is 3 against 4. An index taken from a command therefore can't
// select its response.
TEST(RmiRecords, SumOrdersFollowTheirNameTables) {
    EXPECT_EQ(names_by_variant<Command>()[16], "FRC_ReadDIN");
    EXPECT_EQ(names_by_variant<Command>()[3], "FRC_ReadError");
    EXPECT_EQ(names_by_variant<CommandResponse>()[4], "FRC_ReadError");
    EXPECT_EQ(names_by_variant<CommandResponse>()[12], "FRC_ReadDIN");
    EXPECT_EQ(names_by_variant<Instruction>()[5], "FRC_Call");
    EXPECT_EQ(names_by_variant<Instruction>()[15], "FRC_LinearMotionJRep");
    EXPECT_EQ(names_by_variant<InstructionResponse>()[8], "FRC_LinearRelativeJRep");
    EXPECT_EQ(names_by_variant<CommunicationResponse>()[3], "FRC_SystemFault");
    EXPECT_EQ(names_by_variant<Communication>()[1], "FRC_Disconnect");
}

TEST(RmiRecords, CommandAndResponseTablesNameTheSame21PacketsInTheirOwnOrders) {
    // Sets drop both order and repeats. A size of 21 proves 21 distinct names, and equality of the
    // two sets proves that no command lacks a response name or the other way round.
    std::set<std::string_view> sent(COMMAND_PACKET_NAMES.begin(), COMMAND_PACKET_NAMES.end());
    std::set<std::string_view> answered(COMMAND_RESPONSE_PACKET_NAMES.begin(), COMMAND_RESPONSE_PACKET_NAMES.end());
    EXPECT_EQ(sent.size(), 21u);
    EXPECT_EQ(sent, answered);
    // The vectors keep the table order that the sets lost. Sorting one table to match the other
    // would pass the set comparison above and fail here.
    EXPECT_NE(std::vector(COMMAND_PACKET_NAMES.begin(), COMMAND_PACKET_NAMES.end()),
              std::vector(COMMAND_RESPONSE_PACKET_NAMES.begin(), COMMAND_RESPONSE_PACKET_NAMES.end()));
    // The list needs one element type, and a span provides it whatever the length of each table.
    for (auto table : {std::span<const std::string_view>(COMMAND_PACKET_NAMES),
                       std::span<const std::string_view>(INSTRUCTION_PACKET_NAMES),
                       std::span<const std::string_view>(COMMUNICATION_RESPONSE_PACKET_NAMES)}) {
        std::set<std::string_view> unique(table.begin(), table.end());
        // A repeated name collapses in the set: a table of 21 names with one pair of equals would
        // leave 20.
        EXPECT_EQ(unique.size(), table.size());
        for (auto n : table) EXPECT_TRUE(n.starts_with("FRC_")) << n;
    }
}

// One row of the field table. The record type is a template argument and can't be a test
// parameter, so each row calls keys_of, aliases_of or names_of itself and carries the finished
// list in `actual`.
struct KeyCase {
    const char* record;
    std::vector<std::string> keys;
    std::vector<std::string> actual;
};

class FieldKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FieldKeys, FollowTheJsonKeyOrder) {
    // The suite has no name generator, so gtest only numbers the cases; the streamed record name
    // tells which row failed.
    EXPECT_EQ(GetParam().actual, GetParam().keys) << GetParam().record;
}

// Rows marked "aliases" or "names" run through the same comparison with another helper. The
// position of ErrorID differs between records: it is first in FrcConnectResponse but third in
// FrcGetUFrameUToolResponse. Blocks such as "lcb" and "offset_registers" count as one key of the
// motion record, and FrcAbort shows that a record without fields gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Records, FieldKeys,
    ::testing::Values(
        KeyCase{"Position", {"X", "Y", "Z", "W", "P", "R", "Ext1", "Ext2", "Ext3"}, keys_of<Position>()},
        KeyCase{"Configuration",
                {"UToolNumber", "UFrameNumber", "Front", "Up", "Left", "Flip", "Turn4", "Turn5", "Turn6"},
                keys_of<Configuration>()},
        KeyCase{"FrameData", {"X", "Y", "Z", "W", "P", "R"}, keys_of<FrameData>()},
        KeyCase{"FrameData aliases", {"x", "y", "z", "w", "p", "r"}, aliases_of<FrameData>()},
        KeyCase{"FrameData names", {"x", "y", "z", "w", "p", "r"}, names_of<FrameData>()},
        KeyCase{"JointAngles", {"J1", "J2", "J3", "J4", "J5", "J6", "J7", "J8", "J9"}, keys_of<JointAngles>()},
        KeyCase{"LocalConditionBlock",
                {"LCBType", "LCBValue", "PortType", "portNumber", "portValue"},
                keys_of<LocalConditionBlock>()},
        KeyCase{"OffsetRegisterNumbers",
                {"OffsetPRNumber", "VisionPRNumber", "ToolOffsetPRNumber"},
                keys_of<OffsetRegisterNumbers>()},
        KeyCase{
            "FrcInitialize", {"GroupMask", "Application", "Equipment", "RTSA", "PLTZMODE"}, keys_of<FrcInitialize>()},
        KeyCase{"FrcWritePositionRegister",
                {"RegisterNumber", "Configuration", "Position", "Group"},
                keys_of<FrcWritePositionRegister>()},
        KeyCase{"FrcReadUToolData", {"ToolNumber", "Group"}, keys_of<FrcReadUToolData>()},
        KeyCase{"FrcReadUToolData names", {"frame_number", "group"}, names_of<FrcReadUToolData>()},
        KeyCase{"FrcReadUFrameData", {"FrameNumber", "Group"}, keys_of<FrcReadUFrameData>()},
        KeyCase{"FrcReadUFrameDataResponse",
                {"ErrorID", "FrameNumber", "Frame", "Group"},
                keys_of<FrcReadUFrameDataResponse>()},
        KeyCase{"FrcReadUFrameDataResponse aliases",
                {"", "UFrameNumber", "", ""},
                aliases_of<FrcReadUFrameDataResponse>()},
        KeyCase{"FrcReadUFrameDataResponse names",
                {"error_id", "u_frame_number", "frame", "group"},
                names_of<FrcReadUFrameDataResponse>()},
        KeyCase{"FrcReadUToolDataResponse",
                {"ErrorID", "ToolNumber", "Frame", "Group"},
                keys_of<FrcReadUToolDataResponse>()},
        KeyCase{"FrcReadUToolDataResponse aliases",
                {"", "UToolNumber", "", ""},
                aliases_of<FrcReadUToolDataResponse>()},
        KeyCase{"FrcAbort", {}, keys_of<FrcAbort>()},
        KeyCase{"FrcGetUFrameUToolResponse",
                {"UFrameNumber", "UToolNumber", "ErrorID", "Group"},
                keys_of<FrcGetUFrameUToolResponse>()},
        KeyCase{"FrcReadErrorResponse",
                {"ErrorID", "Count", "ErrorData", "ErrorData2", "ErrorData3", "ErrorData4", "ErrorData5"},
                keys_of<FrcReadErrorResponse>()},
        KeyCase{"FrcReadJointAnglesResponse",
                {"ErrorID", "TimeTag", "JointAngle", "Group"},
                keys_of<FrcReadJointAnglesResponse>()},
        KeyCase{"FrcConnectResponse",
                {"ErrorID", "PortNumber", "MajorVersion", "MinorVersion"},
                keys_of<FrcConnectResponse>()},
        KeyCase{"FrcSystemFaultResponse", {"SequenceID"}, keys_of<FrcSystemFaultResponse>()},
        KeyCase{"FrcWaitDIN", {"SequenceID", "PortNumber", "PortValue"}, keys_of<FrcWaitDIN>()},
        KeyCase{"FrcLinearMotion",
                {"SequenceID", "Configuration", "Position", "SpeedType", "Speed", "TermType", "TermValue", "ACC", "lcb",
                 "offset_registers", "Coord", "ALIM", "ALIMREG", "NoBlend", "WristJoint", "MROT"},
                keys_of<FrcLinearMotion>()},
        KeyCase{"FrcJointRelativeJRep",
                {"SequenceID", "JointAngle", "SpeedType", "Speed", "TermType", "TermValue", "ACC", "lcb",
                 "offset_registers", "NoBlend", "MROT"},
                keys_of<FrcJointRelativeJRep>()},
        KeyCase{"FrcCircularRelative",
                {"SequenceID", "Configuration", "Position", "ViaConfiguration", "ViaPosition", "SpeedType", "Speed",
                 "TermType", "TermValue", "ACC", "lcb", "offset_registers", "NoBlend", "WristJoint", "MROT"},
                keys_of<FrcCircularRelative>()},
        KeyCase{"FrcCallResponse", {"ErrorID", "SequenceID"}, keys_of<FrcCallResponse>()}));

// These names are pinned as they stand, apart from their JSON keys: "congifuration" belongs to the
// key "Configuration", and "error" to "ErrorID". Tidying a spelling in the record changes what
// names_of returns and fails here.
TEST(RmiRecords, AttributeNamesKeepTheirOddSpellings) {
    EXPECT_EQ(names_of<FrcWritePositionRegister>()[1], "congifuration");
    EXPECT_EQ(names_of<FrcReadUToolDataResponse>()[1], "utool_number");
    EXPECT_EQ(names_of<FrcReadErrorResponse>()[0], "error");
}

// Every instruction opens with its hidden sequence id, 0 in a new record.
template <std::size_t... I>
void check_sequence_ids(std::index_sequence<I...>) {
    (
        [] {
            using R = std::variant_alternative_t<I, Instruction>;
            // The lambda gives each index its own R, and the comma fold runs them from alternative
            // 0 upward. A failure prints I, the position of the instruction in the sum.
            const auto& first = platform::field_at<R, 0>;
            EXPECT_STREQ(first.name, "sequence_id") << I;
            EXPECT_STREQ(first.key, "SequenceID") << I;
            // No arguments are passed, so the 0 must come from the record's own default.
            EXPECT_EQ(sequence_id(Instruction(std::in_place_index<I>)), 0u) << I;
        }(),
        ...);
}

// The indices come from the size of Instruction, so an added instruction is checked without a
// change here. The FrcCall part shows that sequence_id reads the stored value: 7 is the first
// initializer and so fills the leading field.
TEST(RmiRecords, EveryInstructionStartsWithItsSequenceId) {
    check_sequence_ids(std::make_index_sequence<std::variant_size_v<Instruction>>{});
    Instruction call = FrcCall{7, "PICK"};
    EXPECT_EQ(sequence_id(call), 7u);
}

// The records are declared without braces, so the result rests on the defaults their members give
// themselves. Each || chain fails as a whole when one option is set, without telling which.
TEST(RmiRecords, NewMotionRecordsHoldNoOptions) {
    FrcLinearMotion m;
    EXPECT_FALSE(m.accel_override || m.lcb || m.coord || m.alim || m.alim_reg || m.wrist_joint || m.mrot);
    EXPECT_FALSE(m.offset_registers.offset || m.offset_registers.vision_offset || m.offset_registers.tool_offset);
    EXPECT_FALSE(m.no_blend);
    FrcCircularMotion c;
    EXPECT_FALSE(c.no_blend || c.wrist_joint || c.mrot);
}

// The number is chosen by field and not by position: from {1, 2, 2556930, 3} it is the third
// value. A read-error response gives 0 although its first field holds 513, and a system fault
// gives 0 because its 42 is a sequence id. 4294967295, the largest 32-bit value, must come through
// unchanged.
TEST(RmiRecords, ResponseErrorNumbersFollowTheirFamilyRules) {
    EXPECT_EQ(response_error_id(CommandResponse(FrcReadErrorResponse{513, 1, "E", {}, {}, {}, {}})), 0u);
    EXPECT_EQ(response_error_id(CommandResponse(FrcSetOverRideResponse{2556933})), 2556933u);
    EXPECT_EQ(response_error_id(CommandResponse(FrcAbortResponse{4294967295u})), 4294967295u);
    EXPECT_EQ(response_error_id(CommandResponse(FrcGetUFrameUToolResponse{1, 2, 2556930, 3})), 2556930u);
    EXPECT_EQ(response_error_id(CommunicationResponse(FrcSystemFaultResponse{42})), 0u);
    EXPECT_EQ(response_error_id(CommunicationResponse(FrcTerminateResponse{})), 0u);
    EXPECT_EQ(response_error_id(CommunicationResponse(FrcDisconnectResponse{9})), 9u);
    EXPECT_EQ(response_error_id(InstructionResponse(FrcCallResponse{5, 6})), 5u);
}

TEST(RmiRecords, CopiesOfTheReadErrorResponseOwnTheirTexts) {
    // The values after the count fill the five texts in order, leaving the third and fifth empty,
    // so the copy is checked for absent texts as well as present ones.
    CommandResponse a = FrcReadErrorResponse{1, std::nullopt, "first", "second", std::nullopt, "fourth", std::nullopt};
    CommandResponse b = a;
    // The original changes after the copy was made. If both shared one text, the copy would now
    // read "changed" instead of "first".
    std::get<FrcReadErrorResponse>(a).error_data = "changed";
    const auto& copy = std::get<FrcReadErrorResponse>(b);
    EXPECT_EQ(copy.error_data, "first");
    EXPECT_EQ(copy.error_data2, "second");
    EXPECT_FALSE(copy.error_data3.has_value());
    EXPECT_EQ(copy.error_data4, "fourth");
}

TEST(RmiEnums, NameTablesGiveNamesAndNumbersInClassOrder) {
    EXPECT_EQ(platform::enum_name(SoftwareOptions::R640), "R640");
    // The first entry is R921 although 904 and 640 are smaller, so entries follow the declaration
    // and not the numbers.
    EXPECT_EQ(platform::enum_entries<SoftwareOptions>()[0].name, std::string_view("R921"));
    EXPECT_EQ(platform::enum_from_number<SoftwareOptions>(904), SoftwareOptions::R904);
    // 641 lies next to a valid number but has no enumerator, so the lookup must come back empty
    // rather than cast the number.
    EXPECT_FALSE(platform::enum_from_number<SoftwareOptions>(640 + 1).has_value());
    EXPECT_EQ(platform::enum_name(SpeedType::TimeSec), "TimeSec");
    EXPECT_EQ(platform::enum_number(PortType::DOUT), 1);
    // OFF is 1 here, so a bool or a port value can't be converted to OnOff by a plain cast.
    EXPECT_EQ(platform::enum_number(OnOff::OFF), 1);
    EXPECT_EQ(platform::enum_entries<PalletizingMode>().size(), 6u);
    EXPECT_EQ(platform::enum_name(PalletizingMode::MSPIUP), "MSPIUP");
}

}  // namespace
