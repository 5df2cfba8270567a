#include "platform/Unicode.h"

#include <cstdio>

namespace quillmor {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 where none starts there (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut off).
size_t SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

void AppendEscape(std::string &out, const char *form, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, form, value);
    out.append(escape);
}

} // namespace

std::string ShowableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x20 || lead == 0x7F) {
            AppendEscape(out, "\\x%02X", lead);
            ++i;
        } else if (lead < 0x80) {
            out.push_back(text[i++]);
        } else if (const size_t length = SequenceLength(text, i); length == 0) {
            AppendEscape(out, "\\x%02X", lead);
            ++i;
        } else if (lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            AppendEscape(out, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

} // namespace quillmor
