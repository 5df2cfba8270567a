#pragma once
// The vocabulary of the AVX2 level: 64 bytes in two registers of 32, a flag a byte, and what the
// kernels ask of them. Only LevelAVX2.cpp includes this, inside its target region: everything
// here is compiled for AVX2 and stays in that file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace avx2 {

// A flag for each of 64 bytes (the byte all ones where it is set; Bits takes bit 7).
struct t_Flags {
    __m256i low, high;

    [[nodiscard]] t_Flags operator|(const t_Flags &o) const {
        return {_mm256_or_si256(low, o.low), _mm256_or_si256(high, o.high)};
    }
    [[nodiscard]] t_Flags operator&(const t_Flags &o) const {
        return {_mm256_and_si256(low, o.low), _mm256_and_si256(high, o.high)};
    }
    [[nodiscard]] t_Flags Without(const t_Flags &o) const {
        return {_mm256_andnot_si256(o.low, low), _mm256_andnot_si256(o.high, high)};
    }
    [[nodiscard]] uint64_t Bits() const {
        return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
               static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
    }
};

struct t_Bytes {
    __m256i low, high;

    [[nodiscard]] static t_Bytes Load(const void *p) {
        const auto *at = static_cast<const __m256i *>(p);
        return {_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)};
    }
    // The first n (< 64) bytes at p, NULs after them.
    [[nodiscard]] static t_Bytes LoadPartial(const void *p, size_t n) {
        alignas(32) uint8_t last[64] = {};
        std::memcpy(last, p, n);
        return Load(last);
    }
    [[nodiscard]] static t_Bytes Splat(uint8_t c) {
        const __m256i all = _mm256_set1_epi8(static_cast<char>(c));
        return {all, all};
    }
    // A 16-entry table for Lookup.
    [[nodiscard]] static t_Bytes Table16(const uint8_t (&entries)[16]) {
        const __m256i lanes = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries)));
        return {lanes, lanes};
    }

    [[nodiscard]] t_Flags Equal(char c) const {
        const __m256i wanted = _mm256_set1_epi8(c);
        return {_mm256_cmpeq_epi8(low, wanted), _mm256_cmpeq_epi8(high, wanted)};
    }
    [[nodiscard]] t_Flags SignedBelow(char c) const {
        const __m256i bound = _mm256_set1_epi8(c);
        return {_mm256_cmpgt_epi8(bound, low), _mm256_cmpgt_epi8(bound, high)};
    }
    [[nodiscard]] t_Flags High() const { return {low, high}; }
    [[nodiscard]] bool IsASCII() const {
        return _mm256_movemask_epi8(_mm256_or_si256(low, high)) == 0;
    }

    [[nodiscard]] t_Bytes operator|(const t_Bytes &o) const {
        return {_mm256_or_si256(low, o.low), _mm256_or_si256(high, o.high)};
    }
    [[nodiscard]] t_Bytes operator&(const t_Bytes &o) const {
        return {_mm256_and_si256(low, o.low), _mm256_and_si256(high, o.high)};
    }
    [[nodiscard]] t_Bytes operator^(const t_Bytes &o) const {
        return {_mm256_xor_si256(low, o.low), _mm256_xor_si256(high, o.high)};
    }
    [[nodiscard]] bool Any() const {
        const __m256i all = _mm256_or_si256(low, high);
        return _mm256_testz_si256(all, all) == 0;
    }
    [[nodiscard]] t_Bytes HighNibbles() const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        return {_mm256_and_si256(_mm256_srli_epi16(low, 4), nibble),
                _mm256_and_si256(_mm256_srli_epi16(high, 4), nibble)};
    }
    [[nodiscard]] t_Bytes LowNibbles() const {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        return {_mm256_and_si256(low, nibble), _mm256_and_si256(high, nibble)};
    }
    // This table's entries at the indices (0 to 15) of `index`.
    [[nodiscard]] t_Bytes Lookup(const t_Bytes &index) const {
        return {_mm256_shuffle_epi8(low, index.low), _mm256_shuffle_epi8(high, index.high)};
    }
    // Each byte less o's, not below zero.
    [[nodiscard]] t_Bytes SaturatingMinus(const t_Bytes &o) const {
        return {_mm256_subs_epu8(low, o.low), _mm256_subs_epu8(high, o.high)};
    }
    // The bytes `BACK` places later, the first ones from the end of `before`: AVX2's byte
    // shifts work within 16-byte lanes, so each register's lanes are paired with those before
    // them first.
    template <int BACK> [[nodiscard]] t_Bytes Earlier(const t_Bytes &before) const {
        return {
            _mm256_alignr_epi8(low, _mm256_permute2x128_si256(before.high, low, 0x21), 16 - BACK),
            _mm256_alignr_epi8(high, _mm256_permute2x128_si256(low, high, 0x21), 16 - BACK)};
    }
};

// The kept bytes of each 8 of a block, packed by a byte shuffle whose pattern this table gives for
// each set of bytes kept: AVX2 has no compress. No branch depends on where the dropped bytes are,
// which is anywhere.
inline constexpr auto PACK_PATTERNS = [] {
    std::array<std::array<uint8_t, 8>, 256> patterns{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned n = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (mask & (1u << bit))
                patterns[mask][n++] = static_cast<uint8_t>(bit);
        for (; n < 8; ++n)
            patterns[mask][n] = 0x80; // zero: beyond the bytes kept
    }
    return patterns;
}();

// Stores the bytes of the 64 at p that `keep` marks, in order, at out, and gives their number; up
// to 64 bytes at out may be written.
inline size_t Compress(const char *p, uint64_t keep, char *out) {
    size_t used = 0;
    for (int group = 0; group < 8; ++group) {
        const auto kept = static_cast<unsigned>((keep >> (8 * group)) & 0xFF);
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8 * group));
        const __m128i pattern =
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(PACK_PATTERNS[kept].data()));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + used), _mm_shuffle_epi8(bytes, pattern));
        used += static_cast<size_t>(_mm_popcnt_u32(kept));
    }
    return used;
}

} // namespace avx2
