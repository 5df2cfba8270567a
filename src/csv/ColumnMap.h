#pragma once
// The column headings the converter knows, and where they stand in an export.

#include "csv/CSVFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmor {

// Index of a known heading in KnownHeadings().
enum HeadingKind : int {
    HEADING_SUBJECT = 0,
    HEADING_BODY,
    HEADING_FROM_NAME,
    HEADING_FROM_ADDRESS,
    HEADING_TO_NAME,
    HEADING_TO_ADDRESS,
    HEADING_CC_NAME,
    HEADING_CC_ADDRESS,
    HEADING_BCC_NAME,
    HEADING_BCC_ADDRESS,
    HEADING_DATE,
    // Outlook's other columns, read where an export has them.
    HEADING_FROM_TYPE,
    HEADING_TO_TYPE,
    HEADING_CC_TYPE,
    HEADING_BCC_TYPE,
    HEADING_IMPORTANCE,
    HEADING_SENSITIVITY,
    HEADING_CATEGORIES,
    HEADING_BILLING,
    HEADING_MILEAGE,
    // Whole parties in one column ("Name <address>", bare addresses, names; lists of them), as
    // users' spreadsheets and scripts over Outlook's object model write them.
    HEADING_FROM_PARTIES,
    HEADING_TO_PARTIES,
    HEADING_CC_PARTIES,
    HEADING_BCC_PARTIES,
    // What identifies and threads the original message, kept as it was.
    HEADING_MESSAGE_ID,
    HEADING_IN_REPLY_TO,
    HEADING_REFERENCES,
    // The original message's internet header block (Outlook's PR_TRANSPORT_MESSAGE_HEADERS, as
    // scripts read it), and a whole raw message (headers, an empty line, the body).
    HEADING_HEADER_BLOCK,
    HEADING_RAW_MESSAGE,
    HEADING_COUNT
};

constexpr int32_t NO_COLUMN = -1;

// Entry k: the 0-based column that holds heading k, or NO_COLUMN.
using ColumnMap = std::vector<int32_t>;

// Further columns of a role that the map gives a column already (one recipient a column: "To 1",
// "To 2"), in the order their texts join the first one's: (column, role).
using JoinedColumns = std::vector<std::pair<int32_t, HeadingKind>>;

// The known heading texts in HeadingKind order, compared with the file byte for byte.
[[nodiscard]] const std::vector<std::string> &KnownHeadings();

// Rewinds `reader` and reads the heading record into `row`, leaving the reader at the start of
// the next record. False when it cannot be rewound or read (the reader's HadReadError() tells),
// or when the first record is no heading row at all: a field longer than MAX_HEADING_BYTES, more
// than MAX_HEADINGS columns, or a NUL byte in a heading; `problem` (may be null) then gets a
// sentence that says which.
// Records before the heading row (a title, "sep=;") are passed over first: `recordsBefore` of
// them.
[[nodiscard]] bool ReadHeadingRow(t_CSVFile &reader, std::vector<std::string> &row,
                                  std::string *problem = nullptr, int64_t recordsBefore = 0);

// Passes over `count` records, each field read with at most MAX_HEADING_BYTES kept; false where
// the input ends or fails first.
[[nodiscard]] bool SkipRecords(t_CSVFile &reader, int64_t count);

// Whether a column of this kind is part of what a message is made of (subject, body, a party,
// the date); the other columns alone make no message.
[[nodiscard]] constexpr bool IsMessageKind(int kind) {
    return (kind >= HEADING_SUBJECT && kind <= HEADING_DATE) ||
           (kind >= HEADING_FROM_PARTIES && kind <= HEADING_BCC_PARTIES) ||
           kind == HEADING_HEADER_BLOCK || kind == HEADING_RAW_MESSAGE;
}

// Whether the map finds a column of a message kind.
[[nodiscard]] bool HasMessageColumn(const ColumnMap &map);

inline constexpr uint64_t MAX_HEADING_BYTES = 64 * 1024;
inline constexpr int32_t MAX_HEADINGS = 10000;

} // namespace quillmor
