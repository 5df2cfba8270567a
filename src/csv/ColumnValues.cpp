#include "csv/ColumnValues.h"

#include "platform/Blanks.h"

#include <algorithm>
#include <cstring>

namespace quillmor {

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// One "@", something on both sides, nothing that separates or ends an address.
bool IsPlainAddress(std::string_view text) {
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        text = text.substr(1, text.size() - 2);
    if (text.size() > 7 && (text.substr(0, 7) == "mailto:" || text.substr(0, 7) == "MAILTO:"))
        text.remove_prefix(7);
    const size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= text.size() || text.size() > 254 ||
        text.find('@', at + 1) != std::string_view::npos)
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || std::strchr("<>,;\"()[]\\", c))
            return false;
    return text.find('.', at) != std::string_view::npos;
}

// "<left@right>", with nothing else.
bool IsMessageIdText(std::string_view text) {
    if (text.size() < 5 || text.front() != '<' || text.back() != '>')
        return false;
    text = text.substr(1, text.size() - 2);
    const size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size())
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' ||
            static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

// Several message IDs separated by blanks or commas (References).
bool IsMessageIdList(std::string_view text) {
    size_t ids = 0;
    while (!text.empty()) {
        const size_t end = text.find('>');
        if (end == std::string_view::npos || !IsMessageIdText(TrimBlanks(text.substr(0, end + 1))))
            return false;
        ++ids;
        text = text.substr(end + 1);
        while (!text.empty() && (IsBlank(text.front()) || text.front() == ','))
            text.remove_prefix(1);
    }
    return ids > 0;
}

bool IsNumberText(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (text.empty() || text.size() > 32)
        return false;
    size_t points = 0, digits = 0;
    for (const char c : text) {
        if (IsAsciiDigit(c))
            ++digits;
        else if (c == '.' || c == ',')
            ++points;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

// The header field names that show a text to be mail headers.
bool IsMailHeaderName(std::string_view name) {
    static const char *const NAMES[] = {"from",
                                        "to",
                                        "cc",
                                        "bcc",
                                        "subject",
                                        "date",
                                        "message-id",
                                        "received",
                                        "return-path",
                                        "mime-version",
                                        "content-type",
                                        "in-reply-to",
                                        "references",
                                        "reply-to",
                                        "sender",
                                        "x-mailer",
                                        "delivered-to",
                                        "x-from",
                                        "x-to",
                                        "thread-topic",
                                        "x-ms-exchange-organization-authas",
                                        "authentication-results",
                                        "dkim-signature",
                                        "arc-seal",
                                        "x-originating-ip",
                                        "content-transfer-encoding"};
    for (const char *known : NAMES) {
        const size_t n = std::strlen(known);
        if (name.size() == n && std::equal(name.begin(), name.end(), known, [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
            }))
            return true;
    }
    return false;
}

enum class HeaderShape { None, Block, Message };

// Lines of "Name: value" (with folded lines after them) from the start; where an empty line
// follows them and then text, a whole message.
HeaderShape ShapeOfHeaders(std::string_view text) {
    size_t lines = 0, known = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = end + 1;
        if (line.empty()) {
            if (lines < 2 || known < 2)
                return HeaderShape::None;
            const std::string_view rest = at < text.size() ? TrimBlanks(text.substr(at)) : "";
            return rest.empty() ? HeaderShape::Block : HeaderShape::Message;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (lines == 0)
                return HeaderShape::None;
            continue; // a folded line
        }
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos || colon > 76)
            return HeaderShape::None;
        for (size_t i = 0; i < colon; ++i)
            if (static_cast<unsigned char>(line[i]) <= ' ' ||
                static_cast<unsigned char>(line[i]) >= 0x7F)
                return HeaderShape::None;
        ++lines;
        known += IsMailHeaderName(line.substr(0, colon));
    }
    return lines >= 3 && known >= 2 ? HeaderShape::Block : HeaderShape::None;
}

// A few words, each begun by a capital (or in a script without capitals), with the small words
// of names between them: "Ann Lee", "Smith, John", "Ludwig van Beethoven", "O'Brien".
bool LooksLikeName(std::string_view text) {
    if (text.size() > 64 ||
        text.find_first_of("@:?!<>()[]{}|/\\=+*#$%&0123456789\"") != std::string_view::npos)
        return false;
    static const char *const PARTICLES[] = {"van", "von", "de",  "der", "den", "da", "di", "du",
                                            "le",  "la",  "dos", "del", "bin", "al", "y",  "e"};
    size_t words = 0;
    size_t commas = 0;
    while (!text.empty()) {
        while (!text.empty() && (text.front() == ' ' || text.front() == ',')) {
            commas += text.front() == ',';
            text.remove_prefix(1);
        }
        if (text.empty())
            break;
        const size_t end = text.find_first_of(" ,");
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
        ++words;
        const auto lead = static_cast<unsigned char>(word.front());
        const bool capital = (lead >= 'A' && lead <= 'Z') || lead >= 0x80;
        const bool particle = std::any_of(std::begin(PARTICLES), std::end(PARTICLES),
                                          [&](const char *p) { return word == p; });
        if (!capital && !particle)
            return false;
    }
    return words >= 1 && words <= 5 && commas <= 1;
}

bool IsFlagWord(std::string_view text) {
    static const char *const FLAGS[] = {"true", "false", "yes",  "no",  "normal", "high",
                                        "low",  "none",  "null", "n/a", "read",   "unread"};
    return std::any_of(std::begin(FLAGS), std::end(FLAGS), [&](const char *flag) {
        const size_t n = std::strlen(flag);
        return text.size() == n && std::equal(text.begin(), text.end(), flag, [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
               });
    });
}

// Addresses and parties in a list, or one "Name <address>".
bool LooksLikeParties(std::string_view text) {
    if (text.size() > 16 * 1024 || text.find('\n') != std::string_view::npos ||
        text.find('@') == std::string_view::npos)
        return false;
    // Each piece between separators holds an address, in brackets or bare.
    size_t pieces = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ';';
        if (c == '"')
            quoted = !quoted;
        if (quoted || (c != ';' && c != ','))
            continue;
        const std::string_view piece = TrimBlanks(text.substr(start, i - start));
        start = i + 1;
        if (piece.empty())
            continue;
        const size_t open = piece.rfind('<');
        const std::string_view address =
            open != std::string_view::npos && piece.back() == '>' ? piece.substr(open) : piece;
        // "Smith, John <j@x>" splits at its comma: a piece of a name alone is let through when
        // an address follows it.
        if (!IsPlainAddress(address) && address.find('@') != std::string_view::npos)
            return false;
        pieces += IsPlainAddress(address);
    }
    return pieces > 0;
}

bool LooksLikeNameList(std::string_view text) {
    if (text.find(';') == std::string_view::npos || text.size() > 16 * 1024 ||
        text.find('@') != std::string_view::npos)
        return false;
    while (!text.empty()) {
        const size_t semicolon = text.find(';');
        const std::string_view piece = TrimBlanks(text.substr(0, semicolon));
        if (!piece.empty() && !LooksLikeName(piece))
            return false;
        text =
            semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    }
    return true;
}

} // namespace

ValueKind KindOfValue(std::string_view value, const DateTest &isDate) {
    const std::string_view text = TrimBlanks(value.substr(0, MAX_LOOKED_AT));
    if (text.size() > 3 &&
        (text.substr(0, 3) == "/O=" || text.substr(0, 3) == "/o=" || text.substr(0, 4) == "EX:/"))
        return ValueKind::Directory;
    if (text.find('\n') != std::string_view::npos) {
        switch (ShapeOfHeaders(value.substr(0, MAX_LOOKED_AT))) {
        case HeaderShape::Message:
            return ValueKind::RawMessage;
        case HeaderShape::Block:
            return ValueKind::HeaderBlock;
        case HeaderShape::None:
            return ValueKind::LongText;
        }
    }
    // "<ann.lee@example.com>" is an address in brackets; an ID's left side is a machine's, with
    // digits in it ("<AM6PR02MB4711@...>", "<1234.JavaMail.evans@thyme>").
    if (IsMessageIdText(text) || (text.front() == '<' && IsMessageIdList(text))) {
        const std::string_view inner = text.substr(1, text.size() - 2);
        const std::string_view left = inner.substr(0, inner.find('@'));
        if (!IsPlainAddress(inner) || std::any_of(left.begin(), left.end(), IsAsciiDigit) ||
            left.size() > 64)
            return ValueKind::MessageId;
    }
    if (IsNumberText(text))
        return ValueKind::Number;
    if (IsPlainAddress(text))
        return ValueKind::Address;
    if (text.size() <= 64 && std::any_of(text.begin(), text.end(), IsAsciiDigit) && isDate &&
        isDate(text))
        return ValueKind::Date;
    if (LooksLikeParties(text))
        return ValueKind::Parties;
    if (value.size() > 200)
        return ValueKind::LongText;
    if (IsFlagWord(text))
        return ValueKind::Token;
    if (LooksLikeNameList(text))
        return ValueKind::Names;
    if (LooksLikeName(text))
        return text.find(' ') == std::string_view::npos &&
                       std::none_of(text.begin(), text.end(),
                                    [](char c) {
                                        return c == ',' || (c >= 'a' && c <= 'z') ||
                                               static_cast<unsigned char>(c) >= 0x80;
                                    })
                   ? ValueKind::Token // "IPM" or "SMTP": a word in capitals is no name
                   : ValueKind::Name;
    // A word of ASCII with something other than letters in it: an ID, a flag, a path. (Chinese
    // and Japanese write sentences without blanks.)
    if (text.find(' ') == std::string_view::npos &&
        std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        std::any_of(text.begin(), text.end(), [](char c) { return !IsAsciiLetter(c); }))
        return ValueKind::Token;
    return ValueKind::ShortText;
}

const char *KindWords(ValueKind kind) {
    switch (kind) {
    case ValueKind::Address:
        return "addresses";
    case ValueKind::Parties:
        return "lists of addresses";
    case ValueKind::Name:
        return "names";
    case ValueKind::Names:
        return "lists of names";
    case ValueKind::Directory:
        return "directory names";
    case ValueKind::Date:
        return "dates";
    case ValueKind::Number:
        return "numbers";
    case ValueKind::MessageId:
        return "message IDs";
    case ValueKind::RawMessage:
        return "whole messages";
    case ValueKind::HeaderBlock:
        return "header blocks";
    case ValueKind::LongText:
        return "long texts";
    case ValueKind::ShortText:
        return "one-line texts";
    case ValueKind::Token:
        return "single words";
    case ValueKind::COUNT:
        break;
    }
    return "";
}

void t_ColumnValues::Add(std::string_view value, const DateTest &isDate) {
    if (TrimBlanks(value.substr(0, 256)).empty() && TrimBlanks(value).empty())
        return;
    const ValueKind kind = KindOfValue(value, isDate);
    ++counts[static_cast<size_t>(kind)];
    ++filled;
    totalLength += value.size();
    const std::string_view head = value.substr(0, 256);
    if (filled == 1)
        first.assign(head);
    sameAsFirst += head == first;
    if (kind == ValueKind::Number && numbers.size() < MAX_NUMBERS)
        numbers.emplace_back(TrimBlanks(value));
}

ValueKind t_ColumnValues::Main() const {
    size_t best = 0;
    for (size_t k = 1; k < VALUE_KINDS; ++k)
        if (counts[k] > counts[best])
            best = k;
    return static_cast<ValueKind>(best);
}

double t_ColumnValues::PartyShare() const {
    return Share(ValueKind::Address) + Share(ValueKind::Parties) + Share(ValueKind::Name) +
           Share(ValueKind::Names) + Share(ValueKind::Directory);
}

std::string t_ColumnValues::Describe() const {
    if (filled == 0)
        return "no values";
    const ValueKind main = Main();
    return std::string(KindWords(main)) + ", " + std::to_string(Count(main)) + " of " +
           std::to_string(filled);
}

} // namespace quillmor
