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

} // namespace

t_RunSummary RunConversion(const t_RunRequest &request, const StatusSink &status,
                           t_ProgressIndicator *progressBar, const RunProgressSink &onRecord) {
    t_RunSummary summary;
    const auto show = [&](StatusKind kind, const std::string &line) {
        if (kind == StatusKind::Warning)
            ++summary.warnings;
        if (status)
            status(kind, line);
    };
    const std::string outputName =
        request.toStandardOutput ? std::string("standard output") : request.outputPath;

    if (request.csvPath.empty() || (!request.toStandardOutput && request.outputPath.empty())) {
        show(StatusKind::Error, "Error opening files - how about some file names???");
        summary.failed = true;
        return summary;
    }
    // Creating the output would empty the export before a byte of it was read.
    if (!request.toStandardOutput && IsSameFile(request.csvPath, request.outputPath)) {
        show(StatusKind::Error, "Error: the output file " + request.outputPath +
                                    " is the CSV file itself - nothing was converted");
        summary.failed = true;
        return summary;
    }

    t_TextDecoder decoder;
    if (!decoder.SetLegacyCharset(request.inputCharset)) {
        show(StatusKind::Error, "Error: " + decoder.LastError() + " - nothing was converted");
        summary.failed = true;
        return summary;
    }

    show(StatusKind::Info, "CSV file open... Processing...");
    t_CSVFile csv;
    if (!csv.Open(request.csvPath)) {
        DebugPrint("Error opening CSV file!");
        show(StatusKind::Error,
             "Error opening CSV file! " + request.csvPath + ": " + csv.LastError());
        summary.failed = true;
        return summary;
    }
    const std::optional<ColumnMap> columnMap = FindColumns(csv, KnownHeadings());
    const auto headingCount = static_cast<int32_t>(KnownHeadings().size());

    t_UnixMail mailbox;
    const bool outputOpen = request.toStandardOutput
                                ? mailbox.OpenDescriptor(STDOUT_FILENO)
                                : mailbox.Open(request.outputPath, request.openMode);
    if (!outputOpen) {
        show(StatusKind::Error,
             "Error writing to unixmail file " + outputName + ": " + mailbox.LastError());
        summary.failed = true;
        csv.Close();
    } else {
        show(StatusKind::Info, "Unix mail file open.");
        if (!columnMap && !csv.HadReadError()) {
            show(StatusKind::Warning, "Warning: no known column heading in the first record of " +
                                          request.csvPath + " - nothing to convert");
        }

        t_Message message;
        t_RunProgress progress;
        progress.totalBytes = csv.FileSize();
        for (int64_t record = 2; columnMap || csv.HadReadError(); ++record) {
            const RecordStatus read =
                ReadMessage(csv, columnMap, headingCount, progressBar, message);
            if (read == RecordStatus::EndOfInput)
                break;
            if (read == RecordStatus::Unreadable) {
                show(StatusKind::Error, "Error reading CSV file " + request.csvPath +
                                            " at record " + std::to_string(record) + ": " +
                                            csv.LastError());
                summary.failed = true;
                break;
            }
            const unsigned notes = csv.RecordNotes();
            if (notes & NOTE_UNCLOSED_QUOTE)
                show(StatusKind::Warning,
                     RecordText(record) +
                         "a quoted field is not closed; it runs to the end of the file");
            if (notes & NOTE_TEXT_AFTER_QUOTE)
                show(StatusKind::Warning,
                     RecordText(record) + "text after a closing quote was kept in its field");
            if (read == RecordStatus::NoMessage) {
                show(StatusKind::Warning,
                     RecordText(record) + "every known column is empty - record skipped");
                ++summary.recordsSkipped;
                continue;
            }
            if (decoder.DecodeMessage(message).replaced)
                show(StatusKind::Warning, RecordText(record) + "bytes that are not valid in " +
                                              decoder.LegacyCharset() +
                                              " were replaced by U+FFFD");
            const t_WriteResult written = mailbox.WriteMessage(message);
            if (!written.Ok()) {
                show(StatusKind::Error,
                     "Error writing to unixmail file " + outputName + ": " + written.detail);
                summary.failed = true;
                break;
            }
            if (written.status == WriteStatus::DateRejected)
                show(StatusKind::Warning, RecordText(record) + written.detail +
                                              " - the message is dated with the time of writing");
            ++summary.messagesWritten;
            if (onRecord) {
                progress.bytesRead = csv.BytesRead();
                progress.messagesWritten = summary.messagesWritten;
                onRecord(progress);
            }
        }

        const bool hadFailed = summary.failed;
        if (!mailbox.Close() && !hadFailed) {
            show(StatusKind::Error,
                 "Error writing to unixmail file " + outputName + ": " + mailbox.LastError());
            summary.failed = true;
        }
        show(StatusKind::Info, "Closing unix mail file");
        csv.Close();
        show(StatusKind::Info, "Closing CSV file");
    }

    show(StatusKind::Info, "Done!");
    if (progressBar)
        progressBar->Finish();
    summary.finished = true;
    return summary;
}
