// Fixed-width byte cursors for binary wire formats: a growable writer, a writer into a caller's buffer and a
// bounds-checked reader, either byte order.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace corvane::platform {

enum class Endian : uint8_t { Little, Big };

// Why a decoder stopped: the input ended inside a field, or a tag held a value outside its set.
struct DecodeError {
    enum class Kind : uint8_t { UnexpectedEnd, UnexpectedVariant };
    Kind kind = Kind::UnexpectedEnd;
    std::size_t missing = 0;          // UnexpectedEnd: bytes the field being read still lacked
    std::string type_name;            // UnexpectedVariant: the tagged type
    std::vector<uint64_t> allowed;    // UnexpectedVariant: the tags it accepts
    uint64_t found = 0;               // UnexpectedVariant: the tag received

    static DecodeError unexpected_end(std::size_t missing);
    static DecodeError unexpected_variant(std::string type_name, std::vector<uint64_t> allowed,
                                          uint64_t found);
    // "unexpected end of input: 1 more byte needed",
    // "unexpected variant of Message: found 66, expected one of 192, 212, 209, 128, 148"
    std::string to_string() const;
};

namespace detail {
template <class T>
inline constexpr bool is_wire_scalar_v =
    (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, float> ||
    std::is_same_v<T, double>;

template <class T>
using wire_bits_t = std::conditional_t<sizeof(T) == 1, uint8_t,
                    std::conditional_t<sizeof(T) == 2, uint16_t,
                    std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

// Stores the low `width` bytes of `bits` at `at` in the given order.
void store_bits(uint8_t* at, uint64_t bits, std::size_t width, Endian order);
}  // namespace detail

// Appends fields to a growable buffer. Writing cannot fail.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::size_t reserve) { buf_.reserve(reserve); }

    template <class T>
    void put(T value, Endian order) {
        static_assert(detail::is_wire_scalar_v<T>, "fixed-width integer or float expected");
        put_bits(static_cast<uint64_t>(std::bit_cast<detail::wire_bits_t<T>>(value)), sizeof(T), order);
    }

    void u8(uint8_t v) { buf_.push_back(v); }
    void i8(int8_t v) { buf_.push_back(static_cast<uint8_t>(v)); }
    void u16_le(uint16_t v) { put(v, Endian::Little); }
    void u16_be(uint16_t v) { put(v, Endian::Big); }
    void i16_le(int16_t v) { put(v, Endian::Little); }
    void i16_be(int16_t v) { put(v, Endian::Big); }
    void u32_le(uint32_t v) { put(v, Endian::Little); }
    void u32_be(uint32_t v) { put(v, Endian::Big); }
    void i32_le(int32_t v) { put(v, Endian::Little); }
    void i32_be(int32_t v) { put(v, Endian::Big); }
    void u64_le(uint64_t v) { put(v, Endian::Little); }
    void u64_be(uint64_t v) { put(v, Endian::Big); }
    void f32_le(float v) { put(v, Endian::Little); }
    void f32_be(float v) { put(v, Endian::Big); }
    void f64_le(double v) { put(v, Endian::Little); }
    void f64_be(double v) { put(v, Endian::Big); }

    void bytes(std::span<const uint8_t> data) { buf_.insert(buf_.end(), data.begin(), data.end()); }
    void zeros(std::size_t n) { buf_.resize(buf_.size() + n, 0); }

    // A fixed array, element by element in the given order.
    template <class T, std::size_t N>
    void array(const std::array<T, N>& values, Endian order) {
        for (const T& v : values) put(v, order);
    }
    template <std::size_t N>
    void array(const std::array<uint8_t, N>& values) {
        bytes(values);
    }

    std::size_t size() const { return buf_.size(); }
    const std::vector<uint8_t>& buffer() const { return buf_; }
    std::vector<uint8_t> take() { return std::move(buf_); }

private:
    void put_bits(uint64_t bits, std::size_t width, Endian order);

    std::vector<uint8_t> buf_;
};

// Writes fields into a caller's fixed buffer, front to back, allocating nothing. A field that would
// pass the end is not written; encoders size their buffers so that this cannot happen.
class SpanWriter {
public:
    explicit SpanWriter(std::span<uint8_t> out) : out_(out) {}

    template <class T>
    void put(T value, Endian order) {
        static_assert(detail::is_wire_scalar_v<T>, "fixed-width integer or float expected");
        if (out_.size() - pos_ < sizeof(T)) return;
        detail::store_bits(out_.data() + pos_, static_cast<uint64_t>(std::bit_cast<detail::wire_bits_t<T>>(value)),
                           sizeof(T), order);
        pos_ += sizeof(T);
    }
    void u8(uint8_t v) { put(v, Endian::Big); }

    template <class T, std::size_t N>
    void array(const std::array<T, N>& values, Endian order) {
        for (const T& v : values) put(v, order);
    }

    std::size_t size() const { return pos_; }

private:
    std::span<uint8_t> out_;
    std::size_t pos_ = 0;
};

// Reads fields from a byte view. The first read that needs more bytes than remain records an
// unexpected-end error with the number of bytes that field lacked and returns zero; the cursor
// stays failed, later reads return zero as well and nothing is ever read past the end.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    template <class T>
    T get(Endian order) {
        static_assert(detail::is_wire_scalar_v<T>, "fixed-width integer or float expected");
        using Bits = detail::wire_bits_t<T>;
        return std::bit_cast<T>(static_cast<Bits>(take_bits(sizeof(T), order)));
    }

    uint8_t u8() { return get<uint8_t>(Endian::Little); }
    int8_t i8() { return get<int8_t>(Endian::Little); }
    uint16_t u16_le() { return get<uint16_t>(Endian::Little); }
    uint16_t u16_be() { return get<uint16_t>(Endian::Big); }
    int16_t i16_le() { return get<int16_t>(Endian::Little); }
    int16_t i16_be() { return get<int16_t>(Endian::Big); }
    uint32_t u32_le() { return get<uint32_t>(Endian::Little); }
    uint32_t u32_be() { return get<uint32_t>(Endian::Big); }
    int32_t i32_le() { return get<int32_t>(Endian::Little); }
    int32_t i32_be() { return get<int32_t>(Endian::Big); }
    uint64_t u64_le() { return get<uint64_t>(Endian::Little); }
    uint64_t u64_be() { return get<uint64_t>(Endian::Big); }
    float f32_le() { return get<float>(Endian::Little); }
    float f32_be() { return get<float>(Endian::Big); }
    double f64_le() { return get<double>(Endian::Little); }
    double f64_be() { return get<double>(Endian::Big); }

    // A fixed array, element by element; when it runs short the error names what the element
    // that ran out lacked (1 for byte arrays).
    template <class T, std::size_t N>
    std::array<T, N> array(Endian order) {
        std::array<T, N> out{};
        for (T& v : out) v = get<T>(order);
        return out;
    }
    template <std::size_t N>
    std::array<uint8_t, N> byte_array() {
        std::array<uint8_t, N> out{};
        copy_bytes(out.data(), N);
        return out;
    }

    // A view of the next n bytes (empty on failure, which reports 1 missing byte, as when the
    // bytes are read one at a time).
    std::span<const uint8_t> bytes(std::size_t n);
    std::vector<uint8_t> byte_vector(std::size_t n);
    void skip(std::size_t n);

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return failed_ ? 0 : data_.size() - pos_; }
    bool ok() const { return !failed_; }
    bool failed() const { return failed_; }
    // The recorded failure; meaningful only when failed().
    DecodeError error() const { return DecodeError::unexpected_end(missing_); }

    // The decoded value, or the recorded failure.
    template <class T>
    Result<T, DecodeError> finish(T value) const {
        if (failed_) return Err{error()};
        return value;
    }

private:
    uint64_t take_bits(std::size_t width, Endian order);
    void copy_bytes(uint8_t* out, std::size_t n);
    void fail(std::size_t missing);

    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
    std::size_t missing_ = 0;
    bool failed_ = false;
};

}  // namespace corvane::platform
