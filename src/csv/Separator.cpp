#include "csv/Separator.h"

namespace quillmor {

std::vector<std::string> SplitFirstRecord(std::string_view bytes, char separator) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c != '"')
                fields.back().push_back(c);
            else if (i + 1 < bytes.size() && bytes[i + 1] == '"')
                fields.back().push_back(bytes[++i]);
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else if (c == '\n' || c == '\r') {
            break;
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

char FindSeparator(std::string_view bytes,
                   const std::function<size_t(const std::vector<std::string> &)> &knownColumns) {
    char best = ',';
    size_t most = 0;
    for (const char separator : SEPARATORS) {
        const size_t known = knownColumns(SplitFirstRecord(bytes, separator));
        if (known > most) {
            most = known;
            best = separator;
        }
    }
    return best;
}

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
