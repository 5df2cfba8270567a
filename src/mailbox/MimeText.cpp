#include "mailbox/MimeText.h"

#include "platform/VectorPaths.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QUILLMOR_WIDE_PATHS)
#include <immintrin.h>
#endif

namespace {

using Byte = unsigned char;

constexpr char HEX[] = "0123456789ABCDEF";
constexpr std::string_view B_WORD = "=?utf-8?b?";
constexpr std::string_view Q_WORD = "=?utf-8?q?";
// The prefix and "?=" around the encoded text.
constexpr size_t WORD_FRAME = B_WORD.size() + 2;
constexpr size_t MAX_ENCODED_WORD = 75;

// Q may keep these as they are, even in a display name (RFC 2047, 5 (3)).
bool IsQLiteral(Byte c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

size_t QLength(Byte c) {
    return IsQLiteral(c) || c == ' ' ? 1 : 3;
}

// The length of the character that starts at `i`: a lead byte and the continuation bytes after
// it, at most four, so that even text that is not UTF-8 is cut into pieces.
size_t CharacterLength(std::string_view text, size_t i) {
    size_t n = 1;
    while (n < 4 && i + n < text.size() && (static_cast<Byte>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

void AppendQ(std::string &out, std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<Byte>(ch);
        if (IsQLiteral(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('_');
        } else {
            out.push_back('=');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
}

void AppendB(std::string &out, std::string_view text) {
    static constexpr char DIGITS[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        const uint32_t v = static_cast<uint32_t>(static_cast<Byte>(text[i])) << 16 |
                           static_cast<uint32_t>(static_cast<Byte>(text[i + 1])) << 8 |
                           static_cast<Byte>(text[i + 2]);
        out.push_back(DIGITS[v >> 18]);
        out.push_back(DIGITS[(v >> 12) & 63]);
        out.push_back(DIGITS[(v >> 6) & 63]);
        out.push_back(DIGITS[v & 63]);
    }
    if (i < text.size()) {
        const bool two = i + 1 < text.size();
        const uint32_t v = static_cast<uint32_t>(static_cast<Byte>(text[i])) << 16 |
                           (two ? static_cast<uint32_t>(static_cast<Byte>(text[i + 1])) << 8 : 0);
        out.push_back(DIGITS[v >> 18]);
        out.push_back(DIGITS[(v >> 12) & 63]);
        out.push_back(two ? DIGITS[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
}

// Calls `word` with each blank-separated piece of `text`; two blanks in a row give an empty piece,
// so that joining the pieces with single blanks gives the text back.
template <typename Word> void ForEachWord(std::string_view text, Word &&word) {
    for (;;) {
        const size_t blank = text.find(' ');
        word(text.substr(0, blank));
        if (blank == std::string_view::npos)
            return;
        text.remove_prefix(blank + 1);
    }
}

// Header text holds no control characters but tab: a line break would end the header or start a
// separator line, and readers reject the others even inside encoded words. Each becomes a blank.
bool IsUnwantedControl(char c) {
    const auto b = static_cast<Byte>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
}

// Eight bytes as one word, for the tests below that look at all eight at once: short header
// texts are mostly shorter than a vector, and a byte at a time costs more than the test.
uint64_t Word8(const char *p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}
constexpr uint64_t EACH = 0x0101010101010101; // a byte value times EACH: that byte eight times
constexpr uint64_t HIGH_BITS = 0x8080808080808080;

bool AnyZeroByte(uint64_t word) {
    return ((word - EACH) & ~word & HIGH_BITS) != 0;
}

// Whether a byte of the word lies in 1 to 0x1F (bytes beyond ASCII never count).
bool AnyLowByte(uint64_t word) {
    const uint64_t low7 = word & (EACH * 0x7F);
    return ((EACH * (127 + 0x20) - low7) & ~word & (low7 + EACH * 127) & HIGH_BITS) != 0;
}

// IsUnwantedControl for eight bytes: tab becomes zero when each byte is xored with it, and every
// other byte below the blank stays below it.
bool AnyUnwantedControl(uint64_t word) {
    return AnyLowByte(word ^ (EACH * '\t')) || AnyZeroByte(word ^ (EACH * 0x7F));
}

// Whether the text holds a byte that IsUnwantedControl turns into a blank; sixteen at a time, as
// header text is written for every message, and the last few eight at a time.
bool HasUnwantedControl(std::string_view text) {
    const char *p = text.data();
    const size_t size = text.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Unsigned below the blank: the minimum of the byte and 0x1F is the byte.
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
        const __m128i bad =
            _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, tab), low), _mm_cmpeq_epi8(v, del));
        if (_mm_movemask_epi8(bad) != 0)
            return true;
    }
#endif
    if (size >= 8) {
        for (; i + 8 <= size; i += 8)
            if (AnyUnwantedControl(Word8(p + i)))
                return true;
        // The last eight, over bytes already looked at.
        return i < size && AnyUnwantedControl(Word8(p + size - 8));
    }
    for (; i < size; ++i)
        if (IsUnwantedControl(p[i]))
            return true;
    return false;
}

void AppendHeaderText(std::string &out, std::string_view text) {
    const size_t start = out.size();
    out.append(text);
    if (HasUnwantedControl(text))
        for (auto it = out.begin() + static_cast<std::ptrdiff_t>(start); it != out.end(); ++it)
            if (IsUnwantedControl(*it))
                *it = ' ';
}

bool NeedsQuoting(std::string_view name) {
    // A table rather than find_first_of, which looks for each byte of the name in the set.
    static constexpr auto SPECIALS = [] {
        std::array<bool, 256> table{};
        for (const char c : std::string_view("()<>[]:;@\\,.\""))
            table[static_cast<Byte>(c)] = true;
        return table;
    }();
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return SPECIALS[static_cast<Byte>(c)]; });
}

// Whether the text at p, at a line's start, could be taken for a separator by a mailbox reader.
bool ReadsAsSeparator(const char *p, const char *end) {
    while (p < end && *p == '>')
        ++p;
    return end - p >= 5 && std::memcmp(p, "From ", 5) == 0;
}

} // namespace

t_HeaderLine::t_HeaderLine(std::string &out_, std::string_view name)
    : out(out_), lineStart(out_.size()) {
    out.append(name);
    out.push_back(':');
}

void t_HeaderLine::Word(std::string_view word) {
    Space(word.size());
    AppendHeaderText(out, word);
}

void t_HeaderLine::Word(char open, std::string_view text, char close, bool escape) {
    size_t escapes = 0;
    if (escape)
        for (char c : text)
            escapes += c == '"' || c == '\\';
    Space(text.size() + escapes + 2);
    out.push_back(open);
    if (escapes == 0) {
        AppendHeaderText(out, text);
    } else {
        for (char c : text) {
            if (c == '"' || c == '\\')
                out.push_back('\\');
            out.push_back(IsUnwantedControl(c) ? ' ' : c);
        }
    }
    out.push_back(close);
}

void t_HeaderLine::Space(size_t wordSize) {
    if (!firstWord && wordSize > 0 && Column() + 1 + wordSize > FOLD_WIDTH) {
        out.push_back('\n');
        lineStart = out.size();
    }
    firstWord = false;
    out.push_back(' ');
}

void t_HeaderLine::Glue(std::string_view text) {
    AppendHeaderText(out, text);
}

void t_HeaderLine::End() {
    if (firstWord)
        out.push_back(' '); // "Subject: " for an empty value, as readers expect
    out.push_back('\n');
}

bool NeedsEncodedWords(std::string_view text) {
    if (text.size() <= MAX_LINE_LENGTH - FOLD_WIDTH) {
        // No word can be too long: a byte beyond ASCII, or "=?", decides. Every subject and
        // name comes here, so the bytes are looked at without a branch for each.
        uint64_t high = 0;
        bool equals = false;
        const auto look = [&](uint64_t word) {
            high |= word;
            equals |= AnyZeroByte(word ^ (EACH * '='));
        };
        const size_t size = text.size();
        if (size >= 8) {
            size_t i = 0;
            for (; i + 8 <= size; i += 8)
                look(Word8(text.data() + i));
            if (i < size)
                look(Word8(text.data() + size - 8)); // the last eight, over bytes looked at
        } else {
            for (const char c : text) {
                high |= static_cast<Byte>(c);
                equals |= c == '=';
            }
        }
        return (high & HIGH_BITS) != 0 || (equals && text.find("=?") != std::string_view::npos);
    }
    size_t wordLength = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<Byte>(text[i]);
        if (c >= 0x80)
            return true;
        if (c == '=' && i + 1 < text.size() && text[i + 1] == '?')
            return true;
        wordLength = c == ' ' ? 0 : wordLength + 1;
        // Room for a field name of a whole folded line before it.
        if (wordLength > MAX_LINE_LENGTH - FOLD_WIDTH)
            return true;
    }
    return false;
}

void AppendEncodedWords(t_HeaderLine &line, std::string_view original) {
    // Kept from call to call, as every name and subject beyond ASCII comes here.
    thread_local std::string text;
    thread_local std::string word;
    text.clear();
    AppendHeaderText(text, original);
    // The C1 controls (U+0080 to U+009F) are controls too: a terminal acts on U+009B as on ESC [.
    for (size_t at = text.find('\xC2'); at != std::string::npos; at = text.find('\xC2', at + 1))
        if (at + 1 < text.size() && static_cast<Byte>(text[at + 1]) < 0xA0)
            text.replace(at, 2, 1, ' ');
    size_t qLength = 0;
    for (char c : text)
        qLength += QLength(static_cast<Byte>(c));
    const bool base64 = (text.size() + 2) / 3 * 4 < qLength;
    const std::string_view prefix = base64 ? B_WORD : Q_WORD;

    size_t i = 0;
    do {
        // The first word fills the current line where it has room for a few characters.
        const size_t room = FOLD_WIDTH - std::min(FOLD_WIDTH, line.Column() + 1);
        const size_t budget =
            (room >= WORD_FRAME + 12 ? std::min(room, MAX_ENCODED_WORD) : MAX_ENCODED_WORD) -
            WORD_FRAME;
        size_t end = i;
        size_t encoded = 0;
        while (end < text.size()) {
            const size_t n = CharacterLength(text, end);
            size_t next;
            if (base64) {
                next = (end + n - i + 2) / 3 * 4;
            } else {
                next = encoded;
                for (size_t k = 0; k < n; ++k)
                    next += QLength(static_cast<Byte>(text[end + k]));
            }
            if (next > budget && end > i)
                break;
            encoded = next;
            end += n;
        }
        word.assign(prefix);
        if (base64)
            AppendB(word, text.substr(i, end - i));
        else
            AppendQ(word, text.substr(i, end - i));
        word.append("?=");
        line.Word(word);
        i = end;
    } while (i < text.size());
}

namespace {

// Appends plain text word by word, each folded where it would pass the line's width. Text that
// fits on the line as it is goes in one piece, which gives the same line.
void AppendWords(t_HeaderLine &line, std::string_view text) {
    if (line.Column() + 1 + text.size() <= FOLD_WIDTH)
        line.Word(text);
    else
        ForEachWord(text, [&](std::string_view word) { line.Word(word); });
}

} // namespace

void AppendUnstructured(t_HeaderLine &line, std::string_view text) {
    if (NeedsEncodedWords(text))
        AppendEncodedWords(line, text);
    else
        AppendWords(line, text);
}

void AppendPhrase(t_HeaderLine &line, std::string_view name) {
    // A quoted name is one word that cannot be folded: a very long one goes as encoded words.
    const auto quotedSize = [](std::string_view text) {
        return text.size() + 2 +
               static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                                 [](char c) { return c == '"' || c == '\\'; }));
    };
    if (NeedsEncodedWords(name) ||
        (NeedsQuoting(name) && quotedSize(name) > MAX_LINE_LENGTH - FOLD_WIDTH)) {
        AppendEncodedWords(line, name);
    } else if (NeedsQuoting(name)) {
        line.Word('"', name, '"', true);
    } else {
        AppendWords(line, name);
    }
}

namespace {

// What ChooseBodyEncoding asks of a block of the body, one bit a byte: line ends, the characters
// that may start a separator line, bytes beyond ASCII, and CRs and NULs.
template <typename Mask> struct t_BodyBlock { Mask lines, marks, high, odd; };

#if defined(__SSE2__)
// A bit for each of the 32 bytes at p that `test` marks (0xFF in its result), read in two halves
// of 16: the narrow width's blocks.
template <typename Test> uint32_t HalvesMask32(const char *p, Test test) {
    uint32_t mask = 0;
    for (int k = 0; k < 2; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        mask |= static_cast<uint32_t>(_mm_movemask_epi8(test(v))) << (16 * k);
    }
    return mask;
}

__m128i ByteIs(__m128i v, char c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

// The characters that may start a separator line.
__m128i MarksOf(__m128i v) {
    return _mm_or_si128(ByteIs(v, 'F'), ByteIs(v, '>'));
}

struct t_BodyNarrow {
    using Mask = uint32_t;
    static constexpr size_t WIDTH = 32;
    static t_BodyBlock<Mask> Read(const char *p) {
        return {
            HalvesMask32(p, [](__m128i v) { return ByteIs(v, '\n'); }), HalvesMask32(p, MarksOf),
            HalvesMask32(p, [](__m128i v) { return v; }),
            HalvesMask32(p, [](__m128i v) { return _mm_or_si128(ByteIs(v, '\r'), ByteIs(v, 0)); })};
    }
};
#else
struct t_BodyNarrow {
    using Mask = uint32_t;
    static constexpr size_t WIDTH = 32;
    static t_BodyBlock<Mask> Read(const char *p) {
        t_BodyBlock<Mask> block{0, 0, 0, 0};
        for (unsigned i = 0; i < WIDTH; ++i) {
            const auto c = static_cast<Byte>(p[i]);
            const Mask bit = Mask{1} << i;
            block.lines |= c == '\n' ? bit : 0;
            block.marks |= c == 'F' || c == '>' ? bit : 0;
            block.high |= c >= 0x80 ? bit : 0;
            block.odd |= c == '\r' || c == 0 ? bit : 0;
        }
        return block;
    }
};
#endif

#if defined(QUILLMOR_WIDE_PATHS)
// A bit for each byte of the 32 that `mask` marks.
QUILLMOR_AVX2 inline uint32_t ByteMask32(__m256i mask) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(mask));
}

struct t_BodyMiddle {
    using Mask = uint32_t;
    static constexpr size_t WIDTH = 32;
    QUILLMOR_AVX2 static t_BodyBlock<Mask> Read(const char *p) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        return {ByteMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                ByteMask32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('F')),
                                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8('>')))),
                ByteMask32(v),
                ByteMask32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                           _mm256_cmpeq_epi8(v, _mm256_setzero_si256())))};
    }
};

struct t_BodyWide {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    __attribute__((target("avx512f,avx512bw"))) static t_BodyBlock<Mask> Read(const char *p) {
        const __m512i v = _mm512_loadu_si512(p);
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('F')) |
                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('>')),
                _mm512_movepi8_mask(v),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) | _mm512_testn_epi8_mask(v, v)};
    }
};
#endif

template <typename Width>
inline __attribute__((always_inline)) BodyEncoding ChooseBodyEncodingIn(std::string_view body) {
    using Mask = typename Width::Mask;
    constexpr size_t W = Width::WIDTH;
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
        const t_BodyBlock<Mask> block = Width::Read(p);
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

} // namespace

#if defined(QUILLMOR_WIDE_PATHS)
namespace {
__attribute__((target("avx512f,avx512bw"), flatten)) BodyEncoding
ChooseBodyEncodingWide(std::string_view body) {
    return ChooseBodyEncodingIn<t_BodyWide>(body);
}

QUILLMOR_AVX2 __attribute__((flatten)) BodyEncoding
ChooseBodyEncodingMiddle(std::string_view body) {
    return ChooseBodyEncodingIn<t_BodyMiddle>(body);
}
} // namespace
#endif

BodyEncoding ChooseBodyEncoding(std::string_view body) {
#if defined(QUILLMOR_WIDE_PATHS)
    // The body is about to go through the encoder, whose width this follows.
    switch (PathWidth(WidePath::QuotedPrintable)) {
    case VectorWidth::Wide:
        return ChooseBodyEncodingWide(body);
    case VectorWidth::Middle:
        return ChooseBodyEncodingMiddle(body);
    case VectorWidth::Narrow:
        break;
    }
#endif
    return ChooseBodyEncodingIn<t_BodyNarrow>(body);
}

BodyEncoding ChooseBodyEncodingReference(std::string_view body) {
    bool eightBit = false;
    bool quoted = false;
    for (size_t start = 0; start <= body.size();) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view line = body.substr(start, end - start);
        std::string_view rest = line;
        while (!rest.empty() && rest.front() == '>')
            rest.remove_prefix(1);
        quoted |= line.size() > MAX_LINE_LENGTH || rest.substr(0, 5) == "From ";
        for (char c : line) {
            quoted |= c == '\r' || c == '\0';
            eightBit |= static_cast<Byte>(c) >= 0x80;
        }
        start = end + 1;
    }
    if (quoted)
        return BodyEncoding::QuotedPrintable;
    return eightBit ? BodyEncoding::EightBit : BodyEncoding::SevenBit;
}

std::string_view EncodingName(BodyEncoding encoding) {
    switch (encoding) {
    case BodyEncoding::SevenBit:
        return "7bit";
    case BodyEncoding::EightBit:
        return "8bit";
    case BodyEncoding::QuotedPrintable:
        break;
    }
    return "quoted-printable";
}

namespace {

constexpr size_t QP_LINE = 76; // the longest encoded line; 75 and "=" where a soft break follows
// The most bytes encoded in one step: 3 each, and a soft break for every 25, within QP_ROOM.
constexpr ptrdiff_t QP_RUN = 32;
static_assert(QP_RUN * 3 + (QP_RUN / 25 + 1) * 2 + 2 <= static_cast<ptrdiff_t>(QP_ROOM));

// Copies to w the bytes of [p, p + size) up to the first one that quoted-printable must encode
// wherever it stands, and gives their number. Sixteen bytes are read and stored at a time, as
// far as `available` bytes may be read, so up to 16 bytes past the result may be written too.
size_t CopySafe(const char *p, size_t size, size_t available, char *w) {
    size_t n = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; n < size && n + 16 <= available; n += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w + n), v);
        const __m128i low = _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), _mm_cmplt_epi8(v, space));
        const __m128i bad =
            _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(v, equals), _mm_cmpeq_epi8(v, del)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
        if (mask != 0)
            return std::min(size, n + static_cast<size_t>(__builtin_ctz(mask)));
    }
    if (n >= size)
        return size;
#endif
    for (; n < size; ++n) {
        const auto c = static_cast<Byte>(p[n]);
        if ((c < 32 && c != '\t') || c == '=' || c >= 127)
            return n;
        w[n] = p[n];
    }
    return n;
}

// Bit i set where byte i of the 32 at p is a line end or must be encoded wherever it stands.
uint32_t SpecialMask32(const char *p) {
#if defined(__SSE2__)
    return HalvesMask32(p, [](__m128i v) {
        // Signed: bytes beyond ASCII are negative, so below the blank as well.
        const __m128i low =
            _mm_andnot_si128(ByteIs(v, '\t'), _mm_cmplt_epi8(v, _mm_set1_epi8(' ')));
        return _mm_or_si128(low, _mm_or_si128(ByteIs(v, '='), ByteIs(v, 0x7F)));
    });
#else
    uint32_t mask = 0;
    for (unsigned i = 0; i < 32; ++i) {
        const auto c = static_cast<Byte>(p[i]);
        if ((c < 32 && c != '\t') || c == '=' || c >= 127)
            mask |= uint32_t(1) << i;
    }
    return mask;
#endif
}

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Ends an encoded line that goes on in the next; gives where the next begins.
char *SoftBreak(char *w) {
    std::memcpy(w, "=\n", 2);
    return w + 2;
}

// What a block of the body holds: plain lines that go out whole, plain text of a long line that
// goes out up to its soft break, plain text that may need a soft break or a separator's first
// character encoded, or bytes that must be encoded.
enum class t_Block { Whole, Long, Plain, Mixed };

// What the encoder asks of a block of the body, one bit a byte: line ends, blanks, the
// characters that may start a separator line, and bytes to encode wherever they stand (bytes
// beyond ASCII and controls other than tab, with "=" and DEL).
template <typename Mask> struct t_QPBlock { Mask lines, blanks, marks, special; };

// Whether the block at p goes out as it stands, decided without a branch per line: only plain
// text and line ends, no line that passes its limit, ends in a blank or starts with a character
// of a separator. Most blocks of ordinary text are such (then `column` becomes where the block
// ends on its line); a long line's text goes out up to its soft break (Long); the others go to
// PlainPrefix, which finds how far they may go, or to the encoding path where bytes must be
// encoded. Needs WIDTH bytes at p.
template <typename Width>
inline __attribute__((always_inline)) t_Block ClassifyBlock(const char *p, const char *end,
                                                            size_t &column) {
    using Mask = typename Width::Mask;
    constexpr size_t W = Width::WIDTH;
    const t_QPBlock<Mask> block = Width::Read(p);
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

// For each set of 8 bytes to encode (bit i: byte i), where each byte's encoding comes from: the
// byte or its high hex digit (from `first`: bytes 0-7, digits 8-15), or its low hex digit or
// "=" (from `second`: digits 0-7, "=" 8-15); 0x80 takes nothing. `ends`: the length of the
// first i + 1 bytes' encoding.
struct t_QPExpand {
    uint8_t first[32];
    uint8_t second[32];
    uint8_t ends[8];
};
constexpr auto QP_EXPAND = [] {
    std::array<t_QPExpand, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        t_QPExpand &e = table[mask];
        for (int i = 0; i < 32; ++i)
            e.first[i] = e.second[i] = 0x80;
        unsigned out = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (mask & (1u << i)) {
                e.second[out++] = 8;                          // "="
                e.first[out++] = static_cast<uint8_t>(8 + i); // high digit
                e.second[out++] = static_cast<uint8_t>(i);    // low digit
            } else {
                e.first[out++] = static_cast<uint8_t>(i);
            }
            e.ends[i] = static_cast<uint8_t>(out);
        }
    }
    return table;
}();

// The encoder's vector widths: blocks of 32 bytes with SSE2 everywhere, of 64 with AVX2 (in two
// halves) and AVX-512 where the processor has them. The wider two encode text beyond ASCII in
// steps.
struct t_Narrow {
    using Mask = uint32_t;
    static constexpr size_t WIDTH = 32;
    static uint32_t Special(const char *p) { return SpecialMask32(p); }
    static t_QPBlock<Mask> Read(const char *p) {
#if defined(__SSE2__)
        return {HalvesMask32(p, [](__m128i v) { return ByteIs(v, '\n'); }),
                HalvesMask32(
                    p, [](__m128i v) { return _mm_or_si128(ByteIs(v, ' '), ByteIs(v, '\t')); }),
                HalvesMask32(p, MarksOf), SpecialMask32(p)};
#else
        t_QPBlock<Mask> block{0, 0, 0, SpecialMask32(p)};
        for (unsigned i = 0; i < WIDTH; ++i) {
            const Mask bit = Mask{1} << i;
            block.lines |= p[i] == '\n' ? bit : 0;
            block.blanks |= IsSpaceOrTab(p[i]) ? bit : 0;
            block.marks |= p[i] == 'F' || p[i] == '>' ? bit : 0;
        }
        return block;
#endif
    }
    static bool EncodeChunk(const char *&, const char *, char *&, const char *, size_t &, bool &) {
        return false;
    }
};

#if defined(QUILLMOR_WIDE_PATHS)
// Blocks of 64 bytes in two 32-byte halves, so that a block's logic runs once for 64 bytes.
struct t_Middle {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    QUILLMOR_AVX2 static uint32_t SpecialOf(__m256i v) {
        // Signed: bytes beyond ASCII are negative, so below the blank as well.
        const __m256i low = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')),
                                                _mm256_cmpgt_epi8(_mm256_set1_epi8(' '), v));
        return ByteMask32(
            _mm256_or_si256(low, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('=')),
                                                 _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)))));
    }
    QUILLMOR_AVX2 static Mask Join(uint32_t low, uint32_t high) {
        return low | static_cast<Mask>(high) << 32;
    }
    QUILLMOR_AVX2 static Mask Special(const char *p) {
        return Join(SpecialOf(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))),
                    SpecialOf(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))));
    }
    QUILLMOR_AVX2 static t_QPBlock<uint32_t> ReadHalf(__m256i v) {
        return {ByteMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                ByteMask32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')))),
                ByteMask32(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('F')),
                                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8('>')))),
                SpecialOf(v)};
    }
    QUILLMOR_AVX2 static t_QPBlock<Mask> Read(const char *p) {
        const t_QPBlock<uint32_t> low =
            ReadHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        const t_QPBlock<uint32_t> high =
            ReadHalf(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)));
        return {Join(low.lines, high.lines), Join(low.blanks, high.blanks),
                Join(low.marks, high.marks), Join(low.special, high.special)};
    }
    // As t_Wide::EncodeChunk, without VBMI's permutes and compress: 32 bytes a step, 8 at a time,
    // each 8 put in place by two byte shuffles whose patterns a table gives for each set of
    // bytes to encode (QP_EXPAND), from the bytes and their hex digits.
    QUILLMOR_AVX2 static bool EncodeChunk(const char *&p, const char *end, char *&w,
                                          const char *roomEnd, size_t &column, bool &dense) {
        // Three groups' text and a fourth's stores.
        constexpr ptrdiff_t MOST_WRITTEN = 3 * 24 + 32;
        const __m128i hex = _mm_loadu_si128(reinterpret_cast<const __m128i *>(HEX));
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const char *const from = p;
        dense = false;
        while (end - p > 32 && roomEnd - w >= MOST_WRITTEN) {
            if (column == 0 && (*p == 'F' || *p == '>'))
                break;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            const uint32_t lines = ByteMask32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
            // The line may end just past these bytes too.
            const bool lineEnds = lines != 0 || p[32] == '\n';
            const unsigned n = lines != 0 ? static_cast<unsigned>(std::countr_zero(lines)) : 32;
            uint32_t encoded = SpecialOf(v) & (n == 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1);
            // A blank that ends its line is encoded, since transports may drop it.
            if (lineEnds && n > 0 && IsSpaceOrTab(p[n - 1]))
                encoded |= uint32_t{1} << (n - 1);
            if (encoded == 0)
                break; // plain text: the block loop takes it faster
            dense = true;
            // A line may fill its last column where it ends; elsewhere one is left for "=".
            const size_t length = n + 2 * static_cast<size_t>(std::popcount(encoded));
            const bool fits =
                lineEnds ? column + length <= QP_LINE : column + length <= QP_LINE - 1;
            bool broken = false;
            for (unsigned at = 0; at < n; at += 8) {
                const unsigned count = std::min(8u, n - at);
                const unsigned kept = (encoded >> at) & 0xFF;
                const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
                const __m128i high =
                    _mm_shuffle_epi8(hex, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
                const __m128i low = _mm_shuffle_epi8(hex, _mm_and_si128(bytes, nibble));
                const __m128i first = _mm_unpacklo_epi64(bytes, high);
                const __m128i second = _mm_unpacklo_epi64(low, _mm_set1_epi8('='));
                const t_QPExpand &expand = QP_EXPAND[kept];
                for (int half = 0; half < 2; ++half)
                    _mm_storeu_si128(
                        reinterpret_cast<__m128i *>(w + 16 * half),
                        _mm_or_si128(_mm_shuffle_epi8(
                                         first, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                    expand.first + 16 * half))),
                                     _mm_shuffle_epi8(
                                         second, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                     expand.second + 16 * half)))));
                // Where the step does not fit: the bytes whose encoding ends within the line's
                // room, then a soft break.
                unsigned taken = count;
                if (!fits) {
                    const size_t room = column < QP_LINE - 1 ? QP_LINE - 1 - column : 0;
                    while (taken > 0 && expand.ends[taken - 1] > room)
                        --taken;
                }
                const size_t written = taken > 0 ? expand.ends[taken - 1] : 0;
                p += taken;
                w += written;
                column += written;
                if (taken < count) {
                    w = SoftBreak(w);
                    column = 0;
                    broken = true;
                    break;
                }
            }
            if (!broken && lineEnds) {
                *w++ = '\n';
                ++p;
                column = 0;
            }
        }
        return p != from;
    }
};

struct t_Wide {
    using Mask = uint64_t;
    static constexpr size_t WIDTH = 64;
    __attribute__((target("avx512f,avx512bw"))) static uint64_t Special(const char *p) {
        return SpecialOf(_mm512_loadu_si512(p));
    }
    __attribute__((target("avx512f,avx512bw"))) static uint64_t SpecialOf(__m512i v) {
        // Signed: bytes beyond ASCII are negative, so below the blank as well.
        const uint64_t low = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(' ')) &
                             ~_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t'));
        return low | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('=')) |
               _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x7F));
    }
    __attribute__((target("avx512f,avx512bw"))) static t_QPBlock<Mask> Read(const char *p) {
        const __m512i v = _mm512_loadu_si512(p);
        return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')),
                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('F')) |
                    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('>')),
                SpecialOf(v)};
    }

    static constexpr uint64_t FIRSTS = 0x1249249249249249; // bit 3i, for 21 bytes

    // The places kept of the first `bytes` bytes spread to three each: the first of each byte,
    // and the other two where it is encoded.
    __attribute__((target("bmi2"), always_inline)) static uint64_t KeepOf(uint64_t encoded,
                                                                          unsigned bytes) {
        return (FIRSTS & ((uint64_t{1} << (3 * bytes)) - 1)) | _pdep_u64(encoded, FIRSTS << 1) |
               _pdep_u64(encoded, FIRSTS << 2);
    }
    // Spreads the bytes of v that `which` picks to three places each, puts in their encoding
    // where `encoded` says, and stores the places kept, compressed, at w; gives the end.
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2"),
                   always_inline)) static char *
    EncodeHalf(char *w, __m512i v, __m512i which, __m512i hex, uint64_t keep, uint64_t encoded) {
        const __m512i nibble = _mm512_set1_epi8(15);
        const __m512i spread = _mm512_maskz_permutexvar_epi8(~uint64_t{0}, which, v);
        const __m512i high = _mm512_maskz_permutexvar_epi8(
            ~uint64_t{0}, _mm512_and_si512(_mm512_srli_epi16(spread, 4), nibble), hex);
        const __m512i low =
            _mm512_maskz_permutexvar_epi8(~uint64_t{0}, _mm512_and_si512(spread, nibble), hex);
        __m512i out = _mm512_mask_blend_epi8(FIRSTS << 1, spread, high);
        out = _mm512_mask_blend_epi8(FIRSTS << 2, out, low);
        out = _mm512_mask_mov_epi8(out, _pdep_u64(encoded, FIRSTS), _mm512_set1_epi8('='));
        _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, out));
        return w + std::popcount(keep);
    }

    // Encodes text beyond ASCII, where every few bytes are encoded, 42 bytes at a time instead of
    // a byte at a time: each byte is spread to three places ("=" and two hex digits, or the byte
    // and two that are dropped), 21 bytes to a vector, and the places kept are compressed
    // together. Lines that end within the step are ended here too (a blank last on its line
    // encoded, the last column used where the line ends in it), and soft breaks made where a line
    // is full. Goes on while the text holds bytes to encode and `roomEnd` leaves room; stops
    // where a line starts that could read as a separator, for the caller to look at. Declines
    // (false) where it could do nothing.
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2"))) static bool
    EncodeChunk(const char *&p, const char *end, char *&w, const char *roomEnd, size_t &column,
                bool &dense) {
        constexpr unsigned HALF = 21;                  // three places each in 64 bytes
        constexpr ptrdiff_t MOST_WRITTEN = 2 * 64 + 2; // two halves' stores, and a line end
        const __m512i triples = _mm512_set_epi8(
            0, 20, 20, 20, 19, 19, 19, 18, 18, 18, 17, 17, 17, 16, 16, 16, 15, 15, 15, 14, 14, 14,
            13, 13, 13, 12, 12, 12, 11, 11, 11, 10, 10, 10, 9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6, 5,
            5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0);
        const __m512i secondTriples = _mm512_add_epi8(triples, _mm512_set1_epi8(HALF));
        const __m512i hex = _mm512_zextsi128_si512(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>("0123456789ABCDEF")));
        const char *const from = p;
        dense = false;
        while (p < end && roomEnd - w >= MOST_WRITTEN) {
            if (column == 0 && (*p == 'F' || *p == '>'))
                break;
            const size_t available = std::min<size_t>(static_cast<size_t>(end - p), 64);
            const uint64_t loaded = available == 64 ? ~uint64_t{0} : (uint64_t{1} << available) - 1;
            const __m512i v = _mm512_maskz_loadu_epi8(loaded, p);
            // The body's end ends its last line.
            const uint64_t lines = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
                                   (available < 64 ? uint64_t{1} << available : 0);
            const auto lineLength = static_cast<unsigned>(std::countr_zero(lines | 1ull << 63));
            const bool lineEnds = lineLength <= 2 * HALF;
            const unsigned n = lineEnds ? lineLength : 2 * HALF;
            uint64_t encoded = SpecialOf(v) & ((uint64_t{1} << n) - 1);
            // A blank that ends its line is encoded, since transports may drop it.
            if (lineEnds && n > 0 && IsSpaceOrTab(p[n - 1]))
                encoded |= uint64_t{1} << (n - 1);
            if (encoded == 0)
                break; // plain text: the block loop takes it faster
            dense = true;
            const uint64_t firstEncoded = encoded & ((uint64_t{1} << HALF) - 1);
            const uint64_t secondEncoded = encoded >> HALF;
            uint64_t firstKeep = KeepOf(firstEncoded, std::min(n, HALF));
            uint64_t secondKeep = n > HALF ? KeepOf(secondEncoded, n - HALF) : 0;
            const auto firstLength = static_cast<size_t>(std::popcount(firstKeep));
            const size_t length = firstLength + static_cast<size_t>(std::popcount(secondKeep));
            // A line may fill its last column where it ends; elsewhere one is left for "=".
            const bool fits =
                lineEnds ? column + length <= QP_LINE : column + length <= QP_LINE - 1;
            unsigned taken = n;
            if (!fits) {
                // The bytes whose encoding ends within the line's room, then a soft break.
                const size_t room = QP_LINE - 1 - std::min(column, QP_LINE - 1);
                taken = 0;
                if (room > 0) {
                    const bool inFirst = room <= firstLength;
                    const uint64_t keep = inFirst ? firstKeep : secondKeep;
                    const uint64_t encodedHere = inFirst ? firstEncoded : secondEncoded;
                    const size_t at = inFirst ? room : room - firstLength;
                    const auto last = static_cast<unsigned>(
                        std::countr_zero(_pdep_u64(uint64_t{1} << (at - 1), keep)));
                    const unsigned byte = last / 3;
                    const bool whole =
                        last % 3 == 2 || (last % 3 == 0 && ((encodedHere >> byte) & 1) == 0);
                    taken = (inFirst ? 0 : HALF) + (whole ? byte + 1 : byte);
                }
                firstKeep &= (uint64_t{1} << (3 * std::min(taken, HALF))) - 1;
                secondKeep &= taken > HALF ? (uint64_t{1} << (3 * (taken - HALF))) - 1 : 0;
            }
            w = EncodeHalf(w, v, triples, hex, firstKeep, firstEncoded);
            if (secondKeep != 0)
                w = EncodeHalf(w, v, secondTriples, hex, secondKeep, secondEncoded);
            p += taken;
            if (!fits) {
                w = SoftBreak(w);
                column = 0;
            } else if (lineEnds) {
                if (p < end) {
                    *w++ = '\n';
                    ++p;
                }
                column = 0;
            } else {
                column += length;
            }
        }
        return p != from;
    }
};

#endif

} // namespace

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
