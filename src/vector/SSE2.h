#pragma once
// The vocabulary of the SSE2 level, the x86-64 baseline: N bytes (16, 32 or 64) in registers of
// 16, compared to a flag a byte, and the flags as bits. Being the baseline, it may be used
// anywhere: the short scans that run for every field and header text use it inline (t_Bytes<32>,
// t_Bytes<16>), and LevelSSE2.cpp compiles the kernels with t_Bytes<64>.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

namespace quillmor {

namespace sse2 {

// A bit a byte: as many bits as bytes.
template <size_t N>
using t_Bits =
    std::conditional_t<N == 64, uint64_t, std::conditional_t<N == 32, uint32_t, uint16_t>>;

// A flag for each of N bytes (the byte all ones where it is set).
template <size_t N> struct t_Flags {
    static constexpr size_t REGISTERS = N / 16;
    __m128i v[REGISTERS];

    [[nodiscard]] t_Flags operator|(const t_Flags &other) const {
        t_Flags out;
#pragma GCC unroll 4
        for (size_t i = 0; i < REGISTERS; ++i)
            out.v[i] = _mm_or_si128(v[i], other.v[i]);
        return out;
    }
    [[nodiscard]] t_Flags operator&(const t_Flags &other) const {
        t_Flags out;
#pragma GCC unroll 4
        for (size_t i = 0; i < REGISTERS; ++i)
            out.v[i] = _mm_and_si128(v[i], other.v[i]);
        return out;
    }
    // These flags where `other` is not set.
    [[nodiscard]] t_Flags Without(const t_Flags &other) const {
        t_Flags out;
#pragma GCC unroll 4
        for (size_t i = 0; i < REGISTERS; ++i)
            out.v[i] = _mm_andnot_si128(other.v[i], v[i]);
        return out;
    }
    [[nodiscard]] t_Bits<N> Bits() const {
        t_Bits<N> bits = 0;
#pragma GCC unroll 4
        for (size_t i = 0; i < REGISTERS; ++i)
            bits |=
                static_cast<t_Bits<N>>(static_cast<t_Bits<N>>(_mm_movemask_epi8(v[i])) << (16 * i));
        return bits;
    }
};

template <size_t N> struct t_Bytes {
    static constexpr size_t REGISTERS = N / 16;
    __m128i v[REGISTERS];

    [[nodiscard]] static t_Bytes Load(const char *p) {
        t_Bytes bytes;
#pragma GCC unroll 4
        for (size_t i = 0; i < REGISTERS; ++i)
            bytes.v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        return bytes;
    }
    void Store(char *p) const {
#pragma GCC unroll 4
        for (size_t i = 0; i < REGISTERS; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * i), v[i]);
    }
    [[nodiscard]] t_Flags<N> Equal(char c) const {
        return Each([c](__m128i x) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); });
    }
    // Below c, bytes taken as signed: bytes beyond ASCII are below every ASCII one.
    [[nodiscard]] t_Flags<N> SignedBelow(char c) const {
        return Each([c](__m128i x) { return _mm_cmplt_epi8(x, _mm_set1_epi8(c)); });
    }
    // Below c, bytes taken as unsigned: the minimum of the byte and c - 1 is the byte.
    [[nodiscard]] t_Flags<N> Below(uint8_t c) const {
        return Each([c](__m128i x) {
            return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(c - 1))), x);
        });
    }
    // The bytes beyond ASCII (bit 7 is what Bits takes).
    [[nodiscard]] t_Flags<N> High() const {
        t_Flags<N> flags;
        std::memcpy(flags.v, v, sizeof v);
        return flags;
    }
    [[nodiscard]] bool IsASCII() const {
        __m128i all = v[0];
#pragma GCC unroll 4
        for (size_t i = 1; i < REGISTERS; ++i)
            all = _mm_or_si128(all, v[i]);
        return _mm_movemask_epi8(all) == 0;
    }

private:
    template <typename Test> t_Flags<N> Each(Test test) const {
        t_Flags<N> flags;
#pragma GCC unroll 4
        for (size_t i = 0; i < REGISTERS; ++i)
            flags.v[i] = test(v[i]);
        return flags;
    }
};

} // namespace sse2

} // namespace quillmor
