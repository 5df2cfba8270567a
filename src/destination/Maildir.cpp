/*
 * Delivers messages into a Maildir: Put writes each into tmp, and Publish moves them to cur marked
 * as seen. No list of names is kept; InTmp and InCur rebuild a file's path from its number and the
 * time, process and host that Prepare fixed, so Prepare has to come before Put. The counts
 * `stored` and `published` say where each message is, and with the flags for folders made here
 * they let Withdraw undo this run's work.
 */
#include "destination/Maildir.h"

#include "destination/FolderSupport.h"
#include "platform/FolderFiles.h"
#include "platform/System.h"

#include <chrono>
#include <filesystem>

namespace quillmor {

namespace fs = std::filesystem;

namespace {

constexpr const char *SUBFOLDERS[3] = {"cur", "new", "tmp"};

} // namespace

std::string MaildirUniqueName(int64_t seconds, int64_t microseconds, int64_t process,
                              int64_t delivery, std::string_view host) {
    // Second 1700000000, microsecond 42, process 77, delivery 3 and host "a/b" give
    // "1700000000.M42P77Q3.a\057b". A slash would split the path and a colon begins the flags in
    // cur, so both are written as octal codes.
    std::string name = std::to_string(seconds) + ".M" + std::to_string(microseconds) + "P" +
                       std::to_string(process) + "Q" + std::to_string(delivery) + ".";
    for (const char c : host) {
        if (c == '/')
            name += "\\057";
        else if (c == ':')
            name += "\\072";
        else
            name += c;
    }
    return name;
}

std::string MaildirSeenInfo() {
    // Windows takes no colon in a file name, so a semicolon stands in; S is the Maildir flag for
    // seen.
    return WindowsFileNames() ? ";2,S" : ":2,S";
}

t_MaildirStore::t_MaildirStore(std::string folder) : target(std::move(folder)) {}

std::string t_MaildirStore::Sub(const char *name) const {
    return JoinPath(target, name);
}

// Messages are numbered from 0 here and deliveries from 1. The time, process and host must not
// change while files are stored, or these paths would no longer lead to them.
std::string t_MaildirStore::InTmp(int64_t n) const {
    return JoinPath(Sub("tmp"), MaildirUniqueName(seconds, microseconds, process, n + 1, host));
}

std::string t_MaildirStore::InCur(int64_t n) const {
    return JoinPath(Sub("cur"), MaildirUniqueName(seconds, microseconds, process, n + 1, host) +
                                    MaildirSeenInfo());
}

std::string t_MaildirStore::Problem(bool appending) const {
    bool exists = false;
    if (std::string problem = FolderTargetProblem(target, exists); !problem.empty() || !exists)
        return problem;
    std::error_code error;
    const fs::path path = PathFromUTF8(target);
    bool anySub = false;
    bool other = false;
    for (const char *name : SUBFOLDERS) {
        const fs::path sub = path / name;
        const fs::file_status subKind = fs::status(sub, error);
        if (!fs::exists(subKind))
            continue;
        if (!fs::is_directory(subKind))
            return "its " + std::string(name) + " is a file, not a folder";
        anySub = true;
        if (!fs::is_empty(sub, error))
            other = true;
    }
    // Opening the folder resets `error`, so a code left from asking after a missing subfolder does
    // not reach the check after the loop.
    for (fs::directory_iterator entry(path, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name != "cur" && name != "new" && name != "tmp")
            other = true;
    }
    if (error)
        return "it cannot be read: " + error.message();
    // An empty folder passes either way, as does one with empty cur, new and tmp; when appending,
    // one such subfolder is enough to accept other content.
    if (appending && other && !anySub)
        return "it is not a Maildir (it holds no cur, new or tmp folder), so nothing is added to "
               "it";
    if (!appending && other)
        return "it is not empty (a new Maildir must be; --append adds to one)";
    return "";
}

bool t_MaildirStore::Prepare(bool, std::string &error) {
    std::error_code failure;
    if (!fs::exists(PathFromUTF8(target), failure)) {
        if (!fs::create_directory(PathFromUTF8(target), failure)) {
            error = "cannot make the folder " + target + ": " + failure.message();
            return false;
        }
        // Set only for a folder made by this run, so that Withdraw leaves one that was there
        // before, also when Prepare fails halfway.
        madeTarget = true;
    }
    for (int i = 0; i < 3; ++i) {
        const fs::path sub = PathFromUTF8(Sub(SUBFOLDERS[i]));
        if (fs::is_directory(sub, failure))
            continue;
        if (!fs::create_directory(sub, failure)) {
            error = "cannot make the folder " + Sub(SUBFOLDERS[i]) + ": " + failure.message();
            return false;
        }
        madeSub[i] = true;
    }
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    seconds = now / 1000000;
    microseconds = now % 1000000;
    process = ProcessNumber();
    host = MachineName();
    return true;
}

std::string t_MaildirStore::StagingPath() const {
    // tmp/ is where mail programs expect files that are not mail yet (and Dovecot removes them
    // after 36 hours, should a run die before it could).
    return JoinPath(Sub("tmp"), "quillmor-staging.mbox");
}

bool t_MaildirStore::Put(const t_DestinationMessage &message, std::string &bytes,
                         std::string &error) {
    bytes.assign(message.bytes);
    if (!WriteNewFile(InTmp(stored), bytes, error)) {
        error = "cannot write " + InTmp(stored) + ": " + error;
        return false;
    }
    ++stored;
    return true;
}

bool t_MaildirStore::ReadLast(const std::function<void(std::string_view)> &piece,
                              std::string &error) {
    return stored > 0 && ReadWholeFile(InTmp(stored - 1), piece, error);
}

bool t_MaildirStore::Publish(std::string &error) {
    std::string why;
    // The messages go to disk before the moves, so that no name shows up in cur for content that
    // might still be lost.
    if (!PutOnDisk(Sub("tmp"), why)) {
        error = "cannot put " + Sub("tmp") + " on disk: " + why;
        return false;
    }
    for (; published < stored; ++published) {
        if (StopRequested()) {
            error = "interrupted";
            return false;
        }
        if (!MoveWithoutReplacing(InTmp(published), InCur(published), why)) {
            error = "cannot move " + InTmp(published) + " into " + Sub("cur") + ": " + why;
            return false;
        }
    }
    if (!PutOnDisk(Sub("cur"), why)) {
        error = "cannot put " + Sub("cur") + " on disk: " + why;
        return false;
    }
    // The counts are kept: a later Put goes on with the next number, and a later Withdraw would
    // take the published messages out of cur.
    return true;
}

bool t_MaildirStore::Withdraw(std::string &left) {
    std::error_code error;
    int64_t notRemoved = 0;
    // With 5 stored and 2 published, messages 0 and 1 are looked for in cur and 2 to 4 in tmp. A
    // file already gone gives false without an error and is not counted.
    for (int64_t n = 0; n < stored; ++n)
        if (!fs::remove(PathFromUTF8(n < published ? InCur(n) : InTmp(n)), error) && error)
            ++notRemoved;
    stored = published = 0;
    // A folder still holding the staged mailbox stays made, for the next call.
    for (int i = 2; i >= 0; --i)
        if (madeSub[i] && fs::remove(PathFromUTF8(Sub(SUBFOLDERS[i])), error))
            madeSub[i] = false;
    // Comes after the subfolders, as fs::remove takes a folder only when it is empty; the flag
    // stays set on failure, so a later call tries again.
    if (madeTarget && fs::remove(PathFromUTF8(target), error))
        madeTarget = false;
    if (notRemoved > 0) {
        left = std::to_string(notRemoved) + " messages could not be removed from " + target;
        return false;
    }
    return true;
}

} // namespace quillmor
