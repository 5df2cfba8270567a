#pragma once
// Columns that hold whole parties, as users' own spreadsheets and scripts write them: "Name
// <address>", a bare address or a name alone, several of them separated by ";" or ",".

#include <functional>
#include <string>
#include <string_view>

namespace quillmor {

// Calls `visit(address, name)` for each party of `list`, in order, blanks around both dropped
// and the quotes around a name taken off (either may be empty, never both). Parties are
// separated by ";" where the list has one outside quotes and angle brackets; else by "," where
// the text before it holds an "@", so that "Smith, John" stays one name. `scratch` holds a name
// whose quotes had backslash escapes in them; the views last until the next party. Returns how
// many characters the splitting stepped through: at most twice the list's size, each party then
// read once more on its own, so that a list of any length costs time in proportion to it.
size_t
ForEachParty(std::string_view list, std::string &scratch,
             const std::function<void(std::string_view address, std::string_view name)> &visit);

} // namespace quillmor
