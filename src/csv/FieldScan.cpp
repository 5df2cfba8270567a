// The block scans of long quoted fields at the wider vector widths (see FieldScan.h).
#include "csv/FieldScan.h"

#include <array>
#include <cstring>

#if defined(QUILLMOR_WIDE_PATHS)
#include <immintrin.h>
#endif

namespace fieldscan {

#if defined(QUILLMOR_WIDE_PATHS)

// What a block of a quoted field keeps, how far the reading goes on, and whether the field ends
// in it: from the block's quotes, line ends and CRs (a bit a byte) and the byte after it.
template <typename Mask> struct t_QuotedBlock {
    Mask keep;
    size_t advance;
    bool closed;
    Mask high = 0; // the bytes beyond ASCII, kept or not
};

template <typename Mask>
inline __attribute__((always_inline)) t_QuotedBlock<Mask>
ReadQuotedBlock(Mask quotes, Mask lineEnds, Mask crs, char next) {
    constexpr unsigned W = sizeof(Mask) * 8;
    constexpr Mask LAST = Mask(1) << (W - 1);
    const Mask nextIsLF = (lineEnds >> 1) | (next == '\n' ? LAST : 0);
    Mask drop = crs & nextIsLF; // the CR of each CR LF
    // Quotes come in runs; in each, counted from its start, the quotes at odd places are the
    // second of a pair and are dropped, and a run of odd length ends in the closing quote.
    // Adding a run's start bit to the quotes clears the run (the carry runs through it), which
    // picks out the runs that start at even places and those at odd ones.
    constexpr Mask EVEN = Mask(0x5555555555555555ULL);
    const Mask starts = quotes & ~(quotes << 1);
    const Mask evenRuns = quotes & ~(quotes + (starts & EVEN));
    const Mask oddRuns = quotes & ~(quotes + (starts & ~EVEN));
    const Mask seconds = (evenRuns & ~EVEN) | (oddRuns & EVEN);
    const Mask nextIsQuote = (quotes >> 1) | (next == '"' ? LAST : 0);
    const Mask closing = quotes & ~nextIsQuote & ~seconds;
    drop |= seconds;
    t_QuotedBlock<Mask> block{static_cast<Mask>(~Mask(0)), W, false};
    if (closing != 0) { // the field ends before its closing quote
        const auto i = static_cast<unsigned>(std::countr_zero(closing));
        block.keep = i == 0 ? 0 : static_cast<Mask>(~Mask(0) >> (W - i));
        block.closed = true;
        block.advance = i + 1;
    } else if ((quotes & ~seconds) & LAST) {
        block.advance = W + 1; // a first quote in the last place: its partner is the next byte
    }
    block.keep &= ~drop;
    return block;
}

// The kept bytes of each 8 of a block, packed by a byte shuffle whose pattern this table gives for
// each set of bytes kept: AVX2 has no compress. No branch depends on where the dropped bytes are,
// which is anywhere.
constexpr auto PACK_PATTERNS = [] {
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

#define QUILLMOR_QUOTED_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,popcnt")))

// The two widths of the scan: a block's masks (Read), and its kept bytes stored at `out`, with
// up to a block's width of bytes after them (Pack, which gives their number).
struct t_QuotedWide {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    QUILLMOR_QUOTED_WIDE static t_QuotedBlock<Mask> Read(const char *p) {
        const __m512i v = _mm512_loadu_si512(p);
        t_QuotedBlock<Mask> block =
            ReadQuotedBlock<Mask>(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')),
                                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
                                  _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')), p[64]);
        block.high = _mm512_movepi8_mask(v);
        return block;
    }
    // Compressed in a register and stored whole: a compressing store to memory is slow on some
    // processors (AMD's Zen 4).
    QUILLMOR_QUOTED_WIDE static size_t Pack(const char *p, Mask keep, char *out) {
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, _mm512_loadu_si512(p)));
        return static_cast<size_t>(_mm_popcnt_u64(keep));
    }
};

// Two 32-byte halves a step, so that the masks' logic, which does not depend on the width, is
// done once for 64 bytes.
struct t_QuotedMiddle {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    QUILLMOR_AVX2 static Mask Bits(__m256i low, __m256i high, char c) {
        const __m256i wanted = _mm256_set1_epi8(c);
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted))) |
               static_cast<Mask>(
                   static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted))))
                   << 32;
    }
    QUILLMOR_AVX2 static t_QuotedBlock<Mask> Read(const char *p) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        t_QuotedBlock<Mask> block = ReadQuotedBlock<Mask>(
            Bits(low, high, '"'), Bits(low, high, '\n'), Bits(low, high, '\r'), p[64]);
        block.high = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                     static_cast<Mask>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
        return block;
    }
    QUILLMOR_AVX2 static size_t Pack(const char *p, Mask keep, char *out) {
        size_t used = 0;
        for (int group = 0; group < 8; ++group) {
            const auto kept = static_cast<unsigned>((keep >> (8 * group)) & 0xFF);
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 8 * group));
            const __m128i pattern =
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(PACK_PATTERNS[kept].data()));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + used),
                             _mm_shuffle_epi8(bytes, pattern));
            used += static_cast<size_t>(_mm_popcnt_u32(kept));
        }
        return used;
    }
};

// The quoted field's text from p on, a block at a time, while a block and one byte are left
// before end (the byte after each block is looked at): the CR of each CR LF and the second quote
// of each pair are left out by one packing per block, so that no line end or quote costs a
// branch. Returns where it stopped: just past the closing quote (`closed` set), or where fewer
// bytes are left. `text` may be null (the field is skipped). `ascii`: no byte it kept is beyond
// ASCII.
template <typename Width>
inline __attribute__((always_inline)) const char *
CopyQuotedIn(const char *p, const char *end, std::string *text, size_t most, bool &closed,
             bool &ascii) {
    constexpr size_t W = Width::WIDTH;
    closed = false;
    typename Width::Mask high = 0;
    // The text is gathered here and appended a few kilobytes at a time: growing the string by
    // a block for every store would cost more than the store.
    constexpr size_t GATHER = 4096;
    alignas(64) char gathered[GATHER + W];
    size_t used = 0;
    while (static_cast<size_t>(end - p) > W) {
        const t_QuotedBlock<typename Width::Mask> block = Width::Read(p);
        closed = block.closed;
        high |= block.high & block.keep;
        if (text) {
            used += Width::Pack(p, block.keep, gathered + used);
            if (used >= GATHER) {
                AppendText(*text, gathered, used, most);
                used = 0;
            }
        }
        // Most blocks are followed by the next: a branch rather than an addition of the
        // advance, so that the next block is read without waiting for this one's masks.
        if (block.advance == W && !closed) [[likely]] {
            p += W;
            continue;
        }
        p += block.advance;
        if (closed)
            break;
    }
    if (text && used > 0)
        AppendText(*text, gathered, used, most);
    ascii = high == 0;
    return p;
}

QUILLMOR_QUOTED_WIDE __attribute__((flatten)) const char *
CopyQuotedWide(const char *p, const char *end, std::string *text, size_t most, bool &closed,
                 bool &ascii) {
    return CopyQuotedIn<t_QuotedWide>(p, end, text, most, closed, ascii);
}

QUILLMOR_AVX2 __attribute__((flatten)) const char *
CopyQuotedMiddle(const char *p, const char *end, std::string *text, size_t most, bool &closed,
                 bool &ascii) {
    return CopyQuotedIn<t_QuotedMiddle>(p, end, text, most, closed, ascii);
}

#endif

} // namespace fieldscan
