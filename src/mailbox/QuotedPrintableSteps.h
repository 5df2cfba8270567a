#pragma once
// The quoted-printable encoder's steps at each vector width (QuotedPrintable.cpp holds the
// algorithm that takes them): how a block of the body is classified, and how each width copies
// or encodes it. Only QuotedPrintable.cpp includes this.

#include "mailbox/MimeBytes.h"
#include "mailbox/MimeText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qpsteps {

using namespace mimebytes;

inline constexpr size_t QP_LINE = 76; // the longest encoded line; 75 and "=" where a soft break follows
// The most bytes encoded in one step: 3 each, and a soft break for every 25, within QP_ROOM.
inline constexpr ptrdiff_t QP_RUN = 32;
static_assert(QP_RUN * 3 + (QP_RUN / 25 + 1) * 2 + 2 <= static_cast<ptrdiff_t>(QP_ROOM));

// Copies to w the bytes of [p, p + size) up to the first one that quoted-printable must encode
// wherever it stands, and gives their number. Sixteen bytes are read and stored at a time, as
// far as `available` bytes may be read, so up to 16 bytes past the result may be written too.
inline size_t CopySafe(const char *p, size_t size, size_t available, char *w) {
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; n < size && n + 16 <= available; n += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w + n), v);
        const __m128i low = _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), _mm_cmplt_epi8(v, space));
        const __m128i bad =
            _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, equals), _mm_cmpeq_epi8(v, del)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
        if (mask != 0)
            return std::min(size, n + static_cast<size_t>(__builtin_ctz(mask)));
    }
    if (n >= size)
        return size;
#endif
    for (; n < size; ++n) {
        const auto c = static_cast<Byte>(p[n]);
        if ((c < 32 && c != '\t') || c == '=' || c >= 127)
            return n;
        w[n] = p[n];
    }
    return n;
}

// Bit i set where byte i of the 32 at p is a line end or must be encoded wherever it stands.
inline uint32_t SpecialMask32(const char *p) {
#if defined(__SSE2__)
    return HalvesMask32(p, [](__m128i v) {
        // Signed: bytes beyond ASCII are negative, so below the blank as well.
        const __m128i low =
            _mm_andnot_si128(ByteIs(v, '\t'), _mm_cmplt_epi8(v, _mm_set1_epi8(' ')));
        return _mm_or_si128(low, _mm_or_si128(ByteIs(v, '='), ByteIs(v, 0x7F)));
    });
#else
    uint32_t mask = 0;
    for (unsigned i = 0; i < 32; ++i) {
        const auto c = static_cast<Byte>(p[i]);
        if ((c < 32 && c != '\t') || c == '=' || c >= 127)
            mask |= uint32_t(1) << i;
    }
    return mask;
#endif
}

inline bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Ends an encoded line that goes on in the next; gives where the next begins.
inline char *SoftBreak(char *w) {
    std::memcpy(w, "=\n", 2);
    return w + 2;
}

// What a block of the body holds: plain lines that go out whole, plain text of a long line that
// goes out up to its soft break, plain text that may need a soft break or a separator's first
// character encoded, or bytes that must be encoded.
enum class t_Block { Whole, Long, Plain, Mixed };

// What the encoder asks of a block of the body, one bit a byte: line ends, blanks, the
// characters that may start a separator line, and bytes to encode wherever they stand (bytes
// beyond ASCII and controls other than tab, with "=" and DEL).
template <typename Mask> struct t_QPBlock { Mask lines, blanks, marks, special; };

// Whether the block at p goes out as it stands, decided without a branch per line: only plain
// text and line ends, no line that passes its limit, ends in a blank or starts with a character
// of a separator. Most blocks of ordinary text are such (then `column` becomes where the block
// ends on its line); a long line's text goes out up to its soft break (Long); the others go to
// PlainPrefix, which finds how far they may go, or to the encoding path where bytes must be
// encoded. Needs WIDTH bytes at p.
template <typename Width>
inline __attribute__((always_inline)) t_Block ClassifyBlock(const char *p, const char *end,
                                                            size_t &column) {
    using Mask = typename Width::Mask;
    constexpr size_t W = Width::WIDTH;
    const t_QPBlock<Mask> block = Width::Read(p);
    if ((block.special & ~block.lines) != 0)
        return t_Block::Mixed;
    const Mask starts = (block.lines << 1) | (column == 0 ? 1 : 0);
    // A blank before these bytes is never left last on its line (see PlainPrefix's end), so
    // only blanks here need looking at, the last one with the byte after the block.
    const bool lastBlank =
        (block.blanks >> (W - 1)) != 0 && (static_cast<size_t>(end - p) == W || p[W] == '\n');
    const size_t firstLine =
        block.lines != 0 ? static_cast<size_t>(std::countr_zero(block.lines)) : W;
    // The first line's end may fill its last column; a line that goes on leaves room for a
    // soft break. The lines after it are shorter than the block.
    const bool fits = block.lines != 0 ? column + firstLine <= QP_LINE : column + W <= QP_LINE - 1;
    if ((starts & block.marks) != 0 || ((block.blanks << 1) & block.lines) != 0 || lastBlank ||
        !fits) {
        // A line whose 75th column comes before its end (within the block, since the line has
        // begun before it) and whose end is not in its 76th (past the block): nothing up to its
        // soft break starts a line or ends one.
        return !fits && column < QP_LINE - 1 && (block.lines != 0 || column + W > QP_LINE)
                   ? t_Block::Long
                   : t_Block::Plain;
    }
    column = block.lines != 0 ? static_cast<size_t>(std::countl_zero(block.lines)) : column + W;
    return t_Block::Whole;
}

// For each set of 8 bytes to encode (bit i: byte i), where each byte's encoding comes from: the
// byte or its high hex digit (from `first`: bytes 0-7, digits 8-15), or its low hex digit or
// "=" (from `second`: digits 0-7, "=" 8-15); 0x80 takes nothing. `ends`: the length of the
// first i + 1 bytes' encoding.
struct t_QPExpand {
    uint8_t first[32];
    uint8_t second[32];
    uint8_t ends[8];
};
inline constexpr auto QP_EXPAND = [] {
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

// The encoder's vector widths: blocks of 32 bytes with SSE2 everywhere, of 64 with AVX2 (in two
// halves) and AVX-512 where the processor has them. The wider two encode text beyond ASCII in
// steps.
struct t_Narrow {
    using Mask = uint32_t;
    static constexpr size_t WIDTH = 32;
    static uint32_t Special(const char *p) { return SpecialMask32(p); }
    static t_QPBlock<Mask> Read(const char *p) {
#if defined(__SSE2__)
        return {HalvesMask32(p, [](__m128i v) { return ByteIs(v, '\n'); }),
                HalvesMask32(
                    p, [](__m128i v) { return _mm_or_si128(ByteIs(v, ' '), ByteIs(v, '\t')); }),
                HalvesMask32(p, MarksOf), SpecialMask32(p)};
#else
        t_QPBlock<Mask> block{0, 0, 0, SpecialMask32(p)};
        for (unsigned i = 0; i < WIDTH; ++i) {
            const Mask bit = Mask{1} << i;
            block.lines |= p[i] == '\n' ? bit : 0;
            block.blanks |= IsSpaceOrTab(p[i]) ? bit : 0;
            block.marks |= p[i] == 'F' || p[i] == '>' ? bit : 0;
        }
        return block;
#endif
    }
    static bool EncodeChunk(const char *&, const char *, char *&, const char *, size_t &, bool &) {
        return false;
    }
};

#if defined(QUILLMOR_WIDE_PATHS)
// Blocks of 64 bytes in two 32-byte halves, so that a block's logic runs once for 64 bytes.
struct t_Middle {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    QUILLMOR_AVX2 static uint32_t SpecialOf(__m256i v) {
        // Signed: bytes beyond ASCII are negative, so below the blank as well.
        const __m256i low = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')),
                                                _mm256_cmpgt_epi8(_mm256_set1_epi8(' '), v));
        return ByteMask32(
            _mm256_or_si256(low, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('=')),
                                                 _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)))));
    }
    QUILLMOR_AVX2 static Mask Join(uint32_t low, uint32_t high) {
        return low | static_cast<Mask>(high) << 32;
    }
    QUILLMOR_AVX2 static Mask Special(const char *p) {
        return Join(SpecialOf(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))),
                    SpecialOf(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))));
    }
    QUILLMOR_AVX2 static t_QPBlock<uint32_t> ReadHalf(__m256i v) {
        return {ByteMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                ByteMask32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')))),
                ByteMask32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('F')),
                                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8('>')))),
                SpecialOf(v)};
    }
    QUILLMOR_AVX2 static t_QPBlock<Mask> Read(const char *p) {
        const t_QPBlock<uint32_t> low =
            ReadHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        const t_QPBlock<uint32_t> high =
            ReadHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)));
        return {Join(low.lines, high.lines), Join(low.blanks, high.blanks),
                Join(low.marks, high.marks), Join(low.special, high.special)};
    }
    // As t_Wide::EncodeChunk, without VBMI's permutes and compress: 32 bytes a step, 8 at a time,
    // each 8 put in place by two byte shuffles whose patterns a table gives for each set of
    // bytes to encode (QP_EXPAND), from the bytes and their hex digits.
    QUILLMOR_AVX2 static bool EncodeChunk(const char *&p, const char *end, char *&w,
                                          const char *roomEnd, size_t &column, bool &dense) {
        // Three groups' text and a fourth's stores.
        constexpr ptrdiff_t MOST_WRITTEN = 3 * 24 + 32;
        const __m128i hex = _mm_loadu_si128(reinterpret_cast<const __m128i *>(HEX));
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const char *const from = p;
        dense = false;
        while (end - p > 32 && roomEnd - w >= MOST_WRITTEN) {
            if (column == 0 && (*p == 'F' || *p == '>'))
                break;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            const uint32_t lines = ByteMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
            // The line may end just past these bytes too.
            const bool lineEnds = lines != 0 || p[32] == '\n';
            const unsigned n = lines != 0 ? static_cast<unsigned>(std::countr_zero(lines)) : 32;
            uint32_t encoded = SpecialOf(v) & (n == 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1);
            // A blank that ends its line is encoded, since transports may drop it.
            if (lineEnds && n > 0 && IsSpaceOrTab(p[n - 1]))
                encoded |= uint32_t{1} << (n - 1);
            if (encoded == 0)
                break; // plain text: the block loop takes it faster
            dense = true;
            // A line may fill its last column where it ends; elsewhere one is left for "=".
            const size_t length = n + 2 * static_cast<size_t>(std::popcount(encoded));
            const bool fits =
                lineEnds ? column + length <= QP_LINE : column + length <= QP_LINE - 1;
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
                        _mm_or_si128(_mm_shuffle_epi8(
                                         first, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                    expand.first + 16 * half))),
                                     _mm_shuffle_epi8(
                                         second, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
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
};

struct t_Wide {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    __attribute__((target("avx512f,avx512bw"))) static uint64_t Special(const char *p) {
        return SpecialOf(_mm512_loadu_si512(p));
    }
    __attribute__((target("avx512f,avx512bw"))) static uint64_t SpecialOf(__m512i v) {
        // Signed: bytes beyond ASCII are negative, so below the blank as well.
        const uint64_t low = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(' ')) &
                             ~_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t'));
        return low | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('=')) |
               _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x7F));
    }
    __attribute__((target("avx512f,avx512bw"))) static t_QPBlock<Mask> Read(const char *p) {
        const __m512i v = _mm512_loadu_si512(p);
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('F')) |
                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('>')),
                SpecialOf(v)};
    }

    static constexpr uint64_t FIRSTS = 0x1249249249249249; // bit 3i, for 21 bytes

    // The places kept of the first `bytes` bytes spread to three each: the first of each byte,
    // and the other two where it is encoded.
    __attribute__((target("bmi2"), always_inline)) static uint64_t KeepOf(uint64_t encoded,
                                                                          unsigned bytes) {
        return (FIRSTS & ((uint64_t{1} << (3 * bytes)) - 1)) | _pdep_u64(encoded, FIRSTS << 1) |
               _pdep_u64(encoded, FIRSTS << 2);
    }
    // Spreads the bytes of v that `which` picks to three places each, puts in their encoding
    // where `encoded` says, and stores the places kept, compressed, at w; gives the end.
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2"),
                   always_inline)) static char *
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
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2"))) static bool
    EncodeChunk(const char *&p, const char *end, char *&w, const char *roomEnd, size_t &column,
                bool &dense) {
        constexpr unsigned HALF = 21;                  // three places each in 64 bytes
        constexpr ptrdiff_t MOST_WRITTEN = 2 * 64 + 2; // two halves' stores, and a line end
        const __m512i triples = _mm512_set_epi8(
            0, 20, 20, 20, 19, 19, 19, 18, 18, 18, 17, 17, 17, 16, 16, 16, 15, 15, 15, 14, 14, 14,
            13, 13, 13, 12, 12, 12, 11, 11, 11, 10, 10, 10, 9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6, 5,
            5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0);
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
            uint64_t encoded = SpecialOf(v) & ((uint64_t{1} << n) - 1);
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
            const bool fits =
                lineEnds ? column + length <= QP_LINE : column + length <= QP_LINE - 1;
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
};

#endif

} // namespace qpsteps
