// XXH3 for processors with AVX-512.
#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2,avx512f,avx512bw")
// GCC 12 takes the "undefined" vectors that its AVX-512 intrinsics start from for uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define QUILLMOR_HASH_VECTOR XXH_AVX512
#define QUILLMOR_HASH_FUNCTION HashTextsWide
#include "mailbox/MessageHashVector.h"
#endif
