#pragma once
// Whether text is UTF-8, as the decoder and the run ask it of every message that is not plainly
// ASCII: the hot path (the vector level's kernel) and its reference.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillmor {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
// Runs of ASCII are passed over many bytes at a time.
[[nodiscard]] bool IsValidUTF8(std::string_view text);
// The same answer one byte at a time: the reference the fast paths are tested against.
[[nodiscard]] bool IsValidUTF8Reference(std::string_view text);
// The check of the SSE2 level, which has no byte shuffle: ASCII skipped many bytes at a time,
// the rest a sequence at a time.
[[nodiscard]] bool IsValidUTF8Stretches(std::string_view text);

// The first byte at or after p that is not ASCII, or end (32 bytes a step).
[[nodiscard]] const unsigned char *SkipASCII(const unsigned char *p, const unsigned char *end);

// Whether a short text is ASCII: its bytes ORed together, eight at a time.
[[nodiscard]] inline bool IsShortASCII(std::string_view text) {
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i)
        high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

} // namespace quillmor
