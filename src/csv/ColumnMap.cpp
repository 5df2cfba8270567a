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

std::optional<ColumnMap> FindColumns(t_CSVFile &reader, const std::vector<std::string> &headings,
                                     std::string *problem) {
    std::optional<ColumnMap> map;
    if (!reader.Rewind())
        return map;
    // A heading is a few words: a longer field, or a row of very many, is no heading row, and
    // must not use up memory (/dev/zero has one endless field).
    const uint64_t fieldLimit = reader.FieldLimit();
    reader.SetFieldLimit(MAX_HEADING_BYTES);
    const auto notAnExport = [&](const std::string &why) {
        reader.SetFieldLimit(fieldLimit);
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    std::string field;
    for (int32_t column = 0;; ++column) {
        if (column >= MAX_HEADINGS)
            return notAnExport("its first record has more than " + std::to_string(MAX_HEADINGS) +
                               " columns");
        const FieldStatus read = reader.ReadField(field);
        if (read == FieldStatus::TooLarge)
            return notAnExport("a field of its first record is longer than " +
                               std::to_string(MAX_HEADING_BYTES / 1024) + " KiB");
        if (read == FieldStatus::ReadError)
            return notAnExport(""); // a heading row cut short says nothing reliable
        if (read != FieldStatus::Field)
            break;
        if (field.find('\0') != std::string::npos)
            return notAnExport("a heading of its first record holds a NUL byte");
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
    reader.SetFieldLimit(fieldLimit);
    return map;
}
