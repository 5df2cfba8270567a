#pragma once
// Outlook translates its export's headings with its own language. These are the tables of the
// translations we know, and the rule for a language without one: the twelve address columns
// always follow Subject and Body as "ROLE: (FIELD)", four roles times three fields.

#include "csv/ColumnMap.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmor {

struct t_HeadingMatch {
    ColumnMap map;
    std::string rule;     // the language whose table matched, or "place" for the structure
    std::string codePage; // the legacy code page of that language's Windows; empty: not known
    // How that language's Outlook writes a numeric date: month first (true) or day first; none
    // where the headings do not tell (a script writes its system's form, a map or the shape
    // belong to no language).
    std::optional<bool> datesMonthFirst;
    std::string said; // the status line's words for how the headings were read
    // Where columns were taken by their place (the rule "place", or a table that the shape
    // filled in), the status line's words for that; else empty.
    std::string placeSaid;
};

// A map that the user writes: headings (compared as the tables' are) and their roles.
using t_UserMap = std::vector<std::pair<std::string, HeadingKind>>;

// Reads a map file: UTF-8 lines "HEADING = ROLE", the roles named by the English headings
// ("Subject", "To: (Address)"...) or "Date"; blank lines and lines starting with "#" are passed
// over. None when it cannot be read or a line is wrong; `error` then names the file and line.
[[nodiscard]] std::optional<t_UserMap> ReadUserMap(const std::string &path, std::string &error);

// Finds the role of each heading of `row` (UTF-8 texts): first the user's map (may be null),
// then each language's table, headings compared after trimming blanks and without regard to
// case, the table that knows most of the row winning (English first among equals), then the
// structure of an export; where none of them finds a date column, a heading ending with "Date".
// None when nothing finds a column that makes a message.
[[nodiscard]] std::optional<t_HeadingMatch> MatchHeadings(const std::vector<std::string> &row,
                                                          const t_UserMap *userMap = nullptr);

// The code pages of the languages with tables, each once, Windows-1252 first: those a heading
// row that is not UTF-8 is tried in.
[[nodiscard]] const std::vector<std::string> &HeadingCodePages();

// The English name of a role, as map files and --show-columns write it.
[[nodiscard]] std::string RoleName(HeadingKind kind);

} // namespace quillmor
