#pragma once
// The vocabulary of the AVX-512 level: 64 bytes in one register, their flags in a mask register,
// and what the kernels ask of them. Only LevelAVX512.cpp includes this, inside its target
// region: everything here is compiled for AVX-512 and stays in that file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace quillmor {

namespace avx512 {

// A flag for each of 64 bytes.
struct t_Flags {
    __mmask64 bits;

    [[nodiscard]] t_Flags operator|(const t_Flags &o) const { return {bits | o.bits}; }
    [[nodiscard]] t_Flags operator&(const t_Flags &o) const { return {bits & o.bits}; }
    [[nodiscard]] t_Flags Without(const t_Flags &o) const { return {bits & ~o.bits}; }
    [[nodiscard]] uint64_t Bits() const { return bits; }
};

struct t_Bytes {
    __m512i v;

    [[nodiscard]] static t_Bytes Load(const void *p) { return {_mm512_loadu_si512(p)}; }
    // The first n (< 64) bytes at p, NULs after them; nothing past them is read.
    [[nodiscard]] static t_Bytes LoadPartial(const void *p, size_t n) {
        return {_mm512_maskz_loadu_epi8((uint64_t{1} << n) - 1, p)};
    }
    [[nodiscard]] static t_Bytes Splat(uint8_t c) {
        return {_mm512_set1_epi8(static_cast<char>(c))};
    }
    // A 16-entry table for Lookup, in each of the four lanes that the byte shuffle looks in.
    [[nodiscard]] static t_Bytes Table16(const uint8_t (&entries)[16]) {
        return {
            _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(entries)))};
    }

    [[nodiscard]] t_Flags Equal(char c) const {
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c))};
    }
    [[nodiscard]] t_Flags SignedBelow(char c) const {
        return {_mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(c))};
    }
    [[nodiscard]] t_Flags High() const { return {_mm512_movepi8_mask(v)}; }
    [[nodiscard]] bool IsASCII() const { return _mm512_movepi8_mask(v) == 0; }

    [[nodiscard]] t_Bytes operator|(const t_Bytes &o) const { return {_mm512_or_si512(v, o.v)}; }
    [[nodiscard]] t_Bytes operator&(const t_Bytes &o) const { return {_mm512_and_si512(v, o.v)}; }
    [[nodiscard]] t_Bytes operator^(const t_Bytes &o) const { return {_mm512_xor_si512(v, o.v)}; }
    [[nodiscard]] bool Any() const { return _mm512_test_epi8_mask(v, v) != 0; }
    [[nodiscard]] t_Bytes HighNibbles() const {
        return {_mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(0x0F))};
    }
    [[nodiscard]] t_Bytes LowNibbles() const {
        return {_mm512_and_si512(v, _mm512_set1_epi8(0x0F))};
    }
    [[nodiscard]] t_Bytes Lookup(const t_Bytes &index) const {
        return {_mm512_shuffle_epi8(v, index.v)};
    }
    [[nodiscard]] t_Bytes SaturatingMinus(const t_Bytes &o) const {
        return {_mm512_subs_epu8(v, o.v)};
    }
    // The bytes `BACK` places later, the first ones from the end of `before` (VBMI's permute of
    // two registers).
    template <int BACK> [[nodiscard]] t_Bytes Earlier(const t_Bytes &before) const {
        static constexpr auto INDEX = [] {
            std::array<uint8_t, 64> index{};
            for (int i = 0; i < 64; ++i)
                index[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 64 - BACK);
            return index;
        }();
        return {_mm512_permutex2var_epi8(before.v, _mm512_loadu_si512(INDEX.data()), v)};
    }
};

// Stores the bytes of the 64 at p that `keep` marks, in order, at out, and gives their number; 64
// bytes at out are written. Compressed in a register and stored whole: a compressing store to
// memory is slow on some processors (AMD's Zen 4).
inline size_t Compress(const char *p, uint64_t keep, char *out) {
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, _mm512_loadu_si512(p)));
    return static_cast<size_t>(_mm_popcnt_u64(keep));
}

} // namespace avx512

} // namespace quillmor
