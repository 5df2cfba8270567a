// XXH3 for processors with AVX2.
#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2")
#define QUILLMOR_HASH_VECTOR XXH_AVX2
#define QUILLMOR_HASH_FUNCTION HashTextsMiddle
#include "mailbox/MessageHashVector.h"
#endif
