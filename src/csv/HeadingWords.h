#pragma once
// Headings as words: one folding for every comparison of a heading (the tables', the everyday
// words', a user's map), and the everyday words people and programs name mail columns with, in
// the languages Outlook ships in.

#include "csv/ColumnMap.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

// The heading as lower-case words without accents, joined by one blank: case, blanks, "_", "-",
// ".", "/", brackets, colons and camelCase joins all separate words and are gone, so that
// "From: (Name)", "FromName", "from_name" and "FROM NAME" are all "from name"; "Corpo" and
// "Córpo" are "corpo". A number that ends the heading after a word ("To 2", "To2") stays a word
// of its own. Bytes that are no UTF-8 stay as they are.
[[nodiscard]] std::string FoldHeading(std::string_view heading);

// The folded heading without a number that ends it ("to 2" -> "to"), and that number, 0 where
// it has none: one recipient a column.
struct t_NumberedHeading {
    std::string_view words;
    int number = 0;
};
[[nodiscard]] t_NumberedHeading SplitHeadingNumber(std::string_view folded);

// What the everyday words of a folded heading name: a role, or a column that is known to be
// something else (Reply-To, a folder, a size: never a party, a subject or a body).
struct t_WordRole {
    std::optional<HeadingKind> role; // none: known, and no role of ours
    bool common = false; // a word so common it says nothing of a language ("text", "date")
    // A party's word of one or two letters alone ("A", "De"): a spreadsheet's column letter as
    // often as a party, so only values of parties confirm it.
    bool needsValues = false;
};
[[nodiscard]] std::optional<t_WordRole> RoleOfWords(std::string_view folded);
// Where the words stand among the names of their role: lower is the better name (a "body"
// column before a "body preview" one).
[[nodiscard]] int RankOfWords(std::string_view folded);

// Whether the folded heading's last word names a date or a time ("posted date", "mail time"):
// a date column, where its values are dates.
[[nodiscard]] bool EndsWithDateWord(std::string_view folded);

} // namespace quillmor
