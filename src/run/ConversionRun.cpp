#include "run/ConversionRun.h"

#include "csv/CSVFile.h"
#include "csv/ColumnMap.h"
#include "csv/HeadingTables.h"
#include "csv/Separator.h"
#include "debug/DebugOutput.h"
#include "message/CodePageGuess.h"
#include "message/DateReading.h"
#include "message/MessageBuilder.h"
#include "message/OriginalHeaders.h"
#include "message/TextDecoder.h"
#include "platform/System.h"
#include "platform/Unicode.h"
#include "run/CodePageScan.h"
#include "vector/Levels.h"

#include <algorithm>
#include <new>

namespace quillmor {

namespace {

std::string RecordText(int64_t record) {
    return "Record " + std::to_string(record) + ": ";
}

// One run: what it reports, and the files it has open.
class t_Conversion {
public:
    t_Conversion(const t_RunRequest &request_, const StatusSink &status_,
                 t_ProgressIndicator *progressBar_, const RunProgressSink &onRecord_)
        : request(request_), status(status_), progressBar(progressBar_), onRecord(onRecord_),
          outputName(request.toStandardOutput ? std::string("standard output")
                                              : request.outputPath) {}

    t_RunSummary Run();
    t_RunSummary Describe();

private:
    void Show(StatusKind kind, const std::string &line) {
        if (kind == StatusKind::Warning)
            ++summary.warnings;
        // Lines quote the user's files (headings, dates, a column map): none of their bytes may
        // act on the terminal or window that shows them.
        if (status)
            status(kind, ShowableText(line));
    }
    void Fail(const std::string &line) {
        Show(StatusKind::Error, line);
        summary.failed = true;
    }
    // A stop requested by a signal or the caller: its number, 0 for none.
    [[nodiscard]] int Stopped() const {
        const int stop = request.stopRequested ? request.stopRequested() : 0;
        return stop != 0 ? stop : StopRequested();
    }
    // A read or write that failed because a stop was requested is the stop, not an error.
    bool TakeStop() {
        summary.interrupted = Stopped();
        return summary.interrupted != 0;
    }
    void WriteError(const std::string &reason) {
        if (!TakeStop())
            Fail("Error writing to unixmail file " + outputName + ": " + reason);
    }
    void ReadError(int64_t where) {
        if (!TakeStop())
            Fail("Error reading CSV file " + request.csvPath + " at record " +
                 std::to_string(where) + ": " + csv.LastError());
    }
    void ConvertRecords(const ColumnMap &columnMap);
    void FindCodePage(t_Message &message);
    void DecideDayOrder(int32_t dateColumn, std::string_view text);
    void ReportUndefinedBytes();
    std::optional<t_HeadingMatch> MatchRow(const std::vector<std::string> &row);
    [[nodiscard]] std::optional<t_HeadingMatch>
    FindMatch(const std::vector<std::string> &row) const;
    void TakeSeparator();
    bool Prepare();
    std::optional<t_UserMap> userMap;

    const t_RunRequest &request;
    const StatusSink &status;
    t_ProgressIndicator *progressBar;
    const RunProgressSink &onRecord;
    const std::string outputName;
    t_RunSummary summary;
    t_TextDecoder decoder;
    t_CSVFile csv;
    t_RecordReader records;
    t_UnixMail mailbox;
    int64_t record = 1;           // the record being read, counted from the heading record
    int64_t messagesSent = 0;     // handed to the writer; on disk only once it closes
    int64_t recordsSeenASCII = 0; // that needed no UTF-8 check
    // Whether the code page of messages that are not UTF-8 is still to be found from their text,
    // at the first of them: neither the user nor the headings' language named it.
    bool codePageFromText = false;
    int64_t undefinedBytes = 0;       // that the code page does not define, made U+FFFD
    int64_t recordsWithUndefined = 0; // and the records that held them
    int64_t firstWithUndefined = 0;
    // The language whose headings matched ("English", "place"...).
    std::string headingRule;
    std::optional<bool> headingsMonthFirst; // how the headings' language writes dates, if known
    // The order of day and month in the date column, once a date needed it; before that, the
    // first date that showed it, and where.
    std::optional<DayOrder> dayOrder;
    std::optional<std::pair<DayOrder, std::string>> orderShown;
};

// What both a conversion and a description need before the export is opened.
bool t_Conversion::Prepare() {
    if (!decoder.SetLegacyCharset(request.inputCharset)) {
        Fail("Error: " + decoder.LastError() + " - nothing was converted");
        return false;
    }
    if (!request.columnMapPath.empty()) {
        std::string error;
        userMap = ReadUserMap(request.columnMapPath, error);
        if (!userMap) {
            Fail("Error: " + error + " - nothing was converted");
            return false;
        }
    }
    return true;
}

t_RunSummary t_Conversion::Describe() {
    if (!Prepare())
        return summary;
    if (!csv.Open(request.csvPath)) {
        Fail("Error opening CSV file! " + request.csvPath + ": " + csv.LastError());
        return summary;
    }
    TakeSeparator();
    std::string problem;
    std::vector<std::string> row;
    if (!ReadHeadingRow(csv, row, &problem)) {
        Fail("Error: " + request.csvPath +
             " does not look like a CSV export: " + (problem.empty() ? csv.LastError() : problem));
        return summary;
    }
    const std::optional<t_HeadingMatch> match = MatchRow(row);
    for (size_t column = 0; column < row.size(); ++column) {
        std::string role = "(not used)";
        if (match)
            for (int kind = 0; kind < HEADING_COUNT; ++kind)
                if (match->map[static_cast<size_t>(kind)] == static_cast<int32_t>(column))
                    role = RoleName(static_cast<HeadingKind>(kind)) + " (by " + match->rule + ")";
        // Shown in UTF-8 whatever the export's code page.
        std::string heading = row[column];
        if (!IsValidUTF8(heading))
            (void)decoder.DecodeLegacy(heading);
        Show(StatusKind::Info,
             "Column " + std::to_string(column + 1) + " \"" + heading + "\": " + role);
    }
    if (!match)
        Fail("Error: no known column heading in the first record of " + request.csvPath);
    summary.finished = true;
    return summary;
}

t_RunSummary t_Conversion::Run() {
    if (request.csvPath.empty() || (!request.toStandardOutput && request.outputPath.empty())) {
        Fail("Error opening files - how about some file names???");
        return summary;
    }
    // Writing the output would change the export while it is read.
    if (IsSameFile(request.csvPath, request.toStandardOutput ? "" : request.outputPath)) {
        Fail("Error: the output file " + outputName +
             " is the CSV file itself - nothing was converted");
        return summary;
    }
    if (!Prepare())
        return summary;

    if (!csv.Open(request.csvPath)) {
        DebugPrint("Error opening CSV file!");
        Fail("Error opening CSV file! " + request.csvPath + ": " + csv.LastError());
        return summary;
    }
    Show(StatusKind::Info, "CSV file open... Processing...");
    DebugPrint(std::string("vector level: ") + LevelName(ActiveLevel()));
    DebugPrint("read blocks of " + std::to_string(t_CSVFile::BLOCK_SIZE) + " bytes; " +
               std::to_string(t_BufferWriter::BUFFERS) + " write buffers of " +
               std::to_string(t_UnixMail::BUFFER_SIZE) + " bytes");
    csv.SetFieldLimit(request.maxFieldSize);
    // The heading record is read before the output is opened: an export with nothing to convert
    // leaves an existing mailbox alone.
    TakeSeparator();
    std::string problem;
    std::vector<std::string> row;
    const bool rowRead = ReadHeadingRow(csv, row, &problem);
    const std::optional<t_HeadingMatch> match = rowRead ? MatchRow(row) : std::nullopt;
    const std::optional<ColumnMap> columnMap =
        match ? std::optional<ColumnMap>(match->map) : std::nullopt;
    if (!columnMap) {
        if (!problem.empty())
            Fail("Error: " + request.csvPath + " does not look like a CSV export: " + problem +
                 " - nothing was converted");
        else if (csv.HadReadError())
            ReadError(1); // the heading record
        else
            Fail("Error: no known column heading in the first record of " + request.csvPath +
                 " - nothing was converted");
        csv.Close();
        return summary;
    }

    const bool outputOpen =
        request.toStandardOutput
            ? mailbox.OpenDescriptor(StandardOutputForBytes())
            : mailbox.Open(request.outputPath, request.openMode, request.lockWait);
    if (!outputOpen) {
        WriteError(mailbox.LastError());
        if (summary.interrupted)
            Fail("interrupted: nothing was written; " + outputName + " is as it was");
        csv.Close();
    } else {
        Show(StatusKind::Info, "Unix mail file open.");
        const bool undoable = mailbox.CanTakeBack();
        try {
            // The writer's thread reads the export ahead while it has nothing to write, until the
            // records are done (and before the export is closed).
            const struct t_ReadAheadWhileIdle {
                t_UnixMail &mail;
                ~t_ReadAheadWhileIdle() { mail.SetIdleWork(nullptr); }
            } readAhead{mailbox};
            mailbox.SetIdleWork([this] { return csv.ReadAhead(); });
            ConvertRecords(*columnMap);
        } catch (const std::bad_alloc &) {
            mailbox.Abandon();
            Fail("Error: not enough memory for record " + std::to_string(record) + " of " +
                 request.csvPath);
        }
        ReportUndefinedBytes();
        // A stop after the last record still keeps the mailbox as it was (the rollback and the
        // writes before it see one that comes later).
        if (!summary.failed && !summary.interrupted)
            summary.interrupted = Stopped();
        // An export without a single message must not replace a mailbox with an empty one.
        if (!summary.failed && !summary.interrupted && messagesSent == 0)
            Fail("Error: " + request.csvPath + " holds no message - nothing was converted");
        if (summary.interrupted || summary.failed)
            mailbox.Abandon();
        else if (!mailbox.Close())
            WriteError(mailbox.LastError());
        summary.messagesWritten = mailbox.MessagesOnDisk();
        DebugPrint("records the reader saw to be ASCII: " + std::to_string(recordsSeenASCII) +
                   " of " + std::to_string(record - 2));
        DebugPrint("messages made on the writer's thread: " +
                   std::to_string(mailbox.MadeByWriter()) + " of " + std::to_string(messagesSent));
        // An append that could not be cut back says what it left, instead of "as it was".
        const std::string &unfinished = mailbox.Unfinished();
        if (summary.interrupted)
            Fail(!unfinished.empty() ? "interrupted: " + unfinished
                 : summary.messagesWritten == 0
                     ? "interrupted: nothing was written; " + outputName + " is as it was"
                     : "interrupted: " + std::to_string(summary.messagesWritten) +
                           " messages were written to " + outputName);
        else if (!unfinished.empty())
            Fail("Error: " + unfinished);
        else if (summary.failed && undoable)
            Show(StatusKind::Info, "Nothing was written: " + outputName + " is as it was");
        Show(StatusKind::Info, "Closing unix mail file");
        csv.Close();
        Show(StatusKind::Info, "Closing CSV file");
    }

    if (request.reportSummary) {
        const int64_t warnings = summary.warnings;
        Show(StatusKind::Info, std::to_string(summary.messagesWritten) + " messages written, " +
                                   std::to_string(summary.recordsSkipped) + " records skipped, " +
                                   std::to_string(warnings) + " warnings");
    }
    Show(StatusKind::Info, "Done!");
    if (progressBar)
        progressBar->Finish();
    summary.finished = true;
    return summary;
}

// Finds the roles of the heading row. A row that is not UTF-8 is in the code page of the Windows
// that wrote it: each candidate decodes it, and the one whose language's table matches names the
// code page of the messages too (unless the user named one).
std::optional<t_HeadingMatch> t_Conversion::FindMatch(const std::vector<std::string> &row) const {
    const bool utf8 = std::all_of(row.begin(), row.end(),
                                  [](const std::string &heading) { return IsValidUTF8(heading); });
    std::optional<t_HeadingMatch> match;
    if (utf8) {
        match = MatchHeadings(row, userMap ? &*userMap : nullptr);
    } else {
        // The user's code page, where one was named, comes first.
        std::vector<std::string> codePages = HeadingCodePages();
        if (!request.inputCharset.empty())
            codePages.insert(codePages.begin(), request.inputCharset);
        for (const std::string &codePage : codePages) {
            t_TextDecoder candidate;
            if (!candidate.SetLegacyCharset(codePage))
                continue;
            std::vector<std::string> decoded = row;
            for (std::string &heading : decoded)
                (void)candidate.DecodeLegacy(heading);
            std::optional<t_HeadingMatch> found =
                MatchHeadings(decoded, userMap ? &*userMap : nullptr);
            // A language's own code page wins; the structure, which any of them may show, and
            // a table read in another code page only stand in until one does.
            if (found && found->codePage == codePage) {
                match = std::move(found);
                break;
            }
            if (found && !match) {
                if (found->codePage.empty())
                    found->codePage = codePage;
                match = std::move(found);
            }
        }
    }
    return match;
}

// The separator, as the user named it or as the headings show it, set on the reader; the first
// record is only looked at, and read later as a whole.
void t_Conversion::TakeSeparator() {
    char separator = request.separator;
    if (separator == 0) {
        separator = FindSeparator(csv.FirstBytes(), [this](const std::vector<std::string> &row) {
            const std::optional<t_HeadingMatch> match = FindMatch(row);
            return match ? static_cast<size_t>(
                               std::count_if(match->map.begin(), match->map.end(),
                                             [](int32_t column) { return column != NO_COLUMN; }))
                         : size_t(0);
        });
        if (separator != ',')
            Show(StatusKind::Info,
                 "Fields are separated by " + SeparatorName(separator) + ", as the headings show");
    }
    csv.SetSeparator(separator);
}

std::optional<t_HeadingMatch> t_Conversion::MatchRow(const std::vector<std::string> &row) {
    std::optional<t_HeadingMatch> match = FindMatch(row);
    if (!match)
        return match;
    const bool ownCodePage = request.inputCharset.empty() && !match->codePage.empty() &&
                             match->codePage != decoder.LegacyCharset();
    if (ownCodePage && !decoder.SetLegacyCharset(match->codePage))
        Show(StatusKind::Warning, "Warning: " + decoder.LastError());
    headingRule = match->rule;
    headingsMonthFirst = match->datesMonthFirst;
    // English headings say nothing of the code page: an English Outlook runs on every Windows,
    // and writes the text in that system's code page.
    codePageFromText =
        request.inputCharset.empty() && (match->codePage.empty() || match->rule == "English");
    DebugPrint("code page of messages that are not UTF-8: " + decoder.LegacyCharset() + " (" +
               (!request.inputCharset.empty() ? "named by the user"
                : ownCodePage                 ? "that of the headings' language, " + match->rule
                                              : "the default, unless their text shows another") +
               ")");
    if (match->map[HEADING_DATE] == NO_COLUMN)
        Show(StatusKind::Info, "no date column: messages are dated with the time of writing");
    if (!match->placeSaid.empty())
        Show(StatusKind::Info, match->placeSaid);
    if (match->rule != "place" && (match->rule != "English" || ownCodePage))
        Show(StatusKind::Info,
             match->said + (codePageFromText ? std::string()
                                             : "; messages that are not UTF-8 are read as " +
                                                   decoder.LegacyCharset()));
    return match;
}

// The first message that is not UTF-8 decides, for all of them, what the export's code page is:
// the detector reads it and the lines after it that are not UTF-8, to the file's end (a pipe,
// which is read once, only what its reader holds).
void t_Conversion::FindCodePage(t_Message &message) {
    codePageFromText = false;
    t_CodePageDetector detector;
    message.ForEachText([&](std::string &text) { detector.Feed(text); });
    std::string whence = "found from their text";
    std::string error;
    if (csv.FileSize() > 0) {
        const uint64_t next = csv.BytesRead() - csv.Unread().size();
        if (!ScanForTextNotUTF8(request.csvPath, next, detector, error) && !Stopped())
            Show(StatusKind::Warning, "Warning: " + request.csvPath +
                                          " could not be read again for its code page: " + error);
    } else {
        const std::string_view ahead = csv.Unread();
        FeedLinesNotUTF8(detector, ahead.substr(0, ahead.rfind('\n') + 1));
        whence += " in record " + std::to_string(record) + " and the " +
                  std::to_string((ahead.size() + 1023) / 1024) +
                  " KiB after it (the input is read once)";
    }
    const t_CodePageGuess guess = detector.Guess();
    DebugPrint("code page detector: \"" + guess.detected + "\" from " +
               std::to_string(guess.highBytes) + " bytes beyond ASCII");
    if (!decoder.SetLegacyCharset(guess.codePage)) {
        Show(StatusKind::Warning, "Warning: " + decoder.LastError());
        return;
    }
    Show(StatusKind::Info,
         "messages that are not UTF-8 are read as " + guess.codePage + ", " + whence);
    if (!guess.sure)
        Show(StatusKind::Warning,
             "Warning: their text is too little, or too unlike any code page, to be sure of " +
                 guess.codePage + "; if they look wrong, name their code page with " +
                 request.charsetSetting);
}

// The first date that could be read either way (05/10/2011) decides, for the column: a date
// before it that showed the order, else the first that does after it (a regular file is read
// again for them), else the headings' language: English Outlook writes the month first, as the
// United States do, the others the day (a map or the row's shape: its code page).
void t_Conversion::DecideDayOrder(int32_t dateColumn, std::string_view text) {
    std::optional<std::pair<DayOrder, std::string>> decided = orderShown;
    if (!decided && csv.FileSize() > 0 && dateColumn >= 0) {
        t_CSVFile again;
        std::vector<std::string> row;
        if (again.Open(request.csvPath)) {
            again.SetSeparator(csv.Separator());
            if (ReadHeadingRow(again, row)) {
                std::string field;
                int32_t column = 0;
                int64_t at = 2;
                while (!decided && !Stopped()) {
                    const FieldStatus read =
                        column == dateColumn ? again.ReadField(field) : again.SkipField();
                    if (read != FieldStatus::Field)
                        break;
                    if (column == dateColumn)
                        if (const std::optional<DayOrder> shown = OrderShownBy(field))
                            decided.emplace(*shown, "as " + field + " in record " +
                                                        std::to_string(at) + " shows");
                    ++column;
                    if (again.IsEndOfRecord()) {
                        column = 0;
                        ++at;
                    }
                }
            }
        }
    }
    if (!decided) {
        // A language's table names how its Outlook writes dates; a script's names, a map of the
        // user's or the shape of the row, only the code page: Windows-1252 is English Windows'.
        const bool table = headingsMonthFirst.has_value();
        const bool monthFirst =
            table ? *headingsMonthFirst : decoder.LegacyCharset() == "windows-1252";
        decided.emplace(
            monthFirst ? DayOrder::MonthFirst : DayOrder::DayFirst,
            (table ? "as Outlook in " + headingRule + " writes them"
                   : "as is usual with the export's code page, " + decoder.LegacyCharset()) +
                " (no date in the export shows the order)");
    }
    dayOrder = decided->first;
    Show(StatusKind::Info, "Dates such as " + std::string(text) + " are read " +
                               (*dayOrder == DayOrder::DayFirst ? "day first" : "month first") +
                               ", " + decided->second);
}

void t_Conversion::ReportUndefinedBytes() {
    if (undefinedBytes == 0)
        return;
    Show(StatusKind::Warning,
         "Warning: " + std::to_string(undefinedBytes) +
             (undefinedBytes == 1 ? " byte that " : " bytes that ") + decoder.LegacyCharset() +
             " does not define " + (undefinedBytes == 1 ? "was" : "were") +
             " replaced by U+FFFD, " +
             (recordsWithUndefined == 1
                  ? "in record " + std::to_string(firstWithUndefined)
                  : "in " + std::to_string(recordsWithUndefined) + " records, the first record " +
                        std::to_string(firstWithUndefined)));
}

void t_Conversion::ConvertRecords(const ColumnMap &columnMap) {
    const auto headingCount = static_cast<int32_t>(KnownHeadings().size());
    const std::optional<ColumnMap> map = columnMap;
    t_Message message;
    t_RunProgress progress;
    progress.totalBytes = csv.FileSize();
    for (record = 2;; ++record) {
        if (const int stop = Stopped()) {
            summary.interrupted = stop;
            return;
        }
        const RecordStatus read = records.Read(csv, map, headingCount, message);
        if (read == RecordStatus::EndOfInput)
            return;
        if (read == RecordStatus::Unreadable) {
            ReadError(record);
            return;
        }
        if (read == RecordStatus::FieldTooLarge) {
            Fail("Error reading CSV file " + request.csvPath + " at record " +
                 std::to_string(record) + ": a field is longer than " +
                 std::to_string(csv.FieldLimit()) + " bytes");
            return;
        }
        const unsigned notes = csv.RecordNotes();
        if (notes & NOTE_UNCLOSED_QUOTE)
            Show(StatusKind::Warning,
                 RecordText(record) +
                     "a quoted field is not closed; it runs to the end of the file");
        if (notes & NOTE_TEXT_AFTER_QUOTE)
            Show(StatusKind::Warning,
                 RecordText(record) + "text after a closing quote was kept in its field");
        if (read == RecordStatus::Message && progressBar) {
            // The window's bar goes through each message's items.
            progressBar->SetPosition(0);
            for (int item = 0; item < records.ItemsFilled(); ++item)
                progressBar->StepIt();
        }
        if (read == RecordStatus::NoMessage) {
            Show(StatusKind::Warning,
                 RecordText(record) + "every known column is empty - record skipped");
            ++summary.recordsSkipped;
            continue;
        }
        // A record the reader saw to be ASCII throughout is UTF-8 as it stands.
        const bool ascii = csv.RecordIsASCII();
        recordsSeenASCII += ascii;
        if (!ascii && !t_TextDecoder::IsUTF8(message)) {
            if (codePageFromText)
                FindCodePage(message);
            if (const size_t undefined = decoder.TranscodeMessage(message).undefined) {
                undefinedBytes += static_cast<int64_t>(undefined);
                if (recordsWithUndefined++ == 0)
                    firstWithUndefined = record;
            }
        }
        // A raw message is decoded apart (a body in a charset of its own stays as it is); then
        // the original's own headers, its texts UTF-8, win over the columns.
        if (!ascii && t_TextDecoder::RawNeedsDecoding(message)) {
            if (codePageFromText)
                FindCodePage(message);
            if (const size_t undefined = decoder.DecodeRawMessage(message)) {
                undefinedBytes += static_cast<int64_t>(undefined);
                if (recordsWithUndefined++ == 0)
                    firstWithUndefined = record;
            }
        }
        ApplyOriginalHeaders(message);
        if (message.dateText && !dayOrder) {
            if (const std::optional<DayOrder> shown = OrderShownBy(*message.dateText)) {
                if (!orderShown)
                    orderShown.emplace(*shown, "as " + *message.dateText + " in record " +
                                                   std::to_string(record) + " shows");
            } else if (NeedsDayOrder(*message.dateText)) {
                DecideDayOrder(columnMap[HEADING_DATE], *message.dateText);
            }
        }
        const std::optional<std::string> dateRejected =
            ReadMessageDate(message, dayOrder.value_or(DayOrder::MonthFirst));
        const t_WriteResult written = mailbox.WriteMessage(message);
        if (!written.Ok()) {
            WriteError(written.detail);
            return;
        }
        if (written.addressesSetAside > 0)
            Show(StatusKind::Warning,
                 RecordText(record) +
                     "an address that could be read as more than one was left out of the address "
                     "headers and kept in an X-Quillmor-Original header");
        if (dateRejected)
            Show(StatusKind::Warning, RecordText(record) + *dateRejected +
                                          " - the message is dated with the time of writing");
        ++messagesSent;
        if (request.onMessage)
            request.onMessage(message);
        if (onRecord) {
            progress.bytesRead = csv.BytesRead();
            progress.messagesWritten = messagesSent;
            onRecord(progress);
        }
    }
}

} // namespace

std::optional<char> SeparatorFromName(std::string_view name) {
    return ParseSeparator(name);
}

std::string CodePageProblem(const std::string &name) {
    t_TextDecoder decoder;
    return decoder.SetLegacyCharset(name) ? std::string() : decoder.LastError();
}

t_RunSummary DescribeColumns(const t_RunRequest &request, const StatusSink &status) {
    return t_Conversion(request, status, nullptr, {}).Describe();
}

t_RunSummary RunConversion(const t_RunRequest &request, const StatusSink &status,
                           t_ProgressIndicator *progressBar, const RunProgressSink &onRecord) {
    return t_Conversion(request, status, progressBar, onRecord).Run();
}

} // namespace quillmor
