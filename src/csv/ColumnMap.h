#pragma once
// The column headings the converter knows, and where they stand in an export.

#include "csv/CSVFile.h"
#include "csv/Roles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmor {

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
// than MAX_HEADINGS columns, more than MAX_HEADING_ROW_BYTES in all, or a NUL byte in a heading;
// `problem` (may be null) then gets a sentence that says which. Records before the heading row (a
// title, "sep=;") are passed over first: `recordsBefore` of them.
[[nodiscard]] bool ReadHeadingRow(t_CSVFile &reader, std::vector<std::string> &row,
                                  std::string *problem = nullptr, int64_t recordsBefore = 0);

// Passes over `count` records, each field read with at most MAX_HEADING_BYTES kept; false where
// the input ends or fails first.
[[nodiscard]] bool SkipRecords(t_CSVFile &reader, int64_t count);

// Whether a column of this kind is part of what a message is made of (subject, body, a party,
// the date, the original's headers); the other columns alone make no message.
[[nodiscard]] constexpr bool IsMessageKind(int kind) {
    return kind >= 0 && kind < HEADING_COUNT && RoleOf(kind).makesMessage;
}

// Whether the map finds a column of a message kind.
[[nodiscard]] bool HasMessageColumn(const ColumnMap &map);

inline constexpr uint64_t MAX_HEADING_BYTES = 64 * 1024;
// A heading row is a few hundred bytes; it is folded and decoded several times over while its
// separator and code page are found, so its whole is bounded too.
inline constexpr uint64_t MAX_HEADING_ROW_BYTES = uint64_t(1) << 20;
inline constexpr int32_t MAX_HEADINGS = 10000;

} // namespace quillmor
