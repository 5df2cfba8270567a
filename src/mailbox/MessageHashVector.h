// XXH3 compiled for one vector width, in a file of its own: MessageHashWide.cpp (AVX-512) and
// MessageHashMiddle.cpp (AVX2) each name their processor features, then include this with
// QUILLMOR_HASH_VECTOR (xxHash's XXH_AVX512 or XXH_AVX2) and QUILLMOR_HASH_FUNCTION (the
// function's name) defined. Everything in such a file is compiled for those features, so it
// holds nothing that another file could share: no standard library templates, and xxHash's
// functions as static copies of its own. Called only where the processor has the features.
#include "mailbox/MessageHashIncludes.h" // xxHash looks for immintrin.h only where the whole
                                         // program is built for AVX2
#define XXH_INLINE_ALL
#define XXH_VECTOR QUILLMOR_HASH_VECTOR
#include <xxhash.h>

void QUILLMOR_HASH_FUNCTION(const char *first, size_t firstSize, const char *second,
                            size_t secondSize, uint64_t *lowHigh);
void QUILLMOR_HASH_FUNCTION(const char *first, size_t firstSize, const char *second,
                            size_t secondSize, uint64_t *lowHigh) {
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    XXH3_128bits_update(&state, first, firstSize);
    XXH3_128bits_update(&state, second, secondSize);
    const XXH128_hash_t hash = XXH3_128bits_digest(&state);
    lowHigh[0] = hash.low64;
    lowHigh[1] = hash.high64;
}
