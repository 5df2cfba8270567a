#pragma once
// What a mail reader makes of the header lines read back: encoded words, address lists and
// dates, written apart from the writer's own code so that the two check each other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// Unstructured header text (Subject, X-...): RFC 2047 encoded words decoded to UTF-8 (B and Q;
// charsets utf-8, us-ascii, iso-8859-1, windows-1252; a word in another charset, or malformed,
// stays as written), linear white space between two adjacent encoded words dropped, other text
// as it is. A value without "=?" holds no encoded word and comes back as it is.
[[nodiscard]] std::string DecodeHeaderText(std::string_view value);

struct t_ReadParty {
    std::string name;    // display name, decoded (quoted-string unquoted and unescaped, encoded
                         // words decoded, comments dropped), "" if none
    std::string address; // local@domain, "" for a group
    bool group = false;  // a group: the group itself is one entry with its name, then its
                         // members follow as their own entries
};
// An address list of From/To/Cc/Bcc (RFC 5322 3.4, tolerant of obsolete forms as mail readers
// are): "Name <a@b>", "<a@b>", "a@b", "\"Quoted, Name\" <a@b>", encoded words, groups, comments
// and folding blanks.
[[nodiscard]] std::vector<t_ReadParty> ReadAddressList(std::string_view value);

// One piece of an address list in a plain form, read without allocating: "<a@b>" or "a@b",
// with or without a name of atoms one space apart ("Ann Lee <a@b>"), a quoted one
// ("\"Lee, Ann\" <a@b>") or one encoded word ("=?utf-8?b?...?= <a@b>"), all printable ASCII,
// blanks around it, no other encoded word, comment, escape, group or route. `name` and
// `address` are then views of `piece`, the same texts ReadAddressList gives for it, but for an
// encoded word (`encoded` true), whose DecodeHeaderText is the name. False for any other piece,
// which ReadAddressList reads.
[[nodiscard]] bool ReadPlainMailbox(std::string_view piece, std::string_view &name,
                                    std::string_view &address, bool &encoded);

struct t_ReadDate {
    int64_t utcSeconds = 0; // seconds since 1970-01-01 UTC (negative before 1970)
    int zoneMinutes = 0;    // east of UTC, as the text names it (+0100 -> 60)
};
// An RFC 5322 date ("Tue, 02 Jan 2024 10:05:00 +0100", with or without the weekday, seconds
// optional, obsolete zones UT GMT EST EDT CST CDT MST MDT PST PDT Z); years 1..9999, proleptic
// Gregorian. None for anything else.
[[nodiscard]] std::optional<t_ReadDate> ReadMailDate(std::string_view text);

// The separator line's date, asctime form in UTC ("Tue Jan  2 10:05:00 2024" or
// "Tue Jan 02 10:05:00 2024"), as seconds since 1970 UTC. None for anything else.
[[nodiscard]] std::optional<int64_t> ReadSeparatorDate(std::string_view text);

// A parameter of a structured header (Content-Type's "charset"), lower-cased, unquoted; "" if
// absent.
[[nodiscard]] std::string HeaderParameter(std::string_view value, std::string_view parameter);

} // namespace quillmor
