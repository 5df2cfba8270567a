#pragma once
// What the MIME text files of mailbox/ share (HeaderText.cpp, BodyEncoding.cpp,
// QuotedPrintable.cpp): bytes, hex digits, the separator rule, and the narrow and AVX2 forms of
// "which of these bytes are X" that the body's scan and the quoted-printable encoder both use.
// Not for use outside those files.

#include "platform/VectorPaths.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QUILLMOR_WIDE_PATHS)
#include <immintrin.h>
#endif

namespace mimebytes {

using Byte = unsigned char;

inline constexpr char HEX[] = "0123456789ABCDEF";

// Whether the text at p, at a line's start, could be taken for a separator by a mailbox reader.
inline bool ReadsAsSeparator(const char *p, const char *end) {
    while (p < end && *p == '>')
        ++p;
    return end - p >= 5 && std::memcmp(p, "From ", 5) == 0;
}

#if defined(__SSE2__)
// A bit for each of the 32 bytes at p that `test` marks (0xFF in its result), read in two halves
// of 16: the narrow width's blocks.
template <typename Test> uint32_t HalvesMask32(const char *p, Test test) {
    uint32_t mask = 0;
    for (int k = 0; k < 2; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        mask |= static_cast<uint32_t>(_mm_movemask_epi8(test(v))) << (16 * k);
    }
    return mask;
}

inline __m128i ByteIs(__m128i v, char c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

// The characters that may start a separator line.
inline __m128i MarksOf(__m128i v) {
    return _mm_or_si128(ByteIs(v, 'F'), ByteIs(v, '>'));
}

#endif

#if defined(QUILLMOR_WIDE_PATHS)
// A bit for each byte of the 32 that `mask` marks.
QUILLMOR_AVX2 inline uint32_t ByteMask32(__m256i mask) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(mask));
}

#endif

} // namespace mimebytes
