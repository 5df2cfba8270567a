#include "csv/Separator.h"

namespace quillmor {

std::optional<char> ParseSeparator(std::string_view name) {
    if (name == "tab" || name == "\\t" || name == "\t")
        return '\t';
    if (name.size() != 1)
        return std::nullopt;
    const char c = name[0];
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c <= ' ' || c > '~' || c == '"' || letterOrDigit)
        return std::nullopt;
    return c;
}

std::string SeparatorName(char separator) {
    if (separator == '\t')
        return "tab";
    return std::string("'") + separator + "'";
}

} // namespace quillmor
