// Everything the AVX2 level compiles (AVX2 with BMI1, BMI2 and POPCNT): the copy of quoted fields,
// the body's encoding choice, the quoted-printable encoder, the UTF-8 check and XXH3, in blocks of
// 64 bytes in two registers; quoted-printable's text beyond ASCII 32 bytes a step, spread by byte
// shuffles.
#include "vector/LevelIncludes.h"

QUILLMOR_TARGET_REGION(QUILLMOR_AVX2_FEATURES)

#define XXH_VECTOR XXH_AVX2
#include <xxhash.h>

#include "vector/AVX2.h"

namespace quillmor::level_avx2 {
namespace {

using namespace qpsteps;
using avx2::Compress;
using t_Bytes = avx2::t_Bytes<64>;
using t_Flags = avx2::t_Flags<64>;
using t_UTF8Block = avx2::t_Bytes<32>;

// For each set of 8 bytes to encode (bit i: byte i), where each byte's encoding comes from: the
// byte or its high hex digit (from `first`: bytes 0-7, digits 8-15), or its low hex digit or
// "=" (from `second`: digits 0-7, "=" 8-15); 0x80 takes nothing. `ends`: the length of the
// first i + 1 bytes' encoding.
struct t_QPExpand {
    uint8_t first[32];
    uint8_t second[32];
    uint8_t ends[8];
};
constexpr auto QP_EXPAND = [] {
    std::array<t_QPExpand, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        t_QPExpand &e = table[mask];
        for (int i = 0; i < 32; ++i)
            e.first[i] = e.second[i] = 0x80;
        unsigned out = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (mask & (1u << i)) {
                e.second[out++] = 8;                          // "="
                e.first[out++] = static_cast<uint8_t>(8 + i); // high digit
                e.second[out++] = static_cast<uint8_t>(i);    // low digit
            } else {
                e.first[out++] = static_cast<uint8_t>(i);
            }
            e.ends[i] = static_cast<uint8_t>(out);
        }
    }
    return table;
}();

// Below, after the encoder that calls it, whose SpecialOf it takes.
bool EncodeChunk(const char *&p, const char *end, char *&w, const char *roomEnd, size_t &column,
                 bool &dense);

#include "csv/QuotedCopyKernel.h"
#include "mailbox/BodyEncodingKernel.h"
#include "mailbox/QuotedPrintableKernel.h"
#include "message/UTF8CheckKernel.h"
#include "vector/HashKernel.h"

// As the AVX-512 level's EncodeChunk, without VBMI's permutes and compress: 32 bytes a step, 8 at a
// time, each 8 put in place by two byte shuffles whose patterns a table gives for each set of bytes
// to encode (QP_EXPAND), from the bytes and their hex digits.
bool EncodeChunk(const char *&p, const char *end, char *&w, const char *roomEnd, size_t &column,
                 bool &dense) {
    // Three groups' text and a fourth's stores.
    constexpr ptrdiff_t MOST_WRITTEN = 3 * 24 + 32;
    const __m128i hex = _mm_loadu_si128(reinterpret_cast<const __m128i *>(HEX));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const char *const from = p;
    dense = false;
    while (end - p > 32 && roomEnd - w >= MOST_WRITTEN) {
        if (column == 0 && (*p == 'F' || *p == '>'))
            break;
        const auto v = avx2::t_Bytes<32>::Load(p);
        const uint32_t lines = v.Equal('\n').Bits();
        // The line may end just past these bytes too.
        const bool lineEnds = lines != 0 || p[32] == '\n';
        const unsigned n = lines != 0 ? static_cast<unsigned>(std::countr_zero(lines)) : 32;
        uint32_t encoded = SpecialOf(v).Bits() & (n == 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1);
        // A blank that ends its line is encoded, since transports may drop it.
        if (lineEnds && n > 0 && IsSpaceOrTab(p[n - 1]))
            encoded |= uint32_t{1} << (n - 1);
        if (encoded == 0)
            break; // plain text: the block loop takes it faster
        dense = true;
        // A line may fill its last column where it ends; elsewhere one is left for "=".
        const size_t length = n + 2 * static_cast<size_t>(std::popcount(encoded));
        const bool fits = lineEnds ? column + length <= QP_LINE : column + length <= QP_LINE - 1;
        bool broken = false;
        for (unsigned at = 0; at < n; at += 8) {
            const unsigned count = std::min(8u, n - at);
            const unsigned kept = (encoded >> at) & 0xFF;
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
            const __m128i high =
                _mm_shuffle_epi8(hex, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
            const __m128i low = _mm_shuffle_epi8(hex, _mm_and_si128(bytes, nibble));
            const __m128i first = _mm_unpacklo_epi64(bytes, high);
            const __m128i second = _mm_unpacklo_epi64(low, _mm_set1_epi8('='));
            const t_QPExpand &expand = QP_EXPAND[kept];
            for (int half = 0; half < 2; ++half)
                _mm_storeu_si128(
                    reinterpret_cast<__m128i *>(w + 16 * half),
                    _mm_or_si128(
                        _mm_shuffle_epi8(first, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                    expand.first + 16 * half))),
                        _mm_shuffle_epi8(second, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                     expand.second + 16 * half)))));
            // Where the step does not fit: the bytes whose encoding ends within the line's
            // room, then a soft break.
            unsigned taken = count;
            if (!fits) {
                const size_t room = column < QP_LINE - 1 ? QP_LINE - 1 - column : 0;
                while (taken > 0 && expand.ends[taken - 1] > room)
                    --taken;
            }
            const size_t written = taken > 0 ? expand.ends[taken - 1] : 0;
            p += taken;
            w += written;
            column += written;
            if (taken < count) {
                w = SoftBreak(w);
                column = 0;
                broken = true;
                break;
            }
        }
        if (!broken && lineEnds) {
            *w++ = '\n';
            ++p;
            column = 0;
        }
    }
    return p != from;
}

} // namespace
} // namespace quillmor::level_avx2

QUILLMOR_END_TARGET_REGION

namespace quillmor {

extern const t_Kernels avx2Kernels = {
    VectorLevel::AVX2,
    level_avx2::CopyQuoted,
    level_avx2::ChooseBodyEncoding,
    level_avx2::EncodeQuotedPrintable,
    level_avx2::IsValidUTF8,
    level_avx2::HashTexts,
};

} // namespace quillmor
