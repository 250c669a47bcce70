// libFuzzer target for the ASG natives: the value decoders in full and partial, re-encoding, the address plan and name checks.
//
// The first bytes of the input choose the kind, the range, the item count and the path; the rest
// is a reply payload. Properties (any violation aborts, which libFuzzer reports as a crash):
//   - decoding never reads outside the payload (ASan) and fails only with MalformedResponse;
//   - an array read yields exactly n items, and only from a payload of at least n*2*len bytes;
//   - an item decoded in full re-encodes to the canonical image of the bytes it was read from
//     (pads zero, bools 0 or 1, Short/Byte/Bool normalised to their 32-bit form);
//   - a partial view reads what the full decoder reads from the record with every byte outside
//     the view set to zero;
//   - an accepted registration plan lies within registers 1..65535 and is the wide product;
//   - an accepted system-variable name makes a SETASG text of exactly five blank-separated fields
//     with no control character.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "hmi/proto/asg.hpp"

using namespace corvane::fuzz;
using namespace corvane::hmi;
using namespace corvane::hmi::proto;

namespace {

uint16_t take16(std::span<const uint8_t>& in) {
    uint16_t v = 0;
    for (int i = 0; i < 2 && !in.empty(); ++i) {
        v = static_cast<uint16_t>(v | in[0] << (8 * i));
        in = in.subspan(1);
    }
    return v;
}

// Floats compare by bits, so that NaN payloads count as equal to themselves.
bool same(const AsgValue& a, const AsgValue& b) {
    if (a.index() != b.index()) return false;
    if (a.index() == AsgValue::kReal) {
        float x = std::get<AsgValue::kReal>(a), y = std::get<AsgValue::kReal>(b);
        return std::memcmp(&x, &y, 4) == 0;
    }
    if (a.index() == AsgValue::kPosition) {
        auto ea = encode_asg_value(a, AsgValueTag::Position), eb = encode_asg_value(b, AsgValueTag::Position);
        return ea.ok() && eb.ok() && ea.value() == eb.value();
    }
    return a == b;
}

// The image an item's bytes stand for once decoded: what re-encoding must give back.
std::vector<uint8_t> canonical(AsgValueTag tag, std::span<const uint8_t> element) {
    std::vector<uint8_t> out(element.begin(), element.begin() + static_cast<std::ptrdiff_t>(asg_encoded_size(tag)));
    int32_t v = 0;
    if (out.size() == 4) std::memcpy(&v, out.data(), 4);
    switch (tag) {
        case AsgValueTag::Short: v = static_cast<int16_t>(v); break;
        case AsgValueTag::Byte: v = static_cast<int8_t>(v); break;
        case AsgValueTag::Bool: v = v != 0; break;
        case AsgValueTag::Position:
            out[50] = 0;
            out[88] = 0;
            out[51] = out[51] != 0;
            out[89] = out[89] != 0;
            return out;
        default: return out;
    }
    std::memcpy(out.data(), &v, 4);
    return out;
}

// An item of one register (an I/O signal's) of a kind that fits it: what re-encoding it must give.
bool one_register_item(AsgValueTag tag, SliceRange range) {
    return range.start == 0 && range.len == 1 &&
           (tag == AsgValueTag::Short || tag == AsgValueTag::Byte || tag == AsgValueTag::Bool);
}
std::vector<uint8_t> canonical_register(AsgValueTag tag, std::span<const uint8_t> element) {
    auto v = static_cast<int16_t>(element[0] | element[1] << 8);
    if (tag == AsgValueTag::Byte) v = static_cast<int8_t>(v);
    if (tag == AsgValueTag::Bool) v = v != 0;
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
}

void check_item(AsgValueTag tag, std::span<const uint8_t> element, SliceRange range) {
    auto v = decode_asg_item(tag, element, range);
    if (!v) {
        check(v.error().is<corvane::hmi::hmi_error::MalformedResponse>(), "a failed decode is MalformedResponse");
        return;
    }
    check(v->tag() == static_cast<uint8_t>(tag), "the value has the entry's kind");
    if (one_register_item(tag, range)) {
        check(element.size() >= 2, "a one-register item only from its two bytes");
        AsgEntry e;
        e.tag = tag;
        e.var_slice_range = range;
        auto image = encode_asg_item(v.value(), e);
        check(image.ok() && image.value() == canonical_register(tag, element), "a one-register item re-encodes");
        return;
    }
    if (range.start == 0) {
        if (tag == AsgValueTag::Alarm || tag == AsgValueTag::Program) return;
        if (tag == AsgValueTag::String) {
            const std::string& s = std::get<AsgValue::kString>(v.value());
            check(s.size() <= 3 * 80, "a text grows at most by its replacements");
            if (s.find("\xEF\xBF\xBD") != std::string::npos) return;   // lossy: no byte-exact way back
            auto again = encode_asg_value(v.value(), tag);
            check(again.ok(), "a decoded text re-encodes");
            auto back = decode_asg_item(tag, again.value(), range);
            check(back.ok() && same(back.value(), v.value()), "a decoded text survives a round trip");
            return;
        }
        auto image = encode_asg_value(v.value(), tag);
        check(image.ok(), "a decoded value re-encodes");
        check(image.value() == canonical(tag, element), "re-encoding gives the canonical image");
        return;
    }
    // partial: the masked record read in full gives the same value
    const std::size_t off = 2u * range.start, view = 2u * range.len;
    check(view <= element.size(), "a partial view only from bytes the item holds");
    std::vector<uint8_t> masked(200 + 200, 0);
    if (view > 0) std::memcpy(masked.data() + off, element.data(), view);
    auto full = decode_asg_item(tag, masked, SliceRange{0, 0});
    check(full.ok(), "a view that decodes also decodes as a masked record");
    check(same(full.value(), v.value()), "a view reads the masked record");
}

void fuzz_plan(std::span<const uint8_t> in) {
    AsgRegistry reg;
    int n = 0;
    while (in.size() >= 4) {
        const uint16_t per_item = take16(in);
        const uint64_t count = take16(in) % 2049;
        auto built = make_asg_entry(AsgKind::SysvarInt, "$V" + std::to_string(n++), SliceRange{0, per_item});
        const uint32_t next = reg.next_address();
        auto plan = plan_asg_registration(reg, std::move(built), count);
        if (!plan) {
            check(next > 65535 || uint64_t{next} + uint64_t{per_item} * count > 65536, "only blocks past 65535 are refused");
            continue;
        }
        check(plan->is_new, "a new name plans a new entry");
        const AsgEntry& e = *plan->entry;
        check(e.address == next && e.address >= 1, "the block starts at the next address");
        check(uint64_t{e.size} == uint64_t{per_item} * count, "size is the wide product");
        check(uint32_t{e.address} + e.size <= 65536, "the block ends within register 65535");
        reg.insert(plan->entry);
    }
}

void fuzz_name(std::span<const uint8_t> in) {
    const std::string name(reinterpret_cast<const char*>(in.data()), in.size());
    if (!check_sysvar_name(name)) return;
    const std::string text = setasg_text(make_asg_entry(AsgKind::SysvarString, sysvar_name(name, std::nullopt), std::nullopt));
    int blanks = 0;
    for (unsigned char c : text) {
        check(c >= 0x20 && c != 0x7F, "no control character in a SETASG text");
        blanks += c == ' ';
    }
    check(blanks == 4, "a SETASG text has five fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> in(data, size);
    if (in.size() < 6) return 0;
    const uint8_t mode = in[0];
    in = in.subspan(1);
    if (mode >= 0xF0) {
        fuzz_plan(in);
        return 0;
    }
    if (mode >= 0xE0) {
        fuzz_name(in);
        return 0;
    }
    const auto tag = static_cast<AsgValueTag>(mode % kAsgTagCount);
    // small starts and lengths are the interesting ones; keep them common
    uint16_t start = take16(in), len = take16(in);
    if (!(mode & 0x10)) start %= 72;
    if (!(mode & 0x20)) len %= 120;
    const std::size_t n = 1 + take16(in) % 100;
    const SliceRange range{start, len};

    if (n == 1) {
        auto v = decode_asg_scalar(tag, in, range);
        if (!v) check(v.error().is<corvane::hmi::hmi_error::MalformedResponse>(), "a failed scalar is MalformedResponse");
        check_item(tag, in, range);
        return 0;
    }
    auto list = decode_asg_array(tag, in, range, n);
    if (!list) {
        check(list.error().is<corvane::hmi::hmi_error::MalformedResponse>(), "a failed array is MalformedResponse");
    } else {
        check(list->size() == n, "an array read has n items");
        check(in.size() >= n * 2u * len, "an array only from enough bytes");
    }
    const std::size_t width = 2u * len;
    for (std::size_t i = 0; i < n && (i + 1) * width <= in.size() && i < 4; ++i)
        check_item(tag, in.subspan(i * width, width), range);
    return 0;
}
