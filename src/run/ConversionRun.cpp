#include "run/ConversionRun.h"

#include "csv/CSVFile.h"
#include "csv/ColumnMap.h"
#include "debug/DebugOutput.h"
#include "message/MessageBuilder.h"
#include "message/TextDecoder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when both names lead to one existing file (links and other spellings included).
bool IsSameFile(const std::string &a, const std::string &b) {
    struct stat first {
    }, second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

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

private:
    void Show(StatusKind kind, const std::string &line) {
        if (kind == StatusKind::Warning)
            ++summary.warnings;
        if (status)
            status(kind, line);
    }
    void Fail(const std::string &line) {
        Show(StatusKind::Error, line);
        summary.failed = true;
    }
    void WriteError(const std::string &reason) {
        Fail("Error writing to unixmail file " + outputName + ": " + reason);
    }
    void ReadError(int64_t record) {
        Fail("Error reading CSV file " + request.csvPath + " at record " + std::to_string(record) +
             ": " + csv.LastError());
    }
    void ConvertRecords(const ColumnMap &columnMap);

    const t_RunRequest &request;
    const StatusSink &status;
    t_ProgressIndicator *progressBar;
    const RunProgressSink &onRecord;
    const std::string outputName;
    t_RunSummary summary;
    t_TextDecoder decoder;
    t_CSVFile csv;
    t_UnixMail mailbox;
};

t_RunSummary t_Conversion::Run() {
    if (request.csvPath.empty() || (!request.toStandardOutput && request.outputPath.empty())) {
        Fail("Error opening files - how about some file names???");
        return summary;
    }
    // Creating the output would empty the export before a byte of it was read.
    if (!request.toStandardOutput && IsSameFile(request.csvPath, request.outputPath)) {
        Fail("Error: the output file " + request.outputPath +
             " is the CSV file itself - nothing was converted");
        return summary;
    }
    if (!decoder.SetLegacyCharset(request.inputCharset)) {
        Fail("Error: " + decoder.LastError() + " - nothing was converted");
        return summary;
    }

    Show(StatusKind::Info, "CSV file open... Processing...");
    if (!csv.Open(request.csvPath)) {
        DebugPrint("Error opening CSV file!");
        Fail("Error opening CSV file! " + request.csvPath + ": " + csv.LastError());
        return summary;
    }
    const std::optional<ColumnMap> columnMap = FindColumns(csv, KnownHeadings());

    const bool outputOpen = request.toStandardOutput
                                ? mailbox.OpenDescriptor(STDOUT_FILENO)
                                : mailbox.Open(request.outputPath, request.openMode);
    if (!outputOpen) {
        WriteError(mailbox.LastError());
        csv.Close();
    } else {
        Show(StatusKind::Info, "Unix mail file open.");
        if (columnMap)
            ConvertRecords(*columnMap);
        else if (csv.HadReadError())
            ReadError(1); // the heading record
        else
            Show(StatusKind::Warning, "Warning: no known column heading in the first record of " +
                                          request.csvPath + " - nothing to convert");
        const bool hadFailed = summary.failed;
        if (!mailbox.Close() && !hadFailed)
            WriteError(mailbox.LastError());
        Show(StatusKind::Info, "Closing unix mail file");
        csv.Close();
        Show(StatusKind::Info, "Closing CSV file");
    }

    Show(StatusKind::Info, "Done!");
    if (progressBar)
        progressBar->Finish();
    summary.finished = true;
    return summary;
}

void t_Conversion::ConvertRecords(const ColumnMap &columnMap) {
    const auto headingCount = static_cast<int32_t>(KnownHeadings().size());
    const std::optional<ColumnMap> map = columnMap;
    t_Message message;
    t_RunProgress progress;
    progress.totalBytes = csv.FileSize();
    for (int64_t record = 2;; ++record) {
        const RecordStatus read = ReadMessage(csv, map, headingCount, progressBar, message);
        if (read == RecordStatus::EndOfInput)
            return;
        if (read == RecordStatus::Unreadable) {
            ReadError(record);
            return;
        }
        const unsigned notes = csv.RecordNotes();
        if (notes & NOTE_UNCLOSED_QUOTE)
            Show(StatusKind::Warning,
                 RecordText(record) + "a quoted field is not closed; it runs to the end of the file");
        if (notes & NOTE_TEXT_AFTER_QUOTE)
            Show(StatusKind::Warning,
                 RecordText(record) + "text after a closing quote was kept in its field");
        if (read == RecordStatus::NoMessage) {
            Show(StatusKind::Warning,
                 RecordText(record) + "every known column is empty - record skipped");
            ++summary.recordsSkipped;
            continue;
        }
        if (decoder.DecodeMessage(message).replaced)
            Show(StatusKind::Warning, RecordText(record) + "bytes that are not valid in " +
                                          decoder.LegacyCharset() + " were replaced by U+FFFD");
        const t_WriteResult written = mailbox.WriteMessage(message);
        if (!written.Ok()) {
            WriteError(written.detail);
            return;
        }
        if (written.status == WriteStatus::DateRejected)
            Show(StatusKind::Warning, RecordText(record) + written.detail +
                                          " - the message is dated with the time of writing");
        ++summary.messagesWritten;
        if (onRecord) {
            progress.bytesRead = csv.BytesRead();
            progress.messagesWritten = summary.messagesWritten;
            onRecord(progress);
        }
    }
}

} // namespace

t_RunSummary RunConversion(const t_RunRequest &request, const StatusSink &status,
                           t_ProgressIndicator *progressBar, const RunProgressSink &onRecord) {
    return t_Conversion(request, status, progressBar, onRecord).Run();
}
