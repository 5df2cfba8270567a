// Everything the SSE2 level compiles, SSE2 being the x86-64 baseline that every processor has:
// the body's encoding choice, the quoted-printable encoder and XXH3, in blocks of 64 bytes in four
// registers. SSE2 has no byte shuffle, so this level has no copy of quoted fields (the reader
// takes them up to each quote or CR) and checks UTF-8 a sequence at a time.
#include "vector/LevelIncludes.h"

#define XXH_VECTOR XXH_SSE2
#include <xxhash.h>

#include "vector/SSE2.h"

namespace quillmor::level_sse2 {
namespace {

using namespace qpsteps;
using t_Bytes = sse2::t_Bytes<64>;
using t_Flags = sse2::t_Flags<64>;

// Text where bytes to encode come close together goes a byte at a time at this level.
bool EncodeChunk(const char *&, const char *, char *&, const char *, size_t &, bool &) {
    return false;
}

#include "mailbox/BodyEncodingKernel.h"
#include "mailbox/QuotedPrintableKernel.h"
#include "vector/HashKernel.h"

} // namespace
} // namespace quillmor::level_sse2

namespace quillmor {

extern const t_Kernels sse2Kernels = {
    VectorLevel::SSE2,
    nullptr,
    level_sse2::ChooseBodyEncoding,
    level_sse2::EncodeQuotedPrintable,
    IsValidUTF8Stretches,
    level_sse2::HashTexts,
};

} // namespace quillmor
