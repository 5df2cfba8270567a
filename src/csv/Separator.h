#pragma once
// Which byte separates the fields of an export: Outlook writes ",", a spreadsheet that re-saved
// the file in a European locale ";" (quoting only the fields that need it), others a tab or "|".

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

inline constexpr char SEPARATORS[] = {',', ';', '\t', '|'}; // "," wins ties

// The fields of the first record of `bytes` (the start of the export), split at `separator` as
// the reader splits them: quoted fields with their doubled quotes undone, the record ending at
// the first line end outside quotes (or where `bytes` end).
[[nodiscard]] std::vector<std::string> SplitFirstRecord(std::string_view bytes, char separator);

// The separator under which `knownColumns` finds most of the first record's headings; "," where
// none finds any.
[[nodiscard]] char
FindSeparator(std::string_view bytes,
              const std::function<size_t(const std::vector<std::string> &)> &knownColumns);

// A separator the user names: one ASCII character other than a quote, a letter, a digit or a
// line end, or "tab" (also "\t" and a tab itself); none for anything else.
[[nodiscard]] std::optional<char> ParseSeparator(std::string_view name);

// How a separator is shown: "','", "tab".
[[nodiscard]] std::string SeparatorName(char separator);

} // namespace quillmor
