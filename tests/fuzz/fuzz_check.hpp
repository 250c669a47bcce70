// What the fuzz targets share: the property check that aborts, and, for the datagram targets,
// big-endian reads of the input made byte by byte, independently of the decoders under test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane::fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// The `width` bytes at `at` as a big-endian number.
inline uint64_t be(const uint8_t* p, std::size_t at, std::size_t width) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | p[at + i];
    return v;
}
inline uint32_t be32(const uint8_t* p, std::size_t at) { return static_cast<uint32_t>(be(p, at, 4)); }
inline uint16_t be16(const uint8_t* p, std::size_t at) { return static_cast<uint16_t>(be(p, at, 2)); }

// Floats compare by their bits, so that NaN payloads count as equal to themselves.
inline bool same_f32(float v, const uint8_t* p, std::size_t at) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits == be32(p, at);
}
template <std::size_t N>
bool same_f32s(const std::array<float, N>& v, const uint8_t* p, std::size_t at) {
    for (std::size_t i = 0; i < N; ++i)
        if (!same_f32(v[i], p, at + 4 * i)) return false;
    return true;
}

}  // namespace corvane::fuzz
