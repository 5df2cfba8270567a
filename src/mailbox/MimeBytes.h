#pragma once
// What the MIME text files of mailbox/ and their vector kernels share (HeaderText.cpp,
// BodyEncoding.cpp, QuotedPrintable.cpp): bytes, hex digits and the separator rule. Not for use
// outside them.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmor {

namespace mimebytes {

using Byte = unsigned char;

inline constexpr char HEX[] = "0123456789ABCDEF";

// Whether the text at p, at a line's start, could be taken for a separator by a mailbox reader.
inline bool ReadsAsSeparator(const char *p, const char *end) {
    while (p < end && *p == '>')
        ++p;
    return end - p >= 5 && std::memcmp(p, "From ", 5) == 0;
}

} // namespace mimebytes

} // namespace quillmor
