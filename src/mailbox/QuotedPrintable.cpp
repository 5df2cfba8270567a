// The quoted-printable encoder: the vector levels' (mailbox/QuotedPrintableKernel.h, a block at a
// time), and its reference, a byte at a time.
#include "mailbox/QuotedPrintableSteps.h"
#include "vector/Levels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmor {

using namespace mimebytes;

using namespace qpsteps;

void EncodeQuotedPrintable(std::string_view body, const NextRoom &next) {
    Kernels().encodeQuotedPrintable(body, next);
}

void EncodeQuotedPrintableReference(std::string_view body,
                                    const std::function<void(std::string_view)> &put) {
    constexpr size_t MAX_ENCODED_LINE = 76; // the soft line break's "=" included
    constexpr size_t PIECE = 64 * 1024;
    std::string out;
    out.reserve(PIECE + 2 * MAX_ENCODED_LINE);

    for (size_t start = 0; start < body.size();) {
        size_t end = body.find('\n', start);
        const bool lineEnds = end != std::string_view::npos;
        if (!lineEnds)
            end = body.size();
        size_t column = 0;
        for (size_t i = start; i < end; ++i) {
            const auto c = static_cast<Byte>(body[i]);
            // Blanks are kept except at the end of a line, where transports may drop them.
            bool literal =
                (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && i + 1 < end);
            if (column + (literal ? 1 : 3) > MAX_ENCODED_LINE - 1 &&
                !(i + 1 == end && column + (literal ? 1 : 3) <= MAX_ENCODED_LINE)) {
                out.append("=\n");
                column = 0;
            }
            // A line must not read as a separator, however the soft breaks fell.
            if (column == 0 && (c == 'F' || c == '>')) {
                size_t k = i;
                while (k < end && body[k] == '>')
                    ++k;
                if (body.substr(k, 5) == "From ")
                    literal = false;
            }
            if (literal) {
                out.push_back(static_cast<char>(c));
                ++column;
            } else {
                out.push_back('=');
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 15]);
                column += 3;
            }
        }
        if (lineEnds)
            out.push_back('\n');
        start = end + 1;
        if (out.size() >= PIECE) {
            put(out);
            out.clear();
        }
    }
    if (!out.empty())
        put(out);
}

} // namespace quillmor
