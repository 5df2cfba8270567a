// The quoted-printable encoder, a block at a time at each vector width, and its reference.
#include "mailbox/QuotedPrintableSteps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace mimebytes;

using namespace qpsteps;

// How many of the WIDTH bytes at p can go as they stand: they hold only plain text and line ends,
// no line ends in a blank or reads as a separator, and a line that passes its limit gets a soft
// break (`softBreak` is then set, and the break follows the bytes counted). `column` is where p
// stands on its line, and becomes where the counted bytes end. `start` is the body's first
// byte. Whole lines of ordinary text pass here without leaving the vector loop.
template <typename Width>
inline __attribute__((always_inline)) size_t
PlainPrefix(const char *p, const char *start, const char *end, size_t &column, bool &softBreak) {
    constexpr size_t W = Width::WIDTH;
    softBreak = false;
    if (column == 0 && (*p == 'F' || *p == '>') && ReadsAsSeparator(p, end))
        return 0;
    size_t segment = 0; // where the current line begins in these 32 bytes
    size_t segmentColumn = column;
    const auto stopAt = [&](size_t at) {
        column = segmentColumn + (at - segment);
        return at;
    };
    // The line holds more than it may before a soft break: it gets one after its 75th column.
    const auto breakLine = [&] {
        softBreak = true;
        return stopAt(segment + (QP_LINE - 1 - std::min(segmentColumn, QP_LINE - 1)));
    };
    for (auto special = Width::Special(p); special != 0; special &= special - 1) {
        const auto i = static_cast<size_t>(std::countr_zero(special));
        const size_t length = segmentColumn + (i - segment);
        if (p[i] != '\n')
            return length <= QP_LINE - 1 ? stopAt(i) : breakLine();
        // A line end: the line may fill its last column, and must not end in a blank.
        if (length > QP_LINE)
            return breakLine();
        // (A pointer before the body's first byte may not even be formed.)
        if (length > 0 && (i > 0 || p > start) && IsSpaceOrTab(p[static_cast<ptrdiff_t>(i) - 1]))
            return stopAt(segment);
        segment = i + 1;
        segmentColumn = 0;
        if (segment < W && (p[segment] == 'F' || p[segment] == '>') &&
            ReadsAsSeparator(p + segment, end))
            return stopAt(segment);
    }
    // The last line goes on past these bytes. Where it may end in its last column, or a blank
    // here may be its last byte, the careful path decides.
    const size_t length = segmentColumn + (W - segment);
    if (length > QP_LINE)
        return breakLine();
    if (length > QP_LINE - 1 ||
        (IsSpaceOrTab(p[W - 1]) && (static_cast<size_t>(end - p) == W || p[W] == '\n')))
        return stopAt(segment);
    return stopAt(W);
}

template <typename Width>
inline __attribute__((always_inline)) void EncodeQP(std::string_view body, const NextRoom &next) {
    constexpr size_t W = Width::WIDTH;
    t_Room room = next(nullptr);
    char *w = room.begin;
    const auto encode = [&w](Byte c) {
        w[0] = '=';
        w[1] = HEX[c >> 4];
        w[2] = HEX[c & 15];
        w += 3;
    };
    const char *p = body.data();
    const char *const end = p + body.size();
    size_t column = 0;
    bool dense = false; // whether the last chunk held bytes to encode
    while (p < end) {
        if (static_cast<size_t>(room.end - w) < QP_ROOM) {
            room = next(w);
            w = room.begin;
        }
        // A line that could read as a separator line: its first character is encoded (here, and
        // below where the blocks before it went as they stand).
        if (column == 0 && (*p == 'F' || *p == '>') && ReadsAsSeparator(p, end)) {
            encode(static_cast<Byte>(*p++));
            column = 3;
            continue;
        }
        if (static_cast<size_t>(end - p) >= W) {
            // Text beyond ASCII stays so for a while: there the block is not looked at first.
            t_Block block = t_Block::Mixed;
            if (!dense) {
                // Blocks that go out as they stand come one after another in ordinary text, as
                // many as the bytes left and the room allow: a loop of their own, with no call in
                // it that would make the compiler load the vector constants again for each.
                const size_t blocks = std::min(static_cast<size_t>(end - p) / W,
                                               static_cast<size_t>(room.end - w) / W);
                const char *const last = p + (blocks - 1) * W;
                for (;;) {
                    block = ClassifyBlock<Width>(p, end, column);
                    if (block != t_Block::Whole)
                        break;
                    std::memcpy(w, p, W);
                    w += W;
                    if ((p += W) > last)
                        break;
                }
                // What follows may write up to QP_ROOM bytes: with less left, the room is
                // renewed first, and the block looked at again.
                if (block == t_Block::Whole || static_cast<size_t>(room.end - w) < QP_ROOM)
                    continue;
                if (block == t_Block::Long) {
                    const size_t breakAt = QP_LINE - 1 - column;
                    std::memcpy(w, p, W); // a fixed size: cheaper than copying `breakAt` bytes
                    p += breakAt;
                    w += breakAt;
                    w = SoftBreak(w);
                    column = 0;
                    continue;
                }
            }
            if (block == t_Block::Mixed && Width::EncodeChunk(p, end, w, room.end, column, dense))
                continue;
            bool breaks = false;
            const size_t plain = PlainPrefix<Width>(p, body.data(), end, column, breaks);
            if (plain > 0 || breaks) {
                std::memcpy(w, p, W); // a fixed size: cheaper than copying `plain` bytes
                p += plain;
                w += plain;
                if (breaks) {
                    w = SoftBreak(w);
                    column = 0;
                }
                continue;
            }
        }
        if (*p == '\n') {
            *w++ = *p++;
            column = 0;
            continue;
        }
        if (column == 0 && (*p == 'F' || *p == '>') && ReadsAsSeparator(p, end)) {
            encode(static_cast<Byte>(*p++));
            column = 3;
            continue;
        }
        // Copies the safe bytes that start the window [p, p + window) to w, reading and writing
        // in one pass (bytes past them may be written too, and are overwritten later). Line ends
        // are unsafe, so a run never crosses one. The window looks one byte past the line's room,
        // to tell a run that ends the line in its last column from a longer one.
        const size_t window = std::min(static_cast<size_t>(end - p), QP_LINE - column + 1);
        size_t run = CopySafe(p, window, static_cast<size_t>(end - p), w);
        bool endsLine = run < window ? p[run] == '\n' : p + run == end;
        // A blank that ends the line is encoded, since transports may drop it.
        if (endsLine && run > 0 && IsSpaceOrTab(p[run - 1])) {
            --run;
            endsLine = false;
        }
        if (run > 0) {
            // Bytes that end the line may fill it; others leave a column for a soft break.
            const size_t free = column < QP_LINE - 1 ? QP_LINE - 1 - column : 0;
            const size_t take = endsLine && column + run <= QP_LINE ? run : std::min(run, free);
            w += take;
            p += take;
            column += take;
            if (take < run) {
                w = SoftBreak(w);
                column = 0;
            }
            continue;
        }
        // Bytes to encode, one by one; the last of a line may use the line's last column. Bytes
        // beyond ASCII are encoded wherever they stand and come in runs (a UTF-8 character), so
        // a run of them is taken here at once, as far as the room asked for above allows.
        const char *const runEnd = p + std::min<ptrdiff_t>(end - p, QP_RUN);
        do {
            const bool last = p + 1 == end || p[1] == '\n';
            if (column + 3 > QP_LINE - 1 && !(last && column + 3 <= QP_LINE)) {
                w = SoftBreak(w);
                column = 0;
            }
            encode(static_cast<Byte>(*p++));
            column += 3;
        } while (p < runEnd && static_cast<Byte>(*p) >= 0x80);
    }
    next(w);
}

#if defined(QUILLMOR_WIDE_PATHS)
namespace {
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2"), flatten)) void
EncodeQuotedPrintableWide(std::string_view body, const NextRoom &next) {
    EncodeQP<t_Wide>(body, next);
}

QUILLMOR_AVX2 __attribute__((flatten)) void EncodeQuotedPrintableMiddle(std::string_view body,
                                                                        const NextRoom &next) {
    EncodeQP<t_Middle>(body, next);
}
} // namespace
#endif

void EncodeQuotedPrintable(std::string_view body, const NextRoom &next) {
#if defined(QUILLMOR_WIDE_PATHS)
    switch (PathWidth(WidePath::QuotedPrintable)) {
    case VectorWidth::Wide:
        return EncodeQuotedPrintableWide(body, next);
    case VectorWidth::Middle:
        return EncodeQuotedPrintableMiddle(body, next);
    case VectorWidth::Narrow:
        break;
    }
#endif
    EncodeQP<t_Narrow>(body, next);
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
