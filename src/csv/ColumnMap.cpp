#include "csv/ColumnMap.h"

#include <algorithm>

namespace quillmor {

const std::vector<std::string> &KnownHeadings() {
    static const std::vector<std::string> headings = [] {
        std::vector<std::string> texts;
        for (const t_Role &role : ROLES)
            texts.emplace_back(role.heading);
        return texts;
    }();
    return headings;
}

bool SkipRecords(t_CSVFile &reader, int64_t count) {
    for (int64_t skipped = 0; skipped < count; ++skipped)
        for (;;) {
            if (reader.SkipField() != FieldStatus::Field)
                return false;
            if (reader.IsEndOfRecord())
                break;
        }
    return true;
}

bool ReadHeadingRow(t_CSVFile &reader, std::vector<std::string> &row, std::string *problem,
                    int64_t recordsBefore) {
    row.clear();
    if (!reader.Rewind())
        return false;
    if (recordsBefore > 0 && !SkipRecords(reader, recordsBefore)) {
        if (problem && !reader.HadReadError())
            *problem = "it holds nothing after the lines before its headings";
        return false;
    }
    // A heading is a few words: a longer field, or a row of very many, is no heading row, and
    // must not use up memory (/dev/zero has one endless field).
    const uint64_t fieldLimit = reader.FieldLimit();
    reader.SetFieldLimit(MAX_HEADING_BYTES);
    const auto notAnExport = [&](const std::string &why) {
        reader.SetFieldLimit(fieldLimit);
        if (problem)
            *problem = why;
        row.clear();
        return false;
    };
    std::string field;
    uint64_t rowBytes = 0;
    for (;;) {
        if (row.size() >= static_cast<size_t>(MAX_HEADINGS))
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
        rowBytes += field.size();
        if (rowBytes > MAX_HEADING_ROW_BYTES)
            return notAnExport("its first record is longer than " +
                               std::to_string(MAX_HEADING_ROW_BYTES >> 20) + " MiB");
        row.push_back(field);
        if (reader.IsEndOfRecord())
            break;
    }
    reader.SetFieldLimit(fieldLimit);
    return true;
}

bool HasMessageColumn(const ColumnMap &map) {
    for (size_t kind = 0; kind < map.size(); ++kind)
        if (IsMessageKind(static_cast<int>(kind)) && map[kind] != NO_COLUMN)
            return true;
    return false;
}

} // namespace quillmor
