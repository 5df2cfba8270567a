// The UTF-8 check, written once for the vector levels with a byte shuffle (AVX2, AVX-512). Each
// such level file of src/vector/ includes this inside its own namespace and target region, after
// message/UTF8Check.h and the standard headers (so it includes nothing itself), and with its
// vocabulary in scope: t_Bytes (64 bytes: Load, IsASCII, |) and t_UTF8Block, the bytes the check
// takes a step (64, or 32 where the level's registers are that wide: Load, LoadPartial, Splat,
// Table16, IsASCII, Lookup, the nibbles, SaturatingMinus, Earlier, Any, and & | ^).
//
// After the "lookup" algorithm of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte", 2021): each byte and the one before it classify each other through three
// 16-entry tables, and any bit left over in their AND is an error; the bytes two and three back
// say where a continuation must be.

using Byte = unsigned char;

// A lead byte in the last three places of a block wants bytes beyond it: the largest
// byte that each place may hold without being one (0xFF for the places before).
constexpr std::array<uint8_t, sizeof(t_UTF8Block)> LastLeads() {
    std::array<uint8_t, sizeof(t_UTF8Block)> leads{};
    constexpr size_t size = sizeof(t_UTF8Block);
    leads.fill(0xFF);
    leads[size - 3] = 0xF0 - 1;
    leads[size - 2] = 0xE0 - 1;
    leads[size - 1] = 0xC0 - 1;
    return leads;
}

// The three tables of the lookup: bits of the errors that the high and low half of a byte, and
// the high half of the byte after it, allow.
constexpr uint8_t TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                  SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6,
                  OVERLONG_4 = 1 << 6, TWO_CONTS = 1 << 7, CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
constexpr uint8_t FIRST_HIGH[16] = {TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TOO_LONG,
                                    TWO_CONTS,
                                    TWO_CONTS,
                                    TWO_CONTS,
                                    TWO_CONTS,
                                    TOO_SHORT | OVERLONG_2,
                                    TOO_SHORT,
                                    TOO_SHORT | OVERLONG_3 | SURROGATE,
                                    TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
constexpr uint8_t LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;
constexpr uint8_t FIRST_LOW[16] = {CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,
                                   CARRY | OVERLONG_2,
                                   CARRY,
                                   CARRY,
                                   CARRY | TOO_LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE,
                                   LARGE | SURROGATE,
                                   LARGE,
                                   LARGE};
constexpr uint8_t SECOND_HIGH[16] = {TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 |
                                         TOO_LARGE_1000 | OVERLONG_4,
                                     TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
                                     TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                                     TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT,
                                     TOO_SHORT};

// SkipASCII for long texts, 128 bytes a step; the rest is left to SkipASCII.
inline const Byte *SkipASCIIBlocks(const Byte *p, const Byte *end) {
    while (end - p >= 128) {
        if (!(t_Bytes::Load(p) | t_Bytes::Load(p + 64)).IsASCII())
            break;
        p += 128;
    }
    return SkipASCII(p, end);
}

inline bool IsValidUTF8Blocks(const Byte *p, const Byte *end) {
    const t_UTF8Block firstHigh = t_UTF8Block::Table16(FIRST_HIGH);
    const t_UTF8Block firstLow = t_UTF8Block::Table16(FIRST_LOW);
    const t_UTF8Block secondHigh = t_UTF8Block::Table16(SECOND_HIGH);
    static constexpr auto leads = LastLeads();
    const t_UTF8Block lastLeads = t_UTF8Block::Load(leads.data());
    t_UTF8Block before = t_UTF8Block::Splat(0);
    t_UTF8Block error = before;
    t_UTF8Block incomplete = before;
    constexpr ptrdiff_t STEP = sizeof(t_UTF8Block);
    while (p < end) {
        t_UTF8Block block;
        if (end - p >= STEP) {
            block = t_UTF8Block::Load(p);
            p += STEP;
        } else { // the last bytes, padded with NULs, which no sequence may take for its own
            block = t_UTF8Block::LoadPartial(p, static_cast<size_t>(end - p));
            p = end;
        }
        if (block.IsASCII()) {
            error = error | incomplete; // ASCII cannot finish a sequence
        } else {
            const t_UTF8Block first = block.Earlier<1>(before);
            const t_UTF8Block special = firstHigh.Lookup(first.HighNibbles()) &
                                        firstLow.Lookup(first.LowNibbles()) &
                                        secondHigh.Lookup(block.HighNibbles());
            const t_UTF8Block third =
                block.Earlier<2>(before).SaturatingMinus(t_UTF8Block::Splat(0xE0 - 0x80));
            const t_UTF8Block fourth =
                block.Earlier<3>(before).SaturatingMinus(t_UTF8Block::Splat(0xF0 - 0x80));
            const t_UTF8Block mustContinue = (third | fourth) & t_UTF8Block::Splat(0x80);
            error = error | (mustContinue ^ special);
            incomplete = block.SaturatingMinus(lastLeads);
        }
        before = block;
    }
    return !(error | incomplete).Any();
}

// See IsValidUTF8 in message/UTF8Check.h. Most text is ASCII all through, which the skip passes
// fastest; the check starts at the first byte beyond ASCII, where no sequence is under way.
__attribute__((flatten)) bool IsValidUTF8(std::string_view text) {
    const auto *p = reinterpret_cast<const Byte *>(text.data());
    const auto *end = p + text.size();
    p = SkipASCIIBlocks(p, end);
    return p == end || IsValidUTF8Blocks(p, end);
}
