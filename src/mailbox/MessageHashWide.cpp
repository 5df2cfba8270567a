// XXH3 for processors with AVX-512, called only where the processor has it. Everything here is
// compiled for AVX-512, so this file holds nothing that another file could share: no standard
// library templates, and xxHash's functions as static copies of its own.
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2,avx512f,avx512bw")
// GCC 12 takes the "undefined" vectors that its AVX-512 intrinsics start from for uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h> // xxHash looks for it only where the whole program is built for AVX2
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX512
#include <xxhash.h>

void HashTextsWide(const char *first, size_t firstSize, const char *second, size_t secondSize,
                   uint64_t *lowHigh) {
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    XXH3_128bits_update(&state, first, firstSize);
    XXH3_128bits_update(&state, second, secondSize);
    const XXH128_hash_t hash = XXH3_128bits_digest(&state);
    lowHigh[0] = hash.low64;
    lowHigh[1] = hash.high64;
}
#endif
