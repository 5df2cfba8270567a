// The choice of a body's transfer encoding, written once for every vector level. Each level file
// of src/vector/ includes this inside its own namespace and target region, after
// mailbox/MimeBytes.h, mailbox/MimeText.h and the standard headers (so it includes nothing
// itself), and with its vocabulary in scope: t_Bytes (64 bytes: Load, Equal, High) and t_Flags
// (Bits, |).

// What ChooseBodyEncoding asks of a block of the body, one bit a byte: line ends, the characters
// that may start a separator line, bytes beyond ASCII, and CRs and NULs.
struct t_BodyBlock {
    uint64_t lines, marks, high, odd;
};

inline __attribute__((always_inline)) t_BodyBlock ReadBodyBlock(const char *p) {
    const t_Bytes v = t_Bytes::Load(p);
    return {v.Equal('\n').Bits(), (v.Equal('F') | v.Equal('>')).Bits(), v.High().Bits(),
            (v.Equal('\r') | v.Equal(0)).Bits()};
}

// See ChooseBodyEncoding in mailbox/MimeText.h.
__attribute__((flatten)) BodyEncoding ChooseBodyEncoding(std::string_view body) {
    using Mask = uint64_t;
    constexpr size_t W = 64;
    const char *const start = body.data();
    const char *const end = start + body.size();
    const char *p = start;
    const char *lineStart = start;
    // Whether the line that begins at `line` is too long or could read as a separator; lines
    // are checked as their ends are found, and the last one after the loop.
    const auto badLine = [&](const char *line, const char *lineEnd) {
        return static_cast<size_t>(lineEnd - line) > MAX_LINE_LENGTH ||
               ((*line == 'F' || *line == '>') && ReadsAsSeparator(line, lineEnd));
    };
    // Masks rather than branches: a body's lines end at unpredictable places, and a branch per
    // line end costs more than the test. Line starts are where a line end was, one byte on.
    Mask high = 0;
    Mask odd = 0;
    Mask startsHere = 1; // the body's first byte starts a line
    while (static_cast<size_t>(end - p) >= W) {
        const t_BodyBlock block = ReadBodyBlock(p);
        high |= block.high;
        odd |= block.odd;
        for (Mask starts = ((block.lines << 1) | startsHere) & block.marks; starts != 0;
             starts &= starts - 1) {
            const char *line = p + std::countr_zero(starts);
            if (ReadsAsSeparator(line, end)) // a separator's text holds no line end
                return BodyEncoding::QuotedPrintable;
        }
        startsHere = block.lines >> (W - 1);
        // The line that the first line end here closes, or that goes on past these bytes.
        const size_t first =
            block.lines != 0 ? static_cast<size_t>(std::countr_zero(block.lines)) : W;
        if (static_cast<size_t>(p + first - lineStart) > MAX_LINE_LENGTH)
            return BodyEncoding::QuotedPrintable;
        lineStart = block.lines != 0 ? p + W - std::countl_zero(block.lines) : lineStart;
        p += W;
    }
    if (odd != 0)
        return BodyEncoding::QuotedPrintable;
    bool eightBit = high != 0;
    for (; p < end; ++p) {
        const auto c = static_cast<Byte>(*p);
        if (c == '\r' || c == 0)
            return BodyEncoding::QuotedPrintable;
        eightBit |= c >= 0x80;
        if (c == '\n') {
            if (lineStart < p && badLine(lineStart, p))
                return BodyEncoding::QuotedPrintable;
            lineStart = p + 1;
        }
    }
    if (lineStart < end && badLine(lineStart, end))
        return BodyEncoding::QuotedPrintable;
    return eightBit ? BodyEncoding::EightBit : BodyEncoding::SevenBit;
}
