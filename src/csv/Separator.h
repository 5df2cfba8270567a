#pragma once
// Which byte separates the fields of an export: Outlook writes ",", a spreadsheet that re-saved
// the file in a European locale ";" (quoting only the fields that need it), others a tab or "|".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

inline constexpr char SEPARATORS[] = {',', ';', '\t', '|'}; // "," wins ties

// A separator the user names: one ASCII character other than a quote, a letter, a digit or a
// line end, or "tab" (also "\t" and a tab itself); none for anything else.
[[nodiscard]] std::optional<char> ParseSeparator(std::string_view name);

// How a separator is shown: "','", "tab".
[[nodiscard]] std::string SeparatorName(char separator);

} // namespace quillmor
