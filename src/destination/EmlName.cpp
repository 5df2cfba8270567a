#include "destination/EmlName.h"

#include <array>
#include <cstdio>

namespace quillmor {

namespace {

// The length of the UTF-8 sequence at `text[at]`, 0 where it is not a valid one.
size_t SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint32_t point = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    constexpr std::array<uint32_t, 5> LEAST{0, 0, 0x80, 0x800, 0x10000};
    if (point < LEAST[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Whether the name's stem (before its first dot, trailing blanks dropped) is one Windows keeps
// for a device.
bool IsReservedName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char &c : stem)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// The characters no file system takes and bytes that are not UTF-8 made "_", trailing dots and
// blanks dropped.
std::string ReplaceUnsafe(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = SequenceLength(text, at);
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (length == 0) {
            safe += '_';
            ++at;
            continue;
        }
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        const bool forbidden =
            length == 1 && (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' ||
                            c == '/' || c == '\\' || c == '|' || c == '?' || c == '*');
        if (forbidden || c1)
            safe += '_';
        else
            safe.append(text.substr(at, length));
        at += length;
    }
    // Windows drops trailing dots and blanks from a name, so a name that ends in them is not the
    // name it gets.
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
        safe.pop_back();
    return safe;
}

} // namespace

std::string SafeNamePart(std::string_view text) {
    std::string safe = ReplaceUnsafe(text);
    if (IsReservedName(safe))
        safe.insert(0, 1, '_');
    return safe;
}

std::string_view CutUTF8(std::string_view text, size_t characters, size_t bytes) {
    size_t at = 0;
    for (size_t count = 0; at < text.size() && count < characters; ++count) {
        size_t length = SequenceLength(text, at);
        if (length == 0)
            length = 1; // a stray byte counts as one character
        if (at + length > bytes)
            break;
        at += length;
    }
    return text.substr(0, at);
}

std::string EmlFileName(int64_t record, int year, int month, int day, std::string_view subject,
                        int copy) {
    char start[64];
    std::snprintf(start, sizeof start, "%06lld %04d-%02d-%02d", static_cast<long long>(record),
                  year, month, day);
    std::string name = start;
    const std::string end = copy > 1 ? " (" + std::to_string(copy) + ").eml" : ".eml";
    // The subject follows the number, so no name is one Windows reserves. Made safe (which never
    // lengthens it), then cut, and made safe again for the blanks the cut may leave at its end.
    const size_t room = name.size() + 1 + end.size() < EML_NAME_MOST_BYTES
                            ? EML_NAME_MOST_BYTES - name.size() - 1 - end.size()
                            : 0;
    std::string safeSubject = ReplaceUnsafe(subject);
    safeSubject = ReplaceUnsafe(CutUTF8(safeSubject, EML_SUBJECT_MOST_CHARACTERS, room));
    if (!safeSubject.empty())
        name += " " + safeSubject;
    return name + end;
}

} // namespace quillmor
