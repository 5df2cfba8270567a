// XXH3 for processors with AVX-512.
#if defined(__x86_64__) && defined(__GNUC__)
#if defined(__clang__)
// Clang takes no "#pragma GCC target": the features go on every function that follows. What the
// header brings in from elsewhere comes first, so that only xxHash's own functions get them.
#include "mailbox/MessageHashIncludes.h"
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC target("avx2,avx512f,avx512bw")
// GCC 12 takes the "undefined" vectors that its AVX-512 intrinsics start from for uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define QUILLMOR_HASH_VECTOR XXH_AVX512
#define QUILLMOR_HASH_FUNCTION HashTextsWide
#include "mailbox/MessageHashVector.h"
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
