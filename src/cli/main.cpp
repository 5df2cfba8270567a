// quillmor-cli: converts a CSV mail export into a Unix mailbox from the command line.

#include "debug/DebugOutput.h"
#include "imap/ImapPassword.h"
#include "imap/ImapText.h"
#include "platform/System.h"
#include "run/ConversionRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmor;

namespace {

constexpr const char *USAGE =
    "Usage: quillmor-cli [OPTIONS] INPUT.csv OUTPUT\n"
    "       quillmor-cli [--columns FILE] [--charset NAME] [--separator CHAR] --show-columns\n"
    "                    INPUT.csv\n"
    "Converts mail exported as CSV into a Unix mailbox (mboxrd), a Maildir or .eml files.\n"
    "\n"
    "  OUTPUT        the mailbox file to write (created anew unless --append is given;\n"
    "                - writes to standard output), or with --format the Maildir or the\n"
    "                folder of .eml files (new or empty unless --append is given), or\n"
    "                imap://[USER@]HOST[:PORT]/FOLDER or imaps://... to upload to that\n"
    "                folder of an IMAP server (over TLS always: STARTTLS for imap://); the\n"
    "                password from --password-file, else QUILLMOR_IMAP_PASSWORD, else asked\n"
    "                on the terminal; a stopped or failed upload says how many went up, and\n"
    "                running it again uploads the rest, none twice\n"
    "  --password-file FILE  the IMAP password: the file's first line\n"
    "  --cacert FILE  a certificate authority (PEM) the IMAP server's certificate may be\n"
    "                signed by, besides the system's\n"
    "  --format mbox|maildir|eml  what OUTPUT is: a mailbox file (the default), a Maildir\n"
    "                (notmuch, mu, mutt, Dovecot; messages in cur/, marked read), or a folder\n"
    "                of .eml files named \"NNNNNN YYYY-MM-DD SUBJECT.eml\" (Outlook, Windows\n"
    "                Mail)\n"
    "  --append      add the messages to an existing mailbox (locked against other mail\n"
    "                programs while it is written), Maildir or folder of .eml files\n"
    "  --columns FILE  a column map of your own: lines \"HEADING = ROLE\", the roles named by\n"
    "                the English headings (Subject, Body, From: (Address)...) or Date\n"
    "  --show-columns  say which role each column of INPUT.csv gets and why (its heading,\n"
    "                its values), and convert nothing\n"
    "  --charset NAME  the code page of messages that are not UTF-8 (cp1250, cp1251,\n"
    "                iso-8859-2, shift_jis... any name iconv knows); default: that of the\n"
    "                language of the export's headings, else the one their text shows\n"
    "  --separator CHAR  the character between fields (; tab |...); default: the one of\n"
    "                , ; tab and | under which the headings are known, or the records have\n"
    "                one number of fields\n"
    "  --no-verify   keep the mailbox without reading it back first (by default every message\n"
    "                is read back from the file and compared with its record before the\n"
    "                mailbox replaces the old one or the append is kept)\n"
    "  --report FILE  write a CSV report of every record: what became of it and why\n"
    "  --lock-wait SECONDS  how long --append waits for other programs' locks (default 30)\n"
    "  --max-field-size BYTES  the longest field to read (default 2147483648)\n"
    "  --quiet       show errors only\n"
    "  --debug       show diagnostic lines as well\n"
    "  -h, --help    show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "A conversion happens whole or not at all: on an error, Ctrl-C or SIGTERM the mailbox is left\n"
    "as it was (a new one replaces the old one only at the end; an append is cut back), and so\n"
    "are a Maildir and a folder of .eml files (the run's files are removed). Standard output and\n"
    "an IMAP folder cannot be taken back: what was written there stays.\n"
    "\n"
    "Exit status: 0 converted (warnings allowed), 1 conversion failed, 2 usage error,\n"
    "128 + N stopped by signal N (130 for Ctrl-C).\n";

// After the version, as GNU tools print it.
constexpr const char *LICENCE =
    "Copyright (C) 2026 Brevant\n"
    "License MIT: the LICENSE file that comes with the program.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

class t_StderrDebugSink : public t_DebugSink {
public:
    void Print(std::string_view line) override {
        std::fprintf(stderr, "debug: %.*s\n", static_cast<int>(line.size()), line.data());
    }
    void Close() override { std::fflush(stderr); }
};

// A one-line bar on a terminal: share of the input read, messages so far and the rate.
class t_TerminalProgress {
public:
    explicit t_TerminalProgress(bool on) : enabled(on) {}

    void Update(const t_RunProgress &progress) {
        if (!enabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastDrawn < std::chrono::milliseconds(100))
            return;
        lastDrawn = now;
        const double seconds = std::chrono::duration<double>(now - started).count();
        const double rate =
            seconds > 0 ? static_cast<double>(progress.bytesRead) / 1e6 / seconds : 0.0;
        const int percent = PercentDone(progress).value_or(0);
        char bar[31];
        const int filled = percent * 30 / 100;
        for (int i = 0; i < 30; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[30] = '\0';
        if (progress.toDeliver > 0)
            std::fprintf(stderr, "\r[%s] %3d%%  %lld of %lld messages put in\033[K", bar, percent,
                         static_cast<long long>(progress.delivered),
                         static_cast<long long>(progress.toDeliver));
        else
            std::fprintf(stderr, "\r[%s] %3d%%  %lld messages  %.1f MB/s\033[K", bar, percent,
                         static_cast<long long>(progress.messagesWritten), rate);
        shown = true;
    }

    // Clears the bar so that a status line can take its place.
    void Clear() {
        if (shown)
            std::fputs("\r\033[K", stderr);
        shown = false;
    }

private:
    bool enabled;
    bool shown = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn{};
};

// Whether `arg` is the option `name`, alone or as "name=value".
bool IsOption(std::string_view arg, std::string_view name) {
    return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                           arg[name.size()] == '=');
}

std::optional<uint64_t> ParseCount(const std::string &text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0)
        return std::nullopt;
    return value;
}

int UsageError(const std::string &message) {
    std::fprintf(stderr, "quillmor-cli: %s\nTry 'quillmor-cli --help'.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char **systemArguments) {
    const std::vector<std::string> argv = ProgramArguments(argc, systemArguments);
    PrepareConsole();
    argc = static_cast<int>(argv.size());
    t_RunRequest request;
    std::string imapPasswordFile;
    bool quiet = false;
    bool debug = false;
    bool showColumns = false;
    std::vector<std::string> names;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            names.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--append") {
            request.openMode = t_MailboxFile::Mode::Append;
        } else if (arg == "--charset" || arg.rfind("--charset=", 0) == 0) {
            if (arg == "--charset" && i + 1 >= argc)
                return UsageError("--charset needs a code page name");
            request.inputCharset = arg == "--charset" ? argv[++i] : arg.substr(10);
            if (const std::string problem = CodePageProblem(request.inputCharset); !problem.empty())
                return UsageError(problem);
        } else if (IsOption(arg, "--max-field-size") || IsOption(arg, "--lock-wait")) {
            const bool fieldSize = IsOption(arg, "--max-field-size");
            const std::string_view name = fieldSize ? "--max-field-size" : "--lock-wait";
            if (arg == name && i + 1 >= argc)
                return UsageError(std::string(name) + " needs a number");
            const std::string value =
                arg == name ? argv[++i] : std::string(arg.substr(name.size() + 1));
            const std::optional<uint64_t> number = ParseCount(value);
            if (!number || (fieldSize && *number == 0))
                return UsageError(std::string(name) + " needs a number, not '" + value + "'");
            if (fieldSize)
                request.maxFieldSize = *number;
            else // a wait beyond the longest is a wait for as long as it takes
                request.lockWait = std::chrono::seconds(
                    std::min<uint64_t>(*number, std::chrono::duration_cast<std::chrono::seconds>(
                                                    t_MailboxFile::LONGEST_LOCK_WAIT)
                                                    .count()));
        } else if (IsOption(arg, "--separator")) {
            if (arg == "--separator" && i + 1 >= argc)
                return UsageError("--separator needs a character");
            const std::string value =
                arg == "--separator" ? argv[++i] : std::string(arg.substr(12));
            const std::optional<char> separator = SeparatorFromName(value);
            if (!separator)
                return UsageError("--separator needs one character such as ';' or 'tab', not '" +
                                  value + "'");
            request.separator = *separator;
        } else if (IsOption(arg, "--columns")) {
            if (arg == "--columns" && i + 1 >= argc)
                return UsageError("--columns needs a file name");
            request.columnMapPath = arg == "--columns" ? argv[++i] : std::string(arg.substr(10));
        } else if (IsOption(arg, "--report")) {
            if (arg == "--report" && i + 1 >= argc)
                return UsageError("--report needs a file name");
            request.reportPath = arg == "--report" ? argv[++i] : std::string(arg.substr(9));
            if (request.reportPath.empty())
                return UsageError("--report needs a file name");
        } else if (IsOption(arg, "--password-file") || IsOption(arg, "--cacert")) {
            const bool passwordFile = IsOption(arg, "--password-file");
            const std::string_view name = passwordFile ? "--password-file" : "--cacert";
            if (arg == name && i + 1 >= argc)
                return UsageError(std::string(name) + " needs a file name");
            const std::string value =
                arg == name ? argv[++i] : std::string(arg.substr(name.size() + 1));
            (passwordFile ? imapPasswordFile : request.caCertFile) = value;
        } else if (IsOption(arg, "--format")) {
            if (arg == "--format" && i + 1 >= argc)
                return UsageError("--format needs mbox, maildir or eml");
            const std::string value = arg == "--format" ? argv[++i] : std::string(arg.substr(9));
            const std::optional<DestinationKind> format = DestinationKindFromName(value);
            if (!format)
                return UsageError("--format needs mbox, maildir or eml, not '" + value + "'");
            request.format = *format;
        } else if (arg == "--no-verify") {
            request.verify = false;
        } else if (arg == "--show-columns") {
            showColumns = true;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--debug") {
            debug = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("quillmor-cli %s\n%s", QUILLMOR_VERSION, LICENCE);
            return 0;
        } else {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (showColumns) {
        if (names.size() != 1)
            return UsageError("--show-columns takes one file name, the export");
        request.csvPath = names[0];
        const t_RunSummary summary =
            DescribeColumns(request, [](StatusKind, const std::string &line) {
                std::printf("%s\n", line.c_str());
            });
        return summary.failed ? 1 : 0;
    }
    if (names.size() != 2)
        return UsageError(names.size() < 2 ? "an input and an output file are needed"
                                           : "too many file names");
    request.csvPath = names[0];
    if (names[1] == "-")
        request.toStandardOutput = true;
    else
        request.outputPath = names[1];
    if (request.toStandardOutput && request.format != DestinationKind::MailboxFile)
        return UsageError("--format maildir and eml need a folder: standard output is no "
                          "folder");
    if (request.toStandardOutput && request.openMode == t_MailboxFile::Mode::Append)
        return UsageError("--append needs a mailbox file: standard output cannot be appended to");

    if (!request.toStandardOutput && IsImapAddress(request.outputPath)) {
        std::string error;
        const std::optional<t_ImapAddress> address = ReadImapAddress(request.outputPath, error);
        if (!address)
            return UsageError(error);
        // Asked before anything is read, so that a wrong one costs nothing.
        if (!FindImapPassword(imapPasswordFile, address->user, request.imapPassword, error)) {
            std::fprintf(stderr, "Error: %s - nothing was converted\n", error.c_str());
            return 1;
        }
    }

    // Ctrl-C, SIGTERM and SIGHUP stop the run wherever it is (between two messages, or waiting
    // for input, an output or a lock), and it leaves the mailbox as it was.
    CatchStopSignals();
    request.errorsOnly = quiet;

    if (debug)
        ActivateDebugOutput(std::make_unique<t_StderrDebugSink>());

    t_TerminalProgress bar(!quiet && IsTerminal(2));
    const StatusSink status = [&](StatusKind kind, const std::string &line) {
        if (quiet && kind != StatusKind::Error)
            return;
        bar.Clear();
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    const t_RunSummary summary = RunConversion(
        request, status, nullptr, [&](const t_RunProgress &progress) { bar.Update(progress); });
    bar.Clear();
    if (!quiet && summary.finished)
        std::fprintf(stderr, "%s\n", SummaryLine(summary).c_str());
    CloseDebugWindow();
    if (summary.interrupted)
        return 128 + summary.interrupted;
    return summary.failed ? 1 : 0;
}
