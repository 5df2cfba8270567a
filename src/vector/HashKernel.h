// XXH3-128 of two texts fed one after the other, for the kernels' table. Each level file includes
// this inside its own namespace, after xxHash's header (compiled for the level's vector width).

void HashTexts(const char *first, size_t firstSize, const char *second, size_t secondSize,
               uint64_t *lowHigh) {
    // On the stack: a message's hash needs no allocation.
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    XXH3_128bits_update(&state, first, firstSize);
    XXH3_128bits_update(&state, second, secondSize);
    const XXH128_hash_t hash = XXH3_128bits_digest(&state);
    lowHigh[0] = hash.low64;
    lowHigh[1] = hash.high64;
}
