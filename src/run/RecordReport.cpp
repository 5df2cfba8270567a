/*
 * Builds CSV text in one reused buffer and writes it to a binary stream a row at a time. Row and
 * Close start the buffer afresh, and Field only appends to it, so the calls must follow the column
 * order of the heading row. Write errors stay set in the stream until Close looks at them.
 */
#include "run/RecordReport.h"

#include "platform/System.h"

#include <cerrno>
#include <cstring>

namespace quillmor {

namespace {

constexpr std::string_view HEADINGS =
    "Record,Line,Outcome,Reason,Message-ID,Date,Date Source,Subject,Recipients,Warnings\r\n";

} // namespace

bool t_RecordReport::Open(const std::string &path_) {
    path = path_;
    lastError.clear();
    out.open(PathFromUTF8(path), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        lastError = "cannot write the report " + path + ": " + std::strerror(errno);
        return false;
    }
    // The byte-order mark tells spreadsheets the file is UTF-8.
    out << "\xEF\xBB\xBF" << HEADINGS;
    return static_cast<bool>(out);
}

// Adds the separator too: a comma, or the line end when last is set. For example, =a"b becomes
// "'=a""b", in the row.
void t_RecordReport::Field(std::string_view text, bool last) {
    // Every field quoted (RFC 4180). A text that a spreadsheet would take for a formula (the
    // export's subjects are anyone's) gets a quote mark before it, which shows it as text.
    line.push_back('"');
    if (!text.empty() && std::strchr("=+-@\t\r", text.front()) != nullptr)
        line.push_back('\'');
    for (const char c : text) {
        if (c == '"')
            line.push_back('"');
        line.push_back(c);
    }
    line.push_back('"');
    line.append(last ? "\r\n" : ",");
}

void t_RecordReport::Row(const t_ReportRow &row) {
    if (!out.is_open())
        return;
    line.clear();
    line.append(std::to_string(row.record)).push_back(',');
    // A line number of 0 or less leaves the cell empty.
    line.append(row.line > 0 ? std::to_string(row.line) : std::string()).push_back(',');
    Field(row.outcome);
    Field(row.reason);
    Field(row.messageId);
    Field(row.date);
    Field(row.dateSource);
    Field(row.subject);
    line.append(std::to_string(row.recipients)).push_back(',');
    Field(row.warnings, true);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

bool t_RecordReport::Close(std::string_view summary) {
    // A report that was never opened counts as success; one whose opening failed does not.
    if (!out.is_open())
        return lastError.empty();
    line.assign(",,");
    Field("summary");
    Field(summary);
    // Five commas leave the six columns after Reason empty, making ten as in the headings.
    line.append(",,,,,\r\n");
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    const bool written = static_cast<bool>(out);
    out.close();
    // Closing can fail too, so the stream is tested again after it.
    if (!written || out.fail()) {
        lastError = "the report " + path + " could not be written whole";
        return false;
    }
    return true;
}

} // namespace quillmor
