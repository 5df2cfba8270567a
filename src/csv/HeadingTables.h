#pragma once
// Outlook translates its export's headings with its own language. These are the tables of the
// translations we know, and the rule for a language without one: the twelve address columns
// always follow Subject and Body as "ROLE: (FIELD)", four roles times three fields.

#include "csv/ColumnMap.h"

#include <optional>
#include <string>
#include <vector>

struct t_HeadingMatch {
    ColumnMap map;
    std::string rule;     // the language whose table matched, or "place" for the structure
    std::string codePage; // the legacy code page of that language's Windows; empty: not known
};

// Finds the role of each heading of `row` (UTF-8 texts): each language's table, headings compared
// after trimming blanks and without regard to case, the table that knows most of the row winning
// (English first among equals); then the structure of an export. None when neither finds a
// column that makes a message.
[[nodiscard]] std::optional<t_HeadingMatch> MatchHeadings(const std::vector<std::string> &row);

// The same for one language's table; none when it knows none of the row's message columns.
[[nodiscard]] std::optional<t_HeadingMatch> MatchLanguage(const std::vector<std::string> &row,
                                                          const std::string &language);
