#include "csv/Layout.h"

#include "csv/Separator.h"
#include "platform/Blanks.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace quillmor {

std::vector<std::vector<std::string>> SplitRecords(std::string_view bytes, char separator,
                                                   size_t most) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields(1);
    bool quoted = false;
    bool any = false; // the record being split has a byte
    for (size_t i = 0; i < bytes.size() && records.size() < most; ++i) {
        // The text up to the next byte that matters goes in whole: bodies are long.
        size_t end = i;
        if (quoted) {
            end = std::min(bytes.find('"', i), bytes.size());
        } else {
            while (end < bytes.size() && bytes[end] != '"' && bytes[end] != separator &&
                   bytes[end] != '\n' && bytes[end] != '\r')
                ++end;
        }
        if (end > i) {
            fields.back().append(bytes.substr(i, end - i));
            any = true;
            i = end;
            if (i == bytes.size())
                break;
        }
        const char c = bytes[i];
        if (quoted) {
            if (i + 1 < bytes.size() && bytes[i + 1] == '"')
                fields.back().push_back(bytes[++i]);
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == separator) {
            fields.emplace_back();
            any = true;
        } else if (c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            if (any) // empty lines between records are passed over, as the reader does
                records.push_back(std::move(fields));
            fields.assign(1, std::string());
            any = false;
        } else {
            fields.back().push_back(c); // a CR on its own
            any = true;
        }
    }
    if (any && records.empty())
        records.push_back(std::move(fields));
    return records;
}

namespace {

// Whether a line is Excel's "sep=X", which names the separator of the lines after it.
bool IsSeparatorLine(std::string_view line, char &separator) {
    line = TrimBlanks(line);
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
        line = line.substr(1, line.size() - 2);
    if (line.size() != 5 || (line.substr(0, 4) != "sep=" && line.substr(0, 4) != "SEP="))
        return false;
    separator = line[4];
    return ParseSeparator(std::string_view(&line[4], 1)).has_value() || separator == '\t';
}

// The number of fields most of the records have, and how many have it.
std::pair<size_t, size_t> CommonCount(const std::vector<std::vector<std::string>> &records,
                                      size_t from) {
    std::map<size_t, size_t> counts;
    for (size_t i = from; i < records.size(); ++i)
        ++counts[records[i].size()];
    std::pair<size_t, size_t> best{0, 0};
    for (const auto &[fields, times] : counts)
        if (times > best.second || (times == best.second && fields > best.first))
            best = {fields, times};
    return best;
}

// Records of one field (a title, "#TYPE ...") before records of several: at most a few.
size_t RecordsBeforeData(const std::vector<std::vector<std::string>> &records) {
    constexpr size_t MOST = 5;
    size_t skipped = 0;
    while (skipped < MOST && skipped + 1 < records.size() && records[skipped].size() == 1) {
        const auto [fields, times] = CommonCount(records, skipped + 1);
        if (fields < 2 || times < 1)
            break;
        ++skipped;
    }
    return skipped;
}

// Whether a field is plainly a value rather than a heading: an address, a date, a message ID,
// a long or multi-line text.
bool IsPlainlyData(std::string_view field, const DateTest &isDate) {
    if (TrimBlanks(field).empty())
        return false;
    switch (KindOfValue(field, isDate)) {
    case ValueKind::Address:
    case ValueKind::Parties:
    case ValueKind::Date:
    case ValueKind::MessageId:
    case ValueKind::RawMessage:
    case ValueKind::HeaderBlock:
    case ValueKind::LongText:
    case ValueKind::Directory:
        return true;
    case ValueKind::Number:
        return field.size() >= 4; // "1" may head a column; "1714896000" does not
    default:
        return false;
    }
}

} // namespace

t_Layout FindLayout(std::string_view bytes, char userSeparator,
                    const std::function<size_t(const std::vector<std::string> &)> &knownColumns,
                    const DateTest &isDate) {
    constexpr size_t LOOKED_AT = 50;
    t_Layout layout;
    // Excel's "sep=X" line.
    const std::string_view firstLine = bytes.substr(0, bytes.find_first_of("\r\n"));
    char named = 0;
    const bool sepLine = IsSeparatorLine(firstLine, named);
    if (sepLine) {
        layout.separatorFromLine = userSeparator == 0;
        layout.recordsBefore = 1;
        layout.skippedText = std::string(TrimBlanks(firstLine));
    }
    std::string_view rest = bytes;
    if (sepLine) {
        const size_t end = bytes.find('\n');
        rest = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    }

    struct t_Candidate {
        char separator;
        size_t before, known, consistent, fields;
        bool headingsAreData;
        bool steady; // one number of fields, more than one, in most records
    };
    std::vector<char> separators;
    if (userSeparator != 0)
        separators.push_back(userSeparator);
    else if (sepLine)
        separators.push_back(named);
    else
        separators.assign(std::begin(SEPARATORS), std::end(SEPARATORS));
    std::optional<t_Candidate> best;
    for (const char separator : separators) {
        const std::vector<std::vector<std::string>> records =
            SplitRecords(rest, separator, LOOKED_AT);
        if (records.empty()) {
            if (!best)
                best = t_Candidate{separator, 0, 0, 0, 0, false, false};
            continue;
        }
        const size_t before = RecordsBeforeData(records);
        const std::vector<std::string> &first = records[before];
        t_Candidate candidate{separator, before, knownColumns(first), 0, first.size(),
                              false,     false};
        for (size_t i = before; i < records.size(); ++i)
            candidate.consistent += records[i].size() == first.size();
        // A first record that the bytes do not hold whole, or that holds a NUL, is no message:
        // what such a file is, the heading row's own checks say.
        const bool whole =
            records.size() > 1 || rest.find_first_of("\r\n") != std::string_view::npos;
        const bool nul = std::any_of(first.begin(), first.end(), [](const std::string &field) {
            return field.find('\0') != std::string::npos;
        });
        // Headings are never addresses or dates; a subject such as "Subject 2" in a record of
        // them reads as a heading, so a known heading outweighs data only where it outnumbers
        // them.
        const auto data = static_cast<size_t>(
            std::count_if(first.begin(), first.end(),
                          [&](const std::string &field) { return IsPlainlyData(field, isDate); }));
        candidate.headingsAreData = data > 0 && candidate.known <= data && whole && !nul;
        candidate.steady =
            candidate.fields >= 2 && 2 * candidate.consistent >= records.size() - before;
        // Known headings first; then one number of fields (more than one) in most records.
        const auto score = [](const t_Candidate &c) {
            return std::make_tuple(c.known, c.steady, c.steady ? c.fields : 0);
        };
        if (!best || score(candidate) > score(*best))
            best = candidate;
    }
    layout.separator = best->separator;
    if (!sepLine && best->before > 0) {
        layout.recordsBefore = static_cast<int64_t>(best->before);
        layout.skippedText = std::string(TrimBlanks(firstLine));
    }
    layout.headingRow = !best->headingsAreData;
    return layout;
}

} // namespace quillmor
