#include "message/OriginalHeaders.h"

#include "platform/Unicode.h"

#include "message/PartyList.h"
#include "message/UTF8Check.h"
#include "platform/Blanks.h"

#include <cstdint>

namespace quillmor {

namespace {

// The line at `at`: its text without its line end, and where the next line starts.
struct t_Line {
    std::string_view text;
    size_t next;
};
t_Line LineAt(std::string_view text, size_t at) {
    const size_t end = text.find('\n', at);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(at, stop - at);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return {line, end == std::string_view::npos ? text.size() : end + 1};
}

// Where a line is a field's first: the length of its name (the colon after it, blanks allowed
// between), else 0.
size_t FieldNameLength(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && line[n] > ' ' && line[n] < 127 && line[n] != ':')
        ++n;
    size_t colon = n;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
        ++colon;
    return n > 0 && colon < line.size() && line[colon] == ':' ? n : 0;
}

bool IsContinuation(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// A separator line that came along with the message ("From sender date") is none of its fields.
size_t SkipSeparatorLine(std::string_view text) {
    if (text.substr(0, 5) != "From ")
        return 0;
    const t_Line line = LineAt(text, 0);
    return FieldNameLength(line.text) ? 0 : line.next; // "From : ..." is a field
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One encoded word's bytes, in the code page it names, appended to `out` as UTF-8. False for a
// code page other than UTF-8, ASCII and Latin-1, or a word that is not well made.
bool DecodeWord(std::string_view charset, char encoding, std::string_view data, std::string &out) {
    charset = charset.substr(0, charset.find('*')); // RFC 2231's language
    const bool latin1 = SameFieldName(charset, "iso-8859-1") || SameFieldName(charset, "latin1");
    if (!latin1 && !SameFieldName(charset, "utf-8") && !SameFieldName(charset, "us-ascii"))
        return false;
    std::string bytes;
    if (encoding == 'B' || encoding == 'b') {
        uint32_t bits = 0;
        int count = 0;
        for (const char c : data) {
            if (c == '=')
                break;
            const int value = Base64Value(c);
            if (value < 0)
                return false;
            bits = (bits << 6) | static_cast<uint32_t>(value);
            if ((count += 6) >= 8) {
                count -= 8;
                bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
            }
        }
    } else if (encoding == 'Q' || encoding == 'q') {
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '_') {
                bytes.push_back(' ');
            } else if (data[i] == '=') {
                if (i + 2 >= data.size())
                    return false;
                const int high = HexValue(data[i + 1]), low = HexValue(data[i + 2]);
                if (high < 0 || low < 0)
                    return false;
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
            } else {
                bytes.push_back(data[i]);
            }
        }
    } else {
        return false;
    }
    for (const char c : bytes)
        if (c == '\0' || c == '\r' || c == '\n')
            return false;
    if (latin1) {
        for (const char c : bytes)
            AppendUTF8(out, static_cast<unsigned char>(c));
        return true;
    }
    if (!IsValidUTF8(bytes))
        return false;
    out.append(bytes);
    return true;
}

// `text` with its encoded words read as text, where all of them can be; the blanks between two
// encoded words go with them.
bool DecodeEncodedWords(std::string_view text, std::string &out) {
    out.clear();
    size_t pendingBlanks = std::string::npos; // where blanks after an encoded word start in out
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find("=?", at);
        if (start == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        const size_t q1 = text.find('?', start + 2);
        const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
        const size_t end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
        if (end == std::string_view::npos || q2 != q1 + 2) {
            out.append(text.substr(at, start + 2 - at));
            at = start + 2;
            pendingBlanks = std::string::npos;
            continue;
        }
        const std::string_view between = text.substr(at, start - at);
        if (pendingBlanks == std::string::npos || !TrimBlanks(between).empty())
            out.append(between);
        if (!DecodeWord(text.substr(start + 2, q1 - start - 2), text[q1 + 1],
                        text.substr(q2 + 1, end - q2 - 1), out))
            return false;
        at = end + 2;
        pendingBlanks = out.size();
    }
    return true;
}

// Whether a line can stand in a header as it is: printable ASCII and tabs, at most 998 bytes.
bool KeepsAsItIs(std::string_view whole) {
    for (size_t at = 0; at < whole.size();) {
        const t_Line line = LineAt(whole, at);
        if (line.text.size() > 998)
            return false;
        for (const char c : line.text)
            if ((c < ' ' && c != '\t') || static_cast<unsigned char>(c) >= 127)
                return false;
        at = line.next;
    }
    return true;
}

// A date field's value without the comments after it ("-0700 (PDT)"), which only name the zone
// that the offset gives.
void SetDateWithoutComment(t_Message &message, std::string_view value) {
    while (!value.empty() && value.back() == ')') {
        const size_t open = value.rfind('(');
        if (open == std::string_view::npos)
            break;
        value = TrimBlanks(value.substr(0, open));
    }
    message.SetDateText(value);
    message.dateFromOriginal = true;
}

void KeepLine(t_Message &message, const t_RawField &field, uint32_t which) {
    // The name with its colon right after it: "From :" would read as a separator line.
    message.keptHeaders.append(field.name).push_back(':');
    for (size_t at = static_cast<size_t>(field.value.data() - field.whole.data());
         at < field.whole.size();) {
        const t_Line line = LineAt(field.whole, at);
        message.keptHeaders.append(line.text).push_back('\n');
        at = line.next;
    }
    message.keptFields |= which;
}

} // namespace

bool SameFieldName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

t_RawParts SplitRawMessage(std::string_view raw) {
    t_RawParts parts;
    const size_t first = SkipSeparatorLine(raw);
    for (size_t at = first; at < raw.size();) {
        const t_Line line = LineAt(raw, at);
        if (line.text.empty()) {
            parts.headers = raw.substr(first, at - first);
            parts.body = raw.substr(line.next);
            return parts;
        }
        if (!FieldNameLength(line.text) && !(at > first && IsContinuation(line.text))) {
            parts.headers = raw.substr(first, at - first);
            parts.body = raw.substr(at);
            parts.noEmptyLine = true;
            return parts;
        }
        at = line.next;
    }
    parts.headers = raw.substr(first);
    return parts;
}

size_t ForEachRawField(std::string_view headers,
                       const std::function<void(const t_RawField &)> &visit) {
    size_t at = SkipSeparatorLine(headers);
    while (at < headers.size()) {
        const t_Line line = LineAt(headers, at);
        const size_t nameLength = FieldNameLength(line.text);
        if (!nameLength)
            break;
        size_t next = line.next;
        size_t valueEnd = at + line.text.size();
        while (next < headers.size()) {
            const t_Line more = LineAt(headers, next);
            if (!IsContinuation(more.text))
                break;
            valueEnd = next + more.text.size();
            next = more.next;
        }
        const size_t colon = headers.find(':', at + nameLength);
        visit({headers.substr(at, nameLength), headers.substr(colon + 1, valueEnd - colon - 1),
               headers.substr(at, next - at)});
        at = next;
    }
    return at;
}

void UnfoldValue(std::string_view value, std::string &out) {
    out.clear();
    for (const char c : value)
        if (c != '\r' && c != '\n')
            out.push_back(c);
    const std::string_view trimmed = TrimBlanks(out);
    const auto start = static_cast<size_t>(trimmed.data() - out.data());
    out.erase(start + trimmed.size());
    out.erase(0, start);
}

bool FindRawField(std::string_view headers, std::string_view name, std::string &out) {
    bool found = false;
    ForEachRawField(headers, [&](const t_RawField &field) {
        if (!found && SameFieldName(field.name, name)) {
            UnfoldValue(field.value, out);
            found = true;
        }
    });
    return found;
}

namespace {

// Whether a header's list of parties names at least one address.
bool NamesAnAddress(std::string_view list, std::string &scratch) {
    bool address = false;
    ForEachParty(list, scratch, [&](std::string_view text, std::string_view) {
        address = address || text.find('@') != std::string_view::npos;
    });
    return address;
}

} // namespace

void ApplyOriginalHeaders(t_Message &message) {
    std::string value;
    if (!message.rawMessage.empty()) {
        // The writer copies the raw message's lines; its date dates the separator line as well.
        const t_RawParts parts = SplitRawMessage(message.rawMessage);
        if (FindRawField(parts.headers, "Date", value))
            SetDateWithoutComment(message, value);
    }
    if (message.headerBlock.empty())
        return;
    constexpr uint32_t FROM = 1, TO = 2, CC = 4, SUBJECT = t_Message::KEPT_SUBJECT;
    const bool hadSubject = !message.subject.empty();
    const bool hadFrom = !message.From().IsEmpty();
    const bool hadTo = !message.Recipients(RECIPIENT_TO).empty();
    const bool hadCc = !message.Recipients(RECIPIENT_CC).empty();
    uint32_t seen = 0;
    std::string decoded, scratch;
    // Only the message's other texts change below: the views into the block stay good.
    const t_RawParts parts = SplitRawMessage(message.headerBlock);
    ForEachRawField(parts.headers, [&](const t_RawField &field) {
        const auto once = [&](uint32_t bit) {
            const bool first = !(seen & bit);
            seen |= bit;
            return first;
        };
        UnfoldValue(field.value, value);
        // The text as text where its encoded words can be read, or where its line could not
        // stand as it is (then readers see the words as they were written); none where the line
        // stays.
        const auto text = [&]() -> const std::string * {
            if (value.find("=?") == std::string::npos)
                return &value;
            if (DecodeEncodedWords(value, decoded))
                return &decoded;
            return KeepsAsItIs(field.whole) ? nullptr : &value;
        };
        if (SameFieldName(field.name, "Message-ID") && once(1 << 8)) {
            message.Property(HEADING_MESSAGE_ID) = value;
        } else if (SameFieldName(field.name, "In-Reply-To") && once(1 << 9)) {
            message.Property(HEADING_IN_REPLY_TO) = value;
        } else if (SameFieldName(field.name, "References") && once(1 << 10)) {
            message.Property(HEADING_REFERENCES) = value;
        } else if (SameFieldName(field.name, "Date") && once(1 << 11)) {
            SetDateWithoutComment(message, value);
        } else if (SameFieldName(field.name, "Subject") && !hadSubject && once(SUBJECT)) {
            if (const std::string *subject = text())
                message.subject = *subject;
            else
                KeepLine(message, field, SUBJECT);
        } else if (SameFieldName(field.name, "From") && once(FROM)) {
            // Parties are always read as text, so that their lines are ours and valid; encoded
            // words that cannot be read stay as words in a name. The original's win over the
            // columns' where they name an address: a script's columns often hold the names or
            // the addresses alone.
            const std::string *from = text();
            const std::string_view list = from ? std::string_view(*from) : value;
            if (hadFrom && !NamesAnAddress(list, scratch))
                return;
            bool first = true;
            ForEachParty(list, scratch, [&](std::string_view address, std::string_view name) {
                if (first)
                    message.SetFrom(address, name, std::nullopt);
                first = false;
            });
        } else if ((SameFieldName(field.name, "To") && once(TO)) ||
                   (SameFieldName(field.name, "Cc") && once(CC))) {
            const RecipientKind kind =
                SameFieldName(field.name, "To") ? RECIPIENT_TO : RECIPIENT_CC;
            const std::string *text_ = text();
            const std::string_view list = text_ ? std::string_view(*text_) : value;
            const bool had = kind == RECIPIENT_TO ? hadTo : hadCc;
            if (had && !NamesAnAddress(list, scratch))
                return;
            message.ClearRecipients(kind);
            ForEachParty(list, scratch, [&](std::string_view address, std::string_view name) {
                message.AddRecipient(address, name, std::nullopt, kind);
            });
        }
    });
}

bool RawBodyNeedsLabel(const t_RawParts &parts) {
    bool eightBit = false;
    for (const char c : parts.body)
        if (static_cast<unsigned char>(c) >= 0x80) {
            eightBit = true;
            break;
        }
    if (!eightBit)
        return false;
    std::string value;
    if (FindRawField(parts.headers, "Content-Transfer-Encoding", value) &&
        !SameFieldName(value, "7bit") && !SameFieldName(value, "8bit"))
        return false;
    if (!FindRawField(parts.headers, "Content-Type", value))
        return true;
    for (char &c : value)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    const std::string_view type = TrimBlanks(std::string_view(value).substr(0, value.find(';')));
    return type == "text/plain" && value.find("charset") == std::string::npos;
}

} // namespace quillmor
