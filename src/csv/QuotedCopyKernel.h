// The block scan of a long quoted field, written once for every vector level. Each level file of
// src/vector/ includes this inside its own namespace and target region, after csv/FieldScan.h
// and the standard headers (so it includes nothing itself), and with its vocabulary in scope:
// t_Bytes (64 bytes: Load, Equal, High), t_Flags (Bits) and Compress(p, keep, out).

// What a block of a quoted field keeps, how far the reading goes on, and whether the field ends
// in it: from the block's quotes, line ends and CRs (a bit a byte) and the byte after it.
struct t_QuotedBlock {
    uint64_t keep;
    size_t advance;
    bool closed;
    uint64_t high; // the bytes beyond ASCII, kept or not
};

inline __attribute__((always_inline)) t_QuotedBlock ReadQuotedBlock(const char *p) {
    constexpr unsigned W = 64;
    constexpr uint64_t LAST = uint64_t{1} << (W - 1);
    const t_Bytes bytes = t_Bytes::Load(p);
    const uint64_t quotes = bytes.Equal('"').Bits();
    const uint64_t lineEnds = bytes.Equal('\n').Bits();
    const uint64_t crs = bytes.Equal('\r').Bits();
    const char next = p[W];
    const uint64_t nextIsLF = (lineEnds >> 1) | (next == '\n' ? LAST : 0);
    uint64_t drop = crs & nextIsLF; // the CR of each CR LF
    // Quotes come in runs; in each, counted from its start, the quotes at odd places are the
    // second of a pair and are dropped, and a run of odd length ends in the closing quote.
    // Adding a run's start bit to the quotes clears the run (the carry runs through it), which
    // picks out the runs that start at even places and those at odd ones.
    constexpr uint64_t EVEN = 0x5555555555555555ULL;
    const uint64_t starts = quotes & ~(quotes << 1);
    const uint64_t evenRuns = quotes & ~(quotes + (starts & EVEN));
    const uint64_t oddRuns = quotes & ~(quotes + (starts & ~EVEN));
    const uint64_t seconds = (evenRuns & ~EVEN) | (oddRuns & EVEN);
    const uint64_t nextIsQuote = (quotes >> 1) | (next == '"' ? LAST : 0);
    const uint64_t closing = quotes & ~nextIsQuote & ~seconds;
    drop |= seconds;
    t_QuotedBlock block{~uint64_t{0}, W, false, bytes.High().Bits()};
    if (closing != 0) { // the field ends before its closing quote
        const auto i = static_cast<unsigned>(std::countr_zero(closing));
        block.keep = i == 0 ? 0 : ~uint64_t{0} >> (W - i);
        block.closed = true;
        block.advance = i + 1;
    } else if ((quotes & ~seconds) & LAST) {
        block.advance = W + 1; // a first quote in the last place: its partner is the next byte
    }
    block.keep &= ~drop;
    return block;
}

// The quoted field's text from p on, a block at a time, while a block and one byte are left
// before end (the byte after each block is looked at): the CR of each CR LF and the second quote
// of each pair are left out by one packing per block, so that no line end or quote costs a
// branch. Returns where it stopped: just past the closing quote (`closed` set), or where fewer
// bytes are left. `text` may be null (the field is skipped). `ascii`: no byte it kept is beyond
// ASCII.
__attribute__((flatten)) const char *CopyQuoted(const char *p, const char *end, std::string *text,
                                                size_t most, bool &closed, bool &ascii) {
    constexpr size_t W = 64;
    closed = false;
    uint64_t high = 0;
    // The text is gathered here and appended a few kilobytes at a time: growing the string by
    // a block for every store would cost more than the store.
    constexpr size_t GATHER = 4096;
    alignas(64) char gathered[GATHER + W];
    size_t used = 0;
    while (static_cast<size_t>(end - p) > W) {
        const t_QuotedBlock block = ReadQuotedBlock(p);
        closed = block.closed;
        high |= block.high & block.keep;
        if (text) {
            used += Compress(p, block.keep, gathered + used);
            if (used >= GATHER) {
                fieldscan::AppendText(*text, gathered, used, most);
                used = 0;
            }
        }
        // Most blocks are followed by the next: a branch rather than an addition of the
        // advance, so that the next block is read without waiting for this one's masks.
        if (block.advance == W && !closed) [[likely]] {
            p += W;
            continue;
        }
        p += block.advance;
        if (closed)
            break;
    }
    if (text && used > 0)
        fieldscan::AppendText(*text, gathered, used, most);
    ascii = high == 0;
    return p;
}
