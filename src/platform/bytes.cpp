// Byte-order loops and failure handling of the byte cursors.
#include "platform/bytes.hpp"

#include <cstring>
#include <fmt/format.h>

namespace corvane::platform {

DecodeError DecodeError::unexpected_end(std::size_t missing) {
    DecodeError e;
    e.kind = Kind::UnexpectedEnd;
    e.missing = missing;
    return e;
}

DecodeError DecodeError::unexpected_variant(std::string type_name, std::vector<uint64_t> allowed,
                                            uint64_t found) {
    DecodeError e;
    e.kind = Kind::UnexpectedVariant;
    e.type_name = std::move(type_name);
    e.allowed = std::move(allowed);
    e.found = found;
    return e;
}

// The plural depends on the count: 1 gives "1 more byte needed", 4 gives "4 more bytes needed".
std::string DecodeError::to_string() const {
    if (kind == Kind::UnexpectedEnd)
        return fmt::format("unexpected end of input: {} more byte{} needed", missing, missing == 1 ? "" : "s");
    return fmt::format("unexpected variant of {}: found {}, expected one of {}", type_name, found,
                       fmt::join(allowed, ", "));
}

// Shifting makes the result independent of the host's byte order. For 0x1234 and width 2, Big uses
// shifts 8 then 0 and stores 12 34; Little stores 34 12.
void detail::store_bits(uint8_t* at, uint64_t bits, std::size_t width, Endian order) {
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (order == Endian::Little ? i : width - 1 - i);
        at[i] = static_cast<uint8_t>(bits >> shift);
    }
}

void ByteWriter::put_bits(uint64_t bits, std::size_t width, Endian order) {
    const std::size_t at = buf_.size();
    buf_.resize(at + width);
    // The pointer is taken after the resize, which may move the buffer.
    detail::store_bits(buf_.data() + at, bits, width, order);
}

void ByteReader::fail(std::size_t missing) {
    // Only the first failure is kept, so the reported count belongs to the field that ran out.
    if (failed_) return;
    failed_ = true;
    missing_ = missing;
}

uint64_t ByteReader::take_bits(std::size_t width, Endian order) {
    if (failed_) return 0;
    // pos_ never passes the end, so this subtraction cannot wrap.
    const std::size_t left = data_.size() - pos_;
    if (left < width) {
        // A 4-byte field with 3 bytes left reports 1 missing; the position stays put.
        fail(width - left);
        return 0;
    }
    uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (order == Endian::Little ? i : width - 1 - i);
        // Widening before the shift matters: a promoted int could not be shifted by 32 or more.
        v |= static_cast<uint64_t>(data_[pos_ + i]) << shift;
    }
    pos_ += width;
    return v;
}

void ByteReader::copy_bytes(uint8_t* out, std::size_t n) {
    const std::span<const uint8_t> src = bytes(n);
    // On failure `out` is left untouched, so byte_array returns its zeros.
    if (!src.empty()) std::memcpy(out, src.data(), n);
}

std::span<const uint8_t> ByteReader::bytes(std::size_t n) {
    if (failed_) return {};
    // Comparing against the remainder avoids the overflow that pos_ + n could hit with a huge n.
    if (data_.size() - pos_ < n) {
        fail(1);
        return {};
    }
    // The view points into the reader's input and is valid only as long as that memory.
    const std::span<const uint8_t> out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

// An empty result can mean n was 0 or the read failed; ok() tells them apart.
std::vector<uint8_t> ByteReader::byte_vector(std::size_t n) {
    const std::span<const uint8_t> src = bytes(n);
    return std::vector<uint8_t>(src.begin(), src.end());
}

void ByteReader::skip(std::size_t n) {
    (void)bytes(n);
}

}  // namespace corvane::platform
