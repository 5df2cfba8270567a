// Header text: folded lines, RFC 2047 encoded words, quoted names.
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

using namespace mimebytes;

namespace {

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
    for (; i + 16 <= size; i += 16) {
        const auto v = sse2::t_Bytes<16>::Load(p + i);
        if ((v.Below(0x20).Without(v.Equal('\t')) | v.Equal(0x7F)).Bits() != 0)
            return true;
    }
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

} // namespace

t_HeaderLine::t_HeaderLine(std::string &out_, std::string_view name)
    : out(out_), lineStart(out_.size()) {
    out.append(name);
    out.push_back(':');
}

void t_HeaderLine::Word(std::string_view word) {
    Space(word.size());
    if (Column() + word.size() <= FOLD_WIDTH)
        AppendHeaderText(out, word);
    else
        AppendFolded(word);
}

void t_HeaderLine::AppendFolded(std::string_view word) {
    // Only words too long for a line come here, so a copy costs nothing that matters.
    thread_local std::string text;
    text.clear();
    AppendHeaderText(text, word);
    // Each piece runs from a blank or tab (controls are blanks by now) to the next one, so that
    // a fold before it keeps every character.
    for (size_t from = 0; from < text.size();) {
        const size_t next = std::min(text.find_first_of(" \t", from + 1), text.size());
        if (from > 0 && Column() + (next - from) > FOLD_WIDTH)
            Fold();
        out.append(text, from, next - from);
        from = next;
    }
}

void t_HeaderLine::Blanks(size_t count) {
    if (count == 0)
        return; // a single blank between words, which the next word writes
    // A run that does not fit starts a line of its own: a reader that strips the blanks after
    // the field's name then strips none of the text's.
    if (!firstWord && Column() + count > FOLD_WIDTH)
        Fold();
    while (count > 0) {
        if (!firstWord && Column() >= FOLD_WIDTH)
            Fold();
        const size_t n =
            std::min(count, std::max<size_t>(FOLD_WIDTH - std::min(Column(), FOLD_WIDTH), 1));
        out.append(n, ' ');
        count -= n;
    }
}

void t_HeaderLine::Word(char open, std::string_view text, char close, bool escape) {
    size_t escapes = 0;
    if (escape)
        for (char c : text)
            escapes += c == '"' || c == '\\';
    Space(text.size() + escapes + 2);
    const size_t start = out.size();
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
    // A quoted string folds before the blanks inside it as other text does (an address in angle
    // brackets never): only a string too long for its line is written again.
    if (open == '"' && Column() > FOLD_WIDTH) {
        thread_local std::string quoted;
        quoted.assign(out, start);
        out.resize(start);
        AppendFolded(quoted);
    }
}

void t_HeaderLine::Space(size_t wordSize) {
    // An empty word folds only where the line is full already: a blank more would pass the width.
    if (!firstWord && Column() + 1 + wordSize > FOLD_WIDTH)
        Fold();
    firstWord = false;
    out.push_back(' ');
}

void t_HeaderLine::Fold() {
    out.push_back('\n');
    lineStart = out.size();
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
        // Where a word from i ends in B or in Q: as many whole characters as its room takes, at
        // least one.
        const auto wordEnd = [&](bool inBase64) {
            size_t end = i;
            size_t encoded = 0;
            while (end < text.size()) {
                const size_t n = CharacterLength(text, end);
                size_t next;
                if (inBase64) {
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
            return end;
        };
        size_t end = wordEnd(base64);
        // GMime up to 3.2.13 (and so notmuch and mu) drops a base64 word that follows one ending
        // in "=" padding: a word that another follows holds whole groups of three bytes, or, where
        // no character ends on one within its room, goes as Q.
        bool asQ = !base64;
        if (base64 && end < text.size() && (end - i) % 3 != 0) {
            size_t whole = i;
            for (size_t at = i; at < end;) {
                at += CharacterLength(text, at);
                if ((at - i) % 3 == 0 && at <= end)
                    whole = at;
            }
            asQ = whole == i;
            end = asQ ? wordEnd(false) : whole;
        }
        word.assign(asQ ? Q_WORD : prefix);
        if (asQ)
            AppendQ(word, text.substr(i, end - i));
        else
            AppendB(word, text.substr(i, end - i));
        word.append("?=");
        line.Word(word);
        i = end;
    } while (i < text.size());
}

namespace {

// Appends plain text word by word, each folded where it would pass the line's width. Text that
// fits on the line as it is goes in one piece, which gives the same line.
void AppendWords(t_HeaderLine &line, std::string_view text) {
    if (line.Column() + 1 + text.size() <= FOLD_WIDTH) {
        line.Word(text);
        return;
    }
    // Each word goes with one blank before it (the first with the one after the field's name);
    // the other blanks of a run go as a run, which folds by itself however long it is.
    size_t blank = text.find(' ');
    line.Word(text.substr(0, blank));
    while (blank != std::string_view::npos) {
        const size_t word = std::min(text.find_first_not_of(' ', blank), text.size());
        line.Blanks(word - blank - 1);
        blank = text.find(' ', word);
        line.Word(text.substr(word, blank == std::string_view::npos ? blank : blank - word));
    }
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

} // namespace quillmor
