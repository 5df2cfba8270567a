#pragma once
// Where the data of an export starts, and how its fields are separated, from the shape of its
// first records: lines before the heading row (a title, Excel's "sep=;", Windows PowerShell's
// "#TYPE ..."), whether the first record is headings at all, and the separator under which the
// records have one number of fields.

#include "csv/ColumnValues.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

struct t_Layout {
    char separator = ',';
    int64_t recordsBefore = 0; // records before the heading row (or the first message)
    bool headingRow = true;    // false: the first record is a message
    // The separator came from a "sep=" line; else from the headings or the fields' counts.
    bool separatorFromLine = false;
    std::string skippedText; // the first line passed over, as it stands (for the status line)
};

// The records of `bytes` (the start of the export) split at `separator` as the reader splits
// them, at most `most` of them; a last record that the bytes cut short is left out unless it is
// the only one.
[[nodiscard]] std::vector<std::vector<std::string>> SplitRecords(std::string_view bytes,
                                                                 char separator, size_t most);

// The layout of the export that starts with `bytes`: the separator the user named (0: find it),
// `knownColumns` counting how many of a row's fields are headings it knows, `isDate` telling
// dates (whose fields make a first record data rather than headings).
[[nodiscard]] t_Layout
FindLayout(std::string_view bytes, char userSeparator,
           const std::function<size_t(const std::vector<std::string> &)> &knownColumns,
           const DateTest &isDate);

} // namespace quillmor
