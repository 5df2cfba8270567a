// Drives t_ImapUploader from the command line for tests/python/imap_upload_test.py and the
// upload benchmark: uploads the messages a manifest lists, says what became of each, reads them
// back where asked, and prints the rate.
//
// Usage: ImapUploadTool [--user NAME] [--password-file FILE] [--ca FILE] [--read-back]
//                       [--hold-after N] [--one-at-a-time] URL MANIFEST
// --hold-after N: once the server has answered for the first N messages, sends ten more, then
// prints "holding" and waits for a line on standard input, so that a test can stop the server
// while appends are under way.
// MANIFEST: a line per message, "FILE<TAB>MESSAGE-ID<TAB>UTC SECONDS<TAB>ZONE MINUTES".
// Exit status: 0 done, 1 failed (lost connection, read-back difference), 2 usage, 3 login
// refused.

#include "imap/ImapPassword.h"
#include "imap/ImapUploader.h"
#include "platform/System.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

// Turns each manifest line into an entry, then sends the entries in order over one uploader
// connection. Results come back through a callback that prints them, which with pipelining may be
// later than the Append call they belong to. Finish therefore has to run before the totals, the
// rate and any read-back mean anything. One error string is shared by the calls and is printed by
// whichever step stops the run.
struct t_Entry {
    std::string file, messageId;
    int64_t date = 0;
    int zone = 0;
};

// Gives false for a file that can't be opened or has no lines, and at the first line with fewer
// than four fields. A blank line counts as such a line, so entry positions always match line
// positions in the manifest.
bool ReadManifest(const std::string &name, std::vector<t_Entry> &entries) {
    std::ifstream in(PathFromUTF8(name));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        t_Entry entry;
        std::string date, zone;
        if (!std::getline(fields, entry.file, '\t') ||
            !std::getline(fields, entry.messageId, '\t') || !std::getline(fields, date, '\t') ||
            !std::getline(fields, zone))
            return false;
        entry.date = std::stoll(date);
        entry.zone = std::stoi(zone);
        entries.push_back(std::move(entry));
    }
    return !entries.empty();
}

} // namespace

int main(int argc, char **argv) {
    std::string user, passwordFile, ca;
    bool readBack = false;
    size_t holdAfter = 0;
    bool oneAtATime = false;
    std::vector<std::string> rest;
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string &arg = arguments[i];
        // An option given last, without its value, falls through to rest. That makes "URL MANIFEST
        // --user" three plain arguments, which ends in the usage text.
        if ((arg == "--user" || arg == "--password-file" || arg == "--ca") &&
            i + 1 < arguments.size()) {
            (arg == "--user" ? user : arg == "--ca" ? ca : passwordFile) = arguments[++i];
        } else if (arg == "--hold-after" && i + 1 < arguments.size()) {
            holdAfter = std::stoul(arguments[++i]);
        } else if (arg == "--one-at-a-time") {
            oneAtATime = true;
        } else if (arg == "--read-back") {
            readBack = true;
        } else {
            rest.push_back(arg);
        }
    }
    std::vector<t_Entry> entries;
    // The count is tested first, so rest[1] is read only when it exists.
    if (rest.size() != 2 || !ReadManifest(rest[1], entries)) {
        std::cerr << "usage: ImapUploadTool [--user NAME] [--password-file FILE] [--ca FILE] "
                     "[--read-back] URL MANIFEST\n";
        return 2;
    }
    CatchStopSignals();
    std::string error;
    const std::optional<t_ImapAddress> address = ReadImapAddress(rest[0], error);
    if (!address) {
        std::cerr << "Error: " << error << "\n";
        return 2;
    }
    std::string password;
    // A name from --user wins over the one in the address. The fallback serves this lookup only;
    // Connect below gets user as given, even when empty.
    if (!FindImapPassword(passwordFile, user.empty() ? address->user : user, password, error)) {
        std::cerr << "Error: " << error << "\n";
        return 2;
    }
    t_ImapUploader uploader([](const t_ImapAppendResult &result) {
        switch (result.outcome) {
        case ImapAppendOutcome::Uploaded:
            std::cout << "record " << result.record << " uploaded, UID " << result.uid << "\n";
            break;
        case ImapAppendOutcome::AlreadyThere:
            std::cout << "record " << result.record << " already there\n";
            break;
        case ImapAppendOutcome::Refused:
            std::cout << "record " << result.record << " refused: " << result.reason << "\n";
            break;
        }
        // Output to a pipe is buffered, so without the flush a test reading it would not see each
        // result as it happens.
        std::cout.flush();
    });
    uploader.SetPipelining(!oneAtATime);
    if (!uploader.Connect(rest[0], user, password, ca, error)) {
        std::cerr << "Error: " << error << "\n";
        return uploader.LoginRefused() ? 3 : 1;
    }
    std::cout << "connected: " << uploader.FoundInFolder() << " Message-IDs in the folder, "
              << (uploader.Pipelined() ? "pipelined" : "one message at a time") << "\n";
    std::cout.flush();
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (size_t i = 0; i < entries.size() && ok; ++i) {
        // Finish waits for the answers to what was sent so far. With N = 5 it runs at i = 5, after
        // records 1 to 5; records 6 to 15 then go out, and the hold comes at i = 15, before record
        // 16. A manifest of 15 entries or fewer never reaches that hold.
        if (holdAfter != 0 && i == holdAfter && !uploader.Finish(error)) {
            ok = false;
            break;
        }
        if (holdAfter != 0 && i == holdAfter + 10) {
            // endl flushes, which matters because the program now blocks until a line or the end
            // of input arrives.
            std::cout << "holding" << std::endl;
            std::string line;
            std::getline(std::cin, line);
        }
        // Binary mode keeps line endings as they are in the file; text mode on Windows would turn
        // CRLF into LF and change the message.
        std::ifstream in(PathFromUTF8(entries[i].file), std::ios::binary);
        // The extra parentheses around the first argument stop the compiler from reading this as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Records count from 1, so record 1 in the output is the manifest's first line.
        ok = uploader.Append(i + 1, bytes, entries[i].messageId, entries[i].date, entries[i].zone,
                             error);
    }
    // After a failed Append, Finish is skipped and error keeps the first cause.
    ok = ok && uploader.Finish(error);
    // The time covers reading the message files and any wait at the hold, but not connecting or
    // reading back.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The totals come before the failure check, so a broken run still tells how far it got.
    std::cout << "uploaded " << uploader.Uploaded() << ", already there " << uploader.AlreadyThere()
              << ", refused " << uploader.Refused() << "\n";
    if (!ok) {
        std::cerr << "Error: " << error << "\n";
        return 1;
    }
    // The rate goes to standard error, apart from the results on standard output. It counts new
    // uploads only: 500 in 2 s gives 250, however many were already there.
    std::cerr << "rate: " << uploader.Uploaded() << " messages in " << seconds << " s, "
              << (seconds > 0 ? static_cast<double>(uploader.Uploaded()) / seconds : 0)
              << " messages per second\n";
    if (readBack) {
        if (!uploader.ReadBack(error)) {
            std::cerr << "Error: " << error << "\n";
            return 1;
        }
        std::cout << "read back: every uploaded message as sent\n";
    }
    uploader.Logout();
    return 0;
}
