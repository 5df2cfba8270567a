#pragma once
// The report of a run, one row per record of the export: what became of it (written, or skipped
// and why), its Message-ID, date and where the date came from, subject, number of recipients and
// the warnings about it, then a row that sums the run up. A CSV file in UTF-8 that spreadsheets
// open; written as the records go, so that it stands also when the run fails or is stopped.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace quillmor {

struct t_ReportRow {
    int64_t record = 0;
    int64_t line = 0;
    std::string_view outcome; // "written", "skipped"
    std::string_view reason;
    std::string_view messageId;
    std::string_view date;
    std::string_view dateSource;
    std::string_view subject;
    int64_t recipients = 0;
    std::string_view warnings; // joined by " | "
};

class t_RecordReport {
public:
    // Creates (or empties) `path` and writes the heading row. False, with the reason in
    // LastError(), where it cannot.
    [[nodiscard]] bool Open(const std::string &path);
    [[nodiscard]] bool IsOpen() const { return out.is_open(); }
    void Row(const t_ReportRow &row);
    // The last row, with the run's summary line (and where it stopped), and closes the file.
    // False where anything could not be written; LastError() says why.
    [[nodiscard]] bool Close(std::string_view summary);
    [[nodiscard]] const std::string &LastError() const { return lastError; }

private:
    void Field(std::string_view text, bool last = false);
    std::ofstream out;
    std::string path;
    std::string lastError;
    std::string line;
};

} // namespace quillmor
