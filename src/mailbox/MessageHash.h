#pragma once
// The 128-bit XXH3 hash of two texts fed one after the other, as a Message-ID is made from a
// message. Every vector level gives the same value; the wider ones only sooner.

#include <cstdint>
#include <string_view>

namespace quillmor {

struct t_Hash128 {
    uint64_t low;
    uint64_t high;
};

[[nodiscard]] t_Hash128 HashTexts(std::string_view first, std::string_view second);

} // namespace quillmor
