// XXH3 for processors with AVX2.
#if defined(__x86_64__) && defined(__GNUC__)
#if defined(__clang__)
// Clang takes no "#pragma GCC target": the features go on every function that follows. What the
// header brings in from elsewhere comes first, so that only xxHash's own functions get them.
#include "mailbox/MessageHashIncludes.h"
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#define QUILLMOR_HASH_VECTOR XXH_AVX2
#define QUILLMOR_HASH_FUNCTION HashTextsMiddle
#include "mailbox/MessageHashVector.h"
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
