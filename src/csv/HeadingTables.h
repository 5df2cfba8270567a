#pragma once
// What the headings of an export say of its columns. Outlook translates its export's headings
// with its own language: these are the tables of the translations we know, of the names
// programs give a mail's properties, and the rule for a language without one (the twelve address
// columns always follow Subject and Body as "ROLE: (FIELD)"); then the everyday words of
// csv/HeadingWords.h. Every heading any of them knows counts, whichever table it is in.

#include "csv/ColumnMap.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmor {

// What gave a column its role, from the most certain down.
enum class RoleSource {
    None,    // nothing: the column is not used
    UserMap, // the user's column map
    Table,   // a heading of a table (Outlook's own, a program's)
    Shape,   // its place in the shape of an Outlook export
    Words,   // an everyday word for the role, which the values may overrule
    Values,  // what its values are
};

// What named the headings as a whole, for the status lines and the rules that follow from a
// language (date order, code page).
enum class MatchKind {
    None,     // nothing did
    Language, // a table of Outlook's export in one language
    Program,  // the names of a program's properties (Outlook's object model, mail headers)
    Shape,    // the shape of an Outlook export in a language without a table
    UserMap,  // the user's column map
    Words,    // everyday words alone
    Values,   // the values alone (no heading row, or headings that say nothing)
};

// What the heading of one column says.
struct t_HeadingClue {
    std::optional<HeadingKind> role;
    RoleSource source = RoleSource::None;
    int rank = 0;              // among the columns of one role from one source, lower wins
    bool knownOther = false;   // words that name no role of ours (Reply-To): never a party
    bool endsWithDate = false; // a heading whose last word is a date or time word
    bool needsValues = false;  // taken only where values of parties confirm it
    std::string said;          // "the German table", "the column map", "an everyday word"
    // The folded heading without a number that ends it, and that number (0: none), by which
    // one recipient a column is known ("To 1", "To 2").
    std::string words;
    int number = 0;
};

struct t_HeadingReading {
    std::vector<t_HeadingClue> columns;
    MatchKind kind = MatchKind::None;
    std::string rule;     // the words for what named them: "German", "Outlook's object model"
    std::string codePage; // the legacy code page of that language's Windows; empty: not known
    bool codePageFromText = true; // the headings do not name the code page of the text
    // How that language's Outlook writes a numeric date: month first (true) or day first; none
    // where the headings do not tell.
    std::optional<bool> datesMonthFirst;
    std::string said;      // the status line's words for how the headings were read
    std::string placeSaid; // where columns were taken by their place, words for that
};

// Where one column's role came from, and why: what --show-columns and the status lines say.
struct t_ColumnRole {
    std::optional<HeadingKind> role;
    RoleSource source = RoleSource::None;
    bool weak = false;   // the evidence is thin: the run converts and warns
    bool joined = false; // a further column of its role, joined to the first
    std::string reason;  // "by the German table", "by its values (12 of 12 values are dates)"
    // A column the user's map named for a role that another column of the map has already.
    bool mapRoleTaken = false;
};

struct t_HeadingMatch {
    ColumnMap map;
    JoinedColumns joined;
    MatchKind kind = MatchKind::None;
    std::string rule;
    std::string codePage;
    bool codePageFromText = true;
    std::optional<bool> datesMonthFirst;
    std::string said;
    std::string placeSaid;
    std::vector<t_ColumnRole> columns;
};

// A map that the user writes: headings (folded as the tables' are) and their roles.
using t_UserMap = std::vector<std::pair<std::string, HeadingKind>>;

// Reads a map file: UTF-8 lines "HEADING = ROLE", the roles named by the English headings
// ("Subject", "To: (Address)"...) or "Date"; blank lines and lines starting with "#" are passed
// over. None when it cannot be read or a line is wrong; `error` then names the file and line.
[[nodiscard]] std::optional<t_UserMap> ReadUserMap(const std::string &path, std::string &error);

// What each heading of `row` (UTF-8 texts) says: the user's map (may be null) first, then every
// table (the one that knows most of the row, by a heading no other table has, names the
// language), then the shape of an export, then the everyday words. Headings are compared after
// FoldHeading.
[[nodiscard]] t_HeadingReading ReadHeadings(const std::vector<std::string> &row,
                                            const t_UserMap *userMap = nullptr);

// The roles the headings alone give (csv/ColumnPlan.h, without values); none when no column of
// a message is found.
[[nodiscard]] std::optional<t_HeadingMatch> MatchHeadings(const std::vector<std::string> &row,
                                                          const t_UserMap *userMap = nullptr);

// The code pages of the languages with tables, each once, Windows-1252 first: those a heading
// row that is not UTF-8 is tried in.
[[nodiscard]] const std::vector<std::string> &HeadingCodePages();

// The English name of a role, as map files and --show-columns write it.
[[nodiscard]] std::string RoleName(HeadingKind kind);

} // namespace quillmor
