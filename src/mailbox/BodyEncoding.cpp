// How a body goes: as it stands (7bit, 8bit) or quoted-printable, decided a block at a time.
#include "mailbox/MimeBytes.h"
#include "mailbox/MimeText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace mimebytes;

namespace {

// What ChooseBodyEncoding asks of a block of the body, one bit a byte: line ends, the characters
// that may start a separator line, bytes beyond ASCII, and CRs and NULs.
template <typename Mask> struct t_BodyBlock { Mask lines, marks, high, odd; };

#if defined(__SSE2__)
struct t_BodyNarrow {
    using Mask = uint32_t;
    static constexpr size_t WIDTH = 32;
    static t_BodyBlock<Mask> Read(const char *p) {
        return {
            HalvesMask32(p, [](__m128i v) { return ByteIs(v, '\n'); }), HalvesMask32(p, MarksOf),
            HalvesMask32(p, [](__m128i v) { return v; }),
            HalvesMask32(p, [](__m128i v) { return _mm_or_si128(ByteIs(v, '\r'), ByteIs(v, 0)); })};
    }
};
#else
struct t_BodyNarrow {
    using Mask = uint32_t;
    static constexpr size_t WIDTH = 32;
    static t_BodyBlock<Mask> Read(const char *p) {
        t_BodyBlock<Mask> block{0, 0, 0, 0};
        for (unsigned i = 0; i < WIDTH; ++i) {
            const auto c = static_cast<Byte>(p[i]);
            const Mask bit = Mask{1} << i;
            block.lines |= c == '\n' ? bit : 0;
            block.marks |= c == 'F' || c == '>' ? bit : 0;
            block.high |= c >= 0x80 ? bit : 0;
            block.odd |= c == '\r' || c == 0 ? bit : 0;
        }
        return block;
    }
};
#endif

#if defined(QUILLMOR_WIDE_PATHS)
struct t_BodyMiddle {
    using Mask = uint32_t;
    static constexpr size_t WIDTH = 32;
    QUILLMOR_AVX2 static t_BodyBlock<Mask> Read(const char *p) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        return {ByteMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                ByteMask32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('F')),
                                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8('>')))),
                ByteMask32(v),
                ByteMask32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                           _mm256_cmpeq_epi8(v, _mm256_setzero_si256())))};
    }
};

struct t_BodyWide {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    __attribute__((target("avx512f,avx512bw"))) static t_BodyBlock<Mask> Read(const char *p) {
        const __m512i v = _mm512_loadu_si512(p);
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('F')) |
                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('>')),
                _mm512_movepi8_mask(v),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) | _mm512_testn_epi8_mask(v, v)};
    }
};
#endif

template <typename Width>
inline __attribute__((always_inline)) BodyEncoding ChooseBodyEncodingIn(std::string_view body) {
    using Mask = typename Width::Mask;
    constexpr size_t W = Width::WIDTH;
    const char *const start = body.data();
    const char *const end = start + body.size();
    const char *p = start;
    const char *lineStart = start;
    // Whether the line that begins at `line` is too long or could read as a separator; lines
    // are checked as their ends are found, and the last one after the loop.
    const auto badLine = [&](const char *line, const char *lineEnd) {
        return static_cast<size_t>(lineEnd - line) > MAX_LINE_LENGTH ||
               ((*line == 'F' || *line == '>') && ReadsAsSeparator(line, lineEnd));
    };
    // Masks rather than branches: a body's lines end at unpredictable places, and a branch per
    // line end costs more than the test. Line starts are where a line end was, one byte on.
    Mask high = 0;
    Mask odd = 0;
    Mask startsHere = 1; // the body's first byte starts a line
    while (static_cast<size_t>(end - p) >= W) {
        const t_BodyBlock<Mask> block = Width::Read(p);
        high |= block.high;
        odd |= block.odd;
        for (Mask starts = ((block.lines << 1) | startsHere) & block.marks; starts != 0;
             starts &= starts - 1) {
            const char *line = p + std::countr_zero(starts);
            if (ReadsAsSeparator(line, end)) // a separator's text holds no line end
                return BodyEncoding::QuotedPrintable;
        }
        startsHere = block.lines >> (W - 1);
        // The line that the first line end here closes, or that goes on past these bytes.
        const size_t first =
            block.lines != 0 ? static_cast<size_t>(std::countr_zero(block.lines)) : W;
        if (static_cast<size_t>(p + first - lineStart) > MAX_LINE_LENGTH)
            return BodyEncoding::QuotedPrintable;
        lineStart = block.lines != 0 ? p + W - std::countl_zero(block.lines) : lineStart;
        p += W;
    }
    if (odd != 0)
        return BodyEncoding::QuotedPrintable;
    bool eightBit = high != 0;
    for (; p < end; ++p) {
        const auto c = static_cast<Byte>(*p);
        if (c == '\r' || c == 0)
            return BodyEncoding::QuotedPrintable;
        eightBit |= c >= 0x80;
        if (c == '\n') {
            if (lineStart < p && badLine(lineStart, p))
                return BodyEncoding::QuotedPrintable;
            lineStart = p + 1;
        }
    }
    if (lineStart < end && badLine(lineStart, end))
        return BodyEncoding::QuotedPrintable;
    return eightBit ? BodyEncoding::EightBit : BodyEncoding::SevenBit;
}

} // namespace

#if defined(QUILLMOR_WIDE_PATHS)
namespace {
__attribute__((target("avx512f,avx512bw"), flatten)) BodyEncoding
ChooseBodyEncodingWide(std::string_view body) {
    return ChooseBodyEncodingIn<t_BodyWide>(body);
}

QUILLMOR_AVX2 __attribute__((flatten)) BodyEncoding
ChooseBodyEncodingMiddle(std::string_view body) {
    return ChooseBodyEncodingIn<t_BodyMiddle>(body);
}
} // namespace
#endif

BodyEncoding ChooseBodyEncoding(std::string_view body) {
#if defined(QUILLMOR_WIDE_PATHS)
    // The body is about to go through the encoder, whose width this follows.
    switch (PathWidth(WidePath::QuotedPrintable)) {
    case VectorWidth::Wide:
        return ChooseBodyEncodingWide(body);
    case VectorWidth::Middle:
        return ChooseBodyEncodingMiddle(body);
    case VectorWidth::Narrow:
        break;
    }
#endif
    return ChooseBodyEncodingIn<t_BodyNarrow>(body);
}

BodyEncoding ChooseBodyEncodingReference(std::string_view body) {
    bool eightBit = false;
    bool quoted = false;
    for (size_t start = 0; start <= body.size();) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view line = body.substr(start, end - start);
        std::string_view rest = line;
        while (!rest.empty() && rest.front() == '>')
            rest.remove_prefix(1);
        quoted |= line.size() > MAX_LINE_LENGTH || rest.substr(0, 5) == "From ";
        for (char c : line) {
            quoted |= c == '\r' || c == '\0';
            eightBit |= static_cast<Byte>(c) >= 0x80;
        }
        start = end + 1;
    }
    if (quoted)
        return BodyEncoding::QuotedPrintable;
    return eightBit ? BodyEncoding::EightBit : BodyEncoding::SevenBit;
}

std::string_view EncodingName(BodyEncoding encoding) {
    switch (encoding) {
    case BodyEncoding::SevenBit:
        return "7bit";
    case BodyEncoding::EightBit:
        return "8bit";
    case BodyEncoding::QuotedPrintable:
        break;
    }
    return "quoted-printable";
}

