#pragma once
// The vocabulary of the AVX2 level: 64 (or 32) bytes in registers of 32, a flag a byte, and what
// the kernels ask of them. Only LevelAVX2.cpp includes this, inside its target region: everything
// here is compiled for AVX2 and stays in that file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

namespace quillmor {

namespace avx2 {

// The body of an operation of N bytes: `expression` for each register i, into a TYPE returned.
// (Not a lambda: GCC takes a lambda that returns a 256-bit vector for one compiled without AVX,
// and warns that its calls change the ABI.)
#define QUILLMOR_EACH_REGISTER(TYPE, expression)                                                   \
    TYPE out;                                                                                      \
    _Pragma("GCC unroll 2") for (size_t i = 0; i < REGISTERS; ++i) out.v[i] = (expression);        \
    return out

// A flag for each of N bytes, 32 or 64 (the byte all ones where it is set; Bits takes bit 7).
template <size_t N> struct t_Flags {
    static constexpr size_t REGISTERS = N / 32;
    using t_Bits = std::conditional_t<N == 64, uint64_t, uint32_t>;
    __m256i v[REGISTERS];

    [[nodiscard]] t_Flags operator|(const t_Flags &o) const {
        QUILLMOR_EACH_REGISTER(t_Flags, _mm256_or_si256(v[i], o.v[i]));
    }
    [[nodiscard]] t_Flags operator&(const t_Flags &o) const {
        QUILLMOR_EACH_REGISTER(t_Flags, _mm256_and_si256(v[i], o.v[i]));
    }
    [[nodiscard]] t_Flags Without(const t_Flags &o) const {
        QUILLMOR_EACH_REGISTER(t_Flags, _mm256_andnot_si256(o.v[i], v[i]));
    }
    [[nodiscard]] t_Bits Bits() const {
        t_Bits bits = 0;
#pragma GCC unroll 2
        for (size_t i = 0; i < REGISTERS; ++i)
            bits |= static_cast<t_Bits>(static_cast<uint32_t>(_mm256_movemask_epi8(v[i])))
                    << (32 * i);
        return bits;
    }
};

// N bytes, 32 or 64: the kernels' blocks are 64 bytes; the UTF-8 check, which holds many values
// at once, works on 32 so that they fit in AVX2's sixteen registers.
template <size_t N> struct t_Bytes {
    static constexpr size_t REGISTERS = N / 32;
    __m256i v[REGISTERS];

    [[nodiscard]] static t_Bytes Load(const void *p) {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_loadu_si256(static_cast<const __m256i *>(p) + i));
    }
    // The first n (< N) bytes at p, NULs after them.
    [[nodiscard]] static t_Bytes LoadPartial(const void *p, size_t n) {
        alignas(32) uint8_t last[N] = {};
        std::memcpy(last, p, n);
        return Load(last);
    }
    [[nodiscard]] static t_Bytes Splat(uint8_t c) {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_set1_epi8(static_cast<char>(c)));
    }
    // A 16-entry table for Lookup, in each 16-byte lane that the byte shuffle looks in.
    [[nodiscard]] static t_Bytes Table16(const uint8_t (&entries)[16]) {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_broadcastsi128_si256(_mm_loadu_si128(
                                            reinterpret_cast<const __m128i *>(entries))));
    }

    [[nodiscard]] t_Flags<N> Equal(char c) const {
        QUILLMOR_EACH_REGISTER(t_Flags<N>, _mm256_cmpeq_epi8(v[i], _mm256_set1_epi8(c)));
    }
    [[nodiscard]] t_Flags<N> SignedBelow(char c) const {
        QUILLMOR_EACH_REGISTER(t_Flags<N>, _mm256_cmpgt_epi8(_mm256_set1_epi8(c), v[i]));
    }
    // The bytes beyond ASCII (bit 7 is what Bits takes).
    [[nodiscard]] t_Flags<N> High() const { QUILLMOR_EACH_REGISTER(t_Flags<N>, v[i]); }
    [[nodiscard]] bool IsASCII() const { return _mm256_movemask_epi8(All()) == 0; }

    [[nodiscard]] t_Bytes operator|(const t_Bytes &o) const {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_or_si256(v[i], o.v[i]));
    }
    [[nodiscard]] t_Bytes operator&(const t_Bytes &o) const {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_and_si256(v[i], o.v[i]));
    }
    [[nodiscard]] t_Bytes operator^(const t_Bytes &o) const {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_xor_si256(v[i], o.v[i]));
    }
    [[nodiscard]] bool Any() const {
        const __m256i all = All();
        return _mm256_testz_si256(all, all) == 0;
    }
    [[nodiscard]] t_Bytes HighNibbles() const {
        QUILLMOR_EACH_REGISTER(
            t_Bytes, _mm256_and_si256(_mm256_srli_epi16(v[i], 4), _mm256_set1_epi8(0x0F)));
    }
    [[nodiscard]] t_Bytes LowNibbles() const {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_and_si256(v[i], _mm256_set1_epi8(0x0F)));
    }
    // This table's entries at the indices (0 to 15) of `index`.
    [[nodiscard]] t_Bytes Lookup(const t_Bytes &index) const {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_shuffle_epi8(v[i], index.v[i]));
    }
    // Each byte less o's, not below zero.
    [[nodiscard]] t_Bytes SaturatingMinus(const t_Bytes &o) const {
        QUILLMOR_EACH_REGISTER(t_Bytes, _mm256_subs_epu8(v[i], o.v[i]));
    }
    // The bytes `BACK` places later, the first ones from the end of `before`: AVX2's byte
    // shifts work within 16-byte lanes, so each register's lanes are paired with those before
    // them first.
    template <int BACK> [[nodiscard]] t_Bytes Earlier(const t_Bytes &before) const {
        QUILLMOR_EACH_REGISTER(
            t_Bytes,
            _mm256_alignr_epi8(
                v[i],
                _mm256_permute2x128_si256(i == 0 ? before.v[REGISTERS - 1] : v[i - 1], v[i], 0x21),
                16 - BACK));
    }

private:
    __m256i All() const {
        __m256i all = v[0];
#pragma GCC unroll 2
        for (size_t i = 1; i < REGISTERS; ++i)
            all = _mm256_or_si256(all, v[i]);
        return all;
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

#undef QUILLMOR_EACH_REGISTER

} // namespace avx2

} // namespace quillmor
