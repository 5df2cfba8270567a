#pragma once
// What the quoted-printable encoder of every vector level shares (mailbox/QuotedPrintableKernel.h
// is the encoder, compiled by each level file of src/vector/): its limits, and its baseline
// steps. Only the encoder and its level files include this.

#include "mailbox/MimeBytes.h"
#include "mailbox/MimeText.h"
#include "vector/SSE2.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmor {

namespace qpsteps {

using namespace mimebytes;

inline constexpr size_t QP_LINE =
    76; // the longest encoded line; 75 and "=" where a soft break follows
// The most bytes encoded in one step: 3 each, and a soft break for every 25, within QP_ROOM.
inline constexpr ptrdiff_t QP_RUN = 32;
static_assert(QP_RUN * 3 + (QP_RUN / 25 + 1) * 2 + 2 <= static_cast<ptrdiff_t>(QP_ROOM));

// Copies to w the bytes of [p, p + size) up to the first one that quoted-printable must encode
// wherever it stands, and gives their number. Sixteen bytes are read and stored at a time, as
// far as `available` bytes may be read, so up to 16 bytes past the result may be written too.
inline size_t CopySafe(const char *p, size_t size, size_t available, char *w) {
    size_t n = 0;
    for (; n < size && n + 16 <= available; n += 16) {
        const auto v = sse2::t_Bytes<16>::Load(p + n);
        v.Store(w + n);
        const unsigned bad =
            (v.SignedBelow(' ').Without(v.Equal('\t')) | v.Equal('=') | v.Equal(0x7F)).Bits();
        if (bad != 0)
            return std::min(size, n + static_cast<size_t>(std::countr_zero(bad)));
    }
    if (n >= size)
        return size;
    for (; n < size; ++n) {
        const auto c = static_cast<Byte>(p[n]);
        if ((c < 32 && c != '\t') || c == '=' || c >= 127)
            return n;
        w[n] = p[n];
    }
    return n;
}

inline bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Ends an encoded line that goes on in the next; gives where the next begins.
inline char *SoftBreak(char *w) {
    std::memcpy(w, "=\n", 2);
    return w + 2;
}

// What a block of the body holds: plain lines that go out whole, plain text of a long line that
// goes out up to its soft break, plain text that may need a soft break or a separator's first
// character encoded, or bytes that must be encoded.
enum class t_Block { Whole, Long, Plain, Mixed };

} // namespace qpsteps

} // namespace quillmor
