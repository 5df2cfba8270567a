#pragma once
// Code points written as UTF-8 and read from it, and compared in any case: the helpers the
// converter's text conversions share.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmor {

// What stands for bytes a code page does not define: U+FFFD.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Writes the UTF-8 form of `c` (at most U+10FFFF) into `out` and gives its length, 1 to 4.
inline size_t EncodeUTF8(char32_t c, char (&out)[4]) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Appends the UTF-8 form of `c` (at most U+10FFFF).
inline void AppendUTF8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    char encoded[4];
    out.append(encoded, EncodeUTF8(c, encoded));
}

// Decodes the UTF-8 sequence at `at` and steps over it; a byte that starts none stands for itself.
inline char32_t DecodeUTF8(std::string_view text, size_t &at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1 || at + length > text.size()) {
        ++at;
        return lead;
    }
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            ++at;
            return lead;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    at += length;
    return c;
}

// `c` as words are compared in any case: the small letter for Latin (with Latin-1 and Latin
// Extended-A) and Cyrillic, and Turkish's dotted and dotless i both as i, so that "MAYIS" and
// "NİSAN", written in capitals by either rule, match "mayıs" and "nisan".
inline char32_t FoldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c < 0x80)
        return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    if (c == 0x130 || c == 0x131)
        return 'i';
    // Latin Extended-A pairs capitals and small letters, the capital even in some stretches
    // and odd in others.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) != 0 ? c + 1 : c;
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

// The text as it can be shown on a terminal or in a window without taking control of it: control
// characters (C0, DEL and C1) become escapes such as \x1B and \u009B, and bytes that are not
// UTF-8 become \xNN; everything else stays as it is.
[[nodiscard]] std::string ShowableText(std::string_view text);

} // namespace quillmor
