#include "mailbox/MimeText.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Byte = unsigned char;

constexpr char HEX[] = "0123456789ABCDEF";
constexpr std::string_view CHARSET = "utf-8";
// "=?utf-8?q?" and "?=" around the encoded text.
constexpr size_t WORD_FRAME = 2 + CHARSET.size() + 3 + 2;
constexpr size_t MAX_ENCODED_WORD = 75;

// Q may keep these as they are, even in a display name (RFC 2047, 5 (3)).
bool IsQLiteral(Byte c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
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

void AppendHeaderText(std::string &out, std::string_view text) {
    const size_t start = out.size();
    out.append(text);
    std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                    IsUnwantedControl, ' ');
}

bool NeedsQuoting(std::string_view name) {
    return name.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

// Whether the "From " at `from` begins a line, after nothing but ">" characters.
bool IsSeparatorLine(const char *start, const char *from) {
    while (from > start && from[-1] == '>')
        --from;
    return from == start || from[-1] == '\n';
}

} // namespace

t_HeaderLine::t_HeaderLine(std::string &out_, std::string_view name)
    : out(out_), lineStart(out_.size()) {
    out.append(name);
    out.push_back(':');
}

void t_HeaderLine::Word(std::string_view word) {
    if (!firstWord && !word.empty() && Column() + 1 + word.size() > FOLD_WIDTH) {
        out.push_back('\n');
        lineStart = out.size();
    }
    firstWord = false;
    out.push_back(' ');
    AppendHeaderText(out, word);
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
    size_t wordLength = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<Byte>(text[i]);
        if (c >= 0x80)
            return true;
        if (c == '=' && i + 1 < text.size() && text[i + 1] == '?')
            return true;
        wordLength = c == ' ' ? 0 : wordLength + 1;
        // Room for the longest field name before it.
        if (wordLength > MAX_LINE_LENGTH - 20)
            return true;
    }
    return false;
}

void AppendEncodedWords(t_HeaderLine &line, std::string_view original) {
    std::string text;
    AppendHeaderText(text, original);
    size_t qLength = 0;
    for (char c : text)
        qLength += QLength(static_cast<Byte>(c));
    const bool base64 = (text.size() + 2) / 3 * 4 < qLength;
    const char *prefix = base64 ? "=?utf-8?b?" : "=?utf-8?q?";

    std::string word;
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

void AppendUnstructured(t_HeaderLine &line, std::string_view text) {
    if (NeedsEncodedWords(text))
        AppendEncodedWords(line, text);
    else
        ForEachWord(text, [&](std::string_view word) { line.Word(word); });
}

void AppendPhrase(t_HeaderLine &line, std::string_view name) {
    if (NeedsEncodedWords(name)) {
        AppendEncodedWords(line, name);
    } else if (NeedsQuoting(name)) {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\')
                quoted.push_back('\\');
            quoted.push_back(IsUnwantedControl(c) ? ' ' : c);
        }
        quoted.push_back('"');
        line.Word(quoted);
    } else {
        ForEachWord(name, [&](std::string_view word) { line.Word(word); });
    }
}

BodyEncoding ChooseBodyEncoding(std::string_view body) {
    const char *const start = body.data();
    const char *const end = start + body.size();
    const char *p = start;
    const char *lineStart = start;
    bool eightBit = false;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    const __m128i f = _mm_set1_epi8('F');
    const __m128i r = _mm_set1_epi8('r');
    const __m128i blank = _mm_set1_epi8(' ');
    __m128i high = nul;
    while (end - p >= 16 + 4) {
        const auto at = [p](int offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + offset));
        };
        const __m128i v = at(0);
        high = _mm_or_si128(high, v);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul))) != 0)
            return BodyEncoding::QuotedPrintable;
        auto from = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(v, f), _mm_cmpeq_epi8(at(1), r)),
            _mm_cmpeq_epi8(at(4), blank))));
        for (; from != 0; from &= from - 1) {
            const char *candidate = p + __builtin_ctz(from);
            if (std::memcmp(candidate, "From ", 5) == 0 && IsSeparatorLine(start, candidate))
                return BodyEncoding::QuotedPrintable;
        }
        const auto lines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        if (lines == 0) {
            if (static_cast<size_t>(p + 16 - lineStart) > MAX_LINE_LENGTH)
                return BodyEncoding::QuotedPrintable;
        } else {
            if (static_cast<size_t>(p + __builtin_ctz(lines) - lineStart) > MAX_LINE_LENGTH)
                return BodyEncoding::QuotedPrintable;
            lineStart = p + (31 - __builtin_clz(lines)) + 1;
        }
        p += 16;
    }
    eightBit = _mm_movemask_epi8(high) != 0;
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<Byte>(*p);
        if (c == '\r' || c == 0)
            return BodyEncoding::QuotedPrintable;
        eightBit |= c >= 0x80;
        if (c == '\n') {
            if (static_cast<size_t>(p - lineStart) > MAX_LINE_LENGTH)
                return BodyEncoding::QuotedPrintable;
            lineStart = p + 1;
        }
        if (c == 'F' && end - p >= 5 && std::memcmp(p, "From ", 5) == 0 &&
            IsSeparatorLine(start, p))
            return BodyEncoding::QuotedPrintable;
    }
    if (static_cast<size_t>(end - lineStart) > MAX_LINE_LENGTH)
        return BodyEncoding::QuotedPrintable;
    return eightBit ? BodyEncoding::EightBit : BodyEncoding::SevenBit;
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

void EncodeQuotedPrintable(std::string_view body,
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
            bool literal = (c >= 33 && c <= 126 && c != '=') ||
                           ((c == ' ' || c == '\t') && i + 1 < end);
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
