#pragma once
// Turns one CSV record into one message, pairing each name column with its own address column.

#include "csv/CSVFile.h"
#include "csv/ColumnMap.h"
#include "message/Message.h"
#include "platform/ProgressIndicator.h"

#include <optional>
#include <string_view>

enum class RecordStatus {
    Message,       // `message` holds the record's message
    NoMessage,     // a record was read, but every known column of it was empty
    EndOfInput,    // there was no further record
    Unreadable,    // the file could not be read (t_CSVFile::LastError says why)
    FieldTooLarge, // a field of the record is longer than the reader's field limit
};

// Reads the next record and fills `message` from its known columns (the message is reset first;
// reusing one message keeps its buffers). A none column map knows no column. When the record
// gives a message, `progressBar` (may be null) goes to 0 and steps once per item filled:
// subject, body, sender, To, Cc, Bcc, date.
[[nodiscard]] RecordStatus ReadMessage(t_CSVFile &csv, const std::optional<ColumnMap> &columnMap,
                                       int32_t headingCount, t_ProgressIndicator *progressBar,
                                       t_Message &message);

// Splits both ";"-separated lists and adds one recipient per pair of elements, in list order.
// Blanks around an element are dropped, a pair of two empty elements adds nothing, and the
// shorter list is padded with empty elements.
void AddRecipientList(t_Message &message, std::string_view addresses, std::string_view names,
                      RecipientKind kind);
// As above, with the list of the addresses' types, paired by place as well (none: no types).
void AddRecipientList(t_Message &message, std::string_view addresses, std::string_view names,
                      std::optional<std::string_view> types, RecipientKind kind);
// `head` gets the text before the first ";" and `tail` the text after it; without a ";" head is
// the whole text, tail is empty and the result is false.
bool SplitAtSemicolon(std::string_view text, std::string_view &head, std::string_view &tail);
