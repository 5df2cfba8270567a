// The UTF-8 check: ASCII passed over many bytes at a time, and the rest checked 64 bytes at a
// time with AVX-512 (VBMI) or 32 with AVX2 where the processor has them, or one sequence at a
// time; and its reference, one byte at a time.
#include "message/UTF8Check.h"

#include "platform/VectorPaths.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QUILLMOR_WIDE_PATHS)
#include <immintrin.h>
#endif

using Byte = unsigned char;

// The first byte at or after p that is not ASCII, or end. Mail text is mostly ASCII, so this
// is where the check spends its time.
const unsigned char *SkipASCII(const Byte *p, const Byte *end) {
#if defined(__SSE2__)
    while (end - p >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0)
            break;
        p += 32;
    }
#endif
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

namespace {

// The length of the well-formed sequence that starts with the non-ASCII byte at p, or 0. The
// ranges of the second byte are those of the Unicode standard's table of well-formed UTF-8.
size_t SequenceLength(const Byte *p, const Byte *end) {
    const Byte lead = p[0];
    const auto continues = [&](size_t i, Byte low = 0x80, Byte high = 0xBF) {
        return static_cast<size_t>(end - p) > i && p[i] >= low && p[i] <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return continues(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const Byte low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        const Byte high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        return continues(1, low, high) && continues(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const Byte low = lead == 0xF0 ? 0x90 : 0x80;
        const Byte high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
        return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

#if defined(QUILLMOR_WIDE_PATHS)

// UTF-8 checked 64 bytes at a time with AVX-512, after the "lookup" algorithm of Keiser and
// Lemire ("Validating UTF-8 in less than one instruction per byte", 2021): each byte and the
// one before it classify each other through three 16-entry tables, and any bit left over in
// their AND is an error; the bytes two and three back say where a continuation must be.
#define QUILLMOR_UTF8_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A 16-entry table in each of the four lanes that the byte shuffle looks up in.
QUILLMOR_UTF8_TARGET __m512i Table(const uint8_t (&entries)[16]) {
    alignas(64) uint8_t lanes[64];
    for (int i = 0; i < 64; ++i)
        lanes[i] = entries[i % 16];
    return _mm512_load_si512(lanes);
}

// The index that moves the bytes of a block `back` places later, the first ones taken from the
// end of the block before (for _mm512_permutex2var_epi8).
QUILLMOR_UTF8_TARGET __m512i Earlier(int back) {
    alignas(64) uint8_t index[64];
    for (int i = 0; i < 64; ++i)
        index[i] = static_cast<uint8_t>(i + 64 - back);
    return _mm512_load_si512(index);
}

// SkipASCII for long texts, 128 bytes a step; the rest is left to SkipASCII.
QUILLMOR_UTF8_TARGET const Byte *SkipASCIIWide(const Byte *p, const Byte *end) {
    while (end - p >= 128) {
        const __m512i a = _mm512_loadu_si512(p);
        const __m512i b = _mm512_loadu_si512(p + 64);
        if (_mm512_movepi8_mask(_mm512_or_si512(a, b)) != 0)
            break;
        p += 128;
    }
    return SkipASCII(p, end);
}

// A lead byte in the last three places of a block of `size` wants bytes beyond it: the largest
// byte that each place may hold without being one (0xFF for the places before).
template <size_t size> constexpr std::array<uint8_t, size> LastLeads() {
    std::array<uint8_t, size> leads{};
    leads.fill(0xFF);
    leads[size - 3] = 0xF0 - 1;
    leads[size - 2] = 0xE0 - 1;
    leads[size - 1] = 0xC0 - 1;
    return leads;
}

// The three tables of the lookup: bits of the errors that the high and low half of a byte, and
// the high half of the byte after it, allow.
constexpr uint8_t TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                  SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6,
                  OVERLONG_4 = 1 << 6, TWO_CONTS = 1 << 7, CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
constexpr uint8_t FIRST_HIGH[16] = {TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TWO_CONTS,
                                    TWO_CONTS,
                                    TWO_CONTS,
                                    TWO_CONTS,
                                    TOO_SHORT | OVERLONG_2,
                                    TOO_SHORT,
                                    TOO_SHORT | OVERLONG_3 | SURROGATE,
                                    TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
constexpr uint8_t LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;
constexpr uint8_t FIRST_LOW[16] = {CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,
                                   CARRY | OVERLONG_2,
                                   CARRY,
                                   CARRY,
                                   CARRY | TOO_LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE | SURROGATE,
                                   LARGE,
                                   LARGE};
constexpr uint8_t SECOND_HIGH[16] = {TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 |
                                         TOO_LARGE_1000 | OVERLONG_4,
                                     TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
                                     TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                                     TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT};

QUILLMOR_UTF8_TARGET bool IsValidUTF8Wide(const Byte *p, const Byte *end) {
    const __m512i firstHigh = Table(FIRST_HIGH);
    const __m512i firstLow = Table(FIRST_LOW);
    const __m512i secondHigh = Table(SECOND_HIGH);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    static constexpr auto leads = LastLeads<64>();
    const __m512i lastLeads = _mm512_loadu_si512(leads.data());

    const __m512i oneBack = Earlier(1), twoBack = Earlier(2), threeBack = Earlier(3);
    __m512i before = _mm512_setzero_si512();
    __m512i error = _mm512_setzero_si512();
    __m512i incomplete = _mm512_setzero_si512();
    while (p < end) {
        __m512i block;
        if (end - p >= 64) {
            block = _mm512_loadu_si512(p);
            p += 64;
        } else { // the last bytes, padded with NULs, which no sequence may take for its own
            block = _mm512_maskz_loadu_epi8((uint64_t(1) << (end - p)) - 1, p);
            p = end;
        }
        if (_mm512_movepi8_mask(block) == 0) {
            error = _mm512_or_si512(error, incomplete); // ASCII cannot finish a sequence
        } else {
            const __m512i first = _mm512_permutex2var_epi8(before, oneBack, block);
            const __m512i special = _mm512_and_si512(
                _mm512_and_si512(
                    _mm512_shuffle_epi8(firstHigh,
                                        _mm512_and_si512(_mm512_srli_epi16(first, 4), nibble)),
                    _mm512_shuffle_epi8(firstLow, _mm512_and_si512(first, nibble))),
                _mm512_shuffle_epi8(secondHigh,
                                    _mm512_and_si512(_mm512_srli_epi16(block, 4), nibble)));
            const __m512i third =
                _mm512_subs_epu8(_mm512_permutex2var_epi8(before, twoBack, block),
                                 _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80)));
            const __m512i fourth =
                _mm512_subs_epu8(_mm512_permutex2var_epi8(before, threeBack, block),
                                 _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80)));
            const __m512i mustContinue = _mm512_and_si512(
                _mm512_or_si512(third, fourth), _mm512_set1_epi8(static_cast<char>(0x80)));
            error = _mm512_or_si512(error, _mm512_xor_si512(mustContinue, special));
            incomplete = _mm512_subs_epu8(block, lastLeads);
        }
        before = block;
    }
    error = _mm512_or_si512(error, incomplete);
    return _mm512_test_epi8_mask(error, error) == 0;
}

// The same check 32 bytes at a time with AVX2, whose byte shuffle looks up in each 16-byte lane:
// the bytes before a block's come from the two lanes' ends by alignr.

QUILLMOR_AVX2 __m256i LaneTable(const uint8_t (&entries)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(entries)));
}

// The block's bytes `back` places later, the first ones from the end of the block before.
template <int back> QUILLMOR_AVX2 __m256i EarlierMiddle(__m256i before, __m256i block) {
    return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(before, block, 0x21), 16 - back);
}

QUILLMOR_AVX2 bool IsValidUTF8Middle(const Byte *p, const Byte *end) {
    const __m256i firstHigh = LaneTable(FIRST_HIGH);
    const __m256i firstLow = LaneTable(FIRST_LOW);
    const __m256i secondHigh = LaneTable(SECOND_HIGH);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    static constexpr auto leads = LastLeads<32>();
    const __m256i lastLeads = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(leads.data()));

    __m256i before = _mm256_setzero_si256();
    __m256i error = _mm256_setzero_si256();
    __m256i incomplete = _mm256_setzero_si256();
    while (p < end) {
        __m256i block;
        if (end - p >= 32) {
            block = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            p += 32;
        } else { // the last bytes, padded with NULs, which no sequence may take for its own
            alignas(32) uint8_t last[32] = {};
            std::memcpy(last, p, static_cast<size_t>(end - p));
            block = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(last));
            p = end;
        }
        if (_mm256_movemask_epi8(block) == 0) {
            error = _mm256_or_si256(error, incomplete); // ASCII cannot finish a sequence
        } else {
            const __m256i first = EarlierMiddle<1>(before, block);
            const __m256i special = _mm256_and_si256(
                _mm256_and_si256(
                    _mm256_shuffle_epi8(firstHigh,
                                        _mm256_and_si256(_mm256_srli_epi16(first, 4), nibble)),
                    _mm256_shuffle_epi8(firstLow, _mm256_and_si256(first, nibble))),
                _mm256_shuffle_epi8(secondHigh,
                                    _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble)));
            const __m256i third = _mm256_subs_epu8(
                EarlierMiddle<2>(before, block), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
            const __m256i fourth = _mm256_subs_epu8(
                EarlierMiddle<3>(before, block), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
            const __m256i mustContinue = _mm256_and_si256(
                _mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
            error = _mm256_or_si256(error, _mm256_xor_si256(mustContinue, special));
            incomplete = _mm256_subs_epu8(block, lastLeads);
        }
        before = block;
    }
    error = _mm256_or_si256(error, incomplete);
    return _mm256_testz_si256(error, error) != 0;
}

#endif

} // namespace

bool IsValidUTF8(std::string_view text) {
    const auto *p = reinterpret_cast<const Byte *>(text.data());
    const auto *end = p + text.size();
#if defined(QUILLMOR_WIDE_PATHS)
    // Most text is ASCII all through, which the narrow skip passes fastest; the wide check
    // starts at the first byte beyond ASCII, where no sequence is under way.
    if (WidePathOn(WidePath::UTF8Check)) {
        p = SkipASCIIWide(p, end);
        return p == end || IsValidUTF8Wide(p, end);
    }
    if (PathWidth(WidePath::UTF8Check) == VectorWidth::Middle) {
        p = SkipASCII(p, end);
        return p == end || IsValidUTF8Middle(p, end);
    }
#endif
    for (;;) {
        p = SkipASCII(p, end);
        if (p == end)
            return true;
        // Text that is not ASCII mixes both kinds of character closely: a stretch of it is
        // checked byte by byte before the vector loop is tried again.
        const Byte *stretch = end - p > 64 ? p + 64 : end;
        while (p < stretch) {
            if (*p < 0x80) {
                ++p;
                continue;
            }
            const size_t length = SequenceLength(p, end);
            if (length == 0)
                return false;
            p += length;
        }
    }
}

bool IsValidUTF8Reference(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<Byte>(text[i]);
        size_t length;
        char32_t value;
        char32_t smallest;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<Byte>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

