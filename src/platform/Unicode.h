#pragma once
// Code points written as UTF-8: the one encoder the converter's text conversions share.

#include <string>
#include <string_view>

namespace quillmor {

// What stands for bytes a code page does not define: U+FFFD.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Appends the UTF-8 form of `c` (at most U+10FFFF).
inline void AppendUTF8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The text as it can be shown on a terminal or in a window without taking control of it: control
// characters (C0, DEL and C1) become escapes such as \x1B and \u009B, and bytes that are not
// UTF-8 become \xNN; everything else stays as it is.
[[nodiscard]] std::string ShowableText(std::string_view text);

} // namespace quillmor
