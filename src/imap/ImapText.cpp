/*
 * Turns IMAP's text forms into values and back, without touching a connection. Addresses, folder
 * names, dates and UID sets are converted by free functions that report bad input through an empty
 * optional. Server replies take a longer path: the splitter cuts the received bytes into whole
 * responses, literals included, and a response can then be read as a status line or broken into
 * tokens. The splitter keeps its place between calls, while the functions hold no state.
 */
#include "imap/ImapText.h"

#include "message/UTF8Check.h"
#include "platform/DateTime.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace quillmor {

namespace {

// Folds A to Z by hand, so the result does not depend on the locale; other bytes must match
// exactly.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        const char b =
            prefix[i] >= 'A' && prefix[i] <= 'Z' ? static_cast<char>(prefix[i] + 32) : prefix[i];
        if (a != b)
            return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each % needs two hex digits after it: "Old%20Mail" becomes "Old Mail", while "50%" and "%4"
// fail. On failure `out` holds what was decoded so far.
bool Unescape(std::string_view text, std::string &out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// A character's place in this string is its 6-bit value. The last one is "," where ordinary Base64
// has "/", as IMAP's modified UTF-7 requires.
constexpr std::string_view BASE64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

constexpr std::string_view MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The whole text must be the number: "12x" and an empty text fail. A minus sign is accepted, so
// callers have to check the range.
bool ReadNumber(std::string_view text, int &value) {
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<t_ImapAddress> ReadImapAddress(std::string_view url, std::string &error) {
    t_ImapAddress address;
    std::string_view rest;
    if (StartsWithFolded(url, "imaps://")) {
        address.implicitTls = true;
        rest = url.substr(8);
    } else if (StartsWithFolded(url, "imap://")) {
        rest = url.substr(7);
    } else {
        error = "the IMAP address must start with imap:// or imaps://";
        return std::nullopt;
    }
    // The folder is cut off before the user name is looked for, so an "@" in a folder name is not
    // taken for the end of the user name.
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    // The last "@" divides user and host, so a user name that itself holds an unescaped "@" stays
    // whole.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userPart = authority.substr(0, at);
        // This looks at the text before unescaping: a bare ":" would start a password, while a
        // user name with a colon can write it as %3A.
        if (userPart.find(':') != std::string_view::npos) {
            error = "the IMAP address must not hold a password (give it through "
                    "QUILLMOR_IMAP_PASSWORD, --password-file or the prompt)";
            return std::nullopt;
        }
        if (!Unescape(userPart, address.user)) {
            error = "the user name in the IMAP address has a broken %-escape";
            return std::nullopt;
        }
        authority = authority.substr(at + 1);
    }
    std::string_view portText;
    // An IPv6 host stands in brackets because it has colons of its own. The brackets stay in
    // `host`, so the address can be put back into a URL as it is, and the port is looked for after
    // "]".
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "the IMAP address has a '[' without its ']'";
            return std::nullopt;
        }
        address.host = std::string(authority.substr(0, close + 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                error = "the IMAP address has text after its host's ']'";
                return std::nullopt;
            }
            portText = authority.substr(close + 2);
            if (portText.empty()) {
                error = "the IMAP address has a ':' without a port";
                return std::nullopt;
            }
        }
    } else {
        const size_t colon = authority.find(':');
        address.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) {
                error = "the IMAP address has a ':' without a port";
                return std::nullopt;
            }
        }
    }
    if (address.host.empty() || address.host == "[]") {
        error = "the IMAP address names no host";
        return std::nullopt;
    }
    // The default is IMAP's standard port for TLS from the start or for plain IMAP; a port that
    // was written replaces it.
    address.port = address.implicitTls ? 993 : 143;
    if (!portText.empty() &&
        (!ReadNumber(portText, address.port) || address.port < 1 || address.port > 65535)) {
        error = "the IMAP address's port '" + std::string(portText) +
                "' is not a number from 1 to 65535";
        return std::nullopt;
    }
    // Slashes at the end are dropped before unescaping, so a folder name can still end in one
    // written as %2F.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    if (!Unescape(path, address.folder)) {
        error = "the folder in the IMAP address has a broken %-escape";
        return std::nullopt;
    }
    if (address.folder.empty()) {
        error = "the IMAP address names no folder (imap://HOST/FOLDER)";
        return std::nullopt;
    }
    if (!IsValidUTF8(address.folder)) {
        error = "the folder in the IMAP address is not UTF-8";
        return std::nullopt;
    }
    // Checked after unescaping, because %0D%0A turns into a line end only there. The cast keeps
    // the bytes of non-ASCII letters, negative where char is signed, from counting as control
    // characters.
    for (const char c : address.folder) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            error = "the folder in the IMAP address has a control character";
            return std::nullopt;
        }
    }
    return address;
}

// User and folder are left out, and the port is written even where it is the default.
std::string ServerUrlOf(const t_ImapAddress &address) {
    return std::string(address.implicitTls ? "imaps://" : "imap://") + address.host + ":" +
           std::to_string(address.port) + "/";
}

// Printable ASCII stands for itself, and each stretch of anything else becomes "&", Base64 of its
// UTF-16 units, "-". For example "ü" (U+00FC) gives the 6-bit groups 0, 15 and, padded with two
// zero bits, 48: "&APw-".
std::optional<std::string> EncodeFolderName(std::string_view utf8) {
    if (!IsValidUTF8(utf8))
        return std::nullopt;
    std::string out;
    std::u16string run; // the UTF-16 units of the current stretch beyond printable ASCII
    const auto flush = [&] {
        if (run.empty())
            return;
        out.push_back('&');
        uint32_t bits = 0;
        int count = 0;
        // At most 4 bits are left over from the unit before, so `bits` never needs more than 20 of
        // its 32. The mask drops what has been written out.
        for (const char16_t unit : run) {
            bits = (bits << 16) | unit;
            count += 16;
            while (count >= 6) {
                count -= 6;
                out.push_back(BASE64[(bits >> count) & 0x3F]);
            }
            bits &= (1u << count) - 1;
        }
        if (count > 0)
            out.push_back(BASE64[(bits << (6 - count)) & 0x3F]);
        out.push_back('-');
        run.clear();
    };
    for (size_t at = 0; at < utf8.size();) {
        const char32_t c = DecodeUTF8(utf8, at);
        if (c >= 0x20 && c <= 0x7E) {
            // An open stretch has to be closed before an ASCII character goes out, or the order
            // would change. As "&" opens a stretch, a literal one is written "&-".
            flush();
            out += c == '&' ? "&-" : std::string(1, static_cast<char>(c));
        } else if (c >= 0x10000) {
            // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which
            // gives 0xD83D and 0xDE00.
            const char32_t v = c - 0x10000;
            run.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            run.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            run.push_back(static_cast<char16_t>(c));
        }
    }
    // A name that ends in a stretch has no ASCII character after it to close it.
    flush();
    return out;
}

// The inverse of EncodeFolderName. Bad characters, an unclosed "&", unpaired surrogates and
// non-zero padding all give an empty optional, so that no half-decoded name is returned.
std::optional<std::string> DecodeFolderName(std::string_view encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        // Rejects bytes above 0x7E whether char is signed or not: they are either negative or too
        // large.
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
        if (c != '&') {
            out.push_back(c);
            continue;
        }
        // "-" is not in the Base64 alphabet, so the first one ends the stretch.
        const size_t end = encoded.find('-', i + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (end == i + 1) {
            out.push_back('&');
            i = end;
            continue;
        }
        uint32_t bits = 0;
        int count = 0;
        char16_t high = 0;
        for (size_t j = i + 1; j < end; ++j) {
            const size_t value = BASE64.find(encoded[j]);
            if (value == std::string_view::npos)
                return std::nullopt;
            bits = (bits << 6) | static_cast<uint32_t>(value);
            count += 6;
            // A unit is complete once 16 bits are there. In "&APw-" the three characters bring 18
            // bits: the first 16 are 0x00FC, and the last 2 must be zero.
            if (count < 16)
                continue;
            count -= 16;
            const auto unit = static_cast<char16_t>((bits >> count) & 0xFFFF);
            bits &= (1u << count) - 1;
            // The first half of a pair is held in `high` until the next unit. A second half
            // without a first, or a first followed by anything but a second, is refused.
            if (unit >= 0xD800 && unit < 0xDC00) {
                if (high != 0)
                    return std::nullopt;
                high = unit;
            } else if (unit >= 0xDC00 && unit < 0xE000) {
                if (high == 0)
                    return std::nullopt;
                AppendUTF8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (unit - 0xDC00));
                high = 0;
            } else {
                if (high != 0)
                    return std::nullopt;
                AppendUTF8(out, unit);
            }
        }
        // Left-over bits must be the zero padding of the last unit.
        if (high != 0 || bits != 0 || count >= 6)
            return std::nullopt;
        // Leaves `i` on the "-", which the loop's own step then passes.
        i = end;
    }
    return out;
}

// Only the quote and the backslash are escaped. Line ends go through unchanged, and IMAP forbids
// them in a quoted string, so the text must hold none.
std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The date is written in the sender's local time with its zone: second 0 with zone 60 gives
// "01-Jan-1970 01:00:00 +0100".
std::string FormatInternalDate(int64_t utcSeconds, int zoneMinutes) {
    const t_CivilTime local = DecodeDateTime(FromUnixSeconds(utcSeconds + zoneMinutes * 60));
    // The sign is written apart from the digits, so -90 becomes "-0130"; dividing the negative
    // number would put a minus in both halves.
    const int zone = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d", local.day,
                  std::string(MONTHS[local.month - 1]).c_str(), local.year, local.hour,
                  local.minute, local.second, zoneMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
    return text;
}

// Takes the date with or without its quotes and with a day padded by a blank, and returns UTC: "
// 1-Jan-1970 01:00:00 +0100" is 0.
std::optional<int64_t> ReadInternalDate(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    if (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    // d-Mon-yyyy hh:mm:ss +zzzz, the day one or two digits.
    const size_t dash = text.find('-');
    // At least 23 characters must follow the first dash. This makes the fixed positions read below
    // lie inside the text.
    if (dash == std::string_view::npos || text.size() < dash + 1 + 3 + 1 + 4 + 1 + 8 + 1 + 5)
        return std::nullopt;
    std::string_view rest = text.substr(dash + 1);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
    // Month names are matched with their case as in the table, so "JAN" is refused.
    const auto month = std::find(std::begin(MONTHS), std::end(MONTHS), rest.substr(0, 3));
    if (!ReadNumber(text.substr(0, dash), day) || month == std::end(MONTHS) || rest[3] != '-' ||
        !ReadNumber(rest.substr(4, 4), year) || rest[8] != ' ' ||
        !ReadNumber(rest.substr(9, 2), hour) || rest[11] != ':' ||
        !ReadNumber(rest.substr(12, 2), minute) || rest[14] != ':' ||
        !ReadNumber(rest.substr(15, 2), second) || rest[17] != ' ' || rest.size() != 23 ||
        (rest[18] != '+' && rest[18] != '-') || !ReadNumber(rest.substr(19, 4), zone))
        return std::nullopt;
    const int monthNumber = static_cast<int>(month - std::begin(MONTHS)) + 1;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    // The last two digits of a zone are minutes, so +0160 is refused.
    if (!IsValidDate(year, monthNumber, day) || hour > 23 || minute > 59 || second > 60 ||
        zone % 100 > 59)
        return std::nullopt;
    // The zone's digits are hours and minutes, not one number: "+0530" is 5 * 60 + 30 = 330
    // minutes.
    const int zoneMinutes = (zone / 100 * 60 + zone % 100) * (rest[18] == '-' ? -1 : 1);
    const int64_t local = UnixSecondsOf(EncodeDate(year, monthNumber, day)) + int64_t(hour) * 3600 +
                          minute * 60 + second;
    return local - int64_t(zoneMinutes) * 60;
}

// Joins neighbouring numbers into ranges: 5, 3, 4, 9, 4 becomes "3:5,9". An empty list gives an
// empty string, which is not a valid set in a command.
std::string UidSetOf(std::vector<uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    // A duplicate left in would end a range early, as it is not one more than the number before
    // it.
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::string out;
    for (size_t i = 0; i < uids.size();) {
        size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        if (!out.empty())
            out.push_back(',');
        out += std::to_string(uids[i]);
        if (j > i)
            out += ":" + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

// Returns the value of the first Message-ID line, unfolded and trimmed, or an empty string where
// there is none or it is blank. The search does not stop at an empty line, so the text passed must
// end with the header.
std::string MessageIdOfHeader(std::string_view header) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find('\n', at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view line = header.substr(at, end - at);
        at = end + 1;
        if (!StartsWithFolded(line, "message-id:"))
            continue;
        std::string value(line.substr(11));
        // Folded continuation lines belong to the value.
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) {
            end = header.find('\n', at);
            if (end == std::string_view::npos)
                end = header.size();
            value.append(header.substr(at, end - at));
            at = end + 1;
        }
        // Taking out the line ends unfolds the value; the blank that began a continuation line
        // stays. "Message-ID:", a line end and " <x1>" give "<x1>".
        std::string trimmed;
        for (const char c : value)
            if (c != '\r' && c != '\n')
                trimmed.push_back(c);
        const size_t first = trimmed.find_first_not_of(" \t");
        if (first == std::string::npos)
            return {};
        const size_t last = trimmed.find_last_not_of(" \t");
        return trimmed.substr(first, last - first + 1);
    }
    return {};
}

// Takes one whole response out of `pending`, without its last line end; false means more bytes are
// needed, and nothing is lost. `start` is where the response begins, `segmentStart` where its text
// goes on after the last literal, and `scanned` how far the search for a line end has come. For "A
// {3}", a line end, "abc)" and a line end, the first line end belongs to the literal and the
// second ends the response.
bool t_ResponseSplitter::Take(std::string &response) {
    for (;;) {
        const size_t segment = std::max(start, segmentStart);
        const size_t lineEnd = pending.find("\r\n", std::max(segment, scanned));
        if (lineEnd == std::string::npos) {
            // A CR at the very end may be the start of the line end.
            scanned = std::max(segment, pending.size() > 0 ? pending.size() - 1 : 0);
            return false;
        }
        // A line ending in {n} or {n+} is followed by n bytes of a literal, then more of the line.
        bool hasLiteral = false;
        size_t literal = 0;
        if (lineEnd > segment && pending[lineEnd - 1] == '}') {
            const size_t open = pending.rfind('{', lineEnd);
            // The brace must lie in the current stretch of line; one from an earlier response or
            // literal does not count.
            if (open != std::string::npos && open >= segment) {
                std::string_view digits(pending.data() + open + 1, lineEnd - 1 - open - 1);
                if (!digits.empty() && digits.back() == '+')
                    digits.remove_suffix(1);
                uint64_t size = 0;
                const auto [end, error] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), size);
                // Text that merely ends in "}" is no literal: between the braces there must be a
                // number and nothing else.
                hasLiteral =
                    !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
                literal = static_cast<size_t>(size);
            }
        }
        if (!hasLiteral) {
            // Copies from `start`, not from `segment`, so the literals passed on the way stay in
            // the response with their {n} markers.
            response.assign(pending, start, lineEnd - start);
            start = lineEnd + 2;
            scanned = segmentStart = start;
            // What was taken goes once it is most of the buffer, so the buffer stays small.
            if (start * 2 > pending.size()) {
                pending.erase(0, start);
                start = scanned = segmentStart = 0;
            }
            return true;
        }
        const size_t afterLiteral = lineEnd + 2 + literal;
        if (pending.size() < afterLiteral) {
            scanned = lineEnd; // this line is looked at again once the literal is all there
            return false;
        }
        // Jumps over the literal's bytes, so line ends inside it are not taken for the end of the
        // response.
        scanned = segmentStart = afterLiteral;
    }
}

// Splits a response, from `offset` on, into a flat list in which parentheses are tokens of their
// own; callers follow the nesting. False means a string or literal is cut short or malformed, and
// `tokens` then holds what came before it.
bool TokenizeResponse(std::string_view response, size_t offset, std::vector<t_ImapToken> &tokens) {
    tokens.clear();
    size_t at = offset;
    while (at < response.size()) {
        const char c = response[at];
        if (c == ' ') {
            ++at;
        } else if (c == '(') {
            tokens.push_back({t_ImapToken::Kind::ListStart, "("});
            ++at;
        } else if (c == ')') {
            tokens.push_back({t_ImapToken::Kind::ListEnd, ")"});
            ++at;
        } else if (c == '"') {
            std::string text;
            ++at;
            for (;;) {
                if (at >= response.size())
                    return false;
                // A backslash makes the next character literal, so \" does not end the string.
                if (response[at] == '\\' && at + 1 < response.size()) {
                    text.push_back(response[at + 1]);
                    at += 2;
                } else if (response[at] == '"') {
                    ++at;
                    break;
                } else {
                    text.push_back(response[at++]);
                }
            }
            tokens.push_back({t_ImapToken::Kind::String, std::move(text)});
        } else if (c == '{') {
            const size_t close = response.find('}', at);
            // The literal's bytes begin right after the "}" and its CR LF, three bytes past
            // `close`. They are copied by count, whatever they contain.
            if (close == std::string_view::npos || response.compare(close + 1, 2, "\r\n") != 0)
                return false;
            std::string_view digits = response.substr(at + 1, close - at - 1);
            if (!digits.empty() && digits.back() == '+')
                digits.remove_suffix(1);
            size_t size = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), size);
            if (error != std::errc() || end != digits.data() + digits.size() ||
                close + 3 + size > response.size())
                return false;
            tokens.push_back(
                {t_ImapToken::Kind::String, std::string(response.substr(close + 3, size))});
            at = close + 3 + size;
        } else {
            // An atom runs to a blank or a parenthesis, except inside [...].
            const size_t begin = at;
            // Blanks and parentheses inside brackets belong to the atom: BODY[HEADER.FIELDS
            // (DATE)] is one token. The first character is never one that ends an atom, so the
            // loop moves on each time.
            int depth = 0;
            while (at < response.size()) {
                const char d = response[at];
                if (d == '[')
                    ++depth;
                else if (d == ']' && depth > 0)
                    --depth;
                else if (depth == 0 && (d == ' ' || d == '(' || d == ')'))
                    break;
                ++at;
            }
            std::string text(response.substr(begin, at - begin));
            // An unquoted NIL, in either case, means no value; a quoted "NIL" was taken above as
            // an ordinary string.
            const bool nil = text.size() == 3 && StartsWithFolded(text, "nil");
            tokens.push_back(
                {nil ? t_ImapToken::Kind::Nil : t_ImapToken::Kind::Atom, std::move(text)});
        }
    }
    return true;
}

// Cuts a line into its parts: "a1 OK [APPENDUID 7 42] Done" has the tag "a1", the status "OK", the
// code "APPENDUID 7 42" and the text "Done". Parts that are missing stay empty.
t_StatusResponse ReadStatusResponse(std::string_view response) {
    t_StatusResponse status;
    const size_t space = response.find(' ');
    status.tag = std::string(response.substr(0, space));
    if (space == std::string_view::npos)
        return status;
    std::string_view rest = response.substr(space + 1);
    // A continuation request has no status word, so everything after the "+" is text.
    if (status.tag == "+") {
        status.text = std::string(rest);
        return status;
    }
    const size_t next = rest.find(' ');
    status.status = std::string(rest.substr(0, next));
    // Upper case lets callers compare the status directly, however the server wrote it.
    for (char &c : status.status)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        // Without a closing bracket there is no code, and the "[" stays part of the text.
        if (close != std::string_view::npos) {
            status.code = std::string(rest.substr(1, close - 1));
            rest = rest.substr(close + 1);
            if (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        }
    }
    status.text = std::string(rest);
    return status;
}

} // namespace quillmor
