#pragma once
// The texts of IMAP (RFC 3501) that the uploader writes and reads, apart from any connection:
// the address of a folder, folder names in modified UTF-7, quoted strings, INTERNALDATE, sets
// of UIDs, and the responses of a server with their literals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// What `imap://[USER@]HOST[:PORT]/FOLDER` or `imaps://...` names.
struct t_ImapAddress {
    bool implicitTls = false; // imaps://: TLS from the first byte; imap://: STARTTLS
    std::string user;         // from the address; empty where it names none
    std::string host;
    int port = 0;       // 993 or 143 where the address names none
    std::string folder; // UTF-8, percent-escapes undone
};
// The address read, or nullopt with `error` saying what is wrong in it (never echoing a
// password that was put in it: one is refused).
[[nodiscard]] std::optional<t_ImapAddress> ReadImapAddress(std::string_view url,
                                                           std::string &error);
// The address for libcurl to connect to: scheme, host and port, with no user or folder.
[[nodiscard]] std::string ServerUrlOf(const t_ImapAddress &address);

// A UTF-8 folder name in IMAP's modified UTF-7 (RFC 3501 5.1.3); nullopt where it is not UTF-8.
[[nodiscard]] std::optional<std::string> EncodeFolderName(std::string_view utf8);
// The other way, for names a server lists; nullopt where the text is not modified UTF-7.
[[nodiscard]] std::optional<std::string> DecodeFolderName(std::string_view encoded);

// `text` as an IMAP quoted string, backslash and double quote escaped.
[[nodiscard]] std::string QuotedString(std::string_view text);

// "dd-Mon-yyyy hh:mm:ss +zzzz": the instant in the zone `zoneMinutes` east of UTC.
[[nodiscard]] std::string FormatInternalDate(int64_t utcSeconds, int zoneMinutes);
// The instant of an INTERNALDATE text (with or without its double quotes).
[[nodiscard]] std::optional<int64_t> ReadInternalDate(std::string_view text);

// A UID set ("3:7,9") of the UIDs, in any order, each once.
[[nodiscard]] std::string UidSetOf(std::vector<uint32_t> uids);

// The Message-ID of a header block (folded or not, any case of its name), trimmed; empty where
// it has none.
[[nodiscard]] std::string MessageIdOfHeader(std::string_view header);

// One token of a response: an atom (a bracketed section such as BODY[HEADER] stays in it), a
// string (quoted or a literal, its bytes), NIL, or a parenthesised list's start or end.
struct t_ImapToken {
    enum class Kind { Atom, String, Nil, ListStart, ListEnd } kind = Kind::Atom;
    std::string text;
};

// Splits responses off the bytes received: a response is a line and the literals it announces
// ("{n}" at a line's end), up to the line end after the last of them.
class t_ResponseSplitter {
public:
    void Add(const char *data, size_t size) { pending.append(data, size); }
    // The next whole response, without its last CRLF; false while it is not all there.
    [[nodiscard]] bool Take(std::string &response);
    [[nodiscard]] size_t Pending() const { return pending.size() - start; }

private:
    std::string pending;
    size_t start = 0;
    size_t segmentStart = 0; // where the current response's line after its last literal starts
    size_t scanned = 0;      // how far from there no line end was found
};

// The tokens of a response's text from `offset` on; false where it is malformed (an unclosed
// quote, a literal shorter than it says).
[[nodiscard]] bool TokenizeResponse(std::string_view response, size_t offset,
                                    std::vector<t_ImapToken> &tokens);

// A tagged or untagged status: "TAG OK [CODE ...] text".
struct t_StatusResponse {
    std::string tag;    // "*" for untagged, "+" for a continuation
    std::string status; // OK, NO, BAD, BYE, PREAUTH, or what an untagged response names
    std::string code;   // the bracketed response code, without brackets
    std::string text;   // the rest
};
[[nodiscard]] t_StatusResponse ReadStatusResponse(std::string_view response);

} // namespace quillmor
