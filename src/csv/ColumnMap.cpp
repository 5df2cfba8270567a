#include "csv/ColumnMap.h"

const std::vector<std::string> &KnownHeadings() {
    static const std::vector<std::string> headings = {"Subject",
                                                      "Body",
                                                      "From: (Name)",
                                                      "From: (Address)",
                                                      "To: (Name)",
                                                      "To: (Address)",
                                                      "CC: (Name)",
                                                      "CC: (Address)",
                                                      "BCC: (Name)",
                                                      "BCC: (Address)",
                                                      "Date (YYYY/MM/DD HH:MM)"};
    return headings;
}

std::optional<ColumnMap> FindColumns(t_CSVFile &reader, const std::vector<std::string> &headings) {
    std::optional<ColumnMap> map;
    if (!reader.Rewind())
        return map;
    std::string field;
    for (int32_t column = 0;; ++column) {
        const FieldStatus read = reader.ReadField(field);
        if (read == FieldStatus::ReadError)
            return std::nullopt; // a heading row cut short says nothing reliable
        if (read != FieldStatus::Field)
            break;
        for (size_t k = 0; k < headings.size(); ++k) {
            if (field == headings[k]) {
                if (!map)
                    map.emplace(headings.size(), NO_COLUMN);
                (*map)[k] = column;
            }
        }
        if (reader.IsEndOfRecord())
            break;
    }
    return map;
}
