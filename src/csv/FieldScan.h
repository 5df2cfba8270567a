#pragma once
// The CSV reader's scans and the growth of a field's text: what CSVFile.cpp's field loop runs for
// every field (inline here), and the block scans of long quoted fields at the wider vector widths
// (FieldScan.cpp, each compiled for its processor features). Only the reader uses these.

#include "platform/System.h"
#include "platform/VectorPaths.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fieldscan {

// The first quote or carriage return in [p, end), or end. Bodies are long and hold a CR on every
// line, so this is the reader's hot loop. With LOOK_HIGH, `high` gets bit 7 set when a byte
// before the one found is beyond ASCII.
inline constexpr ptrdiff_t SHORT_FIELD = 128; // how far a field is looked at before the block loop

template <bool LOOK_HIGH>
inline const char *FindQuoteOrCRIn(const char *p, const char *end, uint32_t &high) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - p >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const auto maskA = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, quote), _mm_cmpeq_epi8(a, cr))));
        const auto maskB = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, cr))));
        const uint32_t stops = maskA | maskB << 16;
        uint32_t highs = 0;
        if constexpr (LOOK_HIGH)
            highs = static_cast<uint32_t>(_mm_movemask_epi8(a)) |
                    static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16;
        if (stops != 0) {
            const auto at = static_cast<unsigned>(std::countr_zero(stops));
            if constexpr (LOOK_HIGH)
                high |= (highs & ((uint32_t{1} << at) - 1)) != 0 ? 0x80 : 0;
            return p + at;
        }
        if constexpr (LOOK_HIGH)
            high |= highs != 0 ? 0x80 : 0;
        p += 32;
    }
#endif
    for (; p < end && *p != '"' && *p != '\r'; ++p)
        if constexpr (LOOK_HIGH)
            high |= static_cast<unsigned char>(*p) & 0x80;
    return p;
}

inline const char *FindQuoteOrCR(const char *p, const char *end) {
    uint32_t unused = 0;
    return FindQuoteOrCRIn<false>(p, end, unused);
}

// Makes room for `more` bytes after a field's text. Past a few megabytes the text grows in steps
// we choose, and its memory is offered huge pages: a field of tens of megabytes otherwise costs
// a page fault for every 4 KB, again at every doubling.
// A field is never given more room than `most`, what one at the reader's limit can reach before
// it is looked at again; and where the next doubling would pass it, it gets that room at once:
// growing from a text that is nearly `most` would hold both, twice the limit.
inline void MakeRoom(std::string &text, size_t more, size_t most) {
    constexpr size_t LARGE = size_t(4) << 20;
    if (text.size() + more > text.capacity() && text.capacity() >= LARGE) {
        std::string larger;
        const size_t doubled = text.capacity() * 2;
        larger.reserve(std::max(doubled > most / 2 ? most : doubled, text.size() + more));
        // Advised before the first byte is copied in, so that no small page is touched.
        constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
        const auto begin = reinterpret_cast<uintptr_t>(larger.data());
        const auto start = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        const auto end = (begin + larger.capacity()) & ~(HUGE_PAGE - 1);
        if (end > start)
            AdviseHugePages(reinterpret_cast<void *>(start), end - start);
        larger.append(text);
        text.swap(larger);
    }
}

inline void AppendText(std::string &text, const char *data, size_t size, size_t most) {
    MakeRoom(text, size, most);
    text.append(data, size);
}

#if defined(QUILLMOR_WIDE_PATHS)
// The quoted field's text from p on, a block at a time, while a block and one byte are left
// before end: the CR of each CR LF and the second quote of each pair are left out. Returns where
// it stopped: just past the closing quote (`closed` set), or where fewer bytes are left. `text`
// may be null (the field is skipped); it is never given more room than `most`. `ascii`: no byte
// it kept is beyond ASCII. AVX-512 (BW, VBMI2) and AVX2 forms.
const char *CopyQuotedWide(const char *p, const char *end, std::string *text, size_t most,
                           bool &closed, bool &ascii);
const char *CopyQuotedMiddle(const char *p, const char *end, std::string *text, size_t most,
                             bool &closed, bool &ascii);
#endif

} // namespace fieldscan
