#include "run/ConversionRun.h"

#include "csv/CSVFile.h"
#include "csv/ColumnMap.h"
#include "csv/ColumnPlan.h"
#include "csv/ColumnValues.h"
#include "csv/HeadingTables.h"
#include "csv/HeadingWords.h"
#include "csv/Layout.h"
#include "csv/Separator.h"
#include "debug/DebugOutput.h"
#include "destination/StagedMailbox.h"
#include "message/CodePageGuess.h"
#include "message/DateReading.h"
#include "message/MessageBuilder.h"
#include "message/OriginalHeaders.h"
#include "message/TextDecoder.h"
#include "platform/QuotedValue.h"
#include "platform/System.h"
#include "platform/Unicode.h"
#include "destination/ImapStore.h"
#include "readback/ReadBack.h"
#include "run/CodePageScan.h"
#include "run/RecordReport.h"
#include "vector/Levels.h"

#include <algorithm>
#include <filesystem>
#include <memory>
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

    t_RunSummary Run() {
        Convert();
        CloseReport(); // where the run ended early
        return summary;
    }
    t_RunSummary Describe();
    // The columns as understood; none after a failure, whose line is `firstError`.
    std::optional<t_ColumnListing> List();
    [[nodiscard]] const std::string &FirstError() const { return firstError; }

private:
    void Show(StatusKind kind, const std::string &line) {
        if (kind == StatusKind::Warning)
            ++summary.warnings;
        if (kind == StatusKind::Warning && inRecord && report.IsOpen())
            NoteWarning(line);
        if (kind == StatusKind::Error && firstError.empty())
            firstError = line;
        // Lines quote the user's files (headings, dates, a column map): none of their bytes may
        // act on the terminal or window that shows them.
        if (status && Shown(kind))
            status(kind, ShowableText(line));
    }
    // Whether lines of this kind are shown at all: a warning for every record of a large export
    // is not made where nobody reads it (--quiet); it is counted all the same.
    [[nodiscard]] bool Shown(StatusKind kind) const {
        return request.errorsOnly && !report.IsOpen() ? kind == StatusKind::Error : true;
    }
    void CountWarning() { ++summary.warnings; }
    void Fail(const std::string &line) {
        Show(StatusKind::Error, line);
        summary.failed = true;
    }
    // A stop requested by a signal or the caller: its number, 0 for none.
    [[nodiscard]] int Stopped() const { return StopRequested(); }
    // A read or write that failed because a stop was requested is the stop, not an error.
    bool TakeStop() {
        summary.interrupted = Stopped();
        return summary.interrupted != 0;
    }
    void WriteError(const std::string &reason) {
        if (!TakeStop())
            Fail("Error writing to " + OutputLabel() + ": " + reason);
    }
    // What the lines call the output: "unixmail file NAME", "the Maildir NAME"...
    [[nodiscard]] std::string OutputLabel() const {
        return destination ? destination->Name() : "unixmail file " + outputName;
    }
    void ReadError(int64_t where) {
        if (!TakeStop())
            Fail("Error reading CSV file " + request.csvPath + " at record " +
                 std::to_string(where) + ": " + csv.LastError());
    }
    t_RunSummary Convert();
    void ConvertRecords(const ColumnMap &columnMap, const JoinedColumns &joined);
    [[nodiscard]] bool RepeatsHeadings(const ColumnMap &columnMap, const t_Message &message) const;
    void FindCodePage(t_Message &message);
    void DecideDayOrder(int32_t dateColumn, std::string_view text);
    void ReportUndefinedBytes();
    std::optional<t_HeadingMatch> MatchRow(const std::vector<std::string> &row);
    [[nodiscard]] std::optional<t_HeadingMatch>
    FindMatch(const std::vector<std::string> &row, const std::vector<t_ColumnValues> *values) const;
    [[nodiscard]] size_t KnownColumns(const std::vector<std::string> &row) const;
    template <typename Visit>
    void ForEachHeadingCodePage(const std::vector<std::string> &row, Visit &&visit) const;
    void TakeLayout();
    [[nodiscard]] bool ReadSample(int64_t most);
    [[nodiscard]] bool StartOfMessages();
    std::optional<t_HeadingMatch> Understand(std::string &problem);
    void ShowColumnDecisions(const t_HeadingMatch &match);
    void TakeDateRules(const t_HeadingMatch &match);
    [[nodiscard]] std::string Heading(size_t column) const;
    [[nodiscard]] std::string HeadingText(size_t column) const;
    [[nodiscard]] std::string SampleText(const std::string &value) const;
    [[nodiscard]] std::string InUTF8(std::string text) const;
    [[nodiscard]] std::string OutputProblem() const;
    void StartReadingBack();
    [[nodiscard]] bool OpenReport();
    void NoteWarning(const std::string &line);
    void NoteWritten(const t_WrittenMessage &written);
    void ReportRecord(std::string_view outcome, std::string_view reason);
    void CloseReport();
    // A row for a message an IMAP server refused, after the rows of the records.
    void ReportRefused(int64_t refusedRecord, const std::string &reason);
    [[nodiscard]] bool ReadBackAndClose();
    void DeliverToDestination();
    [[nodiscard]] bool OpenOutput();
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
    // Reads the mailbox back while it is written; none where it cannot be or is not wanted.
    std::unique_ptr<t_ReadBack> readBack;
    // A Maildir or a folder of .eml files, where the output is one: `mailbox` is then a staged
    // mailbox inside or beside it, written and read back as a mailbox file is, and split into
    // the destination's files at the end (DeliverToDestination); none for a mailbox file.
    std::unique_ptr<t_Destination> destination;
    // The record number of each message written, in order, for the destination's names (8 bytes
    // a message).
    std::vector<int64_t> writtenRecords;
    // The report of every record, where one is asked for, and what it says of the record being
    // converted.
    t_RecordReport report;
    bool inRecord = false;
    int64_t recordLine = 0;
    std::string recordWarnings, writtenId, writtenDate, writtenSource, writtenSubject;
    int64_t writtenRecipients = 0;
    std::string firstError; // the first error line, for the report's last row
    int64_t record = 1;           // the record being read, counted from the heading record
    int64_t messagesSent = 0;     // handed to the writer; on disk only once it closes
    int64_t recordsSeenASCII = 0; // that needed no UTF-8 check
    // Whether the code page of messages that are not UTF-8 is still to be found from their text,
    // at the first of them: neither the user nor the headings' language named it.
    bool codePageFromText = false;
    int64_t undefinedBytes = 0;       // that the code page does not define, made U+FFFD
    int64_t recordsWithUndefined = 0; // and the records that held them
    int64_t firstWithUndefined = 0;
    // Where the data starts, the headings (none without a heading row) and a sample of the first
    // records' values, by which the columns are understood.
    t_Layout layout;
    std::vector<std::string> headings;
    std::vector<t_ColumnValues> sample;
    int64_t firstRecord = 2;  // the number of the first record that is a message
    int64_t failedRecord = 1; // where a read before the messages failed
    bool held = false;        // a pipe's first block is held for reading it again
    bool describing = false;  // --show-columns: nothing is converted
    bool sampleWhole = false; // the sample read the export to its end
    bool exportEmpty = false; // it holds no text at all
    // Per column, the first value of the sample that shows the order of day and month.
    std::vector<std::optional<std::pair<DayOrder, std::string>>> orderInSample;
    // The date column's numbers as time stamps; its dates without a zone as UTC.
    std::optional<NumericDates> timeStamps;
    bool datesInUTC = false;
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

std::optional<t_ColumnListing> t_Conversion::List() {
    describing = true;
    if (!Prepare())
        return std::nullopt;
    if (!csv.Open(request.csvPath)) {
        Fail("Error opening CSV file! " + request.csvPath + ": " + csv.LastError());
        return std::nullopt;
    }
    std::string problem;
    std::optional<t_HeadingMatch> match;
    try {
        match = Understand(problem);
    } catch (const std::bad_alloc &) {
        Fail("Error: not enough memory for the headings and first records of " + request.csvPath);
        return std::nullopt;
    }
    if (!problem.empty()) {
        Fail("Error: " + request.csvPath + " does not look like a CSV export: " + problem);
        return std::nullopt;
    }
    t_ColumnListing listing;
    listing.headingRow = layout.headingRow;
    listing.looksLikeMail = match.has_value();
    const size_t columns = std::max(headings.size(), sample.size());
    for (size_t column = 0; column < columns; ++column) {
        t_ListedColumn listed;
        if (column < headings.size())
            listed.heading = HeadingText(column);
        if (match && column < match->columns.size()) {
            const t_ColumnRole &decided = match->columns[column];
            listed.role = decided.role;
            listed.reason = decided.reason;
            listed.weak = decided.weak;
            listed.byUserMap = decided.source == RoleSource::UserMap;
        }
        if (column < sample.size()) {
            listed.values = sample[column].Describe();
            listed.sample = SampleText(sample[column].First());
        }
        listing.columns.push_back(std::move(listed));
    }
    return listing;
}

t_RunSummary t_Conversion::Describe() {
    const std::optional<t_ColumnListing> listing = List();
    if (!listing)
        return summary;
    for (size_t column = 0; column < listing->columns.size(); ++column) {
        const t_ListedColumn &listed = listing->columns[column];
        std::string role = "not used";
        if (listed.role)
            role =
                RoleName(*listed.role) + ", " + listed.reason + (listed.weak ? " (not sure)" : "");
        else if (!listed.reason.empty())
            role = listed.reason;
        const bool valuesSaid = role.find("values") != std::string::npos;
        if (!valuesSaid && !listed.values.empty())
            role += "; its values: " + listed.values;
        Show(StatusKind::Info, "Column " + std::to_string(column + 1) +
                                   (listed.heading ? " \"" + *listed.heading + "\"" : "") + ": " +
                                   role);
    }
    if (!listing->looksLikeMail)
        Fail("Error: nothing in the first records of " + request.csvPath +
             " looks like mail: no known column heading, and no column whose values are "
             "addresses, dates or texts");
    summary.finished = true;
    return summary;
}

// A sample value as a listing shows it: in UTF-8, on one line, its start only.
std::string t_Conversion::SampleText(const std::string &value) const {
    std::string text = InUTF8(value);
    for (char &c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    const size_t end = QuotedEnd(text);
    if (end < text.size())
        text.resize(end), text += "\xE2\x80\xA6";
    return text;
}

// How a status line names a column's heading: ' "Sender"' in UTF-8 whatever the export's code
// page, or nothing for an export without a heading row.
std::string t_Conversion::Heading(size_t column) const {
    if (column >= headings.size())
        return "";
    return " \"" + HeadingText(column) + "\"";
}

// A column's heading in UTF-8, or "column N" for an export without a heading row.
std::string t_Conversion::HeadingText(size_t column) const {
    if (column >= headings.size())
        return "column " + std::to_string(column + 1);
    return InUTF8(headings[column]);
}

// A text of the export as it is shown: in UTF-8, read in the messages' code page where it is
// not UTF-8 already.
std::string t_Conversion::InUTF8(std::string text) const {
    if (!IsValidUTF8(text)) {
        t_TextDecoder shown;
        (void)shown.SetLegacyCharset(decoder.LegacyCharset());
        (void)shown.DecodeLegacy(text);
    }
    return text;
}

void t_Conversion::StartReadingBack() {
    if (!request.verify)
        return;
    if (!mailbox.CanTakeBack()) {
        summary.notReadBack = request.toStandardOutput
                                  ? "standard output cannot be read back"
                                  : outputName + " is no file and cannot be read back";
        return;
    }
    readBack = std::make_unique<t_ReadBack>(mailbox.File());
}

// Why the output cannot be written, found before anything is read, so that the user hears it at
// once; empty where it can be, or where only the write can tell.
std::string t_Conversion::OutputProblem() const {
    if (destination)
        return destination->Problem(request.openMode == t_MailboxFile::Mode::Append);
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path path = PathFromUTF8(request.outputPath);
    const fs::file_status kind = fs::status(path, error);
    if (fs::is_directory(kind))
        return "it is a folder, not a file";
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    const bool exists = fs::exists(kind);
    if (!exists && !fs::is_directory(folder, error))
        return "its folder " + request.outputPath.substr(0, request.outputPath.size() -
                                                                path.filename().string().size()) +
               " does not exist";
    if (request.openMode == t_MailboxFile::Mode::Append) {
        if (!MayWrite(exists ? request.outputPath : folder.string()))
            return exists ? "it may not be written to" : "its folder may not be written to";
        if (!fs::is_regular_file(kind))
            return "";
        // Appending to a file that is no mailbox would bury its text among messages.
        uint64_t size = 0;
        std::string why;
        const int file = OpenForReading(request.outputPath, size, why);
        if (file < 0)
            return why;
        char start[5] = {};
        const int64_t got = size == 0 ? 0 : ReadSome(file, start, sizeof start, why);
        CloseForReading(file);
        if (got > 0 && std::string_view(start, static_cast<size_t>(got)) != "From ")
            return "it is not a mailbox (it does not start with a \"From \" line), so nothing is "
                   "appended to it";
        return "";
    }
    // A new mailbox is made beside the old one (beside a link's target, which the file finds).
    if (!fs::is_symlink(fs::symlink_status(path, error)) && !MayWrite(folder.string()))
        return "cannot make the new mailbox in " + folder.string();
    return "";
}

// Whether `path` is `folder` or lies inside it (links and ".." followed as far as they exist).
static bool IsInside(const std::string &path, const std::string &folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path inner = fs::weakly_canonical(fs::absolute(PathFromUTF8(path), error), error);
    if (error)
        return false;
    const fs::path outer = fs::weakly_canonical(fs::absolute(PathFromUTF8(folder), error), error);
    if (error)
        return false;
    auto at = inner.begin();
    for (auto part = outer.begin(); part != outer.end(); ++part) {
        if (part->empty()) // the trailing separator of "/a/b/"
            continue;
        if (at == inner.end() || *at != *part)
            return false;
        ++at;
    }
    return true;
}

bool t_Conversion::OpenReport() {
    if (request.reportPath.empty())
        return true;
    const bool onOutput =
        request.reportPath == request.outputPath ||
        (!request.toStandardOutput && IsSameFile(request.reportPath, request.outputPath)) ||
        (destination && IsInside(request.reportPath, request.outputPath));
    if (onOutput || IsSameFile(request.reportPath, request.csvPath)) {
        Fail("Error: the report " + request.reportPath + " would be written " +
             (onOutput && destination ? "into " + destination->Name()
              : onOutput              ? std::string("over the mailbox")
                                      : std::string("over the CSV file")) +
             " - nothing was converted");
        return false;
    }
    if (!report.Open(request.reportPath)) {
        Fail("Error: " + report.LastError() + " - nothing was converted");
        return false;
    }
    return true;
}

void t_Conversion::NoteWarning(const std::string &line) {
    const std::string prefix = RecordText(record);
    const std::string_view text =
        line.compare(0, prefix.size(), prefix) == 0 ? std::string_view(line).substr(prefix.size())
                                                    : std::string_view(line);
    if (!recordWarnings.empty())
        recordWarnings += " | ";
    recordWarnings += text;
}

void t_Conversion::NoteWritten(const t_WrittenMessage &written) {
    writtenId = MessageIdOf(written.texts, written.message.body);
    // The date as the Date line gives it, in a form spreadsheets read.
    const t_CivilTime t = DecodeDateTime(
        FromUnixSeconds(written.date.utcSeconds + int64_t{written.date.zoneMinutes} * 60));
    const int minutes = written.date.zoneMinutes < 0 ? -written.date.zoneMinutes
                                                     : written.date.zoneMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, written.date.zoneMinutes < 0 ? '-' : '+',
                  minutes / 60 % 100, minutes % 60);
    writtenDate = text;
    writtenSource = written.texts.dateSource;
    writtenSubject = written.message.subject;
    writtenRecipients = 0;
    for (RecipientKind kind = RECIPIENT_TO; kind <= RECIPIENT_BCC; ++kind)
        writtenRecipients += static_cast<int64_t>(written.message.Recipients(kind).size());
}

void t_Conversion::ReportRecord(std::string_view outcome, std::string_view reason) {
    if (!report.IsOpen())
        return;
    const bool written = outcome == "written";
    report.Row({record, recordLine, outcome, reason, written ? writtenId : "",
                written ? writtenDate : "", written ? writtenSource : "",
                written ? writtenSubject : "", written ? writtenRecipients : 0, recordWarnings});
    recordWarnings.clear();
}

void t_Conversion::ReportRefused(int64_t refusedRecord, const std::string &reason) {
    if (!report.IsOpen())
        return;
    // The record's own row, written as it was read, says it was written to the staged mailbox;
    // this one, after all of them, says what the server did with it.
    report.Row({refusedRecord, 0, "refused", reason, "", "", "", "", 0, ""});
}

void t_Conversion::CloseReport() {
    if (!report.IsOpen())
        return;
    std::string line = SummaryLine(summary);
    if (summary.interrupted)
        line += "; stopped at record " + std::to_string(record);
    else if (summary.failed && !firstError.empty())
        line += "; the run failed at record " + std::to_string(record) + ": " + firstError;
    if (!report.Close(line))
        Show(StatusKind::Error, "Error: " + report.LastError());
}

// Writes out what is buffered, reads back what is not read yet, and keeps the mailbox only
// where every message is as it was made.
bool t_Conversion::ReadBackAndClose() {
    if (!readBack)
        return mailbox.Close();
    if (!mailbox.WriteOut()) {
        readBack->Abandon(); // before the file is rolled back under it
        return mailbox.Close();
    }
    const t_ReadBackResult result = readBack->Finish();
    if (!result.ok) {
        mailbox.Abandon();
        if (!TakeStop())
            Fail("Error: the mailbox read back is not what was written: " + result.problem);
        return true; // the failure is reported
    }
    summary.readBack = result.messages;
    Show(StatusKind::Info, "Read back: " + std::to_string(result.messages) +
                               " messages, every subject, address, date and body as in the "
                               "export");
    return mailbox.Close();
}

// For a destination: writes out the staged mailbox, reads it back, hands its messages to the
// destination (each read back from its file) and commits it; the staged mailbox goes before the
// messages are shown. Any failure or stop leaves the destination as it was.
void t_Conversion::DeliverToDestination() {
    const auto giveUp = [this] {
        if (readBack)
            readBack->Abandon();
        mailbox.Abandon();
        destination->Rollback();
    };
    if (!mailbox.WriteOut()) {
        const std::string why = mailbox.LastError();
        giveUp();
        WriteError(why);
        return;
    }
    if (readBack) {
        const t_ReadBackResult result = readBack->Finish();
        if (!result.ok) {
            giveUp();
            if (!TakeStop())
                Fail("Error: the mailbox read back is not what was written: " + result.problem);
            return;
        }
        summary.readBack = result.messages;
        Show(StatusKind::Info, "Read back: " + std::to_string(result.messages) +
                                   " messages, every subject, address, date and body as in the "
                                   "export");
    }
    std::string problem;
    // The bar's second half: the messages put in the destination (an upload takes its time).
    t_RunProgress progress;
    progress.totalBytes = csv.FileSize();
    progress.bytesRead = progress.totalBytes;
    progress.messagesWritten = messagesSent;
    progress.staged = true;
    progress.toDeliver = static_cast<int64_t>(writtenRecords.size());
    const auto onDelivered = [&](size_t done) {
        progress.delivered = static_cast<int64_t>(done);
        onRecord(progress);
    };
    const bool delivered = DeliverStagedMailbox(
        [this](uint64_t offset, char *buffer, size_t size, std::string &error) {
            return mailbox.File().ReadWritten(offset, buffer, size, error);
        },
        writtenRecords, *destination, problem,
        onRecord ? std::function<void(size_t)>(onDelivered) : std::function<void(size_t)>());
    mailbox.Abandon(); // the staged mailbox is not needed any more
    if (!delivered) {
        destination->Rollback();
        WriteError(problem);
        return;
    }
    if (!destination->Commit()) {
        WriteError(destination->LastError());
        return;
    }
    if (const std::string where = destination->Delivered(); !where.empty())
        Show(StatusKind::Info, where);
}

// Opens the mailbox file, or begins the destination and opens its staged mailbox; false with
// the failure reported.
bool t_Conversion::OpenOutput() {
    if (request.toStandardOutput) {
        if (mailbox.OpenDescriptor(StandardOutputForBytes()))
            return true;
        WriteError(mailbox.LastError());
        return false;
    }
    if (!destination) {
        if (mailbox.Open(request.outputPath, request.openMode, request.lockWait))
            return true;
        WriteError(mailbox.LastError());
        return false;
    }
    if (!destination->Begin(request.openMode == t_MailboxFile::Mode::Append)) {
        WriteError(destination->LastError());
        return false;
    }
    if (!mailbox.Open(destination->StagingPath(), t_MailboxFile::Mode::Replace,
                      request.lockWait)) {
        const std::string why = mailbox.LastError();
        destination->Rollback();
        WriteError(why);
        return false;
    }
    return true;
}

t_RunSummary t_Conversion::Convert() {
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
    if (!request.toStandardOutput) {
        const DestinationKind kind = DestinationKindOf(request.outputPath, request.format);
        destination =
            kind == DestinationKind::Imap
                ? MakeImapDestination({request.outputPath, request.imapPassword,
                                       request.caCertFile},
                                      [this](bool warning, const std::string &line) {
                                          Show(warning ? StatusKind::Warning : StatusKind::Info,
                                               line);
                                      },
                                      [this](int64_t refusedRecord, const std::string &reason) {
                                          ReportRefused(refusedRecord, reason);
                                      })
                : MakeDestination(kind, request.outputPath);
        if (destination)
            destination->SetReadBack(request.verify);
    }
    // A folder is looked at before the report is made, which could be made in it.
    if (destination) {
        if (const std::string problem = OutputProblem(); !problem.empty()) {
            Fail("Error writing to " + OutputLabel() + ": " + problem + " - nothing was converted");
            return summary;
        }
    }
    if (!Prepare() || !OpenReport()) {
        CloseReport();
        return summary;
    }
    if (!request.toStandardOutput && !destination) {
        if (const std::string problem = OutputProblem(); !problem.empty()) {
            Fail("Error writing to " + OutputLabel() + ": " + problem + " - nothing was converted");
            return summary;
        }
    }

    if (!csv.Open(request.csvPath)) {
        DebugPrint("Error opening CSV file!");
        Fail("Error opening CSV file! " + request.csvPath + ": " + csv.LastError());
        return summary;
    }
    csv.CountLines(report.IsOpen());
    Show(StatusKind::Info, "CSV file open... Processing...");
    DebugPrint(std::string("vector level: ") + LevelName(ActiveLevel()));
    DebugPrint("read blocks of " + std::to_string(t_CSVFile::BLOCK_SIZE) + " bytes; " +
               std::to_string(t_BufferWriter::BUFFERS) + " write buffers of " +
               std::to_string(t_UnixMail::BUFFER_SIZE) + " bytes");
    csv.SetFieldLimit(request.maxFieldSize);
    // The columns are understood before the output is opened: an export with nothing to convert
    // leaves an existing mailbox alone.
    std::string problem;
    std::optional<t_HeadingMatch> match;
    try {
        match = Understand(problem);
    } catch (const std::bad_alloc &) {
        Fail("Error: not enough memory for the headings and first records of " + request.csvPath +
             " - nothing was converted");
        csv.Close();
        return summary;
    }
    const std::optional<ColumnMap> columnMap =
        match ? std::optional<ColumnMap>(match->map) : std::nullopt;
    if (!columnMap || !StartOfMessages()) {
        if (!problem.empty())
            Fail("Error: " + request.csvPath + " does not look like a CSV export: " + problem +
                 " - nothing was converted");
        else if (csv.HadReadError())
            ReadError(failedRecord);
        else if (!summary.interrupted && exportEmpty)
            Fail("Error: " + request.csvPath + " is empty - nothing was converted");
        else if (!summary.interrupted)
            Fail("Error: no known column heading in the first record of " + request.csvPath +
                 ", and no column whose values are addresses, dates or texts - nothing was "
                 "converted; " +
                 request.showColumnsSetting +
                 " shows how each column is read, "
                 "and " +
                 request.columnsSetting + " names their roles");
        if (summary.interrupted)
            Fail("interrupted: nothing was written; " + outputName + " is as it was");
        csv.Close();
        return summary;
    }

    if (!OpenOutput()) {
        if (summary.interrupted)
            Fail("interrupted: nothing was written; " + outputName + " is as it was");
        csv.Close();
    } else {
        Show(StatusKind::Info, "Unix mail file open.");
        const bool undoable = mailbox.CanTakeBack();
        StartReadingBack();
        if (readBack || report.IsOpen() || destination)
            mailbox.SetOnWritten([this](const t_WrittenMessage &written) {
                if (destination)
                    writtenRecords.push_back(record);
                // A meaning it cannot take is a failure the reading has found, or a stop: the
                // loop over the records sees either.
                if (readBack)
                    (void)readBack->Expect(written, record);
                if (report.IsOpen())
                    NoteWritten(written);
            });
        if (const int32_t dateColumn = (*columnMap)[HEADING_DATE]; dateColumn >= 0)
            mailbox.SetDateColumn(HeadingText(static_cast<size_t>(dateColumn)));
        try {
            // The writer's thread reads the export ahead while it has nothing to write, until the
            // records are done (and before the export is closed).
            const struct t_ReadAheadWhileIdle {
                t_UnixMail &mail;
                ~t_ReadAheadWhileIdle() { mail.SetIdleWork(nullptr); }
            } readAhead{mailbox};
            mailbox.SetIdleWork([this] { return csv.ReadAhead(); });
            ConvertRecords(*columnMap, match->joined);
            inRecord = false;
        } catch (const std::bad_alloc &) {
            if (readBack)
                readBack->Abandon();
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
        if (readBack && readBack->Failed() && !summary.failed && !summary.interrupted)
            Fail("Error: the mailbox read back is not what was written: " +
                 readBack->Finish().problem);
        // The reading stops before the file it reads is rolled back or committed.
        if ((summary.interrupted || summary.failed) && readBack)
            readBack->Abandon();
        if (summary.interrupted || summary.failed) {
            mailbox.Abandon();
            if (destination)
                destination->Rollback();
        } else if (destination) {
            DeliverToDestination();
        } else if (!ReadBackAndClose()) {
            WriteError(mailbox.LastError());
        }
        summary.messagesWritten =
            destination ? destination->Kept()
                        : mailbox.MessagesOnDisk();
        DebugPrint("records the reader saw to be ASCII: " + std::to_string(recordsSeenASCII) +
                   " of " + std::to_string(record - 2));
        DebugPrint("messages made on the writer's thread: " +
                   std::to_string(mailbox.MadeByWriter()) + " of " + std::to_string(messagesSent));
        // An append that could not be cut back says what it left, instead of "as it was".
        const std::string &unfinished =
            destination ? destination->Unfinished() : mailbox.Unfinished();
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

    CloseReport();
    if (request.reportSummary)
        Show(StatusKind::Info, SummaryLine(summary));
    // Only a run that wrote its mailbox ends as done. A failed or stopped one ends with what went
    // wrong: in the window, whose last line is what a person reads, that line again after the
    // summary; on the command line it stands just above.
    const bool wrote = !summary.failed && !summary.interrupted;
    if (wrote || firstError.empty())
        Show(StatusKind::Info, "Done!");
    else if (request.reportSummary)
        Show(StatusKind::Error, firstError);
    if (progressBar && wrote)
        progressBar->Finish();
    summary.finished = true;
    return summary;
}

bool IsUTF8Row(const std::vector<std::string> &row) {
    return std::all_of(row.begin(), row.end(),
                       [](const std::string &heading) { return IsValidUTF8(heading); });
}

// Calls `visit` with a heading row that is not UTF-8 decoded in each code page it may be in:
// the user's first, where one was named, then those of the tables' languages; until `visit`
// says to stop.
template <typename Visit>
void t_Conversion::ForEachHeadingCodePage(const std::vector<std::string> &row,
                                          Visit &&visit) const {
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
        if (!visit(codePage, decoded))
            return;
    }
}

// Finds the roles of the columns, from their headings and the values of the sample. A heading
// row that is not UTF-8 is in the code page of the Windows that wrote it: each candidate decodes
// it, and the one whose language's table matches names the code page of the messages too
// (unless the user named one).
std::optional<t_HeadingMatch>
t_Conversion::FindMatch(const std::vector<std::string> &row,
                        const std::vector<t_ColumnValues> *values) const {
    const t_UserMap *map = userMap ? &*userMap : nullptr;
    const auto decide =
        [&](const std::vector<std::string> &texts) -> std::optional<t_HeadingMatch> {
        t_HeadingMatch found = DecideColumns(ReadHeadings(texts, map), values, [&](size_t column) {
            return values && column < values->size() &&
                   NumericDatesOf(column < headings.size() ? headings[column] : "",
                                  (*values)[column].Numbers())
                       .has_value();
        });
        if (!HasMessageColumn(found.map))
            return std::nullopt;
        return found;
    };
    if (IsUTF8Row(row))
        return decide(row);
    // A language's own code page wins; else the one under which most columns get a role (a
    // map of the user's, everyday words), the first among equals.
    std::optional<t_HeadingMatch> match;
    size_t mostKnown = 0;
    ForEachHeadingCodePage(row, [&](const std::string &codePage,
                                    const std::vector<std::string> &decoded) {
        std::optional<t_HeadingMatch> found = decide(decoded);
        if (found && found->codePage == codePage) {
            match = std::move(found);
            return false;
        }
        const auto known =
            found
                ? static_cast<size_t>(std::count_if(found->columns.begin(), found->columns.end(),
                                                    [](const t_ColumnRole &column) {
                                                        return column.role &&
                                                               column.source != RoleSource::Values;
                                                    }))
                : size_t(0);
        if (found && (!match || known > mostKnown)) {
            if (found->codePage.empty())
                found->codePage = codePage;
            match = std::move(found);
            mostKnown = known;
        }
        return true;
    });
    return match;
}

// How many of a row's fields are headings that something knows, in the code page that knows
// most: what the separator is chosen by.
size_t t_Conversion::KnownColumns(const std::vector<std::string> &row) const {
    const t_UserMap *map = userMap ? &*userMap : nullptr;
    const auto count = [&](const std::vector<std::string> &texts) {
        const t_HeadingReading reading = ReadHeadings(texts, map);
        return static_cast<size_t>(std::count_if(
            reading.columns.begin(), reading.columns.end(),
            [](const t_HeadingClue &clue) { return clue.role && !clue.needsValues; }));
    };
    if (IsUTF8Row(row))
        return count(row);
    size_t most = 0;
    ForEachHeadingCodePage(row, [&](const std::string &, const std::vector<std::string> &decoded) {
        most = std::max(most, count(decoded));
        return true;
    });
    return most;
}

// The separator, the lines before the headings and whether there are headings at all, from the
// first records as they stand (a pipe's first block is only looked at, and read later).
void t_Conversion::TakeLayout() {
    const std::string_view first = csv.FirstBytes();
    // Nothing but line ends (and a byte-order mark) is an empty export, whatever else it lacks.
    exportEmpty = first.find_first_not_of("\r\n") == std::string_view::npos;
    layout = FindLayout(
        first, request.separator,
        [this](const std::vector<std::string> &row) { return KnownColumns(row); }, IsDateText);
    if (request.separator == 0 && layout.separator != ',')
        Show(StatusKind::Info,
             "Fields are separated by " + SeparatorName(layout.separator) +
                 (layout.separatorFromLine
                      ? ", as its first line " + ValuePrefix(layout.skippedText) + " says"
                      : ", as the headings show"));
    if (layout.recordsBefore > 0)
        Show(StatusKind::Info,
             (layout.recordsBefore == 1
                  ? std::string("The line before the headings is passed over: ")
                  : "The " + std::to_string(layout.recordsBefore) +
                        " lines before the headings are passed over, the first: ") +
                 ValuePrefix(layout.skippedText));
    csv.SetSeparator(layout.separator);
}

// The values of the first records, at most `most` of them or SAMPLE_BYTES of the file (a pipe:
// what its first block holds), each field looked at as far as SAMPLE_FIELD_BYTES.
bool t_Conversion::ReadSample(int64_t most) {
    constexpr uint64_t SAMPLE_BYTES = uint64_t(4) << 20;
    constexpr uint64_t SAMPLE_FIELD_BYTES = uint64_t(1) << 20;
    constexpr size_t SAMPLE_COLUMNS = 1024;
    const uint64_t fieldLimit = csv.FieldLimit();
    csv.SetFieldLimit(std::min(fieldLimit, SAMPLE_FIELD_BYTES));
    const uint64_t start = csv.BytesRead();
    std::string field;
    size_t column = 0;
    for (int64_t read = 0; read < most && csv.BytesRead() - start < SAMPLE_BYTES;) {
        const FieldStatus got = csv.ReadField(field);
        if (got != FieldStatus::Field) {
            sampleWhole = got == FieldStatus::EndOfFile && !held;
            // A failed read is the run's end, not the sample's: the rewind would hide it.
            if (csv.HadReadError()) {
                failedRecord = firstRecord + read;
                csv.SetFieldLimit(fieldLimit);
                return false;
            }
            break;
        }
        if (column < SAMPLE_COLUMNS) {
            if (sample.size() <= column) {
                sample.resize(column + 1);
                orderInSample.resize(column + 1);
            }
            sample[column].Add(field, IsDateText);
            if (!orderInSample[column] && field.size() <= DATE_TEXT_LONGEST)
                if (const std::optional<DayOrder> shown = OrderShownBy(field))
                    orderInSample[column].emplace(
                        *shown, "as " + ValuePrefix(field) + " in record " +
                                    std::to_string(firstRecord + read) + " shows");
        }
        ++column;
        if (csv.IsEndOfRecord()) {
            column = 0;
            ++read;
            if (Stopped())
                break;
        }
    }
    csv.SetFieldLimit(fieldLimit);
    return true;
}

// Finds where the data starts, reads the headings and a sample of the values, and decides every
// column's role; `problem` says why the file is no export at all.
std::optional<t_HeadingMatch> t_Conversion::Understand(std::string &problem) {
    TakeLayout();
    if (csv.HadReadError())
        return std::nullopt; // the first block: record 1
    // A pipe cannot be read twice: its first block is held for the sample and read again.
    held = csv.FileSize() == 0 && csv.HoldToFirstBlock(true);
    headings.clear();
    if (layout.headingRow) {
        if (!ReadHeadingRow(csv, headings, &problem, layout.recordsBefore))
            return std::nullopt;
    } else if (!csv.Rewind() || !SkipRecords(csv, layout.recordsBefore)) {
        return std::nullopt;
    }
    firstRecord = layout.recordsBefore + (layout.headingRow ? 2 : 1);
    // Where every heading is one a table or the user's map knows for certain, the values decide
    // nothing but whether a column holds only a type's name: a few records show that, and a
    // conversion of Outlook's own export costs no more than it did. What --show-columns shows of
    // the values comes from the whole sample.
    const t_HeadingReading reading = ReadHeadings(headings, userMap ? &*userMap : nullptr);
    const bool certain =
        layout.headingRow && !headings.empty() && IsUTF8Row(headings) &&
        std::all_of(reading.columns.begin(), reading.columns.end(), [](const t_HeadingClue &clue) {
            return clue.source == RoleSource::Table || clue.source == RoleSource::UserMap ||
                   clue.source == RoleSource::Shape;
        });
    constexpr int64_t SAMPLE_RECORDS = 1000, FEW_RECORDS = 20;
    if (!ReadSample(certain && !describing ? FEW_RECORDS : SAMPLE_RECORDS))
        return std::nullopt;
    std::vector<std::string> row = headings;
    row.resize(std::max(headings.size(), sample.size()));
    std::optional<t_HeadingMatch> match = MatchRow(row);
    if (match && !layout.headingRow)
        Show(StatusKind::Info, "The first record holds no headings: it is a message, and the "
                               "columns are taken by their values");
    return match;
}

// Back to the first record that is a message, after the sample.
bool t_Conversion::StartOfMessages() {
    const bool rewound = csv.Rewind();
    if (held)
        (void)csv.HoldToFirstBlock(false);
    if (!rewound || !SkipRecords(csv, layout.recordsBefore + (layout.headingRow ? 1 : 0))) {
        if (!csv.HadReadError())
            return true; // nothing after the headings: the run finds no message
        return false;
    }
    return true;
}

std::optional<t_HeadingMatch> t_Conversion::MatchRow(const std::vector<std::string> &row) {
    std::optional<t_HeadingMatch> match = FindMatch(row, &sample);
    if (!match)
        return match;
    const bool ownCodePage = request.inputCharset.empty() && !match->codePage.empty() &&
                             match->codePage != decoder.LegacyCharset();
    if (ownCodePage && !decoder.SetLegacyCharset(match->codePage))
        Show(StatusKind::Warning, "Warning: " + decoder.LastError());
    headingRule = match->rule;
    headingsMonthFirst = match->datesMonthFirst;
    codePageFromText = request.inputCharset.empty() && match->codePageFromText;
    DebugPrint("code page of messages that are not UTF-8: " + decoder.LegacyCharset() + " (" +
               (!request.inputCharset.empty() ? "named by the user"
                : ownCodePage                 ? "that of the headings' language, " + match->rule
                                              : "the default, unless their text shows another") +
               ")");
    if (match->map[HEADING_DATE] == NO_COLUMN && match->map[HEADING_RAW_MESSAGE] == NO_COLUMN &&
        match->map[HEADING_HEADER_BLOCK] == NO_COLUMN)
        Show(StatusKind::Info, "no date column: messages are dated with the time of writing");
    if (!match->placeSaid.empty())
        Show(StatusKind::Info, match->placeSaid);
    const bool saysCodePage = match->kind == MatchKind::Language && !match->codePageFromText;
    if ((match->kind == MatchKind::Language && (saysCodePage || ownCodePage)) ||
        match->kind == MatchKind::Program || match->kind == MatchKind::UserMap ||
        match->kind == MatchKind::Words)
        Show(StatusKind::Info,
             match->said + (codePageFromText ? std::string()
                                             : "; messages that are not UTF-8 are read as " +
                                                   decoder.LegacyCharset()));
    ShowColumnDecisions(*match);
    TakeDateRules(*match);
    return match;
}

// How the date column is read beyond the text of each date: as time stamps, where its sample is
// nothing but numbers of one form, and in UTC where its heading says so ("Date (UTC)").
void t_Conversion::TakeDateRules(const t_HeadingMatch &match) {
    const int32_t column = match.map[HEADING_DATE];
    if (column == NO_COLUMN)
        return;
    const auto at = static_cast<size_t>(column);
    const std::string heading = at < headings.size() ? headings[at] : std::string();
    const std::string folded = FoldHeading(heading);
    for (const char *word : {"utc", "gmt"}) {
        const size_t found = (" " + folded + " ").find(std::string(" ") + word + " ");
        datesInUTC = datesInUTC || found != std::string::npos;
    }
    if (at < sample.size() && sample[at].Share(ValueKind::Number) >= 0.9)
        timeStamps = NumericDatesOf(heading, sample[at].Numbers());
    if (timeStamps)
        Show(StatusKind::Info,
             "Dates in column " + std::to_string(column + 1) + Heading(at) + " are read as " +
                 (*timeStamps == NumericDates::UnixSeconds ? "Unix time in seconds (UTC)"
                  : *timeStamps == NumericDates::UnixMilliseconds
                      ? "Unix time in milliseconds (UTC)"
                      : "a spreadsheet's serial days") +
                 ", as its numbers show");
    else if (datesInUTC)
        Show(StatusKind::Info, "Dates in column " + std::to_string(column + 1) + Heading(at) +
                                   " without a zone are read as UTC, as its heading says");
}

// A line for each column its values gave a role or overruled, and a warning where they are not
// enough to be sure.
void t_Conversion::ShowColumnDecisions(const t_HeadingMatch &match) {
    bool unsure = false;
    for (size_t column = 0; column < match.columns.size(); ++column) {
        const t_ColumnRole &decided = match.columns[column];
        if (decided.mapRoleTaken)
            Show(StatusKind::Warning, "Warning: the column map names a role for column " +
                                          std::to_string(column + 1) + Heading(column) +
                                          " that another column has: " + decided.reason);
        if (!decided.role || decided.source != RoleSource::Values)
            continue;
        const std::string line = "column " + std::to_string(column + 1) + Heading(column) + ": " +
                                 RoleName(*decided.role) + ", " + decided.reason;
        if (decided.weak) {
            Show(StatusKind::Warning, "Warning: " + line + ", which is not enough to be sure");
            unsure = true;
        } else {
            Show(StatusKind::Info, line);
        }
    }
    if (unsure)
        Show(StatusKind::Warning, "Warning: if a column is taken wrongly, " +
                                      request.showColumnsSetting +
                                      " shows how each column is read, and " +
                                      request.columnsSetting + " names their roles");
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
        if (!ScanForTextNotUTF8(request.csvPath, csv.Descriptor(), next, detector, error) &&
            !Stopped())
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
    // The sample read the first records already (a pipe's, which cannot be read again, too).
    if (!decided && dateColumn >= 0 && static_cast<size_t>(dateColumn) < orderInSample.size())
        decided = orderInSample[static_cast<size_t>(dateColumn)];
    if (!decided && csv.FileSize() > 0 && dateColumn >= 0 && !sampleWhole) {
        t_CSVFile again;
        std::vector<std::string> row;
        const bool opened = again.Open(request.csvPath);
        if (opened && !again.SameFileAs(csv))
            Show(StatusKind::Warning,
                 "Warning: " + request.csvPath +
                     " could not be read again for the order of its dates: another file has "
                     "taken its name since the conversion began");
        if (opened && again.SameFileAs(csv)) {
            again.SetSeparator(csv.Separator());
            again.SetFieldLimit(csv.FieldLimit());
            const bool atMessages = layout.headingRow
                                        ? ReadHeadingRow(again, row, nullptr, layout.recordsBefore)
                                        : SkipRecords(again, layout.recordsBefore);
            if (atMessages) {
                std::string field;
                int32_t column = 0;
                int64_t at = firstRecord;
                while (!decided && !Stopped()) {
                    const FieldStatus read =
                        column == dateColumn ? again.ReadField(field) : again.SkipField();
                    if (read != FieldStatus::Field)
                        break;
                    if (column == dateColumn)
                        if (const std::optional<DayOrder> shown = OrderShownBy(field))
                            decided.emplace(*shown, "as " + ValuePrefix(field) + " in record " +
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
    Show(StatusKind::Info, "Dates such as " + ValuePrefix(text) + " are read " +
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

// Whether the message's subject, body and date texts are the headings of their columns (two of
// them at least), as they are in a heading row repeated within the export.
bool t_Conversion::RepeatsHeadings(const ColumnMap &columnMap, const t_Message &message) const {
    int same = 0;
    const auto compare = [&](HeadingKind role, std::string_view text) {
        const int32_t column = columnMap[role];
        if (column == NO_COLUMN || static_cast<size_t>(column) >= headings.size())
            return true;
        same += !text.empty() && text == headings[static_cast<size_t>(column)];
        return text == headings[static_cast<size_t>(column)];
    };
    return compare(HEADING_SUBJECT, message.subject) && compare(HEADING_BODY, message.body) &&
           compare(HEADING_DATE, message.dateText.value_or("")) && same >= 2;
}

void t_Conversion::ConvertRecords(const ColumnMap &columnMap, const JoinedColumns &joined) {
    const auto headingCount = static_cast<int32_t>(KnownHeadings().size());
    const std::optional<ColumnMap> map = columnMap;
    t_Message message;
    t_RunProgress progress;
    progress.totalBytes = csv.FileSize();
    progress.staged = destination != nullptr;
    for (record = firstRecord;; ++record) {
        if (const int stop = Stopped()) {
            summary.interrupted = stop;
            return;
        }
        if (readBack && readBack->Failed())
            return; // the run reports what the reading found
        if (report.IsOpen())
            recordLine = csv.LineOfNextRecord();
        inRecord = true;
        const RecordStatus read =
            records.Read(csv, map, headingCount, message, joined.empty() ? nullptr : &joined);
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
                progressBar->AdvanceOneStep();
        }
        if (read == RecordStatus::Message && RepeatsHeadings(columnMap, message)) {
            // Exports joined end to end repeat their heading row.
            Show(StatusKind::Info, RecordText(record) + "it repeats the headings - passed over");
            ++summary.recordsSkipped;
            ReportRecord("skipped", "it repeats the headings");
            continue;
        }
        if (read == RecordStatus::NoMessage) {
            Show(StatusKind::Warning,
                 RecordText(record) + "every known column is empty - record skipped");
            ++summary.recordsSkipped;
            recordWarnings.clear();
            ReportRecord("skipped", "every known column is empty");
            continue;
        }
        // A record the reader saw to be ASCII throughout is UTF-8 as it stands.
        const bool ascii = csv.RecordIsASCII();
        recordsSeenASCII += ascii;
        const auto countUndefined = [&](size_t undefined) {
            if (undefined == 0)
                return;
            undefinedBytes += static_cast<int64_t>(undefined);
            if (recordsWithUndefined++ == 0)
                firstWithUndefined = record;
        };
        if (!ascii && !t_TextDecoder::IsUTF8(message)) {
            if (codePageFromText)
                FindCodePage(message);
            countUndefined(decoder.TranscodeMessage(message).undefined);
        }
        // A raw message is decoded apart (a body in a charset of its own stays as it is; one
        // with nothing to decode is left alone); then the original's own headers, its texts
        // UTF-8, win over the columns.
        if (!ascii) {
            if (codePageFromText && t_TextDecoder::RawNeedsDecoding(message))
                FindCodePage(message);
            countUndefined(decoder.DecodeRawMessage(message));
        }
        ApplyOriginalHeaders(message);
        if (message.dateText && !dayOrder) {
            if (const std::optional<DayOrder> shown = OrderShownBy(*message.dateText)) {
                if (!orderShown)
                    orderShown.emplace(*shown, "as " + ValuePrefix(*message.dateText) +
                                                   " in record " + std::to_string(record) +
                                                   " shows");
            } else if (NeedsDayOrder(*message.dateText)) {
                DecideDayOrder(columnMap[HEADING_DATE], *message.dateText);
            }
        }
        const std::optional<std::string> dateRejected = ReadMessageDate(
            message, t_DateRules{dayOrder.value_or(DayOrder::MonthFirst), timeStamps});
        if (datesInUTC && message.date && !message.dateZone)
            message.dateZone = 0;
        summary.undated += !message.date;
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
        if (dateRejected && !Shown(StatusKind::Warning))
            CountWarning();
        else if (dateRejected)
            Show(StatusKind::Warning, RecordText(record) + *dateRejected +
                                          " - the message is dated with the time of writing");
        ++messagesSent;
        ReportRecord("written", "");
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

std::string SummaryLine(const t_RunSummary &summary) {
    const auto count = [](int64_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string line = count(summary.messagesWritten, "message", "messages") + " written, " +
                       count(summary.recordsSkipped, "record", "records") + " skipped, " +
                       count(summary.warnings, "warning", "warnings");
    // Of the messages kept: a run that kept none has nothing to say of their dates.
    const int64_t undated = std::min(summary.undated, summary.messagesWritten);
    if (undated > 0)
        line += "; " + std::to_string(undated) + " without a date, dated with the time of writing";
    if (!summary.notReadBack.empty())
        line += "; " + summary.notReadBack;
    return line;
}

std::optional<char> SeparatorFromName(std::string_view name) {
    return ParseSeparator(name);
}

std::string CodePageProblem(const std::string &name) {
    t_TextDecoder decoder;
    return decoder.SetLegacyCharset(name) ? std::string() : decoder.LastError();
}

namespace {

// Running out of memory anywhere in a run is its error, never the program's end: the files the
// run owns roll back as they are destroyed on the way out.
template <typename Step> t_RunSummary OutOfMemoryIsAnError(const StatusSink &status, Step &&step) {
    try {
        return step();
    } catch (const std::bad_alloc &) {
        t_RunSummary summary;
        summary.failed = true;
        try {
            if (status)
                status(StatusKind::Error, "Error: not enough memory - nothing was converted");
        } catch (const std::bad_alloc &) {
        }
        return summary;
    }
}

} // namespace

t_RunSummary DescribeColumns(const t_RunRequest &request, const StatusSink &status) {
    return OutOfMemoryIsAnError(
        status, [&] { return t_Conversion(request, status, nullptr, {}).Describe(); });
}

std::optional<t_ColumnListing> ListColumns(const t_RunRequest &request, std::string &error) {
    const StatusSink none;
    try {
        t_Conversion conversion(request, none, nullptr, {});
        std::optional<t_ColumnListing> listing = conversion.List();
        if (!listing)
            error = conversion.FirstError();
        return listing;
    } catch (const std::bad_alloc &) {
        error = "Error: not enough memory for the headings and first records of " + request.csvPath;
        return std::nullopt;
    }
}

std::optional<int> PercentDone(const t_RunProgress &progress) {
    if (progress.staged && progress.toDeliver > 0)
        return 50 + static_cast<int>(std::min(progress.delivered, progress.toDeliver) * 50 /
                                     progress.toDeliver);
    if (progress.totalBytes == 0)
        return std::nullopt;
    const int read = static_cast<int>(std::min(progress.bytesRead, progress.totalBytes) * 100 /
                                      progress.totalBytes);
    return progress.staged ? read / 2 : read;
}

t_RunSummary RunConversion(const t_RunRequest &request, const StatusSink &status,
                           t_ProgressIndicator *progressBar, const RunProgressSink &onRecord) {
    return OutOfMemoryIsAnError(
        status, [&] { return t_Conversion(request, status, progressBar, onRecord).Run(); });
}

} // namespace quillmor
