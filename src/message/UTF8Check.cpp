// The UTF-8 check: ASCII passed over many bytes at a time, and the rest checked by the vector
// level's kernel (message/UTF8CheckKernel.h), or one sequence at a time where the level has no
// byte shuffle; and its reference, one byte at a time.
#include "message/UTF8Check.h"

#include "vector/Levels.h"
#include "vector/SSE2.h"

#include <cstdint>
#include <cstring>

namespace quillmor {

using Byte = unsigned char;

// The first byte at or after p that is not ASCII, or end. Mail text is mostly ASCII, so this
// is where the check spends its time.
const unsigned char *SkipASCII(const Byte *p, const Byte *end) {
    while (end - p >= 32 && sse2::t_Bytes<32>::Load(reinterpret_cast<const char *>(p)).IsASCII())
        p += 32;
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

} // namespace

bool IsValidUTF8(std::string_view text) {
    return Kernels().isValidUTF8(text);
}

bool IsValidUTF8Stretches(std::string_view text) {
    const auto *p = reinterpret_cast<const Byte *>(text.data());
    const auto *end = p + text.size();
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

} // namespace quillmor
