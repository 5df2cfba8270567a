// The quoted-printable encoder, written once for every vector level. Each level file of
// src/vector/ includes this inside its own namespace and target region, after
// mailbox/QuotedPrintableSteps.h and the standard headers (so it includes nothing itself), and
// with its vocabulary in scope: t_Bytes (64 bytes: Load, Equal, SignedBelow), t_Flags (Bits, |,
// Without), and the level's own EncodeChunk, which encodes text where bytes to encode come close
// together (see LevelAVX512.cpp), or declines.

// What the encoder asks of a block of the body, one bit a byte: line ends, blanks, the
// characters that may start a separator line, and bytes to encode wherever they stand (bytes
// beyond ASCII and controls other than tab, with "=" and DEL).
struct t_QPBlock {
    uint64_t lines, blanks, marks, special;
};

// Bytes to encode wherever they stand. Signed: bytes beyond ASCII are negative, so below the
// blank as well.
// Any width of the level's bytes: its own step may take fewer than a block.
template <typename Bytes> inline __attribute__((always_inline)) auto SpecialOf(const Bytes &v) {
    return v.SignedBelow(' ').Without(v.Equal('\t')) | v.Equal('=') | v.Equal(0x7F);
}

inline __attribute__((always_inline)) t_QPBlock ReadQPBlock(const char *p) {
    const t_Bytes v = t_Bytes::Load(p);
    return {v.Equal('\n').Bits(), (v.Equal(' ') | v.Equal('\t')).Bits(),
            (v.Equal('F') | v.Equal('>')).Bits(), SpecialOf(v).Bits()};
}

// Whether the block at p goes out as it stands, decided without a branch per line: only plain
// text and line ends, no line that passes its limit, ends in a blank or starts with a character
// of a separator. Most blocks of ordinary text are such (then `column` becomes where the block
// ends on its line); a long line's text goes out up to its soft break (Long); the others go to
// PlainPrefix, which finds how far they may go, or to the encoding path where bytes must be
// encoded. Needs 64 bytes at p.
inline __attribute__((always_inline)) t_Block ClassifyBlock(const char *p, const char *end,
                                                            size_t &column) {
    using Mask = uint64_t;
    constexpr size_t W = 64;
    const t_QPBlock block = ReadQPBlock(p);
    if ((block.special & ~block.lines) != 0)
        return t_Block::Mixed;
    const Mask starts = (block.lines << 1) | (column == 0 ? 1 : 0);
    // A blank before these bytes is never left last on its line (see PlainPrefix's end), so
    // only blanks here need looking at, the last one with the byte after the block.
    const bool lastBlank =
        (block.blanks >> (W - 1)) != 0 && (static_cast<size_t>(end - p) == W || p[W] == '\n');
    const size_t firstLine =
        block.lines != 0 ? static_cast<size_t>(std::countr_zero(block.lines)) : W;
    // The first line's end may fill its last column; a line that goes on leaves room for a
    // soft break. The lines after it are shorter than the block.
    const bool fits = block.lines != 0 ? column + firstLine <= QP_LINE : column + W <= QP_LINE - 1;
    if ((starts & block.marks) != 0 || ((block.blanks << 1) & block.lines) != 0 || lastBlank ||
        !fits) {
        // A line whose 75th column comes before its end (within the block, since the line has
        // begun before it) and whose end is not in its 76th (past the block): nothing up to its
        // soft break starts a line or ends one.
        return !fits && column < QP_LINE - 1 && (block.lines != 0 || column + W > QP_LINE)
                   ? t_Block::Long
                   : t_Block::Plain;
    }
    column = block.lines != 0 ? static_cast<size_t>(std::countl_zero(block.lines)) : column + W;
    return t_Block::Whole;
}

// How many of the 64 bytes at p can go as they stand: they hold only plain text and line ends,
// no line ends in a blank or reads as a separator, and a line that passes its limit gets a soft
// break (`softBreak` is then set, and the break follows the bytes counted). `column` is where p
// stands on its line, and becomes where the counted bytes end. `start` is the body's first
// byte. Whole lines of ordinary text pass here without leaving the vector loop.
inline __attribute__((always_inline)) size_t
PlainPrefix(const char *p, const char *start, const char *end, size_t &column, bool &softBreak) {
    constexpr size_t W = 64;
    softBreak = false;
    if (column == 0 && (*p == 'F' || *p == '>') && ReadsAsSeparator(p, end))
        return 0;
    size_t segment = 0; // where the current line begins in these bytes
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
    for (uint64_t special = SpecialOf(t_Bytes::Load(p)).Bits(); special != 0;
         special &= special - 1) {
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

// See EncodeQuotedPrintable in mailbox/MimeText.h.
__attribute__((flatten)) void EncodeQuotedPrintable(std::string_view body, const NextRoom &next) {
    constexpr size_t W = 64;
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
                    block = ClassifyBlock(p, end, column);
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
            if (block == t_Block::Mixed && EncodeChunk(p, end, w, room.end, column, dense))
                continue;
            bool breaks = false;
            const size_t plain = PlainPrefix(p, body.data(), end, column, breaks);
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
