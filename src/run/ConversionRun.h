#pragma once
// One conversion from a CSV export to a mailbox, independent of any window: it reports its steps
// as status lines and moves a progress indicator, and streams one message at a time.

#include "csv/Roles.h"
#include "destination/Destination.h"
#include "mailbox/UnixMail.h"
#include "platform/ProgressIndicator.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmor {

enum class StatusKind { Info, Warning, Error };
using StatusSink = std::function<void(StatusKind kind, const std::string &line)>;

struct t_RunRequest {
    t_RunRequest() = default;
    t_RunRequest(std::string csv, std::string output,
                 t_MailboxFile::Mode mode = t_MailboxFile::Mode::Replace)
        : csvPath(std::move(csv)), outputPath(std::move(output)), openMode(mode) {}

    std::string csvPath;
    std::string outputPath;
    t_MailboxFile::Mode openMode = t_MailboxFile::Mode::Replace;
    bool toStandardOutput = false; // write to descriptor 1 instead of outputPath
    // What outputPath is: a mailbox file, a Maildir, a folder of .eml files (an imap:// or
    // imaps:// outputPath is an IMAP folder, whatever this says).
    DestinationKind format = DestinationKind::MailboxFile;
    // The code page of messages that are not UTF-8 (any name iconv knows); empty: the one their
    // headings' language names, else the one their text shows, else Windows-1252.
    std::string inputCharset;
    // How the user names inputCharset, for the warning that asks for it.
    std::string charsetSetting = "--charset";
    // The byte between fields; 0: the one of ",", ";", tab and "|" under which most headings are
    // known.
    char separator = 0;
    // A map file of the user's ("HEADING = ROLE" lines), read before the built-in tables.
    std::string columnMapPath;
    // How the user names the column map and the listing of the columns' roles, for the lines
    // that ask for them.
    std::string columnsSetting = "--columns";
    std::string showColumnsSetting = "--show-columns";
    // The longest field kept; a longer one ends the run with an error naming its record.
    uint64_t maxFieldSize = uint64_t(2) << 30;
    // How long an append waits for other programs' locks on the mailbox.
    std::chrono::milliseconds lockWait = std::chrono::seconds(30);
    // Only errors are shown (--quiet): the other lines are not made, and warnings only counted.
    bool errorsOnly = false;
    // Whether the run's last lines before "Done!" say how many messages were written, records
    // skipped and warnings given (the window shows them; the command line prints its own).
    bool reportSummary = false;
    // Whether the mailbox file is read back and every message checked against its record before
    // it is kept (a file only: standard output and devices cannot be read back).
    bool verify = true;
    // For an IMAP folder (an imap:// or imaps:// output): the password (never shown, logged or
    // kept) and a certificate authority's file that the server's certificate may be signed by,
    // besides the system's.
    std::string imapPassword;
    std::string caCertFile;
    // Where the report of every record goes (a CSV file); empty for none.
    std::string reportPath;
    // For checks from outside (the fuzz target's oracle): hears each message, in UTF-8, as it is
    // handed to the mailbox.
    std::function<void(const t_Message &)> onMessage;
};

struct t_RunProgress {
    uint64_t bytesRead = 0;
    uint64_t totalBytes = 0; // 0 when the size is not known
    int64_t messagesWritten = 0;
    // For a Maildir, a folder of .eml files or an IMAP folder, the export is read into a staged
    // mailbox first and its messages then put in the destination: how many are in so far, of
    // how many. False, 0 and 0 for a mailbox file.
    bool staged = false;
    int64_t delivered = 0;
    int64_t toDeliver = 0;
};
using RunProgressSink = std::function<void(const t_RunProgress &)>;

// How far a run has come, 0 to 100, as a bar shows it: the share of the export read; where the
// messages go on to a destination, reading is the first half and putting them in the second.
// None while an export of unknown size (a pipe) is read.
[[nodiscard]] std::optional<int> PercentDone(const t_RunProgress &progress);

struct t_RunSummary {
    int64_t messagesWritten = 0; // that reached the mailbox and stay there
    int64_t recordsSkipped = 0;
    int64_t warnings = 0;
    int64_t undated = 0;   // messages dated with the time of writing
    int64_t readBack = 0;  // messages read back from the mailbox and found as made
    // Why the mailbox was not read back where it could not be ("standard output cannot be read
    // back"); empty where it was, or where reading back was left out.
    std::string notReadBack;
    bool failed = false;   // an error kept the conversion from being complete
    int interrupted = 0;   // the stop's number (StopRequested), when a stop ended the run
    bool finished = false; // the run got as far as "Done!"
};

// The line that sums a run up: "36 messages written, 0 records skipped, 0 warnings", and the
// messages dated with the time of writing, and why the mailbox was not read back, where so.
[[nodiscard]] std::string SummaryLine(const t_RunSummary &summary);

// Why a run cannot read messages in the code page `name` (unknown, or one in which CSV's commas
// and quotes are not bytes of their own); empty when it can.
[[nodiscard]] std::string CodePageProblem(const std::string &name);

// The separator a user names for t_RunRequest::separator: one ASCII character other than a quote,
// a letter, a digit or a line end, or "tab"; none for anything else.
[[nodiscard]] std::optional<char> SeparatorFromName(std::string_view name);

// Reads the headings of request.csvPath and says, one status line each, which role each got and
// by which language or rule; converts nothing and touches no mailbox.
[[nodiscard]] t_RunSummary DescribeColumns(const t_RunRequest &request, const StatusSink &status);

// One column of an export as a run understands it: what --show-columns says of it, as data.
struct t_ListedColumn {
    std::optional<std::string> heading; // in UTF-8; none for a column without one
    std::string sample;                 // its first value, shortened; empty where none is filled
    std::optional<HeadingKind> role;    // none: not used
    std::string reason;                 // why it has its role, or why none ("by the English table")
    bool weak = false;                  // the evidence is thin: the run converts and warns
    bool byUserMap = false;             // the role is the one the user's column map names
    std::string values;                 // what its values are ("addresses, 12 of 12"); may be empty
};

struct t_ColumnListing {
    std::vector<t_ListedColumn> columns;
    bool headingRow = true;
    // False where nothing in the first records looks like mail: no column has a role.
    bool looksLikeMail = true;
};

// The columns of request.csvPath, each with its role and why, read as DescribeColumns reads them
// (with request's code page, separator and column map); converts nothing, reports no status
// line. None when the export or the map cannot be read, with `error` the line that says why.
[[nodiscard]] std::optional<t_ColumnListing> ListColumns(const t_RunRequest &request,
                                                         std::string &error);

// Converts request.csvPath into the mailbox. Status lines go to `status`; `progressBar` (may be
// null) moves per record and is put at its maximum at the end; `onRecord` (may be empty) hears
// after every record how far the run has come.
[[nodiscard]] t_RunSummary RunConversion(const t_RunRequest &request, const StatusSink &status,
                                         t_ProgressIndicator *progressBar,
                                         const RunProgressSink &onRecord = {});

} // namespace quillmor
