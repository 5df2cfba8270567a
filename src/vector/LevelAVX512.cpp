// Everything the AVX-512 level compiles (F, BW, VL, VBMI and VBMI2, with the AVX2 level's
// features): the copy of quoted fields, the body's encoding choice, the quoted-printable encoder,
// the UTF-8 check and XXH3, in blocks of 64 bytes in one register; quoted-printable's text beyond
// ASCII 42 bytes a step, spread by VBMI's permutes and packed by VBMI2's compress.
#include "vector/LevelIncludes.h"

#if !defined(__clang__)
// GCC 12 takes the "undefined" vectors that its AVX-512 intrinsics start from for uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

QUILLMOR_TARGET_REGION(QUILLMOR_AVX512_FEATURES)

#define XXH_VECTOR XXH_AVX512
#include <xxhash.h>

#include "vector/AVX512.h"

namespace quillmor::level_avx512 {
namespace {

using namespace qpsteps;
using avx512::Compress;
using avx512::t_Bytes;
using avx512::t_Flags;
using t_UTF8Block = t_Bytes;

// Below, after the encoder that calls it, whose SpecialOf it takes.
bool EncodeChunk(const char *&p, const char *end, char *&w, const char *roomEnd, size_t &column,
                 bool &dense);

#include "csv/QuotedCopyKernel.h"
#include "mailbox/BodyEncodingKernel.h"
#include "mailbox/QuotedPrintableKernel.h"
#include "message/UTF8CheckKernel.h"
#include "vector/HashKernel.h"

constexpr uint64_t FIRSTS = 0x1249249249249249; // bit 3i, for 21 bytes

// The places kept of the first `bytes` bytes spread to three each: the first of each byte,
// and the other two where it is encoded.
inline __attribute__((always_inline)) uint64_t KeepOf(uint64_t encoded, unsigned bytes) {
    return (FIRSTS & ((uint64_t{1} << (3 * bytes)) - 1)) | _pdep_u64(encoded, FIRSTS << 1) |
           _pdep_u64(encoded, FIRSTS << 2);
}
// Spreads the bytes of v that `which` picks to three places each, puts in their encoding
// where `encoded` says, and stores the places kept, compressed, at w; gives the end.
inline __attribute__((always_inline)) char *
EncodeHalf(char *w, __m512i v, __m512i which, __m512i hex, uint64_t keep, uint64_t encoded) {
    const __m512i nibble = _mm512_set1_epi8(15);
    const __m512i spread = _mm512_maskz_permutexvar_epi8(~uint64_t{0}, which, v);
    const __m512i high = _mm512_maskz_permutexvar_epi8(
        ~uint64_t{0}, _mm512_and_si512(_mm512_srli_epi16(spread, 4), nibble), hex);
    const __m512i low =
        _mm512_maskz_permutexvar_epi8(~uint64_t{0}, _mm512_and_si512(spread, nibble), hex);
    __m512i out = _mm512_mask_blend_epi8(FIRSTS << 1, spread, high);
    out = _mm512_mask_blend_epi8(FIRSTS << 2, out, low);
    out = _mm512_mask_mov_epi8(out, _pdep_u64(encoded, FIRSTS), _mm512_set1_epi8('='));
    _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, out));
    return w + std::popcount(keep);
}

// Encodes text beyond ASCII, where every few bytes are encoded, 42 bytes at a time instead of
// a byte at a time: each byte is spread to three places ("=" and two hex digits, or the byte
// and two that are dropped), 21 bytes to a vector, and the places kept are compressed
// together. Lines that end within the step are ended here too (a blank last on its line
// encoded, the last column used where the line ends in it), and soft breaks made where a line
// is full. Goes on while the text holds bytes to encode and `roomEnd` leaves room; stops
// where a line starts that could read as a separator, for the caller to look at. Declines
// (false) where it could do nothing.
bool EncodeChunk(const char *&p, const char *end, char *&w, const char *roomEnd, size_t &column,
                 bool &dense) {
    constexpr unsigned HALF = 21;                  // three places each in 64 bytes
    constexpr ptrdiff_t MOST_WRITTEN = 2 * 64 + 2; // two halves' stores, and a line end
    const __m512i triples =
        _mm512_set_epi8(0, 20, 20, 20, 19, 19, 19, 18, 18, 18, 17, 17, 17, 16, 16, 16, 15, 15, 15,
                        14, 14, 14, 13, 13, 13, 12, 12, 12, 11, 11, 11, 10, 10, 10, 9, 9, 9, 8, 8,
                        8, 7, 7, 7, 6, 6, 6, 5, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0);
    const __m512i secondTriples = _mm512_add_epi8(triples, _mm512_set1_epi8(HALF));
    const __m512i hex = _mm512_zextsi128_si512(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>("0123456789ABCDEF")));
    const char *const from = p;
    dense = false;
    while (p < end && roomEnd - w >= MOST_WRITTEN) {
        if (column == 0 && (*p == 'F' || *p == '>'))
            break;
        const size_t available = std::min<size_t>(static_cast<size_t>(end - p), 64);
        const uint64_t loaded = available == 64 ? ~uint64_t{0} : (uint64_t{1} << available) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(loaded, p);
        // The body's end ends its last line.
        const uint64_t lines = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
                               (available < 64 ? uint64_t{1} << available : 0);
        const auto lineLength = static_cast<unsigned>(std::countr_zero(lines | 1ull << 63));
        const bool lineEnds = lineLength <= 2 * HALF;
        const unsigned n = lineEnds ? lineLength : 2 * HALF;
        uint64_t encoded = SpecialOf(t_Bytes{v}).Bits() & ((uint64_t{1} << n) - 1);
        // A blank that ends its line is encoded, since transports may drop it.
        if (lineEnds && n > 0 && IsSpaceOrTab(p[n - 1]))
            encoded |= uint64_t{1} << (n - 1);
        if (encoded == 0)
            break; // plain text: the block loop takes it faster
        dense = true;
        const uint64_t firstEncoded = encoded & ((uint64_t{1} << HALF) - 1);
        const uint64_t secondEncoded = encoded >> HALF;
        uint64_t firstKeep = KeepOf(firstEncoded, std::min(n, HALF));
        uint64_t secondKeep = n > HALF ? KeepOf(secondEncoded, n - HALF) : 0;
        const auto firstLength = static_cast<size_t>(std::popcount(firstKeep));
        const size_t length = firstLength + static_cast<size_t>(std::popcount(secondKeep));
        // A line may fill its last column where it ends; elsewhere one is left for "=".
        const bool fits = lineEnds ? column + length <= QP_LINE : column + length <= QP_LINE - 1;
        unsigned taken = n;
        if (!fits) {
            // The bytes whose encoding ends within the line's room, then a soft break.
            const size_t room = QP_LINE - 1 - std::min(column, QP_LINE - 1);
            taken = 0;
            if (room > 0) {
                const bool inFirst = room <= firstLength;
                const uint64_t keep = inFirst ? firstKeep : secondKeep;
                const uint64_t encodedHere = inFirst ? firstEncoded : secondEncoded;
                const size_t at = inFirst ? room : room - firstLength;
                const auto last = static_cast<unsigned>(
                    std::countr_zero(_pdep_u64(uint64_t{1} << (at - 1), keep)));
                const unsigned byte = last / 3;
                const bool whole =
                    last % 3 == 2 || (last % 3 == 0 && ((encodedHere >> byte) & 1) == 0);
                taken = (inFirst ? 0 : HALF) + (whole ? byte + 1 : byte);
            }
            firstKeep &= (uint64_t{1} << (3 * std::min(taken, HALF))) - 1;
            secondKeep &= taken > HALF ? (uint64_t{1} << (3 * (taken - HALF))) - 1 : 0;
        }
        w = EncodeHalf(w, v, triples, hex, firstKeep, firstEncoded);
        if (secondKeep != 0)
            w = EncodeHalf(w, v, secondTriples, hex, secondKeep, secondEncoded);
        p += taken;
        if (!fits) {
            w = SoftBreak(w);
            column = 0;
        } else if (lineEnds) {
            if (p < end) {
                *w++ = '\n';
                ++p;
            }
            column = 0;
        } else {
            column += length;
        }
    }
    return p != from;
}

} // namespace
} // namespace quillmor::level_avx512

QUILLMOR_END_TARGET_REGION

namespace quillmor {

extern const t_Kernels avx512Kernels = {
    VectorLevel::AVX512,
    level_avx512::CopyQuoted,
    level_avx512::ChooseBodyEncoding,
    level_avx512::EncodeQuotedPrintable,
    level_avx512::IsValidUTF8,
    level_avx512::HashTexts,
};

} // namespace quillmor
