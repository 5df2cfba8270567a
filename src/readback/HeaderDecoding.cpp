#include "readback/HeaderDecoding.h"

#include "platform/Unicode.h"

#include <array>

namespace quillmor {

namespace {

[[nodiscard]] char LowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

[[nodiscard]] std::string LowerCopy(std::string_view text) {
    std::string lower(text);
    for (char &c : lower)
        c = LowerASCII(c);
    return lower;
}

[[nodiscard]] bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[nodiscard]] int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

[[nodiscard]] int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Windows-1252's 0x80..0x9F; 0 where it defines no character.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

enum class Charset { UTF8, ASCII, Latin1, Windows1252 };

[[nodiscard]] std::optional<Charset> CharsetNamed(std::string_view name) {
    // RFC 2231 lets a language follow the charset after "*".
    name = name.substr(0, name.find('*'));
    const std::string lower = LowerCopy(name);
    if (lower == "utf-8" || lower == "utf8")
        return Charset::UTF8;
    if (lower == "us-ascii" || lower == "ascii")
        return Charset::ASCII;
    if (lower == "iso-8859-1" || lower == "iso8859-1" || lower == "latin1" || lower == "latin-1")
        return Charset::Latin1;
    if (lower == "windows-1252" || lower == "cp1252")
        return Charset::Windows1252;
    return std::nullopt;
}

// Bytes in UTF-8, each sequence that is not valid (the longest start of one, as Python's
// "replace" takes it) as U+FFFD.
void AppendValidUTF8(std::string &out, std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    size_t at = 0;
    while (at < bytes.size()) {
        const unsigned char lead = byte(at);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++at;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            ++at;
            continue;
        }
        size_t good = 1;
        while (good < length && at + good < bytes.size()) {
            const unsigned char c = byte(at + good);
            const unsigned char lo = good == 1 ? low : 0x80;
            const unsigned char hi = good == 1 ? high : 0xBF;
            if (c < lo || c > hi)
                break;
            ++good;
        }
        if (good == length)
            out.append(bytes.substr(at, length));
        else
            out += REPLACEMENT_CHARACTER;
        at += good;
    }
}

void AppendInCharset(std::string &out, std::string_view bytes, Charset charset) {
    switch (charset) {
    case Charset::UTF8:
        AppendValidUTF8(out, bytes);
        return;
    case Charset::ASCII:
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80)
                out.push_back(c);
            else
                out += REPLACEMENT_CHARACTER;
        }
        return;
    case Charset::Latin1:
    case Charset::Windows1252:
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            char32_t code = b;
            if (charset == Charset::Windows1252 && b >= 0x80 && b < 0xA0)
                code = WINDOWS_1252_HIGH[b - 0x80] != 0 ? WINDOWS_1252_HIGH[b - 0x80] : 0xFFFD;
            AppendUTF8(out, code);
        }
        return;
    }
}

struct t_EncodedWord {
    size_t size = 0; // of the word as written
    Charset charset = Charset::UTF8;
    std::string charsetName; // lower-cased, for joining words of one charset
    std::string bytes;       // decoded, still in the charset
};

// The encoded word "=?charset?B|Q?text?=" at the start of `text`, decoded; none where there is
// none, it is malformed or its charset is not one of ours.
[[nodiscard]] std::optional<t_EncodedWord> ReadEncodedWord(std::string_view text) {
    if (text.substr(0, 2) != "=?")
        return std::nullopt;
    const size_t charsetEnd = text.find('?', 2);
    if (charsetEnd == std::string_view::npos || charsetEnd == 2 || charsetEnd + 2 >= text.size() ||
        text[charsetEnd + 2] != '?')
        return std::nullopt;
    const char how = LowerASCII(text[charsetEnd + 1]);
    const size_t textBegin = charsetEnd + 3;
    const size_t textEnd = text.find("?=", textBegin);
    if (textEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view charsetName = text.substr(2, charsetEnd - 2);
    const std::string_view encoded = text.substr(textBegin, textEnd - textBegin);
    for (const char c : charsetName)
        if (IsWhiteSpace(c))
            return std::nullopt;
    for (const char c : encoded)
        if (IsWhiteSpace(c))
            return std::nullopt;
    const auto charset = CharsetNamed(charsetName);
    if (!charset)
        return std::nullopt;
    t_EncodedWord word;
    word.size = textEnd + 2;
    word.charset = *charset;
    word.charsetName = LowerCopy(charsetName.substr(0, charsetName.find('*')));
    if (how == 'q') {
        for (size_t i = 0; i < encoded.size(); ++i) {
            const char c = encoded[i];
            if (c == '_') {
                word.bytes.push_back(' ');
            } else if (c == '=' && i + 2 < encoded.size() && HexValue(encoded[i + 1]) >= 0 &&
                       HexValue(encoded[i + 2]) >= 0) {
                word.bytes.push_back(
                    static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2])));
                i += 2;
            } else if (c == '=') {
                return std::nullopt;
            } else {
                word.bytes.push_back(c);
            }
        }
    } else if (how == 'b') {
        uint32_t quantum = 0;
        int count = 0;
        size_t i = 0;
        for (; i < encoded.size() && encoded[i] != '='; ++i) {
            const int v = Base64Value(encoded[i]);
            if (v < 0)
                return std::nullopt;
            quantum = (quantum << 6) | static_cast<uint32_t>(v);
            if (++count == 4) {
                word.bytes.push_back(static_cast<char>(quantum >> 16));
                word.bytes.push_back(static_cast<char>(quantum >> 8));
                word.bytes.push_back(static_cast<char>(quantum));
                quantum = 0;
                count = 0;
            }
        }
        for (; i < encoded.size(); ++i)
            if (encoded[i] != '=')
                return std::nullopt;
        if (count == 1)
            return std::nullopt;
        if (count == 2)
            word.bytes.push_back(static_cast<char>(quantum >> 4));
        if (count == 3) {
            word.bytes.push_back(static_cast<char>(quantum >> 10));
            word.bytes.push_back(static_cast<char>(quantum >> 2));
        }
    } else {
        return std::nullopt;
    }
    return word;
}

// Words joined into one text: encoded words next to each other (only white space between
// them) lose that space, and those of one charset join their bytes before they are decoded, so
// that a character cut between two words comes back whole, as Python joins them.
class t_WordJoiner {
public:
    void AddText(std::string_view text) {
        Settle();
        out.append(text);
    }
    void AddWord(t_EncodedWord &&word) {
        heldSpace.clear();
        if (pending && pendingCharset != word.charsetName)
            Settle();
        if (!pending) {
            pending = true;
            pendingCharset = word.charsetName;
            charset = word.charset;
            bytes.clear();
        }
        bytes += word.bytes;
    }
    // White space after an encoded word: dropped if another encoded word follows.
    void AddSpace(std::string_view space) {
        if (pending)
            heldSpace.append(space);
        else
            out.append(space);
    }
    [[nodiscard]] std::string Take() {
        Settle();
        return std::move(out);
    }

private:
    void Settle() {
        if (pending) {
            AppendInCharset(out, bytes, charset);
            pending = false;
        }
        out += heldSpace;
        heldSpace.clear();
    }

    std::string out;
    bool pending = false;
    std::string pendingCharset;
    Charset charset = Charset::UTF8;
    std::string bytes;
    std::string heldSpace;
};

void DecodeInto(t_WordJoiner &joiner, std::string_view value) {
    size_t at = 0;
    while (at < value.size()) {
        if (IsWhiteSpace(value[at])) {
            const size_t from = at;
            while (at < value.size() && IsWhiteSpace(value[at]))
                ++at;
            joiner.AddSpace(value.substr(from, at - from));
            continue;
        }
        if (auto word = ReadEncodedWord(value.substr(at))) {
            at += word->size;
            joiner.AddWord(std::move(*word));
            continue;
        }
        // Text up to the next white space or the next "=?" that may start a word.
        size_t stop = at + 1;
        while (stop < value.size() && !IsWhiteSpace(value[stop]) && value.substr(stop, 2) != "=?")
            ++stop;
        joiner.AddText(value.substr(at, stop - at));
        at = stop;
    }
}

} // namespace

std::string DecodeHeaderText(std::string_view value) {
    t_WordJoiner joiner;
    DecodeInto(joiner, value);
    return joiner.Take();
}

// ---- Address lists ----

namespace {

enum class TokenKind { Atom, Quoted, Special, DomainLiteral };

struct t_Token {
    TokenKind kind = TokenKind::Atom;
    std::string text; // a quoted string unquoted and unescaped; a special its one character
    bool spaceBefore = false;
};

[[nodiscard]] constexpr bool IsAddressSpecial(char c) {
    return c == '<' || c == '>' || c == ':' || c == ';' || c == ',' || c == '@' || c == '(' ||
           c == ')' || c == '"' || c == '[' || c == ']' || c == '\\';
}

// The address list as tokens: atoms (dots kept in them, as obsolete phrases have them), quoted
// strings, domain literals and the specials; comments and white space dropped.
[[nodiscard]] std::vector<t_Token> Tokenize(std::string_view value) {
    std::vector<t_Token> tokens;
    bool space = false;
    size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        if (IsWhiteSpace(c)) {
            space = true;
            ++at;
            continue;
        }
        if (c == '(') {
            int depth = 0;
            while (at < value.size()) {
                if (value[at] == '\\') {
                    at += 2;
                    continue;
                }
                if (value[at] == '(')
                    ++depth;
                else if (value[at] == ')' && --depth == 0) {
                    ++at;
                    break;
                }
                ++at;
            }
            space = true;
            continue;
        }
        t_Token token;
        token.spaceBefore = space;
        space = false;
        if (c == '"') {
            token.kind = TokenKind::Quoted;
            ++at;
            while (at < value.size() && value[at] != '"') {
                if (value[at] == '\\' && at + 1 < value.size())
                    ++at;
                // A quoted string folded over lines keeps its blanks, not the line end.
                if (value[at] != '\r' && value[at] != '\n')
                    token.text.push_back(value[at]);
                ++at;
            }
            ++at;
        } else if (c == '[') {
            token.kind = TokenKind::DomainLiteral;
            const size_t close = value.find(']', at);
            const size_t stop = close == std::string_view::npos ? value.size() : close + 1;
            token.text.assign(value.substr(at, stop - at));
            at = stop;
        } else if (IsAddressSpecial(c)) {
            token.kind = TokenKind::Special;
            token.text.assign(1, c);
            ++at;
        } else {
            const size_t from = at;
            while (at < value.size() && !IsWhiteSpace(value[at]) && !IsAddressSpecial(value[at]))
                ++at;
            token.text.assign(value.substr(from, at - from));
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

[[nodiscard]] bool IsSpecial(const t_Token &token, char c) {
    return token.kind == TokenKind::Special && token.text[0] == c;
}

// A display name from its words: one space between words, none between encoded words, each
// word's encoded words decoded (in quoted strings too, as Python reads them).
[[nodiscard]] std::string PhraseText(const std::vector<t_Token> &tokens, size_t from, size_t to) {
    t_WordJoiner joiner;
    bool first = true;
    for (size_t i = from; i < to; ++i) {
        const t_Token &token = tokens[i];
        if (token.kind == TokenKind::Special && token.text != ".")
            continue;
        if (!first && (token.spaceBefore || token.kind == TokenKind::Quoted ||
                       tokens[i - 1].kind == TokenKind::Quoted))
            joiner.AddSpace(" ");
        first = false;
        if (token.kind == TokenKind::Quoted) {
            // A quoted string is one word even where it holds an encoded word.
            joiner.AddText(DecodeHeaderText(token.text));
        } else {
            DecodeInto(joiner, token.text);
        }
    }
    return joiner.Take();
}

// A bare address (local@domain) from its tokens, white space and comments gone; a quoted local part keeps its
// quotes where it needs them.
[[nodiscard]] std::string AddressText(const std::vector<t_Token> &tokens, size_t from, size_t to) {
    std::string address;
    for (size_t i = from; i < to; ++i) {
        const t_Token &token = tokens[i];
        if (token.kind == TokenKind::Quoted) {
            bool plain = !token.text.empty();
            for (const char c : token.text)
                if (IsWhiteSpace(c) || IsAddressSpecial(c) || c == '.')
                    plain = false;
            if (plain) {
                address += token.text;
            } else {
                address.push_back('"');
                for (const char c : token.text) {
                    if (c == '"' || c == '\\')
                        address.push_back('\\');
                    address.push_back(c);
                }
                address.push_back('"');
            }
        } else {
            address += token.text;
        }
    }
    return address;
}

// One mailbox ("Name <address>" or a bare address) of tokens [from, to).
void ReadMailbox(const std::vector<t_Token> &tokens, size_t from, size_t to,
                 std::vector<t_ReadParty> &parties) {
    if (from >= to)
        return;
    size_t open = to;
    for (size_t i = from; i < to; ++i)
        if (IsSpecial(tokens[i], '<')) {
            open = i;
            break;
        }
    t_ReadParty party;
    if (open == to) {
        party.address = AddressText(tokens, from, to);
    } else {
        party.name = PhraseText(tokens, from, open);
        size_t close = open + 1;
        while (close < to && !IsSpecial(tokens[close], '>'))
            ++close;
        // An obsolete route ("@a,@b:") before the address is dropped.
        size_t start = open + 1;
        for (size_t i = start; i < close; ++i)
            if (IsSpecial(tokens[i], ':'))
                start = i + 1;
        party.address = AddressText(tokens, start, close);
    }
    parties.push_back(std::move(party));
}

} // namespace

std::vector<t_ReadParty> ReadAddressList(std::string_view value) {
    const std::vector<t_Token> tokens = Tokenize(value);
    std::vector<t_ReadParty> parties;
    bool inGroup = false;
    size_t itemStart = 0;
    bool inAngle = false;
    for (size_t i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size()) {
            const t_Token &token = tokens[i];
            if (IsSpecial(token, '<'))
                inAngle = true;
            else if (IsSpecial(token, '>'))
                inAngle = false;
            if (inAngle)
                continue;
            if (IsSpecial(token, ':') && !inGroup) {
                t_ReadParty group;
                group.name = PhraseText(tokens, itemStart, i);
                group.group = true;
                parties.push_back(std::move(group));
                inGroup = true;
                itemStart = i + 1;
                continue;
            }
            if (!IsSpecial(token, ',') && !IsSpecial(token, ';'))
                continue;
        }
        ReadMailbox(tokens, itemStart, i, parties);
        if (i < tokens.size() && IsSpecial(tokens[i], ';'))
            inGroup = false;
        itemStart = i + 1;
    }
    return parties;
}

bool ReadPlainMailbox(std::string_view piece, std::string_view &name, std::string_view &address,
                      bool &encoded) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    static constexpr std::array<bool, 256> ATOM = [] {
        std::array<bool, 256> atom{};
        for (int c = '!'; c < 0x7F; ++c)
            atom[static_cast<size_t>(c)] = !IsAddressSpecial(static_cast<char>(c));
        return atom;
    }();
    const auto atomChar = [](char c) { return ATOM[static_cast<unsigned char>(c)]; };
    size_t at = 0, stop = piece.size();
    while (at < stop && blank(piece[at]))
        ++at;
    while (stop > at && blank(piece[stop - 1]))
        --stop;
    if (at == stop)
        return false;
    // Encoded words may only be in a name of one atom, which starts the piece: ReadAddressList
    // decodes that as DecodeHeaderText does.
    encoded = piece.substr(at, 2) == "=?";
    if (!encoded && piece.find("=?", at) != std::string_view::npos)
        return false;
    // A bare address of atoms around one "@", as ReadAddressList joins its tokens.
    const auto isAddress = [&](size_t from, size_t to) {
        size_t sign = std::string_view::npos;
        for (size_t i = from; i < to; ++i) {
            if (piece[i] == '@') {
                if (sign != std::string_view::npos)
                    return false;
                sign = i;
            } else if (!atomChar(piece[i])) {
                return false;
            }
        }
        return sign != std::string_view::npos && sign > from && sign + 1 < to;
    };
    if (piece[stop - 1] != '>') {
        if (encoded || !isAddress(at, stop))
            return false;
        name = {};
        address = piece.substr(at, stop - at);
        return true;
    }
    size_t i = at, nameFrom = at, nameTo = at;
    if (piece[i] == '"') {
        nameFrom = ++i;
        for (; i < stop && piece[i] != '"'; ++i)
            if (piece[i] < ' ' || piece[i] >= 0x7F || piece[i] == '\\')
                return false;
        if (i == stop)
            return false;
        nameTo = i++;
    } else if (encoded) {
        // One atom, the word: it is decoded as ReadAddressList decodes a name of one atom.
        while (i < stop && atomChar(piece[i]))
            ++i;
        nameTo = i;
        if (piece.find("=?", nameTo) != std::string_view::npos)
            return false;
    } else {
        // Atoms one space apart: ReadAddressList joins them so, with one space.
        while (i < stop && atomChar(piece[i])) {
            while (i < stop && atomChar(piece[i]))
                ++i;
            nameTo = i;
            if (i + 1 < stop && piece[i] == ' ' && atomChar(piece[i + 1]))
                ++i;
            else
                break;
        }
    }
    while (i < stop && blank(piece[i]))
        ++i;
    if (i >= stop || piece[i] != '<' || !isAddress(i + 1, stop - 1))
        return false;
    name = piece.substr(nameFrom, nameTo - nameFrom);
    address = piece.substr(i + 1, stop - 1 - (i + 1));
    return true;
}

// ---- Dates ----

namespace {

// Days from 1970-01-01 to the date, proleptic Gregorian (Howard Hinnant's days_from_civil).
[[nodiscard]] int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

[[nodiscard]] bool IsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

[[nodiscard]] unsigned DaysInMonth(int64_t year, unsigned month) {
    constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"mon", "tue", "wed", "thu",
                                                      "fri", "sat", "sun"};

[[nodiscard]] std::optional<unsigned> MonthNamed(std::string_view name) {
    const std::string lower = LowerCopy(name);
    for (size_t i = 0; i < MONTHS.size(); ++i)
        if (lower == MONTHS[i])
            return static_cast<unsigned>(i + 1);
    return std::nullopt;
}

[[nodiscard]] bool IsWeekdayName(std::string_view name) {
    const std::string lower = LowerCopy(name);
    for (const auto day : WEEKDAYS)
        if (lower == day)
            return true;
    return false;
}

// A run of digits, `least` to `most` of them, at `at`.
[[nodiscard]] std::optional<int> ReadNumber(std::string_view text, size_t &at, size_t least,
                                            size_t most) {
    size_t count = 0;
    int value = 0;
    while (at + count < text.size() && count < most && text[at + count] >= '0' &&
           text[at + count] <= '9') {
        value = value * 10 + (text[at + count] - '0');
        ++count;
    }
    if (count < least ||
        (at + count < text.size() && text[at + count] >= '0' && text[at + count] <= '9'))
        return std::nullopt;
    at += count;
    return value;
}

void SkipSpace(std::string_view text, size_t &at) {
    while (at < text.size() && IsWhiteSpace(text[at]))
        ++at;
}

[[nodiscard]] std::string_view ReadLetters(std::string_view text, size_t &at) {
    const size_t from = at;
    while (at < text.size() &&
           ((text[at] >= 'A' && text[at] <= 'Z') || (text[at] >= 'a' && text[at] <= 'z')))
        ++at;
    return text.substr(from, at - from);
}

[[nodiscard]] bool Expect(std::string_view text, size_t &at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

struct t_Time {
    int hour = 0, minute = 0, second = 0;
};

[[nodiscard]] std::optional<t_Time> ReadTime(std::string_view text, size_t &at, bool needSeconds) {
    t_Time time;
    const auto hour = ReadNumber(text, at, 2, 2);
    if (!hour || !Expect(text, at, ':'))
        return std::nullopt;
    const auto minute = ReadNumber(text, at, 2, 2);
    if (!minute)
        return std::nullopt;
    time.hour = *hour;
    time.minute = *minute;
    if (Expect(text, at, ':')) {
        const auto second = ReadNumber(text, at, 2, 2);
        if (!second)
            return std::nullopt;
        time.second = *second;
    } else if (needSeconds) {
        return std::nullopt;
    }
    if (time.hour > 23 || time.minute > 59 || time.second > 60)
        return std::nullopt;
    return time;
}

[[nodiscard]] std::optional<int64_t> Seconds(int year, unsigned month, int day, t_Time time) {
    if (year < 1 || year > 9999 || day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month))
        return std::nullopt;
    return DaysFromCivil(year, month, static_cast<unsigned>(day)) * 86400 + time.hour * 3600 +
           time.minute * 60 + time.second;
}

struct t_ObsoleteZone {
    std::string_view name;
    int minutes;
};
constexpr std::array<t_ObsoleteZone, 12> OBSOLETE_ZONES = {{{"ut", 0},
                                                            {"gmt", 0},
                                                            {"z", 0},
                                                            {"est", -300},
                                                            {"edt", -240},
                                                            {"cst", -360},
                                                            {"cdt", -300},
                                                            {"mst", -420},
                                                            {"mdt", -360},
                                                            {"pst", -480},
                                                            {"pdt", -420},
                                                            {"utc", 0}}};

} // namespace

std::optional<t_ReadDate> ReadMailDate(std::string_view text) {
    size_t at = 0;
    SkipSpace(text, at);
    // The weekday, if any, is a name and a comma.
    if (at < text.size() && !(text[at] >= '0' && text[at] <= '9')) {
        if (!IsWeekdayName(ReadLetters(text, at)))
            return std::nullopt;
        SkipSpace(text, at);
        if (!Expect(text, at, ','))
            return std::nullopt;
        SkipSpace(text, at);
    }
    const auto day = ReadNumber(text, at, 1, 2);
    if (!day)
        return std::nullopt;
    SkipSpace(text, at);
    const auto month = MonthNamed(ReadLetters(text, at));
    if (!month)
        return std::nullopt;
    SkipSpace(text, at);
    const auto year = ReadNumber(text, at, 4, 4);
    if (!year || at >= text.size() || !IsWhiteSpace(text[at]))
        return std::nullopt;
    SkipSpace(text, at);
    const auto time = ReadTime(text, at, false);
    if (!time || at >= text.size() || !IsWhiteSpace(text[at]))
        return std::nullopt;
    SkipSpace(text, at);
    int zone = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const bool west = text[at] == '-';
        ++at;
        const auto hhmm = ReadNumber(text, at, 4, 4);
        if (!hhmm || *hhmm % 100 > 59)
            return std::nullopt;
        zone = (*hhmm / 100) * 60 + *hhmm % 100;
        if (west)
            zone = -zone;
    } else {
        const std::string name = LowerCopy(ReadLetters(text, at));
        bool known = false;
        for (const auto &obsolete : OBSOLETE_ZONES)
            if (name == obsolete.name) {
                zone = obsolete.minutes;
                known = true;
                break;
            }
        if (!known)
            return std::nullopt;
    }
    // What may follow: white space and a comment, "(CET)".
    SkipSpace(text, at);
    if (at < text.size()) {
        if (text[at] != '(' || text.back() != ')')
            return std::nullopt;
    }
    const auto local = Seconds(*year, *month, *day, *time);
    if (!local)
        return std::nullopt;
    return t_ReadDate{*local - int64_t(zone) * 60, zone};
}

std::optional<int64_t> ReadSeparatorDate(std::string_view text) {
    size_t at = 0;
    if (!IsWeekdayName(ReadLetters(text, at)) || !Expect(text, at, ' '))
        return std::nullopt;
    const auto month = MonthNamed(ReadLetters(text, at));
    if (!month || !Expect(text, at, ' '))
        return std::nullopt;
    // The day is padded with a blank or a zero.
    (void)Expect(text, at, ' ');
    const auto day = ReadNumber(text, at, 1, 2);
    if (!day || !Expect(text, at, ' '))
        return std::nullopt;
    const auto time = ReadTime(text, at, true);
    if (!time || !Expect(text, at, ' '))
        return std::nullopt;
    const auto year = ReadNumber(text, at, 4, 4);
    if (!year || at != text.size())
        return std::nullopt;
    return Seconds(*year, *month, *day, *time);
}

std::string HeaderParameter(std::string_view value, std::string_view parameter) {
    const std::string wanted = LowerCopy(parameter);
    size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        SkipSpace(value, at);
        const size_t nameStart = at;
        while (at < value.size() && value[at] != '=' && value[at] != ';' &&
               !IsWhiteSpace(value[at]))
            ++at;
        const std::string name = LowerCopy(value.substr(nameStart, at - nameStart));
        SkipSpace(value, at);
        std::string found;
        if (at < value.size() && value[at] == '=') {
            ++at;
            SkipSpace(value, at);
            if (at < value.size() && value[at] == '"') {
                ++at;
                while (at < value.size() && value[at] != '"') {
                    if (value[at] == '\\' && at + 1 < value.size())
                        ++at;
                    found.push_back(value[at]);
                    ++at;
                }
                if (at < value.size())
                    ++at;
            } else {
                while (at < value.size() && value[at] != ';' && !IsWhiteSpace(value[at]) &&
                       value[at] != '(')
                    found.push_back(value[at++]);
            }
        }
        if (name == wanted)
            return LowerCopy(found);
        // On to the next ";" outside quotes.
        while (at < value.size() && value[at] != ';') {
            if (value[at] == '"') {
                const size_t close = value.find('"', at + 1);
                at = close == std::string_view::npos ? value.size() : close + 1;
                continue;
            }
            ++at;
        }
        if (at >= value.size())
            break;
    }
    return "";
}

} // namespace quillmor
