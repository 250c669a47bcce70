// ASG variables, natively: entries and their names, the registry and its address plan, SETASG texts, the value codecs.
//
// How a registration goes (the Python layer drives it, holding the driver exclusively):
//
//   AsgEntry e = make_asg_entry(AsgKind::PositionRegister, position_register_name(group, 5, range), range);
//   auto plan = plan_asg_registration(registry, std::move(e), count);   // sizes checked in wide integers
//   if (!plan) -> raise the ArgumentError; nothing sent
//   if (plan->is_new) { send setasg_text(*plan->entry), wait; on success registry.insert(plan->entry);
//                       no reply in time: registry.keep_block(*plan->entry) }
//   AsgInterface{plan->entry, count, rule.writable}
//
// Reading: the register block of an entry is read as one request; the reply's payload goes through
// decode_asg_scalar (count 1) or decode_asg_array (count 2..100) with the entry's var_slice_range.
// Writing: encode_asg_value gives the kind's fixed-size image; asg_write_words turns it into the
// register words, refusing an image larger than the entry's block.
//
// Units of a range "@start.len": both count 16-bit registers of one item's record. An item of a
// ranged entry holds the record's bytes 2*start .. 2*(start+len); start 0 is read with the kind's
// full decoder, any other start through partial_unpack at byte offset 2*start with a view of 2*len
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hmi/error.hpp"
#include "platform/argument_error.hpp"
#include "hmi/proto/asg_values.hpp"
#include "platform/result.hpp"

namespace corvane::hmi::proto {

// The value kind of an assigned variable; the numbers are the AsgValue alternatives' indices.
enum class AsgValueTag : uint8_t {
    Integer = 0,
    Short = 1,
    Byte = 2,
    Real = 3,
    Bool = 4,
    String = 5,
    Position = 6,
    Alarm = 7,
    Program = 8,
};
inline constexpr std::size_t kAsgTagCount = 9;

std::string_view tag_name(AsgValueTag tag);   // "Integer" ... "Program"

// The caller's "@start.len": start and len in registers; len is the size of one item.
struct SliceRange {
    uint16_t start = 0;
    uint16_t len = 0;
    bool operator==(const SliceRange&) const = default;
};

// One assignment of a controller variable to a block of registers. Never changed once registered.
struct AsgEntry {
    std::string var_name;          // sent verbatim in SETASG; the registry key
    SliceRange var_slice_range;    // the caller's range, or (0, the kind's default size)
    float multiply = 0.0f;
    uint16_t address = 0;          // first register of the block, counted from 1
    uint16_t size = 0;             // registers of the whole block: per-item size times item count
    AsgValueTag tag = AsgValueTag::Integer;
    bool operator==(const AsgEntry&) const = default;
};
using AsgEntryRef = std::shared_ptr<const AsgEntry>;

// "AsgEntry { address: 1, size: 50, var_name: PR[1], var_slice_range: (0, 50), multiply: 0, tag: Position }"
std::string to_string(const AsgEntry& e);

// ---- kinds ----

enum class AsgKind : uint8_t {
    PositionRegister,
    CurrentPosition,
    NumericRegister,
    StringRegister,
    Alarm,
    ProgramStatus,
    BoolIo,
    IntIo,
    SysvarBool,
    SysvarInt,
    SysvarReal,
    SysvarString,
    SysvarPosition,
};

struct AsgKindRule {
    AsgKind kind;
    uint16_t default_size;   // registers per item without a range
    float multiply;
    AsgValueTag tag;
    bool writable;
    bool counted;            // false: always one item (the current position)
    bool takes_range;        // false: the I/O signals, always (0, 1): one register per signal
};
const AsgKindRule& asg_kind_rule(AsgKind kind);

// ---- variable names ----

std::string position_register_name(std::optional<uint8_t> group, uint16_t index, std::optional<SliceRange> range);
std::string current_position_name(std::optional<uint8_t> group, int8_t frame, std::optional<SliceRange> range);
std::string numeric_register_name(uint16_t index, std::optional<SliceRange> range);
std::string string_register_name(uint16_t index, std::optional<SliceRange> range);
std::string alarm_name(AlarmSource source, uint16_t line, std::optional<SliceRange> range);
std::string program_status_name(ProgramStatusKind kind, uint16_t task, std::optional<SliceRange> range);
std::string bool_io_name(BoolIoSignal signal, uint16_t index, bool simulation);
std::string int_io_name(IntIoSignal signal, uint16_t index, bool simulation);
std::string sysvar_name(std::string_view name, std::optional<SliceRange> range);

// A system-variable name goes into a Command-port text: an empty name, or one holding a blank or a
// control character (C0, DEL, C1), could change the SETASG fields or start a further command, so it
// is refused (ValueError) before anything is sent.
Result<void, ArgumentError> check_sysvar_name(std::string_view name);

// The entry a registration builds from its arguments: address 0 and the per-item size.
AsgEntry make_asg_entry(AsgKind kind, std::string var_name, std::optional<SliceRange> range);

// ---- registry ----

class AsgRegistry {
public:
    AsgEntryRef find(std::string_view var_name) const;
    // 1 when empty, else the largest address + size over the entries and the kept blocks (computed
    // wide, may pass 65535).
    uint32_t next_address() const;
    // Files a new name; an entry whose name is present already is ignored (names are never replaced).
    void insert(AsgEntryRef entry);
    // The block of an entry whose SETASG got no reply in time: the controller may have assigned it
    // all the same, so no later registration is laid on it. It registers no name (connect does not
    // send it again) and stays taken for the driver's life.
    void keep_block(const AsgEntry& e);
    // Every entry in registration order (the order connect re-sends them in).
    const std::vector<AsgEntryRef>& entries() const { return order_; }
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, AsgEntryRef, Hash, std::equal_to<>> by_name_;
    std::vector<AsgEntryRef> order_;
    uint32_t kept_end_ = 0;   // one past the last register of the kept blocks
};

struct AsgPlan {
    AsgEntryRef entry;   // the registered entry, or the new one with its address and size
    bool is_new = false; // true: SETASG must be sent, then the entry inserted
};

// A name already registered gives its entry, whatever this call asked for. A new entry gets the next
// address and per-item size times `count` registers (callers pass 1 for uncounted kinds); a block
// that would not lie within registers 1 to 65535 is refused with a ValueError, registry unchanged.
Result<AsgPlan, ArgumentError> plan_asg_registration(const AsgRegistry& registry, AsgEntry built, uint64_t count);

// "SETASG 1 50 PR[1] 0"
std::string setasg_text(const AsgEntry& e);

// After CLRASG on a new connection: sends the SETASG text of every registered entry, in
// registration order, through `send_and_wait` (one Command-port text, waited for), and stops at
// the first failure. So interfaces made before a reconnect keep reading their own variables.
Result<void, HmiError> resend_assignments(const AsgRegistry& registry,
                                          const std::function<Result<void, HmiError>(std::string)>& send_and_wait);

// ---- codecs ----

template <class T>
struct Unpacked {
    T value;
    std::size_t consumed;
};

Result<Unpacked<int32_t>, HmiError> unpack_i32(std::span<const uint8_t> run);
Result<Unpacked<float>, HmiError> unpack_f32(std::span<const uint8_t> run);
Result<Unpacked<int16_t>, HmiError> unpack_i16(std::span<const uint8_t> run);
Result<Unpacked<uint16_t>, HmiError> unpack_u16(std::span<const uint8_t> run);
Result<Unpacked<bool>, HmiError> unpack_bool(std::span<const uint8_t> run);

Result<Unpacked<std::string>, HmiError> unpack_string(std::span<const uint8_t> run);      // 80 bytes
Result<Unpacked<PositionData>, HmiError> unpack_position(std::span<const uint8_t> run);   // 100 bytes
Result<Unpacked<AlarmData>, HmiError> unpack_alarm(std::span<const uint8_t> run);         // 200 bytes
Result<Unpacked<ProgramStatus>, HmiError> unpack_program(std::span<const uint8_t> run);   // 36 bytes

// Decodes a value of `tag` from a view: the first `view_size` bytes of `src` are placed at byte
// `start_offset` of a zero-filled record. Refused when the view is larger than `src` or ends past
// the kind's partial limit (Integer/Real 4, Short 2, Byte/Bool 1, String 80, Position 100,
// Alarm 128, Program 36). Returns the value and view_size.
Result<Unpacked<AsgValue>, HmiError> partial_unpack(AsgValueTag tag, std::span<const uint8_t> src,
                                                    std::size_t start_offset, std::size_t view_size);

// Bytes of the kind's encoded image: 4, 80 or 100; 0 for Alarm and Program, which are never written.
std::size_t asg_encoded_size(AsgValueTag tag);
// The zero-filled image of `value`; a value of another kind than `tag` is HmiError Other
// "Incompatible ASG value".
Result<std::vector<uint8_t>, HmiError> encode_asg_value(const AsgValue& value, AsgValueTag tag);
// What a write of one item of `entry` stores: encode_asg_value of the entry's kind, cut to its one
// register for an item of one register (range (0, 1)) of Short, Byte or Bool.
Result<std::vector<uint8_t>, HmiError> encode_asg_item(const AsgValue& value, const AsgEntry& entry);

// ---- readers ----

// One item from its bytes: the full decoder for range start 0, else the partial view described at
// the top. Short, Byte and Bool keep the low 16 bits, low 8 bits, and "not 0" of the 32-bit value;
// an item of one register (range (0, 1), as every I/O signal has) of these kinds is read from that
// register alone: its 16 bits, their low 8 bits, or "not 0".
Result<AsgValue, HmiError> decode_asg_item(AsgValueTag tag, std::span<const uint8_t> element, SliceRange range);
// A read of count 1: the whole payload is the item.
Result<AsgValue, HmiError> decode_asg_scalar(AsgValueTag tag, std::span<const uint8_t> payload, SliceRange range);
// A read of count n: item i is the payload's bytes i*2*len .. (i+1)*2*len; a payload shorter than
// n*2*len bytes is MalformedResponse, bytes beyond it are ignored.
Result<std::vector<AsgValue>, HmiError> decode_asg_array(AsgValueTag tag, std::span<const uint8_t> payload,
                                                         SliceRange range, std::size_t n);

// Read counts the array casters serve: 1 is the scalar reader, 2..100 the casters.
inline constexpr uint64_t kMaxAsgReadCount = 100;

// ---- writes ----

// The register words of an encoded image (bytes 2k and 2k+1 form word k, low byte first). An image
// of more registers than the entry's block is refused (ValueError) before anything is sent: it
// would overwrite the registers of the next variable.
Result<std::vector<int16_t>, ArgumentError> asg_write_words(const AsgEntry& entry, std::span<const uint8_t> image);

}  // namespace corvane::hmi::proto
