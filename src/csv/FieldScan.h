#pragma once
// The CSV reader's scans and the growth of a field's text: what CSVFile.cpp's field loop runs for
// every field (inline here, at the baseline level). The block scan of long quoted fields is a
// kernel of the vector levels (csv/QuotedCopyKernel.h, Kernels().copyQuoted). Only the reader and
// that kernel use these.

#include "platform/System.h"
#include "vector/SSE2.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmor {

namespace fieldscan {

// The first quote or carriage return in [p, end), or end. Bodies are long and hold a CR on every
// line, so this is the reader's hot loop. With LOOK_HIGH, `high` gets bit 7 set when a byte
// before the one found is beyond ASCII.
inline constexpr ptrdiff_t SHORT_FIELD = 128; // how far a field is looked at before the block loop

template <bool LOOK_HIGH>
inline const char *FindQuoteOrCRIn(const char *p, const char *end, uint32_t &high) {
    while (end - p >= 32) {
        const auto v = sse2::t_Bytes<32>::Load(p);
        const uint32_t stops = (v.Equal('"') | v.Equal('\r')).Bits();
        uint32_t highs = 0;
        if constexpr (LOOK_HIGH)
            highs = v.High().Bits();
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

} // namespace fieldscan

} // namespace quillmor
