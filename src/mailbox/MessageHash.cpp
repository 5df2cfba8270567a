#include "mailbox/MessageHash.h"

#include "platform/VectorPaths.h"

#define XXH_INLINE_ALL // static copies, so this file's vector width stays its own
#include <xxhash.h>

#if defined(QUILLMOR_WIDE_PATHS)
// In files of their own, compiled for AVX-512 and AVX2.
void HashTextsWide(const char *first, size_t firstSize, const char *second, size_t secondSize,
                   uint64_t *lowHigh);
void HashTextsMiddle(const char *first, size_t firstSize, const char *second, size_t secondSize,
                     uint64_t *lowHigh);
#endif

t_Hash128 HashTexts(std::string_view first, std::string_view second) {
#if defined(QUILLMOR_WIDE_PATHS)
    const VectorWidth width = PathWidth(WidePath::MessageHash);
    if (width != VectorWidth::Narrow) {
        uint64_t lowHigh[2];
        (width == VectorWidth::Wide ? HashTextsWide : HashTextsMiddle)(
            first.data(), first.size(), second.data(), second.size(), lowHigh);
        return {lowHigh[0], lowHigh[1]};
    }
#endif
    // On the stack: a message's hash needs no allocation.
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    XXH3_128bits_update(&state, first.data(), first.size());
    XXH3_128bits_update(&state, second.data(), second.size());
    const XXH128_hash_t hash = XXH3_128bits_digest(&state);
    return {hash.low64, hash.high64};
}
