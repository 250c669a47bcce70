// ASG entries, names, the registry's address plan, SETASG texts and the byte codecs of the nine value kinds.
#include "hmi/proto/asg.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "platform/log.hpp"

namespace corvane::hmi::proto {

namespace {

using Bytes = std::span<const uint8_t>;

// Highest register an entry may occupy. Entries store addresses in 16 bits, while
// plan_asg_registration reckons in wider types, so that a block's end of 65536 can be compared
// without wrapping.
constexpr uint32_t kLastRegister = 65535;

// tag_name indexes this by the tag's number, so the names must stay in the order of AsgValueTag.
constexpr std::string_view kTagNames[kAsgTagCount] = {"Integer", "Short",    "Byte",  "Real",   "Bool",
                                                      "String",  "Position", "Alarm", "Program"};

// asg_kind_rule takes the row by the number of the AsgKind and never compares the first column, so
// rows must stay in enumerator order. Sizes count 16-bit registers and match the record decoders:
// 50 registers are the 100 bytes of a position, 40 the 80 of a string, 100 the 200 of an alarm, 18
// the 36 of a program status.
constexpr AsgKindRule kKindRules[] = {
    {AsgKind::PositionRegister, 50, 0.0f, AsgValueTag::Position, true, true, true},
    {AsgKind::CurrentPosition, 50, 0.0f, AsgValueTag::Position, false, false, true},
    {AsgKind::NumericRegister, 2, 0.0f, AsgValueTag::Real, true, true, true},
    {AsgKind::StringRegister, 40, 1.0f, AsgValueTag::String, true, true, true},
    {AsgKind::Alarm, 100, 1.0f, AsgValueTag::Alarm, false, true, true},
    {AsgKind::ProgramStatus, 18, 1.0f, AsgValueTag::Program, false, true, true},
    // With multiply 1 the controller maps one register per I/O signal.
    {AsgKind::BoolIo, 1, 1.0f, AsgValueTag::Bool, true, true, false},
    {AsgKind::IntIo, 1, 1.0f, AsgValueTag::Short, true, true, false},
    {AsgKind::SysvarBool, 2, 1.0f, AsgValueTag::Bool, true, true, true},
    {AsgKind::SysvarInt, 2, 0.0f, AsgValueTag::Integer, true, true, true},
    {AsgKind::SysvarReal, 2, 0.0f, AsgValueTag::Real, true, true, true},
    {AsgKind::SysvarString, 40, 1.0f, AsgValueTag::String, true, true, true},
    {AsgKind::SysvarPosition, 50, 0.0f, AsgValueTag::Position, true, true, true},
};

constexpr std::string_view kAlarmSourcePrefix[] = {"", "E", "P", "M", "A", "S"};
constexpr std::string_view kProgramKindPrefix[] = {"", "M", "K", "MK"};
constexpr std::string_view kBoolIoPrefix[] = {"DI", "DO", "RI", "RO", "UI", "UO",
                                              "SI", "SO", "WI", "WO", "WSI", "WSO"};
constexpr std::string_view kIntIoPrefix[] = {"GI", "GO", "AI", "AO"};

// N is deduced from the table, so the bound follows when a prefix is added. A number past the end
// yields an empty prefix instead of reading outside the table.
template <std::size_t N>
std::string_view prefix_of(const std::string_view (&table)[N], unsigned number) {
    return number < N ? table[number] : std::string_view{};
}

// Start 2 and length 4 give "@2.4". The suffix becomes part of the name, and the registry looks
// entries up by name, so two ranges of one variable are two entries.
std::string range_suffix(std::optional<SliceRange> range) {
    if (!range) return {};
    return fmt::format("@{}.{}", range->start, range->len);
}

std::string group_prefix(std::optional<uint8_t> group) {
    if (!group) return {};
    return fmt::format("G{}:", static_cast<unsigned>(*group));
}

// Writes no log line itself. Callers that want one log first, as short_field and partial_refused
// do; content checks return this directly.
Err<HmiError> malformed() { return Err{HmiError(hmi_error::MalformedResponse{})}; }

// The shortfall of a primitive field, logged before the error goes back.
[[gnu::noinline]] Err<HmiError> short_field(std::size_t width, const char* type, std::size_t got) {
    CORVANE_ERROR("corvane::hmi::proto::asg",
                  fmt::format("Malformed response: expected at least {} {} for {}, got {} bytes", width,
                              width == 1 ? "byte" : "bytes", type, got));
    return malformed();
}

// Logs what partial_unpack was asked for, then hands back the same error as any other malformed
// reply.
[[gnu::noinline]] Err<HmiError> partial_refused(std::size_t view, std::size_t src, std::size_t start) {
    CORVANE_ERROR("corvane::hmi::proto::asg",
                  fmt::format("Malformed response: cannot partial unpack with view_size {} from src of size {} "
                              "and start_offset {}",
                              view, src, start));
    return malformed();
}

// Reads byte by byte, so neither the alignment of `p` nor the host's byte order matters. The
// caller must have checked that two bytes are there.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before its shift: as a plain int, a top byte of 0x80 or more
// shifted by 24 would run into the sign bit. Four bytes must be there.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Text of a record field, invalid UTF-8 replaced by U+FFFD: one replacement for each maximal
// prefix of a well-formed sequence, and for each byte that starts none.
std::string utf8_lossy(Bytes raw) {
    std::string out;
    // A starting size, not a bound: a replaced byte grows to the three bytes of U+FFFD.
    out.reserve(raw.size());
    const std::size_t n = raw.size();
    std::size_t i = 0;
    while (i < n) {
        const uint8_t b = raw[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Sequence length promised by the lead byte. It stays 0 for bytes that can start none:
        // 0x80 to 0xC1 and 0xF5 to 0xFF.
        std::size_t len = 0;
        // Limits of the second byte, which four lead bytes narrow: E0 and F0 to shut out overlong
        // forms, ED to shut out surrogates, F4 to stay within U+10FFFF. Later bytes use the full
        // 0x80 to 0xBF.
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) len = 3;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        // Bytes accepted so far, the lead included. Starting at 1 means the outer loop moves on
        // even when the lead is invalid.
        std::size_t k = 1;
        if (len > 0) {
            for (; k < len && i + k < n; ++k) {
                const uint8_t c = raw[i + k];
                const uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
                if (c < l || c > h) break;
            }
        }
        // E2 82 41 stops with k = 2 of 3: one replacement stands for E2 82, and 41 is then read
        // afresh as "A". E0 80 stops at k = 1, because E0 needs A0 or more next, so each of the
        // two bytes gets its own replacement.
        if (len > 0 && k == len) out.append(reinterpret_cast<const char*>(raw.data() + i), len);
        else out += "\xEF\xBF\xBD";
        i += k;
    }
    return out;
}

// Reads the fields of a record front to back, stopping at the first failure.
class Cursor {
public:
    // The cursor only views the bytes, so the run must outlive it.
    explicit Cursor(Bytes run) : run_(run) {}
    // `pos_` cannot pass the end of the run: it moves on only after a decoder or skip_pad has
    // found the bytes present.
    Bytes rest() const { return run_.subspan(pos_); }
    std::size_t pos() const { return pos_; }

    // The argument was already decoded from rest(). On success the value is stored and the
    // position moves by what the decoder consumed; on failure the error is kept for error(), and
    // `out` and the position stay as they were.
    template <class T>
    bool take(Result<Unpacked<T>, HmiError> r, T& out) {
        if (!r) {
            err_.emplace(std::move(r.error()));
            return false;
        }
        out = std::move(r->value);
        pos_ += r->consumed;
        return true;
    }
    bool f32(float& v) { return take(unpack_f32(rest()), v); }
    bool i16(int16_t& v) { return take(unpack_i16(rest()), v); }
    bool u16(uint16_t& v) { return take(unpack_u16(rest()), v); }
    bool boolean(bool& v) { return take(unpack_bool(rest()), v); }
    bool string(std::string& v) { return take(unpack_string(rest()), v); }
    // A text field narrower than 80 bytes.
    bool text(std::size_t width, std::string& v) {
        // partial_unpack copies the field into a zeroed buffer first, so a text that fills its
        // whole width ends there even without a closing zero, and the next field's bytes cannot
        // leak into it.
        auto r = partial_unpack(AsgValueTag::String, rest(), 0, width);
        if (!r) {
            err_.emplace(std::move(r.error()));
            return false;
        }
        v = std::move(std::get<AsgValue::kString>(r->value));
        pos_ += width;
        return true;
    }
    // Steps over one filler byte without looking at its value. Running out of bytes here fails
    // without a log line, unlike the typed fields.
    bool skip_pad() {
        if (rest().empty()) {
            err_.emplace(hmi_error::MalformedResponse{});
            return false;
        }
        pos_ += 1;
        return true;
    }
    // Valid only after a step returned false, since `err_` is empty until then. It moves the error
    // out, hence the call on an expiring cursor.
    HmiError error() && { return std::move(*err_); }

private:
    Bytes run_;
    std::size_t pos_ = 0;
    std::optional<HmiError> err_;
};

// Turns the error of a stopped cursor into the record decoder's own result type. Call it only once
// a step has returned false.
template <class T>
Result<Unpacked<T>, HmiError> failed(Cursor&& c) {
    return Err{std::move(c).error()};
}

// Bytes of each kind that a partial view may reach, counted from the start of the value.
// partial_unpack refuses a view whose offset plus size goes beyond this.
std::size_t partial_limit(AsgValueTag tag) {
    switch (tag) {
        case AsgValueTag::Integer:
        case AsgValueTag::Real: return 4;
        case AsgValueTag::Short: return 2;
        case AsgValueTag::Byte:
        case AsgValueTag::Bool: return 1;
        case AsgValueTag::String: return 80;
        case AsgValueTag::Position: return 100;
        case AsgValueTag::Alarm: return 128;
        case AsgValueTag::Program: return 36;
    }
    return 0;
}

// Decodes a record kind from a run with its record decoder.
template <std::size_t Index, class T>
Result<Unpacked<AsgValue>, HmiError> tagged(Result<Unpacked<T>, HmiError> r, std::size_t consumed) {
    // The decoder ran on the padded buffer and reports the full record size, so its own count is
    // dropped in favour of `consumed`, the bytes really taken from the source.
    if (!r) return Err{std::move(r.error())};
    return Unpacked<AsgValue>{AsgValue(std::in_place_index<Index>, std::move(r->value)), consumed};
}

// Low byte first, the inverse of le16, whatever the host's byte order.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
// Copies the bit pattern through memcpy, so that the float's exact bits go out and no aliasing
// rule is broken.
void putf(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(p, bits);
}

// Writes the 100-byte image that unpack_position reads; the two must change together. Nine floats
// fill 0 to 35, four states 36 to 43, three turns 44 to 49, validity sits at 51, the joints at 52
// to 87, their validity at 89 and the frame from 90. Bytes 50 and 88 are filler and are not
// written, so `out` must come in zeroed.
void encode_position(const PositionData& v, uint8_t* out) {
    const CartesianData& c = v.cartesian;
    // The array order is the wire order: element k lands at byte 4 * k.
    const float head[] = {c.x, c.y, c.z, c.w, c.p, c.r, c.e1, c.e2, c.e3};
    for (int k = 0; k < 9; ++k) putf(out + 4 * k, head[k]);
    put16(out + 36, static_cast<uint16_t>(c.flip));
    put16(out + 38, static_cast<uint16_t>(c.lr));
    put16(out + 40, static_cast<uint16_t>(c.ud));
    put16(out + 42, static_cast<uint16_t>(c.fb));
    put16(out + 44, static_cast<uint16_t>(c.turn4));
    put16(out + 46, static_cast<uint16_t>(c.turn5));
    put16(out + 48, static_cast<uint16_t>(c.turn6));
    out[51] = c.is_valid ? 1 : 0;
    const JointData& j = v.joint;
    const float joints[] = {j.j1, j.j2, j.j3, j.j4, j.j5, j.j6, j.j7, j.j8, j.j9};
    for (int k = 0; k < 9; ++k) putf(out + 52 + 4 * k, joints[k]);
    out[89] = j.is_valid ? 1 : 0;
    put16(out + 90, static_cast<uint16_t>(v.frame.uf));
    put16(out + 92, static_cast<uint16_t>(v.frame.ut));
    for (int k = 0; k < 3; ++k) put16(out + 94 + 2 * k, v.frame.reserved[k]);
}

// The 32-bit integer that the first five kinds are read from, narrowed by kind.
Result<AsgValue, HmiError> full_numeric(AsgValueTag tag, Bytes element) {
    // A real is the one kind here whose four bytes are not an integer, so it leaves before the
    // integer is read.
    if (tag == AsgValueTag::Real) {
        auto f = unpack_f32(element);
        if (!f) return Err{std::move(f.error())};
        return AsgValue(std::in_place_index<AsgValue::kReal>, f->value);
    }
    auto i = unpack_i32(element);
    if (!i) return Err{std::move(i.error())};
    // Narrowing keeps the low bits: 70000 read as Short becomes 4464. Bool looks at all 32 bits,
    // so a value with only high bits set still counts as true.
    const int32_t v = i->value;
    switch (tag) {
        case AsgValueTag::Short: return AsgValue(std::in_place_index<AsgValue::kShort>, static_cast<int16_t>(v));
        case AsgValueTag::Byte: return AsgValue(std::in_place_index<AsgValue::kByte>, static_cast<int8_t>(v));
        case AsgValueTag::Bool: return AsgValue(std::in_place_index<AsgValue::kBool>, v != 0);
        default: return AsgValue(std::in_place_index<AsgValue::kInteger>, v);
    }
}

// An item of one register (range (0, 1), as every I/O signal has) of a kind whose value fits it: that
// register is the whole value, read and written alone.
bool is_one_register_item(AsgValueTag tag, SliceRange range) {
    // Integer and Real are left out because they span two registers. Encoding and decoding both
    // ask this function, which keeps the two-byte form the same in both directions.
    const bool fits = tag == AsgValueTag::Short || tag == AsgValueTag::Byte || tag == AsgValueTag::Bool;
    return fits && range.start == 0 && range.len == 1;
}

// Needs just two bytes, where full_numeric would refuse anything under four. A register of 0x01FF
// read as Byte keeps the low half and gives -1, while Bool tests the whole register. The default
// case is Short, as is_one_register_item admits no other kind.
Result<AsgValue, HmiError> one_register_item(AsgValueTag tag, Bytes element) {
    auto r = unpack_i16(element);
    if (!r) return Err{std::move(r.error())};
    const int16_t v = r->value;
    switch (tag) {
        case AsgValueTag::Byte: return AsgValue(std::in_place_index<AsgValue::kByte>, static_cast<int8_t>(v));
        case AsgValueTag::Bool: return AsgValue(std::in_place_index<AsgValue::kBool>, v != 0);
        default: return AsgValue(std::in_place_index<AsgValue::kShort>, v);
    }
}

Result<AsgValue, HmiError> full_item(AsgValueTag tag, Bytes element) {
    // The index arrives as a type (integral_constant), since the variant's alternative has to be
    // known at compile time. Each record decoder's result goes into its own alternative, and its
    // error passes through unchanged.
    auto unwrap = [](auto r, auto index) -> Result<AsgValue, HmiError> {
        if (!r) return Err{std::move(r.error())};
        return AsgValue(std::in_place_index<decltype(index)::value>, std::move(r->value));
    };
    switch (tag) {
        case AsgValueTag::String:
            return unwrap(unpack_string(element), std::integral_constant<std::size_t, AsgValue::kString>{});
        case AsgValueTag::Position:
            return unwrap(unpack_position(element), std::integral_constant<std::size_t, AsgValue::kPosition>{});
        case AsgValueTag::Alarm:
            return unwrap(unpack_alarm(element), std::integral_constant<std::size_t, AsgValue::kAlarm>{});
        case AsgValueTag::Program:
            return unwrap(unpack_program(element), std::integral_constant<std::size_t, AsgValue::kProgram>{});
        default: return full_numeric(tag, element);
    }
}

// Decimal text for the 128-bit register count in the error message. Digits are gathered lowest
// first and then reversed; zero is answered at once because the loop would leave the text empty.
std::string u128_text(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return std::string(s.rbegin(), s.rend());
}

}  // namespace

// A tag outside the table gives an empty name, so this can be used on unchecked values in
// messages.
std::string_view tag_name(AsgValueTag tag) {
    const auto i = static_cast<std::size_t>(tag);
    return i < kAsgTagCount ? kTagNames[i] : std::string_view{};
}

// Doubled braces are fmt's way of printing a single one.
std::string to_string(const AsgEntry& e) {
    return fmt::format("AsgEntry {{ address: {}, size: {}, var_name: {}, var_slice_range: ({}, {}), multiply: {}, "
                       "tag: {} }}",
                       e.address, e.size, e.var_name, e.var_slice_range.start, e.var_slice_range.len,
                       display_f32(e.multiply), tag_name(e.tag));
}

// No bounds check: `kind` must be one of the enumerators that have a row. The reference points
// into a constant table and stays valid for the whole run of the program.
const AsgKindRule& asg_kind_rule(AsgKind kind) { return kKindRules[static_cast<std::size_t>(kind)]; }

// ---- names ----

std::string position_register_name(std::optional<uint8_t> group, uint16_t index, std::optional<SliceRange> range) {
    // Group 1, index 5 and range (0, 2) give "PR[G1:5]@0.2"; without group and range it is
    // "PR[5]".
    return fmt::format("PR[{}{}]{}", group_prefix(group), index, range_suffix(range));
}

std::string current_position_name(std::optional<uint8_t> group, int8_t frame, std::optional<SliceRange> range) {
    // The frame is signed, so -1 prints as "POS[-1]".
    return fmt::format("POS[{}{}]{}", group_prefix(group), static_cast<int>(frame), range_suffix(range));
}

std::string numeric_register_name(uint16_t index, std::optional<SliceRange> range) {
    return fmt::format("R[{}]{}", index, range_suffix(range));
}

std::string string_register_name(uint16_t index, std::optional<SliceRange> range) {
    return fmt::format("SR[{}]{}", index, range_suffix(range));
}

std::string alarm_name(AlarmSource source, uint16_t line, std::optional<SliceRange> range) {
    return fmt::format("ALM[{}{}]{}", prefix_of(kAlarmSourcePrefix, static_cast<unsigned>(source)), line,
                       range_suffix(range));
}

std::string program_status_name(ProgramStatusKind kind, uint16_t task, std::optional<SliceRange> range) {
    // Kind 3 with task 2 gives "PRG[MK2]"; kind 0 gives "PRG[2]".
    return fmt::format("PRG[{}{}]{}", prefix_of(kProgramKindPrefix, static_cast<unsigned>(kind)), task,
                       range_suffix(range));
}

std::string bool_io_name(BoolIoSignal signal, uint16_t index, bool simulation) {
    // Simulation puts an "S" before the index: "DI[S3]" beside "DI[3]", two names and so two
    // entries. I/O names carry no range suffix, in step with the kinds' rules.
    return fmt::format("{}[{}{}]", prefix_of(kBoolIoPrefix, static_cast<unsigned>(signal)), simulation ? "S" : "",
                       index);
}

std::string int_io_name(IntIoSignal signal, uint16_t index, bool simulation) {
    return fmt::format("{}[{}{}]", prefix_of(kIntIoPrefix, static_cast<unsigned>(signal)), simulation ? "S" : "",
                       index);
}

std::string sysvar_name(std::string_view name, std::optional<SliceRange> range) {
    // Joins the parts without testing the name; check_sysvar_name is the separate test for that.
    return fmt::format("{}{}", name, range_suffix(range));
}

// Blanks are refused because setasg_text separates its fields with spaces: a name holding one
// would shift the fields after it. The scan stops at the first bad byte. Other non-ASCII text
// passes, for instance U+00A0 (C2 A0), which lies just past the refused controls.
Result<void, ArgumentError> check_sysvar_name(std::string_view name) {
    bool bad = name.empty();
    for (std::size_t i = 0; i < name.size() && !bad; ++i) {
        // Through uint8_t, because where char is signed a byte from 0x80 up would be negative and
        // fall under the 0x20 test.
        const auto b = static_cast<uint8_t>(name[i]);
        if (b <= 0x20 || b == 0x7F) bad = true;
        // C1 controls U+0080..U+009F are C2 80 .. C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < name.size() && static_cast<uint8_t>(name[i + 1]) <= 0x9F) bad = true;
    }
    if (!bad) return {};
    return Err{ArgumentError::value(
        fmt::format("Invalid system variable name {}: it must be non-empty and hold no blanks or control characters",
                    log::debug_string(name)))};
}

// Builds an entry for one element, not yet placed. plan_asg_registration later multiplies the size
// by the element count and fills in the address.
AsgEntry make_asg_entry(AsgKind kind, std::string var_name, std::optional<SliceRange> range) {
    const AsgKindRule& rule = asg_kind_rule(kind);
    AsgEntry e;
    e.var_name = std::move(var_name);
    // A range given for a kind that takes none is dropped without an error, and the kind's default
    // size from register 0 applies instead.
    if (rule.takes_range && range) e.var_slice_range = *range;
    else e.var_slice_range = SliceRange{0, rule.default_size};
    e.size = e.var_slice_range.len;
    // 0 marks an entry without a place; planned addresses start at 1.
    e.address = 0;
    e.multiply = rule.multiply;
    e.tag = rule.tag;
    return e;
}

// ---- registry ----

AsgEntryRef AsgRegistry::find(std::string_view var_name) const {
    // Null for an unknown name. The match is on the full text, range suffix included.
    auto it = by_name_.find(var_name);
    return it == by_name_.end() ? nullptr : it->second;
}

// One past the highest register that an entry or a kept block uses, and at least 1. Entries of 50
// at 1 and of 2 at 51 give 53; a kept block ending at 60 raises that to 60. Gaps below are not
// filled. The 32-bit sum lets the result reach 65536, which the planner then refuses.
uint32_t AsgRegistry::next_address() const {
    uint32_t next = std::max<uint32_t>(1, kept_end_);
    for (const AsgEntryRef& e : order_) next = std::max(next, uint32_t{e->address} + uint32_t{e->size});
    return next;
}

// Reserves the registers of a block that need not be in the registry. The mark only rises, so
// keeping a lower block later changes nothing.
void AsgRegistry::keep_block(const AsgEntry& e) { kept_end_ = std::max(kept_end_, uint32_t{e.address} + uint32_t{e.size}); }

// Null is ignored, and a name already present keeps its first entry. `order_` grows only when the
// map did, so both hold the same entries, and the vector keeps their order of registration.
void AsgRegistry::insert(AsgEntryRef entry) {
    if (!entry) return;
    auto [it, inserted] = by_name_.try_emplace(entry->var_name, entry);
    if (inserted) order_.push_back(std::move(entry));
}

// Only plans: the registry is const here, so a new entry takes its registers once the caller
// inserts it. Two plans made without an insert between them would get the same address.
Result<AsgPlan, ArgumentError> plan_asg_registration(const AsgRegistry& registry, AsgEntry built, uint64_t count) {
    // A known name returns its entry as registered, with false for "not new"; `built` and `count`
    // play no part then.
    if (AsgEntryRef found = registry.find(built.var_name)) return AsgPlan{std::move(found), false};

    // 128 bits, because a 16-bit size times a 64-bit count can exceed 64 bits, and a wrapped
    // product could slip under the limit.
    const unsigned __int128 size = static_cast<unsigned __int128>(built.size) * count;
    const uint32_t address = registry.next_address();
    const unsigned __int128 end = size + address;   // one past the block's last register
    // A block of 50 at 65486 ends at 65536 and fits; at 65487 it does not. The test on the address
    // itself matters for an empty block: at 65536 with size 0 the end would pass, yet the address
    // would turn into 0 when cut to 16 bits.
    if (address > kLastRegister || end > static_cast<unsigned __int128>(kLastRegister) + 1) {
        return Err{ArgumentError::value(fmt::format(
            "ASG variable {} needs {} registers from register {}, beyond the last register {}", built.var_name,
            u128_text(size), address, kLastRegister))};
    }
    // Neither cast loses bits: the address is between 1 and 65535 and the end at most 65536, so
    // the size is at most 65535.
    built.size = static_cast<uint16_t>(size);
    built.address = static_cast<uint16_t>(address);
    return AsgPlan{std::make_shared<const AsgEntry>(std::move(built)), true};
}

// The fields are positional: address, size in registers, name, multiply. An entry of 2 registers
// at 51 named R[7] starts "SETASG 51 2 R[7]", followed by its multiply.
std::string setasg_text(const AsgEntry& e) {
    return fmt::format("SETASG {} {} {} {}", e.address, e.size, e.var_name, display_f32(e.multiply));
}

Result<void, HmiError> resend_assignments(const AsgRegistry& registry,
                                          const std::function<Result<void, HmiError>(std::string)>& send_and_wait) {
    // Sends the assignments in order of registration, each with its stored address, so the plan
    // stays as it was. The first failure ends the loop and is returned; the entries after it are
    // not sent.
    for (const AsgEntryRef& e : registry.entries()) {
        std::string text = setasg_text(*e);
        // Logged before the send, which moves the text away.
        CORVANE_DEBUG("corvane::hmi", fmt::format("Sending ASG command: {}", text));
        if (auto r = send_and_wait(std::move(text)); !r) return r;
    }
    return {};
}

// ---- primitive decoders ----

Result<Unpacked<int32_t>, HmiError> unpack_i32(Bytes run) {
    // Like the other primitive decoders, it accepts a longer run and reports the bytes used, so
    // that Cursor can step on to the next field.
    if (run.size() < 4) return short_field(4, "i32", run.size());
    return Unpacked<int32_t>{static_cast<int32_t>(le32(run.data())), 4};
}

Result<Unpacked<float>, HmiError> unpack_f32(Bytes run) {
    if (run.size() < 4) return short_field(4, "f32", run.size());
    const uint32_t bits = le32(run.data());
    float f;
    // Reinterprets the bits without converting them; NaN and infinity come through as sent.
    std::memcpy(&f, &bits, 4);
    return Unpacked<float>{f, 4};
}

Result<Unpacked<int16_t>, HmiError> unpack_i16(Bytes run) {
    if (run.size() < 2) return short_field(2, "i16", run.size());
    return Unpacked<int16_t>{static_cast<int16_t>(le16(run.data())), 2};
}

Result<Unpacked<uint16_t>, HmiError> unpack_u16(Bytes run) {
    if (run.size() < 2) return short_field(2, "u16", run.size());
    return Unpacked<uint16_t>{le16(run.data()), 2};
}

Result<Unpacked<bool>, HmiError> unpack_bool(Bytes run) {
    if (run.empty()) return short_field(1, "bool", 0);
    // Any nonzero byte counts as true, not just 1.
    return Unpacked<bool>{run[0] != 0, 1};
}

// ---- record decoders ----

Result<Unpacked<std::string>, HmiError> unpack_string(Bytes run) {
    // The whole field must be present, however short its text, because the next field starts 80
    // bytes on.
    if (run.size() < 80) {
        CORVANE_ERROR("corvane::hmi::proto::asg",
                      fmt::format("Malformed response: expected at least 80 bytes for String, got {} bytes",
                                  run.size()));
        return malformed();
    }
    const Bytes field = run.first(80);
    // Text ends at the first zero, and what follows it in the field is ignored. With no zero, find
    // returns the end and all 80 bytes are text.
    const auto zero = std::find(field.begin(), field.end(), uint8_t{0});
    return Unpacked<std::string>{utf8_lossy(field.first(static_cast<std::size_t>(zero - field.begin()))), 80};
}

Result<Unpacked<PositionData>, HmiError> unpack_position(Bytes run) {
    Cursor c(run);
    PositionData v;
    CartesianData& k = v.cartesian;
    // The list is in wire order, and each step moves the cursor, so reordering it would swap
    // values without any error.
    for (float* f : {&k.x, &k.y, &k.z, &k.w, &k.p, &k.r, &k.e1, &k.e2, &k.e3})
        if (!c.f32(*f)) return failed<PositionData>(std::move(c));
    uint16_t n = 0;
    if (!c.u16(n)) return failed<PositionData>(std::move(c));
    // A number that names no state refuses the whole record instead of leaving a default in its
    // place. The three states below are handled alike.
    if (auto m = flip_state_from_number(n)) k.flip = *m;
    else return malformed();   // a content check: no log line
    if (!c.u16(n)) return failed<PositionData>(std::move(c));
    if (auto m = left_right_from_number(n)) k.lr = *m;
    else return malformed();   // a content check: no log line
    if (!c.u16(n)) return failed<PositionData>(std::move(c));
    if (auto m = up_down_from_number(n)) k.ud = *m;
    else return malformed();   // a content check: no log line
    if (!c.u16(n)) return failed<PositionData>(std::move(c));
    if (auto m = front_back_from_number(n)) k.fb = *m;
    else return malformed();   // a content check: no log line
    // The || chain runs left to right and stops at the first failure, which keeps the reads in
    // wire order. The skipped filler is byte 50, so validity comes from byte 51.
    if (!c.i16(k.turn4) || !c.i16(k.turn5) || !c.i16(k.turn6) || !c.skip_pad() || !c.boolean(k.is_valid))
        return failed<PositionData>(std::move(c));
    JointData& j = v.joint;
    for (float* f : {&j.j1, &j.j2, &j.j3, &j.j4, &j.j5, &j.j6, &j.j7, &j.j8, &j.j9})
        if (!c.f32(*f)) return failed<PositionData>(std::move(c));
    if (!c.skip_pad() || !c.boolean(j.is_valid)) return failed<PositionData>(std::move(c));
    if (!c.i16(v.frame.uf) || !c.i16(v.frame.ut)) return failed<PositionData>(std::move(c));
    for (uint16_t& r : v.frame.reserved)
        if (!c.u16(r)) return failed<PositionData>(std::move(c));
    // The fields add up to this: 36 + 8 + 6 + 2 for the cartesian part, 36 + 2 for the joints, 4 +
    // 6 for the frame. Keep it in step when a field changes.
    return Unpacked<PositionData>{std::move(v), 100};
}

Result<Unpacked<AlarmData>, HmiError> unpack_alarm(Bytes run) {
    Cursor c(run);
    AlarmData a;
    if (!c.i16(a.id) || !c.i16(a.number) || !c.i16(a.cause_id) || !c.i16(a.cause_cnt))
        return failed<AlarmData>(std::move(c));
    // Read as signed, then looked up by its 16-bit pattern, so -1 is tried as 0xFFFF. An unknown
    // code refuses the record.
    int16_t code = 0;
    if (!c.i16(code)) return failed<AlarmData>(std::move(c));
    if (auto s = alarm_severity_from_code(static_cast<uint16_t>(code))) a.severity = *s;
    else return malformed();   // a content check: no log line
    TimeData& t = a.time;
    if (!c.i16(t.year) || !c.i16(t.month) || !c.i16(t.day) || !c.i16(t.hour) || !c.i16(t.minute) ||
        !c.i16(t.second))
        return failed<AlarmData>(std::move(c));
    // After 10 bytes of numbers and 12 of time, the texts start at 22, 102 and 182; the last one,
    // 18 wide, ends at 200, the size returned below.
    if (!c.string(a.msg) || !c.string(a.cause_msg) || !c.text(18, a.severity_msg))
        return failed<AlarmData>(std::move(c));
    return Unpacked<AlarmData>{std::move(a), 200};
}

Result<Unpacked<ProgramStatus>, HmiError> unpack_program(Bytes run) {
    Cursor c(run);
    ProgramStatus s;
    // Two 16-byte names around two 2-byte numbers make up the 36 bytes. A name may fill its field
    // without a closing zero, as text() pads it.
    if (!c.text(16, s.name) || !c.i16(s.line_number)) return failed<ProgramStatus>(std::move(c));
    uint16_t state = 0;
    if (!c.u16(state)) return failed<ProgramStatus>(std::move(c));
    if (auto m = program_state_from_number(state)) s.state = *m;
    else return malformed();   // a content check: no log line
    if (!c.text(16, s.parent_name)) return failed<ProgramStatus>(std::move(c));
    return Unpacked<ProgramStatus>{std::move(s), 36};
}

Result<Unpacked<AsgValue>, HmiError> partial_unpack(AsgValueTag tag, Bytes src, std::size_t start_offset,
                                                    std::size_t view_size) {
    // Decodes a slice of a value: the slice is laid at its offset in a zeroed image of the whole
    // value, and the usual decoding runs on that image.
    const std::size_t limit = partial_limit(tag);
    // The offset is tested before the subtraction, which could otherwise wrap below zero and let a
    // view of any size pass.
    if (view_size > src.size() || start_offset > limit || view_size > limit - start_offset)
        return partial_refused(view_size, src.size(), start_offset);
    // 200 bytes hold the largest record, an alarm. Bytes outside the view read as zero, and a
    // record decoder checks its state numbers there as well.
    std::array<uint8_t, 200> scratch{};
    if (view_size > 0) std::memcpy(scratch.data() + start_offset, src.data(), view_size);   // an empty span may have no data
    // The length is what the record decoders test: 200 for an alarm, 100 for a position, and 80
    // for a string. The 36 bytes of a program and the numbers fit within the 80.
    const Bytes s(scratch.data(), tag == AsgValueTag::Alarm ? 200 : tag == AsgValueTag::Position ? 100 : 80);
    switch (tag) {
        case AsgValueTag::Integer:
            // For the two high bytes alone (offset 2, size 2), a source of 34 12 makes the image
            // 00 00 34 12 and the value 0x12340000.
            return Unpacked<AsgValue>{AsgValue(std::in_place_index<AsgValue::kInteger>, static_cast<int32_t>(le32(s.data()))),
                                      view_size};
        case AsgValueTag::Short:
            return Unpacked<AsgValue>{AsgValue(std::in_place_index<AsgValue::kShort>, static_cast<int16_t>(le16(s.data()))),
                                      view_size};
        case AsgValueTag::Byte:
            return Unpacked<AsgValue>{AsgValue(std::in_place_index<AsgValue::kByte>, static_cast<int8_t>(s[0])), view_size};
        case AsgValueTag::Bool:
            return Unpacked<AsgValue>{AsgValue(std::in_place_index<AsgValue::kBool>, s[0] != 0), view_size};
        case AsgValueTag::Real: {
            const uint32_t bits = le32(s.data());
            float f;
            std::memcpy(&f, &bits, 4);
            return Unpacked<AsgValue>{AsgValue(std::in_place_index<AsgValue::kReal>, f), view_size};
        }
        case AsgValueTag::String: return tagged<AsgValue::kString>(unpack_string(s), view_size);
        case AsgValueTag::Position: return tagged<AsgValue::kPosition>(unpack_position(s), view_size);
        case AsgValueTag::Alarm: return tagged<AsgValue::kAlarm>(unpack_alarm(s), view_size);
        case AsgValueTag::Program: return tagged<AsgValue::kProgram>(unpack_program(s), view_size);
    }
    // Reached only with a tag that none of the cases names.
    return malformed();
}

// ---- encoder ----

std::size_t asg_encoded_size(AsgValueTag tag) {
    // Short, Byte and Bool fall under the default too: they are encoded as 32 bits, and
    // encode_asg_item cuts them where one register is the whole item. 0 marks the kinds that
    // cannot be written.
    switch (tag) {
        case AsgValueTag::String: return 80;
        case AsgValueTag::Position: return 100;
        case AsgValueTag::Alarm:
        case AsgValueTag::Program: return 0;
        default: return 4;
    }
}

Result<std::vector<uint8_t>, HmiError> encode_asg_value(const AsgValue& value, AsgValueTag tag) {
    // The variant must hold the alternative of the entry's tag; nothing is converted, so an
    // Integer is refused for a Real entry.
    if (value.tag() != static_cast<uint8_t>(tag)) return Err{HmiError::other("Incompatible ASG value")};
    if (tag == AsgValueTag::Alarm || tag == AsgValueTag::Program)
        return Err{HmiError::other(fmt::format("ASG values of kind {} cannot be written", tag_name(tag)))};
    // The zero fill is relied upon: it pads a short string and supplies the filler bytes that
    // encode_position skips.
    std::vector<uint8_t> out(asg_encoded_size(tag), 0);
    switch (tag) {
        case AsgValueTag::Integer: put32(out.data(), static_cast<uint32_t>(std::get<AsgValue::kInteger>(value))); break;
        case AsgValueTag::Short:
            // Widened with its sign, so -2 goes out as FE FF FF FF; its first two bytes alone are
            // still -2.
            put32(out.data(), static_cast<uint32_t>(int32_t{std::get<AsgValue::kShort>(value)}));
            break;
        case AsgValueTag::Byte:
            put32(out.data(), static_cast<uint32_t>(int32_t{std::get<AsgValue::kByte>(value)}));
            break;
        case AsgValueTag::Bool: put32(out.data(), std::get<AsgValue::kBool>(value) ? 1u : 0u); break;
        case AsgValueTag::Real: putf(out.data(), std::get<AsgValue::kReal>(value)); break;
        case AsgValueTag::String: {
            const std::string& s = std::get<AsgValue::kString>(value);
            // Longer text is cut at 80 bytes, and text of exactly 80 has no closing zero, which
            // unpack_string accepts.
            std::memcpy(out.data(), s.data(), std::min<std::size_t>(s.size(), 80));
            break;
        }
        case AsgValueTag::Position: encode_position(std::get<AsgValue::kPosition>(value), out.data()); break;
        default: break;
    }
    return out;
}

Result<std::vector<uint8_t>, HmiError> encode_asg_item(const AsgValue& value, const AsgEntry& entry) {
    // Apart from the one-register case, the image is the full value whatever the entry's range.
    // asg_write_words refuses it if the entry has fewer registers: a Real makes two words and does
    // not fit an entry of one.
    auto image = encode_asg_value(value, entry.tag);
    if (!image) return image;
    // The value's low 16 bits: the whole value for the kinds that fit one register.
    if (is_one_register_item(entry.tag, entry.var_slice_range)) image->resize(2);
    return image;
}

// ---- readers ----

Result<AsgValue, HmiError> decode_asg_item(AsgValueTag tag, Bytes element, SliceRange range) {
    // The one-register case has to come first: its range also starts at 0, and full_item would
    // then ask for four bytes.
    if (is_one_register_item(tag, range)) return one_register_item(tag, element);
    if (range.start == 0) return full_item(tag, element);
    // Ranges count registers and partial_unpack counts bytes, hence the factor of 2: range (1, 1)
    // is the two bytes at offset 2.
    auto r = partial_unpack(tag, element, std::size_t{2} * range.start, std::size_t{2} * range.len);
    if (!r) return Err{std::move(r.error())};
    return std::move(r->value);
}

Result<AsgValue, HmiError> decode_asg_scalar(AsgValueTag tag, Bytes payload, SliceRange range) {
    // The log line is all this adds to decode_asg_item.
    if (range.start == 0)
        CORVANE_DEBUG("corvane::hmi::proto::asg",
                      fmt::format("Unpacking payload of size {} as full sysvar", payload.size()));
    return decode_asg_item(tag, payload, range);
}

Result<std::vector<AsgValue>, HmiError> decode_asg_array(AsgValueTag tag, Bytes payload, SliceRange range,
                                                         std::size_t n) {
    CORVANE_TRACE("corvane::hmi::proto::asg",
                  fmt::format("Decoding {} ASG items with {} members each", n, range.len));
    // Bytes from one element to the next. Positions with 50 registers take 100 each, so two of
    // them need a payload of 200.
    const std::size_t width = std::size_t{2} * range.len;
    std::vector<AsgValue> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Checked for each element before its subspan, which must lie within the payload. A
        // payload that runs short fails the whole array, with no partial result; bytes beyond the
        // last element are ignored.
        if (payload.size() < (i + 1) * width) return malformed();
        auto v = decode_asg_item(tag, payload.subspan(i * width, width), range);
        if (!v) return Err{std::move(v.error())};
        out.push_back(std::move(v.value()));
    }
    return out;
}

// ---- writes ----

Result<std::vector<int16_t>, ArgumentError> asg_write_words(const AsgEntry& entry, Bytes image) {
    // Rounded up, so that an odd last byte gets a word of its own.
    const std::size_t words = (image.size() + 1) / 2;
    // Keeps a write inside the entry's own block, since the registers after it may belong to
    // another entry. A shorter image is accepted and covers just the first registers.
    if (words > entry.size) {
        return Err{ArgumentError::value(fmt::format(
            "ASG write of {} registers does not fit the {} registers of {} at register {}", words, entry.size,
            entry.var_name, entry.address))};
    }
    std::vector<int16_t> out(words);
    for (std::size_t k = 0; k < words; ++k) {
        const uint8_t lo = image[2 * k];
        // The missing half of an odd last word counts as 0: 34 12 05 becomes 0x1234 and 0x0005.
        const uint8_t hi = 2 * k + 1 < image.size() ? image[2 * k + 1] : 0;
        out[k] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return out;
}

}  // namespace corvane::hmi::proto
