#pragma once
// The original message's own header lines, where an export keeps them: a column of its internet
// header block, or of the whole raw message. Read as mail programs read them: lines unfolded,
// each field split at its first colon, CR LF or LF alike, the block ending at the first empty
// line or at the first line that is neither a field nor a field's continuation.

#include "message/Message.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillmor {

// A raw message's header block (its line ends as they are, the last one's with it) and its body.
struct t_RawParts {
    std::string_view headers;
    std::string_view body;
    // Whether the headers ended at something other than an empty line: the body then starts
    // there, and a writer puts the empty line before it.
    bool noEmptyLine = false;
};
[[nodiscard]] t_RawParts SplitRawMessage(std::string_view raw);

// One field of a header block: its name, its value as it stands (folded, with the line ends
// inside it, without the last), and the whole field from its name to its last line end.
struct t_RawField {
    std::string_view name;
    std::string_view value;
    std::string_view whole;
};
// Calls `visit` for each field of `headers`, in order; gives how many bytes the fields took.
size_t ForEachRawField(std::string_view headers,
                       const std::function<void(const t_RawField &)> &visit);

// Whether two field names are the same, as names are compared (ASCII case aside).
[[nodiscard]] bool SameFieldName(std::string_view a, std::string_view b);
// The value of the first field named `name`, unfolded and trimmed, into `out`; false without one.
bool FindRawField(std::string_view headers, std::string_view name, std::string &out);
// `value` with its line breaks taken out (a fold is the blank after it), blanks trimmed.
void UnfoldValue(std::string_view value, std::string &out);

// What the original's own headers give the message, once its texts are UTF-8. A raw message
// gives its date (its lines are written as they are; the date dates the separator line too). A
// header block wins over the record's columns with its Message-ID, In-Reply-To, References and
// Date, and gives the subject, the sender and To and Cc where the record has none: encoded words
// read as text where their code page is UTF-8, ASCII or Latin-1. Where they cannot be read, a
// subject line is kept as it stands (message.keptHeaders) if it can stand, and the parties are
// read as text all the same, so that their lines are ours.
void ApplyOriginalHeaders(t_Message &message);

// Whether a raw message's body needs a label: bytes beyond ASCII and no charset declared (no
// Content-Type, or text/plain without one, in no encoding but 7bit or 8bit). Such a body is made
// UTF-8 (from the legacy code page where it is not) and labelled so.
[[nodiscard]] bool RawBodyNeedsLabel(const t_RawParts &parts);

} // namespace quillmor
