// Tests of the ASG natives: names, entries, the registry's address plan, SETASG texts, value codecs in full and partial, readers and writes.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/proto/asg.hpp"
#include "platform/log.hpp"
#include "test_support.hpp"

namespace {

using namespace corvane::hmi;
using namespace corvane::hmi::proto;
using corvane::ArgumentError;
using corvane::hmi::HmiError;
namespace hmi_error = corvane::hmi::hmi_error;

using Bytes = std::vector<uint8_t>;

using corvane::testing::hex;

// Takes `a` by value and appends to that copy, so the caller's vector stays as it was. The tests
// use it to pad a short hex text to a full record, as in 3 bytes plus 77 zeros for an 80-byte
// string.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// True for a failure of exactly the MalformedResponse kind. A success gives false, and so does a
// failure of another kind, so a test built on it also notices when a decoder refuses with the
// wrong error.
template <class T>
bool is_malformed(const corvane::Result<T, HmiError>& r) {
    // `r` depends on T, so the word `template` is needed here for the compiler to read `<` as the
    // start of a template argument and not as a comparison. The ok() test comes first because
    // error() is meant for a failed result.
    return !r.ok() && r.error().template is<hmi_error::MalformedResponse>();
}

// Runs `body` in a child whose console log goes to a pipe; returns what it printed.
std::string stdout_of_child(const std::function<void()>& body, corvane::log::Level level = corvane::log::Level::Trace) {
    // The level is set inside the child's function, ahead of `body`, so that body's log lines are
    // already filtered by it. If the logger can't be configured the child leaves through _exit,
    // which skips the exit handlers and static destructors it shares with the test program.
    return corvane::testing::stdout_of_child([&] {
        if (!corvane::log::configure(level).ok()) _exit(2);
        body();
    });
}

// Counts newline characters, so an unfinished last line isn't counted. The cast turns the signed
// result of std::count into the unsigned type that the expectations compare with, such as 7u.
std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// ---------------------------------------------------------------- names

struct NameCase {
    // Becomes the last part of the test's name through the lambda at the end of the instantiation.
    // It must therefore be unique in its list and hold letters, digits and underscores.
    const char* name;
    // A function and not a finished string, so the name is built while the test runs and a wrong
    // result shows up as that row's failure.
    std::function<std::string()> make;
    const char* expected;
};

class AsgNames : public ::testing::TestWithParam<NameCase> {};

// One side is a std::string and the other a C string, so the comparison is by content and not by
// pointer.
TEST_P(AsgNames, FollowTheKindsTemplate) { EXPECT_EQ(GetParam().make(), GetParam().expected); }

// A SliceRange is a start register and a length, not a start and an end: {0, 2} is registers 0 and
// 1, and {1, 3} further down is registers 1 to 3. A name shows the two numbers as they are, "@0.2"
// and "@1.3".
const SliceRange r02{0, 2};
const SliceRange r010{0, 10};

// The rows pin the optional parts of a name. A group goes in front of the index as "G2:", a range
// goes behind the bracket, and `true` as the last argument of an I/O name puts an S before the
// index. Active alarms and the Default program kind carry no letter, while the other sources and
// kinds do (E, P, M, A, S and M, K, MK). The rows with 65535, 255 and -128 check that large and
// negative numbers are printed in full.
INSTANTIATE_TEST_SUITE_P(
    Asg, AsgNames,
    ::testing::Values(
        NameCase{"pr_group", [] { return position_register_name(2, 5, std::nullopt); }, "PR[G2:5]"},
        NameCase{"pr", [] { return position_register_name(std::nullopt, 1, std::nullopt); }, "PR[1]"},
        NameCase{"pr_range", [] { return position_register_name(std::nullopt, 2, r010); }, "PR[2]@0.10"},
        NameCase{"pr_group_range", [] { return position_register_name(255, 65535, SliceRange{65535, 0}); },
                 "PR[G255:65535]@65535.0"},
        NameCase{"pos", [] { return current_position_name(std::nullopt, 0, std::nullopt); }, "POS[0]"},
        NameCase{"pos_negative", [] { return current_position_name(std::nullopt, -1, std::nullopt); }, "POS[-1]"},
        NameCase{"pos_group", [] { return current_position_name(1, -128, std::nullopt); }, "POS[G1:-128]"},
        NameCase{"r_range", [] { return numeric_register_name(10, r02); }, "R[10]@0.2"},
        NameCase{"sr", [] { return string_register_name(3, std::nullopt); }, "SR[3]"},
        NameCase{"alm_active", [] { return alarm_name(AlarmSource::Active, 1, std::nullopt); }, "ALM[1]"},
        NameCase{"alm_history", [] { return alarm_name(AlarmSource::History, 1, std::nullopt); }, "ALM[E1]"},
        NameCase{"alm_password", [] { return alarm_name(AlarmSource::PasswordLog, 2, std::nullopt); }, "ALM[P2]"},
        NameCase{"alm_motion", [] { return alarm_name(AlarmSource::Motion, 3, std::nullopt); }, "ALM[M3]"},
        NameCase{"alm_application", [] { return alarm_name(AlarmSource::Application, 4, r02); }, "ALM[A4]@0.2"},
        NameCase{"alm_system", [] { return alarm_name(AlarmSource::System, 5, std::nullopt); }, "ALM[S5]"},
        NameCase{"prg_default", [] { return program_status_name(ProgramStatusKind::Default, 1, std::nullopt); },
                 "PRG[1]"},
        NameCase{"prg_macro", [] { return program_status_name(ProgramStatusKind::MacroCaller, 2, std::nullopt); },
                 "PRG[M2]"},
        NameCase{"prg_script", [] { return program_status_name(ProgramStatusKind::ScriptCaller, 3, std::nullopt); },
                 "PRG[K3]"},
        NameCase{"prg_mk", [] { return program_status_name(ProgramStatusKind::MacroOrScript, 1, std::nullopt); },
                 "PRG[MK1]"},
        NameCase{"di_sim", [] { return bool_io_name(BoolIoSignal::DigitalInput, 12, true); }, "DI[S12]"},
        NameCase{"do", [] { return bool_io_name(BoolIoSignal::DigitalOutput, 1, false); }, "DO[1]"},
        NameCase{"ri", [] { return bool_io_name(BoolIoSignal::RobotInput, 2, false); }, "RI[2]"},
        NameCase{"ro", [] { return bool_io_name(BoolIoSignal::RobotOutput, 3, false); }, "RO[3]"},
        NameCase{"ui", [] { return bool_io_name(BoolIoSignal::UopInput, 4, false); }, "UI[4]"},
        NameCase{"uo", [] { return bool_io_name(BoolIoSignal::UopOutput, 5, false); }, "UO[5]"},
        NameCase{"si", [] { return bool_io_name(BoolIoSignal::SopInput, 6, false); }, "SI[6]"},
        NameCase{"so", [] { return bool_io_name(BoolIoSignal::SopOutput, 7, false); }, "SO[7]"},
        NameCase{"wi", [] { return bool_io_name(BoolIoSignal::WeldInput, 8, false); }, "WI[8]"},
        NameCase{"wo", [] { return bool_io_name(BoolIoSignal::WeldOutput, 9, false); }, "WO[9]"},
        NameCase{"wsi", [] { return bool_io_name(BoolIoSignal::WireStickInput, 10, false); }, "WSI[10]"},
        NameCase{"wso", [] { return bool_io_name(BoolIoSignal::WireStickOutput, 0, true); }, "WSO[S0]"},
        NameCase{"gi", [] { return int_io_name(IntIoSignal::GroupInput, 1, false); }, "GI[1]"},
        NameCase{"go", [] { return int_io_name(IntIoSignal::GroupOutput, 3, false); }, "GO[3]"},
        NameCase{"ai", [] { return int_io_name(IntIoSignal::AnalogInput, 4, true); }, "AI[S4]"},
        NameCase{"ao", [] { return int_io_name(IntIoSignal::AnalogOutput, 5, false); }, "AO[5]"},
        NameCase{"sysvar", [] { return sysvar_name("$MCR.$GENOVERRIDE", std::nullopt); }, "$MCR.$GENOVERRIDE"},
        NameCase{"sysvar_range", [] { return sysvar_name("$PARAM_GROUP[1].$PAYLOAD", SliceRange{1, 3}); },
                 "$PARAM_GROUP[1].$PAYLOAD@1.3"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SysvarNameCase {
    const char* label;
    // A std::string and not a C string, because one row holds a zero byte in the middle, at which
    // a C string would end.
    std::string name;
    bool accepted;
};

class AsgSysvarName : public ::testing::TestWithParam<SysvarNameCase> {};

// A refusal must be a Value error whose text names the problem. The accepted rows check nothing
// beyond ok().
TEST_P(AsgSysvarName, BlanksAndControlsAreRefused) {
    auto r = check_sysvar_name(GetParam().name);
    EXPECT_EQ(r.ok(), GetParam().accepted);
    if (!r.ok()) {
        EXPECT_EQ(r.error().kind, ArgumentError::Kind::Value);
        EXPECT_NE(r.error().text.find("Invalid system variable name"), std::string::npos) << r.error().text;
        // the name is shown escaped: no raw control character reaches the message
        for (char c : r.error().text) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << r.error().text;
    }
}

// The two-byte rows show that the check works on characters and not on bytes. The controls U+0080
// to U+009F are refused (C2 85 is U+0085, C2 9B is U+009B), and U+00A0, just past them, is
// accepted. The utf8 row ends in C3 89, whose second byte 0x89 would look like such a control if
// bytes were tested one by one. The nul row passes its length, 4, as the literal would otherwise
// be cut at the zero.
INSTANTIATE_TEST_SUITE_P(
    Asg, AsgSysvarName,
    ::testing::Values(SysvarNameCase{"plain", "$MCR.$GENOVERRIDE", true},
                      SysvarNameCase{"indexed", "$PARAM_GROUP[1].$PAYLOAD", true},
                      SysvarNameCase{"utf8", "$\xC3\xA9T\xC3\x89", true},   // é, É are letters
                      SysvarNameCase{"nbsp_is_no_c1", "$A\xC2\xA0", true},
                      SysvarNameCase{"empty", "", false},
                      SysvarNameCase{"blank", "$A B", false},
                      SysvarNameCase{"cr_smuggles_a_command", "$A 0\rCLRASG", false},
                      SysvarNameCase{"lf", "$A\n", false},
                      SysvarNameCase{"tab", "\t$A", false},
                      SysvarNameCase{"nul", std::string("$A\0B", 4), false},
                      SysvarNameCase{"del", "$A\x7F", false},
                      SysvarNameCase{"c1_nel", "$A\xC2\x85", false},
                      SysvarNameCase{"c1_csi", "$A\xC2\x9B[2J", false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- entries and registry

TEST(Asg, EntryBuiltFromArgumentsAndItsTextForm) {
    // A fresh entry has address 0, which is no usable place, since blocks start at register 1. The
    // real address comes from plan_asg_registration. With no range given, the kind's default size
    // is used for both the size and the range, here 50 and (0, 50).
    AsgEntry e = make_asg_entry(AsgKind::PositionRegister, "PR[1]", std::nullopt);
    EXPECT_EQ(to_string(e),
              "AsgEntry { address: 0, size: 50, var_name: PR[1], var_slice_range: (0, 50), multiply: 0, tag: Position }");
    // The range takes the place of the default 40 registers, so the size is 10. The name is passed
    // ready made with its "@0.10"; the entry keeps it as it is.
    e = make_asg_entry(AsgKind::StringRegister, "SR[3]@0.10", SliceRange{0, 10});
    EXPECT_EQ(to_string(e),
              "AsgEntry { address: 0, size: 10, var_name: SR[3]@0.10, var_slice_range: (0, 10), multiply: 1, tag: String }");
    // I/O signals take no range: one register per signal
    e = make_asg_entry(AsgKind::BoolIo, "DI[S12]", SliceRange{3, 9});
    // The range {3, 9} given above is dropped without an error and replaced by {0, 1}, so an I/O
    // entry can't come to cover more than one register per item.
    EXPECT_EQ(e.var_slice_range, (SliceRange{0, 1}));
    EXPECT_EQ(e.size, 1);
    EXPECT_EQ(e.tag, AsgValueTag::Bool);
    e = make_asg_entry(AsgKind::IntIo, "GO[3]", std::nullopt);
    EXPECT_EQ(to_string(e),
              "AsgEntry { address: 0, size: 1, var_name: GO[3], var_slice_range: (0, 1), multiply: 1, tag: Short }");
}

// One expected row of the kind table. Sizes are in 16-bit registers, so 50 stands for a record of
// 100 bytes.
struct KindCase {
    AsgKind kind;
    uint16_t size;
    float multiply;
    AsgValueTag tag;
    bool writable;
};

class AsgKinds : public ::testing::TestWithParam<KindCase> {};

// Checks the table row against the case, and also that the row looked up for a kind carries that
// same kind, which catches a table whose rows are out of order with the enum.
TEST_P(AsgKinds, RuleOfTheKind) {
    const KindCase& c = GetParam();
    const AsgKindRule& r = asg_kind_rule(c.kind);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.default_size, c.size);
    EXPECT_EQ(r.multiply, c.multiply);
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.writable, c.writable);
    // These two flags are worked out from the kind and are not columns of the case:
    // CurrentPosition is the one kind without a count, and the two I/O kinds are the ones that
    // take no range. A new kind that breaks either rule needs a change here too.
    EXPECT_EQ(r.counted, c.kind != AsgKind::CurrentPosition);
    EXPECT_EQ(r.takes_range, c.kind != AsgKind::BoolIo && c.kind != AsgKind::IntIo);
}

// The sizes match the records checked further down: Position 50 registers for 100 bytes, String 40
// for 80, Alarm 100 for 200 and ProgramStatus 18 for 36. Both I/O kinds take 1 register, while
// SysvarBool, with the same Bool tag as BoolIo, takes 2.
INSTANTIATE_TEST_SUITE_P(
    Asg, AsgKinds,
    ::testing::Values(KindCase{AsgKind::PositionRegister, 50, 0.0f, AsgValueTag::Position, true},
                      KindCase{AsgKind::CurrentPosition, 50, 0.0f, AsgValueTag::Position, false},
                      KindCase{AsgKind::NumericRegister, 2, 0.0f, AsgValueTag::Real, true},
                      KindCase{AsgKind::StringRegister, 40, 1.0f, AsgValueTag::String, true},
                      KindCase{AsgKind::Alarm, 100, 1.0f, AsgValueTag::Alarm, false},
                      KindCase{AsgKind::ProgramStatus, 18, 1.0f, AsgValueTag::Program, false},
                      KindCase{AsgKind::BoolIo, 1, 1.0f, AsgValueTag::Bool, true},
                      KindCase{AsgKind::IntIo, 1, 1.0f, AsgValueTag::Short, true},
                      KindCase{AsgKind::SysvarBool, 2, 1.0f, AsgValueTag::Bool, true},
                      KindCase{AsgKind::SysvarInt, 2, 0.0f, AsgValueTag::Integer, true},
                      KindCase{AsgKind::SysvarReal, 2, 0.0f, AsgValueTag::Real, true},
                      KindCase{AsgKind::SysvarString, 40, 1.0f, AsgValueTag::String, true},
                      KindCase{AsgKind::SysvarPosition, 50, 0.0f, AsgValueTag::Position, true}));

// Registers `e` as the Python layer does after a successful SETASG; returns the text it sends.
std::string register_ok(AsgRegistry& reg, AsgEntry e, uint64_t count) {
    // Planning works out the address and checks the fit but leaves the registry unchanged. The
    // block is taken by the insert below, so a refused plan uses no registers.
    auto plan = plan_asg_registration(reg, std::move(e), count);
    if (!plan.ok()) return "refused: " + plan.error().text;
    // A known name ends here, before insert and before any text is made, which tells the caller
    // that there is nothing to send.
    if (!plan->is_new) return "existing";
    reg.insert(plan->entry);
    return setasg_text(*plan->entry);
}

// With one register per signal the addresses run 1, 2, then 3 to 10 for the eight DO signals, and
// 11 to 12 for the two GI signals. The two-register entries after them start at 13 and 15. A size
// of 2 for I/O would shift each address after the first.
TEST(Asg, IoSignalsTakeOneRegisterEachAndTheNextBlockFollows) {
    AsgRegistry reg;
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::BoolIo, "DO[5]", std::nullopt), 1), "SETASG 1 1 DO[5] 1");
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::BoolIo, "DO[6]", std::nullopt), 1), "SETASG 2 1 DO[6] 1");
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::BoolIo, "DO[11]", std::nullopt), 8), "SETASG 3 8 DO[11] 1");
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::IntIo, "GI[1]", std::nullopt), 2), "SETASG 11 2 GI[1] 1");
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::NumericRegister, "R[5]", std::nullopt), 1),
              "SETASG 13 2 R[5] 0");
    // system variables keep their sizes
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::SysvarBool, "$B", std::nullopt), 1), "SETASG 15 2 $B 1");
}

struct OneRegisterCase {
    const char* name;
    AsgValueTag tag;
    // Longer than the one register under test. The bytes behind it are chosen so that a decoder
    // which took them in would give another value or fail.
    const char* payload;   // the reply's bytes: the item's register first
    AsgValue value;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages.
// Without it the case would be shown as a dump of raw bytes.
void PrintTo(const OneRegisterCase& c, std::ostream* os) { *os << c.name; }

// Runs each case through the scalar and the array decoder, which have to agree on what a
// one-register item is.
class AsgOneRegister : public ::testing::TestWithParam<OneRegisterCase> {};

// An item of one register is that register: the bytes after it belong to no item of this entry.
TEST_P(AsgOneRegister, ReadsTheRegisterAlone) {
    const OneRegisterCase& c = GetParam();
    const Bytes payload = hex(c.payload);
    auto v = decode_asg_scalar(c.tag, payload, SliceRange{0, 1});
    ASSERT_TRUE(v.ok()) << v.error().to_string();
    EXPECT_EQ(v.value(), c.value);
    // The payload holds two registers, so it is read as two items of one register. Just the first
    // is compared, because the second is filler.
    auto list = decode_asg_array(c.tag, payload, SliceRange{0, 1}, 2);
    ASSERT_TRUE(list.ok()) << list.error().to_string();
    EXPECT_EQ(list->front(), c.value);
}

// A Bool is true when either byte of its register is non-zero, so "00 01" is true, and "00 00 FF
// FF" is false because the FF bytes belong to the next register. Short reads low byte first, FE FF
// being 0xFFFE or -2. Byte keeps the low byte, so FF 01 gives -1. in_place_index names the
// alternative outright and doesn't leave the choice to the type of the literal.
INSTANTIATE_TEST_SUITE_P(
    AsgCodec, AsgOneRegister,
    ::testing::Values(
        OneRegisterCase{"bool_low_byte", AsgValueTag::Bool, "01 00 00 00", AsgValue(std::in_place_index<AsgValue::kBool>, true)},
        OneRegisterCase{"bool_high_byte", AsgValueTag::Bool, "00 01 00 00", AsgValue(std::in_place_index<AsgValue::kBool>, true)},
        OneRegisterCase{"bool_next_register_set", AsgValueTag::Bool, "00 00 FF FF",
                        AsgValue(std::in_place_index<AsgValue::kBool>, false)},
        OneRegisterCase{"short_negative", AsgValueTag::Short, "FE FF 05 00", AsgValue(std::in_place_index<AsgValue::kShort>, int16_t{-2})},
        OneRegisterCase{"short_min", AsgValueTag::Short, "00 80 FF 7F", AsgValue(std::in_place_index<AsgValue::kShort>, int16_t{-32768})},
        OneRegisterCase{"byte_low_8_bits", AsgValueTag::Byte, "FF 01 00 00", AsgValue(std::in_place_index<AsgValue::kByte>, int8_t{-1})}),
    [](const auto& info) { return std::string(info.param.name); });

// Items of one register lie two bytes apart, so the six bytes give three flags, the last true from
// the value 2.
TEST(AsgCodec, OneRegisterArraysAndShortPayloads) {
    auto bits = decode_asg_array(AsgValueTag::Bool, hex("01 00 00 00 02 00"), SliceRange{0, 1}, 3);
    ASSERT_TRUE(bits.ok());
    EXPECT_EQ(*bits, (std::vector<AsgValue>{AsgValue(std::in_place_index<AsgValue::kBool>, true),
                                            AsgValue(std::in_place_index<AsgValue::kBool>, false),
                                            AsgValue(std::in_place_index<AsgValue::kBool>, true)}));
    // Two one-register items need four bytes. With three the whole read fails and the complete
    // first item isn't returned.
    EXPECT_TRUE(is_malformed(decode_asg_array(AsgValueTag::Bool, hex("01 00 00"), SliceRange{0, 1}, 2)));
    EXPECT_TRUE(is_malformed(decode_asg_scalar(AsgValueTag::Short, hex("01"), SliceRange{0, 1})));
    // Integer and Real have no one-register form: their item still needs four bytes
    EXPECT_TRUE(is_malformed(decode_asg_array(AsgValueTag::Integer, hex("01 00 02 00"), SliceRange{0, 1}, 2)));
}

// The entry decides how wide an item is written. The value `on` goes out as two bytes for an I/O
// signal and as four for a system variable, although the value and its tag are the same.
TEST(AsgCodec, WritesOfOneRegisterItemsAreOneRegister) {
    const AsgValue on(std::in_place_index<AsgValue::kBool>, true);
    const AsgValue minus2(std::in_place_index<AsgValue::kShort>, int16_t{-2});
    auto entry = [](AsgKind kind) { return make_asg_entry(kind, "X", std::nullopt); };
    EXPECT_EQ(encode_asg_item(on, entry(AsgKind::BoolIo)).value(), hex("01 00"));
    EXPECT_EQ(encode_asg_item(AsgValue(std::in_place_index<AsgValue::kBool>, false), entry(AsgKind::BoolIo)).value(),
              hex("00 00"));
    EXPECT_EQ(encode_asg_item(minus2, entry(AsgKind::IntIo)).value(), hex("FE FF"));
    // system variables keep their full images
    EXPECT_EQ(encode_asg_item(on, entry(AsgKind::SysvarBool)).value(), hex("01 00 00 00"));
    // The entry covers one register, yet an Integer still encodes to its full four bytes: the
    // short form belongs to the tags that have one. Whether an image fits the entry is a separate
    // question, answered by asg_write_words.
    const AsgEntry int_one = make_asg_entry(AsgKind::SysvarInt, "$I@0.1", SliceRange{0, 1});
    EXPECT_EQ(encode_asg_item(AsgValue(std::in_place_index<AsgValue::kInteger>, 7), int_one).value(), hex("07 00 00 00"));
    EXPECT_FALSE(encode_asg_item(on, entry(AsgKind::IntIo)).ok());   // a value of another kind
    // ... which fits the entry's one register
    auto words = asg_write_words(entry(AsgKind::BoolIo), encode_asg_item(on, entry(AsgKind::BoolIo)).value());
    // The image 01 00 becomes the single word 1, no larger than the entry's size of 1 register.
    ASSERT_TRUE(words.ok());
    EXPECT_EQ(*words, std::vector<int16_t>{1});
}

// Each block starts where the one before it ends: 1 + 50 = 51, + 2 = 53, + 100 = 153, + 150 = 303,
// + 40 = 343, + 0 = 343, + 2 = 345. A changed default size moves the later addresses in this test.
TEST(Asg, BlocksAreLaidEndToEndFromRegisterOne) {
    AsgRegistry reg;
    EXPECT_EQ(reg.next_address(), 1u);
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::PositionRegister, "PR[1]", std::nullopt), 1),
              "SETASG 1 50 PR[1] 0");
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::NumericRegister, "R[5]", std::nullopt), 1),
              "SETASG 51 2 R[5] 0");
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::Alarm, alarm_name(AlarmSource::Active, 1, std::nullopt),
                                              std::nullopt),
                          1),
              "SETASG 53 100 ALM[1] 1");
    // an array of 3 position registers is one entry of 150 registers
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::PositionRegister, "PR[7]", std::nullopt), 3),
              "SETASG 153 150 PR[7] 0");
    // a range replaces the default size, per item
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::PositionRegister, "PR[2]@0.10", SliceRange{0, 10}), 4),
              "SETASG 303 40 PR[2]@0.10 0");
    // zero items: an entry of size 0, still sent
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::SysvarInt, "$A", std::nullopt), 0), "SETASG 343 0 $A 0");
    // $B gets the same address as $A, since an empty block doesn't move the next address. $A still
    // counts as an entry, which makes the seven below.
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::SysvarBool, "$B", std::nullopt), 1), "SETASG 343 2 $B 1");
    EXPECT_EQ(reg.size(), 7u);
    EXPECT_EQ(reg.next_address(), 345u);
    // registration order is kept, for re-sending after a reconnect
    std::vector<std::string> names;
    for (const AsgEntryRef& e : reg.entries()) names.push_back(e->var_name);
    EXPECT_EQ(names, (std::vector<std::string>{"PR[1]", "R[5]", "ALM[1]", "PR[7]", "PR[2]@0.10", "$A", "$B"}));
}

// The name alone is the key. The second request differs in kind and count (String, 5 items), yet
// it gets the Integer entry of size 2 back, so a caller has to use the returned entry and not the
// one it asked with.
TEST(Asg, ANameRegisteredTwiceKeepsItsFirstEntry) {
    AsgRegistry reg;
    ASSERT_EQ(register_ok(reg, make_asg_entry(AsgKind::SysvarInt, "$X", std::nullopt), 1), "SETASG 1 2 $X 0");
    auto again = plan_asg_registration(reg, make_asg_entry(AsgKind::SysvarString, "$X", std::nullopt), 5);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->is_new);
    // This compares pointers, so the plan must hand out the very entry that the registry holds and
    // not an equal copy.
    EXPECT_EQ(again->entry, reg.find("$X"));
    EXPECT_EQ(again->entry->tag, AsgValueTag::Integer);
    EXPECT_EQ(again->entry->size, 2);
    // insert never replaces
    reg.insert(std::make_shared<const AsgEntry>(make_asg_entry(AsgKind::SysvarReal, "$X", std::nullopt)));
    EXPECT_EQ(reg.find("$X")->tag, AsgValueTag::Integer);
    EXPECT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg.find("$Y"), nullptr);
}

// Planning reserves nothing. As long as the entry isn't inserted, a second plan for the name
// counts as new and gets the same address 1.
TEST(Asg, AFailedSetasgLeavesTheAddressFree) {
    AsgRegistry reg;
    auto first = plan_asg_registration(reg, make_asg_entry(AsgKind::NumericRegister, "R[1]", std::nullopt), 1);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->entry->address, 1);
    // not inserted (the controller refused the SETASG): the same plan again
    auto retry = plan_asg_registration(reg, make_asg_entry(AsgKind::NumericRegister, "R[1]", std::nullopt), 1);
    ASSERT_TRUE(retry.ok());
    EXPECT_TRUE(retry->is_new);
    EXPECT_EQ(retry->entry->address, 1);
}

// The third outcome, between success and refusal: without a reply it isn't known whether the
// assignment took effect, so its registers 1 and 2 must not be given to another variable.
// keep_block moves the next address to 3 without registering the name.
TEST(Asg, AKeptBlockIsNeverLaidAgain) {
    AsgRegistry reg;
    auto late = plan_asg_registration(reg, make_asg_entry(AsgKind::NumericRegister, "R[1]", std::nullopt), 1);
    ASSERT_TRUE(late.ok());
    reg.keep_block(*late->entry);   // its SETASG got no reply in time
    EXPECT_TRUE(reg.empty());
    // The name is still unknown, so a new attempt counts as new and gets a fresh block at 3
    // instead of the kept one.
    EXPECT_EQ(reg.find("R[1]"), nullptr);
    EXPECT_EQ(reg.next_address(), 3u);
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::NumericRegister, "R[1]", std::nullopt), 1), "SETASG 3 2 R[1] 0");
    auto empty = plan_asg_registration(reg, make_asg_entry(AsgKind::PositionRegister, "PR[1]", std::nullopt), 0);
    ASSERT_TRUE(empty.ok());
    // The empty block sits at 5 with size 0, and the kept one at 1 ends before 5. The next address
    // therefore stays 5: keep_block can raise it but must not lower it, or the live block of R[1]
    // at 3 would be laid over.
    reg.keep_block(*empty->entry);   // a block of no registers, and one inside the others, take nothing more
    reg.keep_block(*late->entry);
    EXPECT_EQ(reg.next_address(), 5u);
    EXPECT_EQ(register_ok(reg, make_asg_entry(AsgKind::PositionRegister, "PR[1]", std::nullopt), 1),
              "SETASG 5 50 PR[1] 0");
    // what connect sends again: the registered entries only
    std::vector<std::string> sent;
    ASSERT_TRUE(resend_assignments(reg, [&](std::string text) -> corvane::Result<void, HmiError> {
        sent.push_back(std::move(text));
        return {};
    }));
    // The kept block at register 1 is missing from what is sent, and the two entries go out with
    // the addresses they already had.
    EXPECT_EQ(sent, (std::vector<std::string>{"SETASG 3 2 R[1] 0", "SETASG 5 50 PR[1] 0"}));
}

// The names are registered as $C, $A, $B so that a registry sorted by name would fail the test.
// Addresses are sent as stored and not planned again, so an entry keeps its registers over a
// reconnect.
TEST(Asg, ReconnectResendsEveryEntryInRegistrationOrder) {
    AsgRegistry reg;
    for (const char* name : {"$C", "$A", "$B"})
        ASSERT_NE(register_ok(reg, make_asg_entry(AsgKind::SysvarInt, name, std::nullopt), 1), "existing");
    std::vector<std::string> sent;
    auto all = resend_assignments(reg, [&](std::string text) -> corvane::Result<void, HmiError> {
        sent.push_back(std::move(text));
        return {};
    });
    EXPECT_TRUE(all.ok());
    EXPECT_EQ(sent, (std::vector<std::string>{"SETASG 1 2 $C 0", "SETASG 3 2 $A 0", "SETASG 5 2 $B 0"}));

    // the first failure ends it, with that failure
    sent.clear();
    // The text is recorded before the failure is returned, so a count of 2 means that the second
    // send was tried and failed, and that $B was not tried after it.
    auto failed = resend_assignments(reg, [&](std::string text) -> corvane::Result<void, HmiError> {
        sent.push_back(std::move(text));
        if (sent.size() == 2) return corvane::Err{HmiError(hmi_error::Timeout{})};
        return {};
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is<hmi_error::Timeout>());
    EXPECT_EQ(sent.size(), 2u);

    // nothing registered: nothing sent
    sent.clear();
    // The sender appends to `sent`, so the empty list below shows that it wasn't called, and the
    // result is still a success.
    EXPECT_TRUE(resend_assignments(AsgRegistry{}, [&](std::string t) -> corvane::Result<void, HmiError> {
                    sent.push_back(std::move(t));
                    return {};
                }).ok());
    EXPECT_TRUE(sent.empty());
}

struct FitCase {
    const char* name;
    // Fills the registry to put the next address where the case needs it: {65534, 1} leaves 65535
    // as the next address, and {65535, 1} leaves 65536, which no register has.
    std::vector<std::pair<uint16_t, uint64_t>> before;   // (per-item size, count) registered first
    uint16_t per_item;
    uint64_t count;
    bool accepted;
};

class AsgFit : public ::testing::TestWithParam<FitCase> {};

// Checks the limits of plan_asg_registration, and that neither an accepted nor a refused plan
// changes the registry.
TEST_P(AsgFit, BlocksMustLieWithinTheRegisterSpace) {
    const FitCase& c = GetParam();
    AsgRegistry reg;
    int n = 0;
    for (auto [size, count] : c.before) {
        // The names have to differ, because a repeated name would return the existing entry and
        // take up no space.
        std::string name = "$V" + std::to_string(n++);
        // rfind from position 0 can match only at the start, so this asks whether the text begins
        // with SETASG. A setup step that was refused would otherwise leave the case testing
        // another address than it says.
        ASSERT_NE(register_ok(reg, make_asg_entry(AsgKind::SysvarInt, name, SliceRange{0, size}), count).rfind("SETASG", 0),
                  std::string::npos);
    }
    const std::size_t before = reg.size();
    const uint32_t next = reg.next_address();
    auto plan = plan_asg_registration(reg, make_asg_entry(AsgKind::SysvarInt, "$NEW", SliceRange{0, c.per_item}),
                                      c.count);
    EXPECT_EQ(plan.ok(), c.accepted);
    if (plan.ok()) {
        EXPECT_EQ(plan->entry->address, next);
        // The product is taken in 64 bits so that the expectation doesn't wrap where the entry's
        // own size might. Of the accepted rows, the one with the huge count has 0 registers per
        // item and so gives 0.
        EXPECT_EQ(uint64_t{plan->entry->size}, uint64_t{c.per_item} * c.count);
        // Address plus size is the first register after the block. It may be 65536 at most, as the
        // last register is 65535.
        EXPECT_LE(uint32_t{plan->entry->address} + plan->entry->size, 65536u);
    } else {
        EXPECT_EQ(plan.error().kind, ArgumentError::Kind::Value);
        EXPECT_NE(plan.error().text.find("ASG variable $NEW needs"), std::string::npos) << plan.error().text;
        EXPECT_NE(plan.error().text.find("beyond the last register 65535"), std::string::npos) << plan.error().text;
    }
    // $NEW was planned and not inserted, so the size is unchanged and the name can't be found,
    // whatever the outcome.
    EXPECT_EQ(reg.size(), before);
    EXPECT_EQ(reg.find("$NEW"), nullptr);
}

// The near misses in numbers: from 65535 one register fits and two don't. From 60001, 5 * 1107 =
// 5535 registers end exactly at 65535, while 50 * 111 = 5550 would end at 65550. An item count
// that makes no registers is accepted at address 1, but not when the next address is already
// 65536, since even an empty entry needs an address that exists.
INSTANTIATE_TEST_SUITE_P(
    Asg, AsgFit,
    ::testing::Values(
        FitCase{"whole_space", {}, 65535, 1, true},
        FitCase{"one_past", {}, 65535, 2, false},
        FitCase{"product_wraps_16_bits", {}, 2, 32768, false},   // 65536 would be 0 in 16 bits
        FitCase{"product_wraps_64_bits", {}, 65535, 0x8000000000000000ull, false},
        FitCase{"huge_count_of_empty_items", {}, 0, 0xFFFFFFFFFFFFFFFFull, true},
        FitCase{"ends_at_65535", {{65534, 1}}, 1, 1, true},
        FitCase{"ends_at_65536", {{65534, 1}}, 2, 1, false},
        FitCase{"no_address_left", {{65535, 1}}, 0, 1, false},    // next address 65536
        FitCase{"array_past_the_end", {{60000, 1}}, 50, 111, false},
        FitCase{"array_to_the_end", {{60000, 1}}, 5, 1107, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- primitive decoders

TEST(AsgCodec, PrimitiveDecoders) {
    // Five bytes for a four-byte integer. The decoder reads from the front, low byte first
    // (0xFFFFFFFE is -2), and reports 4 consumed so that a caller can go on from there; the 99 is
    // left alone.
    const Bytes b = hex("FE FF FF FF 99");
    auto i = unpack_i32(b);
    ASSERT_TRUE(i.ok());
    EXPECT_EQ(i->value, -2);
    EXPECT_EQ(i->consumed, 4u);
    // The bytes read low byte first are 0x3FC00000, the float 1.5.
    auto f = unpack_f32(hex("00 00 C0 3F"));
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->value, 1.5f);
    EXPECT_TRUE(is_malformed(unpack_f32(hex("00 00 C0"))));
    auto s = unpack_i16(hex("FF 7F"));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->value, 32767);
    auto u = unpack_u16(hex("FF FF"));
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->value, 65535);
    EXPECT_TRUE(is_malformed(unpack_u16(hex("FF"))));
    // Any non-zero byte counts as true, not just 1. This decoder takes one byte, unlike the Bool
    // items of an entry, which take two or four.
    auto t = unpack_bool(hex("02"));
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(t->value);
    EXPECT_EQ(t->consumed, 1u);
    EXPECT_TRUE(is_malformed(unpack_bool({})));
}

// Seven calls with too little input, each of which must report itself once. A decoder that logged
// and then passed its error to a caller that logged it again would raise the count.
TEST(AsgCodec, ShortfallsLogOneLineEach) {
    const std::string out = stdout_of_child(
        [] {
            (void)unpack_f32(hex("00 00 C0"));
            (void)unpack_i32({});
            (void)unpack_i16(hex("01"));
            (void)unpack_u16({});
            (void)unpack_bool({});
            (void)unpack_string(Bytes(79));
            (void)partial_unpack(AsgValueTag::Integer, hex("34 12"), 3, 2);
        },
        corvane::log::Level::Error);
    EXPECT_EQ(lines(out), 7u) << out;
    // Looks for each text somewhere in the output, so the order of the lines isn't checked. The
    // last one comes from a view at byte 3 with 2 bytes, which would end at byte 5 of a four-byte
    // integer.
    for (const char* line : {
             "corvane::hmi::proto::asg: Malformed response: expected at least 4 bytes for f32, got 3 bytes",
             "corvane::hmi::proto::asg: Malformed response: expected at least 4 bytes for i32, got 0 bytes",
             "corvane::hmi::proto::asg: Malformed response: expected at least 2 bytes for i16, got 1 bytes",
             "corvane::hmi::proto::asg: Malformed response: expected at least 2 bytes for u16, got 0 bytes",
             "corvane::hmi::proto::asg: Malformed response: expected at least 1 byte for bool, got 0 bytes",
             "corvane::hmi::proto::asg: Malformed response: expected at least 80 bytes for String, got 79 bytes",
             "corvane::hmi::proto::asg: Malformed response: cannot partial unpack with view_size 2 from src of size 2 "
             "and start_offset 3",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(out.find("ERROR"), std::string::npos);
}

// ---------------------------------------------------------------- record decoders

TEST(AsgCodec, StringRecord) {
    // The text ends at the first zero, but the record counts as 80 bytes consumed whatever the
    // length of the text, so the next field is found at a fixed place.
    auto abc = unpack_string(cat(hex("61 62 63"), Bytes(77)));
    ASSERT_TRUE(abc.ok());
    EXPECT_EQ(abc->value, "abc");
    EXPECT_EQ(abc->consumed, 80u);
    // A record without a zero is valid and gives all 80 characters.
    auto full = unpack_string(Bytes(80, 'x'));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->value, std::string(80, 'x'));
    // FF can't occur in UTF-8 and becomes U+FFFD, whose UTF-8 form is EF BF BD. The z bytes stand
    // behind the zero and don't reach the text.
    auto bad = unpack_string(cat(hex("61 62 FF 00"), Bytes(76, 'z')));
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(bad->value, "ab\xEF\xBF\xBD");
    // a run longer than 80 bytes: only the first 80 count
    auto longer = unpack_string(cat(Bytes(80, 'y'), hex("41 42")));
    ASSERT_TRUE(longer.ok());
    EXPECT_EQ(longer->value, std::string(80, 'y'));
    EXPECT_TRUE(is_malformed(unpack_string(Bytes(79, 'a'))));
}

struct Utf8Case {
    const char* name;
    Bytes raw;
    std::string text;
};

class AsgUtf8 : public ::testing::TestWithParam<Utf8Case> {};

// Bad text doesn't make the record fail: it decodes, with replacement characters in place of the
// invalid bytes.
TEST_P(AsgUtf8, InvalidSequencesBecomeReplacementCharacters) {
    Bytes record = GetParam().raw;
    // Fills up to the 80 bytes that the decoder insists on. The zeros also end the text right
    // after the raw bytes, except in the row that is 80 bytes long already.
    record.resize(80, 0);
    auto r = unpack_string(record);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->value, GetParam().text);
}

const std::string kFffd = "\xEF\xBF\xBD";

// The number of replacements follows the longest valid beginning. E2 82 is a proper start of a
// character, so the two bytes give one replacement. C0 can't start a character, ED can't be
// followed by A0, nor F4 by 90, so in those rows each byte gives its own: two, three and four. The
// byte that breaks a cut character is kept, as the "A" shows.
INSTANTIATE_TEST_SUITE_P(
    AsgCodec, AsgUtf8,
    ::testing::Values(Utf8Case{"valid_multibyte", hex("C3 A9 E2 82 AC F0 9F 98 80"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Utf8Case{"lone_continuation", hex("80 41"), kFffd + "A"},
                      Utf8Case{"truncated_three", hex("E2 82 41"), kFffd + "A"},
                      Utf8Case{"truncated_four", hex("F0 9F 98 41"), kFffd + "A"},
                      Utf8Case{"overlong", hex("C0 AF"), kFffd + kFffd},
                      Utf8Case{"surrogate", hex("ED A0 80"), kFffd + kFffd + kFffd},
                      Utf8Case{"beyond_unicode", hex("F4 90 80 80"), kFffd + kFffd + kFffd + kFffd},
                      Utf8Case{"cut_at_record_end", cat(Bytes(79, 'a'), hex("E2")), std::string(79, 'a') + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

// A hand-built 100-byte record. Nine floats are at 0, seven words at 36, a pad and a flag at 50
// and 51, nine floats at 52, a pad and a flag at 88 and 89, and five words from 90. The values
// differ between neighbouring floats so that a shifted offset shows.
Bytes position_image() {
    Bytes b(100, 0);
    // memcpy takes the float in the host's byte order, which is the record's order on a
    // little-endian host. The word writer below sets the low byte first by itself.
    auto f = [&](std::size_t off, float v) { std::memcpy(b.data() + off, &v, 4); };
    auto w = [&](std::size_t off, uint16_t v) {
        b[off] = static_cast<uint8_t>(v);
        b[off + 1] = static_cast<uint8_t>(v >> 8);
    };
    for (int k = 0; k < 9; ++k) f(4 * k, 1.5f * (k + 1));
    w(36, 1);
    w(38, 0);
    w(40, 1);
    w(42, 1);
    w(44, static_cast<uint16_t>(-1));
    w(46, 2);
    w(48, static_cast<uint16_t>(-3));
    b[51] = 1;
    for (int k = 0; k < 9; ++k) f(52 + 4 * k, -10.25f * (k + 1));
    b[89] = 1;
    w(90, 3);
    w(92, static_cast<uint16_t>(-4));
    w(94, 7);
    w(96, 8);
    w(98, 65535);
    return b;
}

TEST(AsgCodec, PositionRecord) {
    // An all-zero record decodes to a default PositionData. The partial views rely on this, as the
    // bytes they don't cover count as zero.
    auto zero = unpack_position(Bytes(100));
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(zero->value, PositionData{});
    EXPECT_EQ(zero->consumed, 100u);

    auto p = unpack_position(position_image());
    ASSERT_TRUE(p.ok());
    const PositionData& v = p->value;
    EXPECT_EQ(v.cartesian.x, 1.5f);
    // The ninth float checks the end of each block of nine: 1.5 * 9 = 13.5 here and -10.25 * 9 =
    // -92.25 for the joints. A decoder that skipped a float or a pad byte would miss one of the
    // two.
    EXPECT_EQ(v.cartesian.e3, 13.5f);
    EXPECT_EQ(v.cartesian.flip, FlipState::Flipped);
    EXPECT_EQ(v.cartesian.lr, LeftRight::Right);
    EXPECT_EQ(v.cartesian.ud, UpDown::Up);
    EXPECT_EQ(v.cartesian.fb, FrontBack::Front);
    EXPECT_EQ(v.cartesian.turn4, -1);
    EXPECT_EQ(v.cartesian.turn5, 2);
    EXPECT_EQ(v.cartesian.turn6, -3);
    EXPECT_TRUE(v.cartesian.is_valid);
    EXPECT_EQ(v.joint.j1, -10.25f);
    EXPECT_EQ(v.joint.j9, -92.25f);
    EXPECT_TRUE(v.joint.is_valid);
    EXPECT_EQ(v.frame.uf, 3);
    EXPECT_EQ(v.frame.ut, -4);
    EXPECT_EQ(v.frame.reserved, (std::array<uint16_t, 3>{7, 8, 65535}));

    // pad bytes are never looked at
    Bytes padded = position_image();
    // Byte 50 stands just before the flag at 51, and byte 88 before the one at 89. Non-zero values
    // there would change the result if a flag were read from the wrong byte of its pair.
    padded[50] = 0xAA;
    padded[88] = 0x55;
    auto q = unpack_position(padded);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->value, v);
}

struct BadRecordCase {
    const char* name;
    AsgValueTag tag;
    Bytes run;
    // Whether the refusal also writes one Error line. A field that runs out of bytes does, while
    // an enum value that isn't known doesn't.
    bool logs;
};

class AsgBadRecord : public ::testing::TestWithParam<BadRecordCase> {};

TEST_P(AsgBadRecord, IsMalformedResponse) {
    const BadRecordCase& c = GetParam();
    // Start 0 selects the full decoder. The length of 0 plays no part in it: the run's own size
    // decides whether the record is complete.
    auto r = decode_asg_item(c.tag, c.run, SliceRange{0, 0});
    EXPECT_TRUE(is_malformed(r));
    // Decodes the same bytes a second time, in the child, because the log of the first call isn't
    // captured. Error level keeps lower-level lines out of the count.
    const std::string out = stdout_of_child([&] { (void)decode_asg_item(c.tag, c.run, SliceRange{0, 0}); },
                                            corvane::log::Level::Error);
    EXPECT_EQ(lines(out), c.logs ? 1u : 0u) << out;
}

// Overwrites bytes in a copy and doesn't grow it, so `off` plus the number of values must stay
// within the size of `b`.
Bytes with(Bytes b, std::size_t off, std::initializer_list<uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
    return b;
}

// Cuts the copy to `n` bytes. An `n` above the size would append zeros instead, so a case that
// needs a short record must pass less.
Bytes prefix(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// A hand-built 200-byte record: id at 0, number at 2, severity at 8, the time from 10 to 21, then
// texts of 80, 80 and 18 bytes at 22, 102 and 182. The year is E8 07, or 0x07E8 = 2024. The last
// text fills its field without a zero, so its end is given by the field and not by a terminator.
Bytes alarm_image() {
    Bytes b(200, 0);
    b[0] = 11;              // id
    b[2] = 0x34;            // number
    b[3] = 0x12;
    b[8] = 0x80;            // severity 128
    b[10] = 0xE8;           // year 2024
    b[11] = 0x07;
    b[20] = 59;             // second
    std::memcpy(b.data() + 22, "SRVO-001", 8);
    std::memcpy(b.data() + 102, "cause", 5);
    std::memset(b.data() + 182, 'x', 18);
    return b;
}

// A hand-built 36-byte record: a 16-byte name, the line number at 16, the state at 18 and a
// 16-byte parent name at 20. F4 FF is 0xFFF4, or -12.
Bytes program_image() {
    Bytes b(36, 0);
    std::memcpy(b.data(), "MAIN", 4);
    b[16] = 0xF4;   // line -12
    b[17] = 0xFF;
    b[18] = 2;      // Running
    std::memcpy(b.data() + 20, "0123456789ABCDEF", 16);
    return b;
}

// The two silent position lengths stop exactly where a pad and flag pair would start, at 50 and
// 88. The logged ones stop inside a number: 60 bytes end after two joint floats and 99 in the
// middle of the last word. The 12-byte alarm is refused without a log line although it is also
// short, which shows that the severity is checked as soon as it is read. The fb row writes 00 01,
// which is 256 low byte first.
INSTANTIATE_TEST_SUITE_P(
    AsgCodec, AsgBadRecord,
    ::testing::Values(
        BadRecordCase{"position_flip_2", AsgValueTag::Position, with(Bytes(100), 36, {2, 0}), false},
        BadRecordCase{"position_fb_2", AsgValueTag::Position, with(Bytes(100), 42, {0, 1}), false},
        BadRecordCase{"position_60_bytes", AsgValueTag::Position, Bytes(60), true},
        BadRecordCase{"position_50_bytes", AsgValueTag::Position, Bytes(50), false},
        BadRecordCase{"position_88_bytes", AsgValueTag::Position, Bytes(88), false},
        BadRecordCase{"position_99_bytes", AsgValueTag::Position, Bytes(99), true},
        BadRecordCase{"alarm_severity_1_short", AsgValueTag::Alarm, with(Bytes(12), 8, {1, 0}), false},
        BadRecordCase{"alarm_severity_3", AsgValueTag::Alarm, with(alarm_image(), 8, {3, 0}), false},
        BadRecordCase{"alarm_199_bytes", AsgValueTag::Alarm, prefix(alarm_image(), 199), true},
        BadRecordCase{"alarm_101_bytes", AsgValueTag::Alarm, prefix(alarm_image(), 101), true},
        BadRecordCase{"program_state_3", AsgValueTag::Program, with(program_image(), 18, {3, 0}), false},
        BadRecordCase{"program_35_bytes", AsgValueTag::Program, Bytes(35), true},
        BadRecordCase{"program_15_bytes", AsgValueTag::Program, Bytes(15), true},
        BadRecordCase{"integer_3_bytes", AsgValueTag::Integer, Bytes(3), true},
        BadRecordCase{"bool_2_bytes", AsgValueTag::Bool, Bytes(2), true},
        BadRecordCase{"real_0_bytes", AsgValueTag::Real, Bytes(), true},
        BadRecordCase{"string_40_bytes", AsgValueTag::String, Bytes(40, 'a'), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsgCodec, AlarmRecord) {
    auto a = unpack_alarm(alarm_image());
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->consumed, 200u);
    EXPECT_EQ(a->value.id, 11);
    EXPECT_EQ(a->value.number, 0x1234);
    EXPECT_EQ(a->value.severity, AlarmSeverity::None);
    EXPECT_EQ(a->value.time.year, 2024);
    EXPECT_EQ(a->value.time.second, 59);
    EXPECT_EQ(a->value.msg, "SRVO-001");
    EXPECT_EQ(a->value.cause_msg, "cause");
    EXPECT_EQ(a->value.severity_msg, std::string(18, 'x'));
    // every accepted severity code decodes
    for (uint16_t code : {0, 2, 6, 11, 34, 38, 43, 54, 58, 123, 128}) {
        auto r = unpack_alarm(with(alarm_image(), 8, {static_cast<uint8_t>(code), 0}));
        ASSERT_TRUE(r.ok()) << code;
        EXPECT_EQ(static_cast<uint16_t>(r->value.severity), code);
    }
}

TEST(AsgCodec, ProgramRecord) {
    // Shows both endings of a fixed 16-byte text: "MAIN" ends at its first zero, and the parent
    // name at the end of its field.
    auto p = unpack_program(program_image());
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->consumed, 36u);
    EXPECT_EQ(p->value.name, "MAIN");
    EXPECT_EQ(p->value.line_number, -12);
    EXPECT_EQ(p->value.state, ProgramState::Running);
    EXPECT_EQ(p->value.parent_name, "0123456789ABCDEF");   // 16 bytes, no zero: the whole field
}

// ---------------------------------------------------------------- partial views

TEST(AsgCodec, PartialUnpackEdges) {
    // The third argument is a byte offset into the record. The view's bytes are put there and the
    // rest counts as zero, so 34 12 at offset 2 gives 0x12340000. `consumed` is the size of the
    // view and not of the record.
    auto i = partial_unpack(AsgValueTag::Integer, hex("34 12"), 2, 2);
    ASSERT_TRUE(i.ok());
    EXPECT_EQ(std::get<AsgValue::kInteger>(i->value), 0x12340000);
    EXPECT_EQ(i->consumed, 2u);
    // 3 + 2 = 5 goes past the four bytes of an Integer.
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::Integer, hex("34 12"), 3, 2)));

    // 40 as the top byte gives 0x40000000, the float 2.0.
    auto r = partial_unpack(AsgValueTag::Real, hex("40"), 3, 1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::get<AsgValue::kReal>(r->value), 2.0f);

    // 2 + 90 = 92 stays within the 100 bytes of the record, while the 99 bytes below would end at
    // 101.
    auto p = partial_unpack(AsgValueTag::Position, Bytes(90), 2, 90);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->consumed, 90u);
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::Position, Bytes(99), 2, 99)));

    // For an alarm a view may reach byte 128 and not the record's full 200: 2 + 127 = 129 is
    // refused, and the 126 bytes below end exactly at 128.
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::Alarm, Bytes(127), 2, 127)));
    Bytes view(126, 0);
    view[6] = 0x80;   // lands on the severity at record byte 8
    auto a = partial_unpack(AsgValueTag::Alarm, view, 2, 126);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(std::get<AsgValue::kAlarm>(a->value).severity, AlarmSeverity::None);
    view[6] = 1;      // still subject to the severity check
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::Alarm, view, 2, 126)));

    // Short has a limit of 2 bytes, so at offset 2 just an empty view fits, which reads as 0. Bool
    // and Byte have no partial form, and Byte is refused below even with an empty view.
    auto s = partial_unpack(AsgValueTag::Short, Bytes(), 2, 0);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(std::get<AsgValue::kShort>(s->value), 0);
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::Short, Bytes(2), 2, 2)));
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::Bool, Bytes(4), 2, 2)));
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::Byte, Bytes(4), 2, 0)));
    // a view larger than its source
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::String, Bytes(10), 0, 11)));
    // a start beyond the limit does not wrap
    EXPECT_TRUE(is_malformed(partial_unpack(AsgValueTag::String, Bytes(10), SIZE_MAX - 4, 10)));

    // the text fields narrower than 80 bytes
    auto t = partial_unpack(AsgValueTag::String, Bytes(18, 'q'), 0, 18);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(std::get<AsgValue::kString>(t->value), std::string(18, 'q'));
}

// ---------------------------------------------------------------- encoder

TEST(AsgCodec, EncoderEdges) {
    // A failed encoding becomes the single byte EE. No image expected here is one byte long, so a
    // failure shows as a mismatch and the test goes on to the next line.
    auto enc = [](AsgValue v, AsgValueTag tag) {
        auto r = encode_asg_value(v, tag);
        return r.ok() ? r.value() : Bytes{0xEE};
    };
    // Short and Byte are widened with their sign to four bytes, so -2 is FE FF FF FF. A
    // one-register I/O entry gets FE FF from encode_asg_item instead.
    EXPECT_EQ(enc(AsgValue(std::in_place_index<AsgValue::kShort>, int16_t{-2}), AsgValueTag::Short), hex("FE FF FF FF"));
    EXPECT_EQ(enc(AsgValue(std::in_place_index<AsgValue::kByte>, int8_t{-1}), AsgValueTag::Byte), hex("FF FF FF FF"));
    EXPECT_EQ(enc(AsgValue(std::in_place_index<AsgValue::kBool>, true), AsgValueTag::Bool), hex("01 00 00 00"));
    EXPECT_EQ(enc(AsgValue(std::in_place_index<AsgValue::kBool>, false), AsgValueTag::Bool), hex("00 00 00 00"));
    EXPECT_EQ(enc(AsgValue(std::in_place_index<AsgValue::kReal>, 1.5f), AsgValueTag::Real), hex("00 00 C0 3F"));
    // The smallest int32 is written as a difference because 2147483648 alone doesn't fit in an
    // int, and braces refuse a narrowing conversion.
    EXPECT_EQ(enc(AsgValue(std::in_place_index<AsgValue::kInteger>, int32_t{-2147483647 - 1}), AsgValueTag::Integer),
              hex("00 00 00 80"));
    EXPECT_EQ(enc(AsgValue(std::in_place_index<AsgValue::kString>, "abc"), AsgValueTag::String),
              cat(hex("61 62 63"), Bytes(77)));
    // a text of 80 bytes or more fills the record, cut after byte 80 even inside a character
    std::string long_text = std::string(79, 'a') + "\xC3\xA9" + "zz";
    // 79 letters are followed by the two bytes C3 A9, so the cut after byte 80 keeps C3 and drops
    // A9. Read back, such a text ends in a replacement character.
    Bytes cut = enc(AsgValue(std::in_place_index<AsgValue::kString>, long_text), AsgValueTag::String);
    ASSERT_EQ(cut.size(), 80u);
    EXPECT_EQ(cut[79], 0xC3);

    // The value's alternative has to match the tag. The Integer 1 isn't turned into the Real 1.0,
    // and the error is of the Other kind, since nothing was received that could be malformed.
    auto wrong = encode_asg_value(AsgValue(std::in_place_index<AsgValue::kInteger>, 1), AsgValueTag::Real);
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.error().is<hmi_error::Other>());
    EXPECT_EQ(wrong.error().to_string(), "Other Error: Incompatible ASG value");
    // Here value and tag agree and the encoding still fails: alarms are read and not written.
    auto alarm = encode_asg_value(AsgValue(std::in_place_index<AsgValue::kAlarm>, AlarmData{}), AsgValueTag::Alarm);
    EXPECT_FALSE(alarm.ok());

    // a position goes out field by field, pads zero, bools as 1 or 0
    auto pos = unpack_position(position_image());
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(enc(AsgValue(std::in_place_index<AsgValue::kPosition>, pos->value), AsgValueTag::Position),
              position_image());
}

// ---------------------------------------------------------------- round trips in a table

struct RoundTripCase {
    const char* name;
    AsgValueTag tag;
    AsgValue value;
};

// Mixes signs, very large and very small floats, and the limits of the 16-bit fields (32767,
// -32768 and 65535). Floats without an exact binary form, like 0.1, come back equal because their
// bits are copied and not printed and parsed.
PositionData sample_position() {
    PositionData p;
    p.cartesian = CartesianData{1.5f, -2.25f, 300.125f, 90.0f, -45.5f, 180.0f, 1e-3f, -1e6f, 0.1f,
                                FlipState::Flipped, LeftRight::Left, UpDown::Up, FrontBack::Front,
                                -1, 0, 32767, true};
    p.joint = JointData{0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 3.0f, -3.0f, 1e-20f, true};
    p.frame = FrameData{-32768, 9, {0, 1, 65535}};
    return p;
}

class AsgRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(AsgRoundTrip, EncodeThenDecodeGivesTheValueBack) {
    const RoundTripCase& c = GetParam();
    auto image = encode_asg_value(c.value, c.tag);
    ASSERT_TRUE(image.ok()) << image.error().to_string();
    ASSERT_EQ(image->size(), asg_encoded_size(c.tag));
    // The range is given in registers, half the number of bytes: 4 bytes are {0, 2} and a position
    // is {0, 50}. With {0, 1} the Bool, Short and Byte images would be read by the one-register
    // rule instead.
    auto back = decode_asg_scalar(c.tag, *image, SliceRange{0, static_cast<uint16_t>(image->size() / 2)});
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(back.value(), c.value);
    // the same image read as the only item of an array of one
    auto list = decode_asg_array(c.tag, *image, SliceRange{0, static_cast<uint16_t>(image->size() / 2)}, 1);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front(), c.value);
}

// Every partial view (start >= 1 register, any length that fits the kind's limit) reads what the
// full decoder reads from the image with every byte outside the view set to zero.
TEST_P(AsgRoundTrip, PartialViewsReadTheCoveredBytes) {
    const RoundTripCase& c = GetParam();
    auto image = encode_asg_value(c.value, c.tag);
    ASSERT_TRUE(image.ok());
    // registers of the record that a view may cover: Short's partial limit is its low register,
    // Bool and Byte have none
    std::size_t limit_words = image->size() / 2;
    if (c.tag == AsgValueTag::Short) limit_words = 1;
    if (c.tag == AsgValueTag::Bool || c.tag == AsgValueTag::Byte) limit_words = 0;
    int checked = 0;
    for (uint16_t start = 1; start < limit_words; ++start) {
        for (uint16_t len = 0; start + len <= limit_words; ++len) {
            Bytes masked(image->size(), 0);
            // Builds the reference: a full-size image that is zero outside registers `start` to
            // `start + len - 1`. The view below holds the same bytes without the zeros around
            // them.
            std::copy_n(image->begin() + 2 * start, 2 * len, masked.begin() + 2 * start);
            auto expected = decode_asg_item(c.tag, masked, SliceRange{0, 0});
            const Bytes view(image->begin() + 2 * start, image->begin() + 2 * (start + len));
            auto got = decode_asg_item(c.tag, view, SliceRange{start, len});
            // Compares success with success and doesn't demand it, since a masked record may be
            // one that the full decoder refuses; the view then has to be refused as well.
            ASSERT_EQ(got.ok(), expected.ok()) << start << "." << len;
            if (got.ok()) {
                EXPECT_EQ(got.value(), expected.value()) << start << "." << len;
            }
            ++checked;
        }
    }
    if (c.tag == AsgValueTag::Bool || c.tag == AsgValueTag::Byte) {
        // no partial form: any start of 1 register or more is refused
        const Bytes two(2);
        EXPECT_TRUE(is_malformed(decode_asg_item(c.tag, two, SliceRange{1, 1})));
    } else if (c.tag != AsgValueTag::Short) {
        // Makes sure that the loop did some work, as a wrong limit would otherwise let the test
        // pass with nothing compared.
        EXPECT_GT(checked, 0);
    }
}

// The string rows cover a text with zeros behind it, one that fills its 80 bytes without a zero,
// and an empty one, whose record is all zeros. The numbers include both ends of the Integer and
// Short ranges' signs, where a lost high byte or sign would show.
INSTANTIATE_TEST_SUITE_P(
    AsgCodec, AsgRoundTrip,
    ::testing::Values(
        RoundTripCase{"integer", AsgValueTag::Integer, AsgValue(std::in_place_index<AsgValue::kInteger>, int32_t{-123456789})},
        RoundTripCase{"integer_max", AsgValueTag::Integer, AsgValue(std::in_place_index<AsgValue::kInteger>, int32_t{2147483647})},
        RoundTripCase{"short", AsgValueTag::Short, AsgValue(std::in_place_index<AsgValue::kShort>, int16_t{-32768})},
        RoundTripCase{"byte", AsgValueTag::Byte, AsgValue(std::in_place_index<AsgValue::kByte>, int8_t{-1})},
        RoundTripCase{"real", AsgValueTag::Real, AsgValue(std::in_place_index<AsgValue::kReal>, 0.1f)},
        RoundTripCase{"real_negative", AsgValueTag::Real, AsgValue(std::in_place_index<AsgValue::kReal>, -1e30f)},
        RoundTripCase{"bool_true", AsgValueTag::Bool, AsgValue(std::in_place_index<AsgValue::kBool>, true)},
        RoundTripCase{"bool_false", AsgValueTag::Bool, AsgValue(std::in_place_index<AsgValue::kBool>, false)},
        RoundTripCase{"string", AsgValueTag::String, AsgValue(std::in_place_index<AsgValue::kString>, "Hello, r\xC3\xA9gion")},
        RoundTripCase{"string_80", AsgValueTag::String, AsgValue(std::in_place_index<AsgValue::kString>, std::string(80, 'Z'))},
        RoundTripCase{"string_empty", AsgValueTag::String, AsgValue(std::in_place_index<AsgValue::kString>, "")},
        RoundTripCase{"position", AsgValueTag::Position, AsgValue(std::in_place_index<AsgValue::kPosition>, sample_position())},
        RoundTripCase{"position_zero", AsgValueTag::Position, AsgValue(std::in_place_index<AsgValue::kPosition>, PositionData{})}),
    [](const auto& info) { return std::string(info.param.name); });

// Alarm and program records are never written: their partial views are checked against hand-built images.
TEST(AsgCodec, AlarmAndProgramPartialViews) {
    const Bytes alarm = alarm_image();
    // 64 registers are the 128 bytes that a view of an alarm may reach. The lengths tried are 0,
    // 1, 5 and the rest up to that limit; near the end a length of 5 would go past it and is
    // skipped.
    for (uint16_t start = 1; start < 64; ++start) {
        for (uint16_t len : {uint16_t{0}, uint16_t{1}, uint16_t{5}, static_cast<uint16_t>(64 - start)}) {
            if (start + len > 64) continue;
            Bytes masked(200, 0);
            std::copy_n(alarm.begin() + 2 * start, 2 * len, masked.begin() + 2 * start);
            // The severity lies in register 4. A view that misses it leaves a zero there, and 0 is
            // an accepted code, so such a view still decodes.
            auto expected = unpack_alarm(masked);
            auto got = decode_asg_item(AsgValueTag::Alarm, Bytes(alarm.begin() + 2 * start, alarm.begin() + 2 * (start + len)),
                                       SliceRange{start, len});
            ASSERT_EQ(got.ok(), expected.ok()) << start << "." << len;
            if (got.ok()) {
                EXPECT_EQ(std::get<AsgValue::kAlarm>(got.value()), expected->value);
            }
        }
    }
    // 129 bytes would pass the record's 128-byte partial limit
    EXPECT_TRUE(is_malformed(decode_asg_item(AsgValueTag::Alarm, Bytes(alarm.begin() + 2, alarm.begin() + 130),
                                             SliceRange{1, 64})));
    const Bytes prog = program_image();
    // Register 8 is byte 16, so these four bytes are the line number and the state. The two names
    // lie outside the view and come out empty.
    auto line_only = decode_asg_item(AsgValueTag::Program, Bytes(prog.begin() + 16, prog.begin() + 20), SliceRange{8, 2});
    ASSERT_TRUE(line_only.ok());
    const ProgramStatus& s = std::get<AsgValue::kProgram>(line_only.value());
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(s.line_number, -12);
    EXPECT_EQ(s.state, ProgramState::Running);
    EXPECT_EQ(s.parent_name, "");
}

// ---------------------------------------------------------------- readers

TEST(AsgReader, ScalarNarrowing) {
    auto byte = decode_asg_scalar(AsgValueTag::Byte, hex("FF 00 00 00"), SliceRange{0, 2});
    ASSERT_TRUE(byte.ok());
    EXPECT_EQ(std::get<AsgValue::kByte>(byte.value()), -1);
    auto sh = decode_asg_scalar(AsgValueTag::Short, hex("34 12 FF FF"), SliceRange{0, 2});
    ASSERT_TRUE(sh.ok());
    EXPECT_EQ(std::get<AsgValue::kShort>(sh.value()), 0x1234);
    // The one non-zero byte is the fourth and last of the item, so the flag is true. In the next
    // read the 07 bytes stand behind the item and must not make it true.
    auto b = decode_asg_scalar(AsgValueTag::Bool, hex("00 00 00 01 00 00"), SliceRange{0, 2});   // six inline bytes
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(std::get<AsgValue::kBool>(b.value()));
    auto f = decode_asg_scalar(AsgValueTag::Bool, hex("00 00 00 00 07 07"), SliceRange{0, 2});
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(std::get<AsgValue::kBool>(f.value()));
    auto real = decode_asg_scalar(AsgValueTag::Real, hex("00 00 C0 3F 00 00"), SliceRange{0, 2});
    ASSERT_TRUE(real.ok());
    EXPECT_EQ(std::get<AsgValue::kReal>(real.value()), 1.5f);
    // a ranged read of the float's upper register: bytes 2 and 3 of the image
    auto upper = decode_asg_scalar(AsgValueTag::Real, hex("C0 3F 00 00 00 00"), SliceRange{1, 1});
    ASSERT_TRUE(upper.ok());
    EXPECT_EQ(std::get<AsgValue::kReal>(upper.value()), 1.5f);
    EXPECT_TRUE(is_malformed(decode_asg_scalar(AsgValueTag::Bool, hex("01 00 00 00"), SliceRange{1, 1})));
    EXPECT_TRUE(is_malformed(decode_asg_scalar(AsgValueTag::Byte, hex("01 00 00 00"), SliceRange{2, 1})));
    EXPECT_TRUE(is_malformed(decode_asg_scalar(AsgValueTag::Integer, hex("01 00 00"), SliceRange{0, 2})));
}

TEST(AsgReader, ScalarFullReadLogsItsPayloadSize) {
    // Uses the helper's default level, Trace, so that the line isn't filtered out. The size it
    // reports is the whole payload of 6 bytes and not the 4 that the Integer uses.
    const std::string out =
        stdout_of_child([] { (void)decode_asg_scalar(AsgValueTag::Integer, Bytes(6), SliceRange{0, 2}); });
    EXPECT_NE(out.find("corvane::hmi::proto::asg: Unpacking payload of size 6 as full sysvar"), std::string::npos) << out;
}

struct ArrayCase {
    const char* name;
    AsgValueTag tag;
    SliceRange range;
    std::size_t n;
    Bytes payload;
    std::optional<std::vector<AsgValue>> expected;   // empty: MalformedResponse
};

// Short makers for the table below. Each fixes the alternative, so I(1) and S(1) hold the same
// number as different kinds of value.
AsgValue I(int32_t v) { return AsgValue(std::in_place_index<AsgValue::kInteger>, v); }
AsgValue S(int16_t v) { return AsgValue(std::in_place_index<AsgValue::kShort>, v); }
AsgValue B(bool v) { return AsgValue(std::in_place_index<AsgValue::kBool>, v); }
AsgValue Y(int8_t v) { return AsgValue(std::in_place_index<AsgValue::kByte>, v); }
AsgValue R(float v) { return AsgValue(std::in_place_index<AsgValue::kReal>, v); }

class AsgArray : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(AsgArray, DecodesItemsInRegisterOrder) {
    const ArrayCase& c = GetParam();
    auto r = decode_asg_array(c.tag, c.payload, c.range, c.n);
    // A refused array gives no items at all, so there is nothing further to compare.
    if (!c.expected) {
        EXPECT_TRUE(is_malformed(r));
        return;
    }
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r.value(), *c.expected);
}

std::vector<ArrayCase> array_cases() {
    // An item starts at a multiple of the range's length, and the payload must hold all `n` items:
    // 6 bytes for two Integers are refused, surplus bytes are ignored. CD AB is 0xABCD, or -21555
    // as a Short. For the ranged floats each item is one register, 80 3F giving 0x3F800000 = 1.0
    // and 00 40 giving 0x40000000 = 2.0.
    std::vector<ArrayCase> v = {
        {"integer", AsgValueTag::Integer, {0, 2}, 2, hex("01 00 00 00 FF FF FF FF"), {{I(1), I(-1)}}},
        {"bool", AsgValueTag::Bool, {0, 2}, 2, hex("00 00 00 00 05 00 00 00"), {{B(false), B(true)}}},
        {"short", AsgValueTag::Short, {0, 2}, 2, hex("34 12 00 00 CD AB 00 00"), {{S(4660), S(-21555)}}},
        {"byte", AsgValueTag::Byte, {0, 2}, 3, hex("FF 00 00 00 80 01 00 00 7F 00 00 00"), {{Y(-1), Y(-128), Y(127)}}},
        {"two_bytes_short", AsgValueTag::Integer, {0, 2}, 2, hex("01 00 00 00 FF FF"), std::nullopt},
        {"surplus_ignored", AsgValueTag::Real, {0, 2}, 2, hex("00 00 80 3F 00 00 00 40 99 99"), {{R(1.0f), R(2.0f)}}},
        {"items_of_one_register", AsgValueTag::Integer, {0, 1}, 4, Bytes(8, 1), std::nullopt},
        // an item of one register (an I/O signal's) is that register
        {"short_items_of_one_register", AsgValueTag::Short, {0, 1}, 4, hex("01 01 FE FF 00 80 FF 7F"),
         {{S(257), S(-2), S(-32768), S(32767)}}},
        {"bool_items_of_one_register", AsgValueTag::Bool, {0, 1}, 3, hex("00 01 00 00 01 00"), {{B(true), B(false), B(true)}}},
        {"short_items_of_one_register_short", AsgValueTag::Short, {0, 1}, 4, Bytes(7, 1), std::nullopt},
        {"bool_ranged", AsgValueTag::Bool, {1, 1}, 2, Bytes(4, 1), std::nullopt},
        {"byte_ranged", AsgValueTag::Byte, {2, 1}, 2, Bytes(4, 1), std::nullopt},
        // upper registers of two floats
        {"real_ranged", AsgValueTag::Real, {1, 1}, 2, hex("80 3F 00 40"), {{R(1.0f), R(2.0f)}}},
    };
    return v;
}

INSTANTIATE_TEST_SUITE_P(AsgReader, AsgArray, ::testing::ValuesIn(array_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsgReader, PositionArrayOfThree) {
    Bytes payload;
    std::vector<PositionData> want;
    for (int i = 0; i < 3; ++i) {
        PositionData p = sample_position();
        // Gives the three positions a different x, so that items returned in the wrong order, or
        // one item three times, would be noticed.
        p.cartesian.x = static_cast<float>(i);
        want.push_back(p);
        auto img = encode_asg_value(AsgValue(std::in_place_index<AsgValue::kPosition>, p), AsgValueTag::Position);
        ASSERT_TRUE(img.ok());
        payload = cat(payload, *img);
    }
    auto r = decode_asg_array(AsgValueTag::Position, payload, SliceRange{0, 50}, 3);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::get<AsgValue::kPosition>((*r)[i]), want[i]);
    // Takes off one register, leaving 298 of the 300 bytes. The first two positions are still
    // complete, yet the whole read is refused.
    payload.pop_back();
    payload.pop_back();
    EXPECT_TRUE(is_malformed(decode_asg_array(AsgValueTag::Position, payload, SliceRange{0, 50}, 3)));
}

TEST(AsgReader, HundredItems) {
    Bytes payload;
    // Each item is four bytes with its index in the lowest, so the last item reads as 99 if no
    // item was skipped or shifted.
    for (int i = 0; i < 100; ++i) payload = cat(payload, Bytes{static_cast<uint8_t>(i), 0, 0, 0});
    auto r = decode_asg_array(AsgValueTag::Integer, payload, SliceRange{0, 2}, 100);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), 100u);
    EXPECT_EQ(std::get<AsgValue::kInteger>((*r)[99]), 99);
    const std::string out =
        stdout_of_child([&] { (void)decode_asg_array(AsgValueTag::Integer, payload, SliceRange{0, 2}, 100); });
    // The "2 members" are the registers per item, taken from the range, and the 100 is the number
    // of items asked for.
    EXPECT_NE(out.find("corvane::hmi::proto::asg: Decoding 100 ASG items with 2 members each"), std::string::npos)
        << out;
}

// ---------------------------------------------------------------- writes

TEST(AsgWrite, WordsOfTheImageLowByteFirst) {
    AsgEntry e = make_asg_entry(AsgKind::SysvarInt, "$A", std::nullopt);
    auto w = asg_write_words(e, hex("FE FF 34 12"));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.value(), (std::vector<int16_t>{-2, 0x1234}));
}

struct WriteFitCase {
    const char* name;
    AsgKind kind;
    std::optional<SliceRange> range;
    uint64_t count;
    // The tag of the value to be written. It sets the size of the image, while kind, range and
    // count set the size of the block it must fit.
    AsgValueTag tag;
    bool accepted;
};

class AsgWriteFit : public ::testing::TestWithParam<WriteFitCase> {};

// The plan is used just for its size and isn't inserted, as the check needs the entry and not the
// registry.
TEST_P(AsgWriteFit, NeverWritesPastTheBlock) {
    const WriteFitCase& c = GetParam();
    AsgRegistry reg;
    auto plan = plan_asg_registration(reg, make_asg_entry(c.kind, "$V", c.range), c.count);
    ASSERT_TRUE(plan.ok());
    // The content doesn't matter here, so a fill byte stands in for an encoded value of the right
    // length.
    const Bytes image(asg_encoded_size(c.tag), 0x11);
    auto w = asg_write_words(*plan->entry, image);
    EXPECT_EQ(w.ok(), c.accepted);
    if (w.ok()) {
        EXPECT_EQ(w->size() * 2, image.size());
        // An accepted image may be smaller than the block, as in the array of three positions
        // where 50 words go into 150 registers.
        EXPECT_LE(w->size(), plan->entry->size);
    } else {
        EXPECT_EQ(w.error().kind, ArgumentError::Kind::Value);
        EXPECT_NE(w.error().text.find("does not fit the"), std::string::npos) << w.error().text;
    }
}

// The image is measured against the whole block and not against one item. A position needs 50
// words: four items of 10 registers make 40 and are refused, five make 50 and are accepted. A
// string needs 40 words, so 39 registers are one too few, and an entry of zero items has no room
// for even the 2 words of a Real.
INSTANTIATE_TEST_SUITE_P(
    AsgWrite, AsgWriteFit,
    ::testing::Values(WriteFitCase{"real", AsgKind::SysvarReal, std::nullopt, 1, AsgValueTag::Real, true},
                      WriteFitCase{"real_one_register", AsgKind::SysvarReal, SliceRange{0, 1}, 1, AsgValueTag::Real, false},
                      WriteFitCase{"real_zero_items", AsgKind::SysvarReal, std::nullopt, 0, AsgValueTag::Real, false},
                      WriteFitCase{"position_ranged_10", AsgKind::PositionRegister, SliceRange{0, 10}, 4,
                                   AsgValueTag::Position, false},
                      WriteFitCase{"position_ranged_10_x5", AsgKind::PositionRegister, SliceRange{0, 10}, 5,
                                   AsgValueTag::Position, true},
                      WriteFitCase{"position_array", AsgKind::PositionRegister, std::nullopt, 3, AsgValueTag::Position, true},
                      WriteFitCase{"string_39", AsgKind::SysvarString, SliceRange{0, 39}, 1, AsgValueTag::String, false},
                      WriteFitCase{"string", AsgKind::StringRegister, std::nullopt, 1, AsgValueTag::String, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
