/*
 * Writes each message as a file into a staging folder and moves the files to the target at the
 * end. Prepare must run first: it records whether the target exists and makes the staging folder
 * the other steps build their paths from. Put appends each written name to `names`; Publish
 * advances `moved` or sets `movedWhole` as files change place. Withdraw reads those three to tell
 * which folder holds each file, so they must change in step with the moves.
 */
#include "destination/EmlFolder.h"

#include "destination/EmlName.h"
#include "destination/FolderSupport.h"
#include "platform/DateTime.h"
#include "platform/FolderFiles.h"
#include "platform/System.h"

#include <filesystem>

namespace quillmor {

namespace fs = std::filesystem;

void AppendWithCRLF(std::string_view message, std::string &out) {
    // The extra 1/32 covers the added CRs where lines average 32 bytes or more; shorter lines only
    // cost a reallocation.
    out.reserve(out.size() + message.size() + message.size() / 32);
    size_t from = 0;
    for (size_t at = message.find('\n'); at != std::string_view::npos;
         at = message.find('\n', from)) {
        const bool hasCR = at > 0 && message[at - 1] == '\r';
        // The CR of a CR LF pair is still inside the copied slice, so only the LF is added then:
        // "a\r\nb\n" becomes "a\r\nb\r\n".
        out.append(message.substr(from, at - from));
        out.append(hasCR ? "\n" : "\r\n");
        from = at + 1;
    }
    out.append(message.substr(from));
}

t_EmlFolderStore::t_EmlFolderStore(std::string folder) : target(std::move(folder)) {}

std::string t_EmlFolderStore::Problem(bool appending) const {
    bool exists = false;
    if (std::string problem = FolderTargetProblem(target, exists); !problem.empty() || !exists)
        return problem;
    std::error_code error;
    const fs::path path = PathFromUTF8(target);
    if (!MayWrite(FolderOf(target)))
        return "the staging folder cannot be made in " + FolderOf(target);
    if (!appending && !fs::is_empty(path, error))
        return "it is not empty (a new folder of .eml files must be; --append adds to one)";
    if (error)
        return "it cannot be read: " + error.message();
    return "";
}

bool t_EmlFolderStore::Prepare(bool, std::string &error) {
    std::error_code failure;
    targetExisted = fs::exists(PathFromUTF8(target), failure);
    const std::string base = JoinPath(FolderOf(target), "." + LastPartOf(target) + ".quillmor-" +
                                                            std::to_string(ProcessNumber()));
    // An existing folder of that name makes create_directory return false with no error set, so
    // the next number is tried; a real error ends the loop at once. After 100 taken names
    // `failure` is empty and the message gives no system reason.
    for (int n = 1; n <= 100; ++n) {
        const std::string name = base + "-" + std::to_string(n);
        if (fs::create_directory(PathFromUTF8(name), failure)) {
            staging = name;
            HideFolder(staging);
            return true;
        }
        if (failure)
            break;
    }
    error = "cannot make the staging folder beside " + target +
            (failure ? ": " + failure.message() : std::string());
    return false;
}

std::string t_EmlFolderStore::StagingPath() const {
    return JoinPath(staging, "quillmor-staging.mbox");
}

// Looks in the target too, so that a clash there is settled by a copy number now and not by a
// failed move in Publish, which does not replace files.
bool t_EmlFolderStore::Taken(const std::string &name) const {
    std::error_code error;
    return fs::exists(PathFromUTF8(JoinPath(staging, name)), error) ||
           (targetExisted && fs::exists(PathFromUTF8(JoinPath(target, name)), error));
}

bool t_EmlFolderStore::Put(const t_DestinationMessage &message, std::string &stored,
                           std::string &error) {
    // The date as the message's Date line shows it, in its own zone.
    const t_CivilTime day =
        DecodeDateTime(FromUnixSeconds(message.utcSeconds + int64_t{message.zoneMinutes} * 60));
    std::string name;
    // For record 7 the first try is "000007 2024-03-05 Hello.eml", the second "000007 2024-03-05
    // Hello (2).eml", and so on up to copy 10000.
    for (int copy = 1;; ++copy) {
        name = EmlFileName(message.record, day.year, day.month, day.day, message.subject, copy);
        if (!Taken(name))
            break;
        if (copy == 10000) {
            error = "no free name for record " + std::to_string(message.record) + " in " + target;
            return false;
        }
    }
    stored.clear();
    AppendWithCRLF(message.bytes, stored);
    if (!WriteNewFile(JoinPath(staging, name), stored, error)) {
        error = "cannot write " + JoinPath(staging, name) + ": " + error;
        return false;
    }
    // Listed only once written, and in this order: ReadLast takes the last entry and `moved`
    // counts from the front.
    names.push_back(std::move(name));
    return true;
}

bool t_EmlFolderStore::ReadLast(const std::function<void(std::string_view)> &piece,
                                std::string &error) {
    return !names.empty() && ReadWholeFile(JoinPath(staging, names.back()), piece, error);
}

bool t_EmlFolderStore::Publish(std::string &error) {
    std::string why;
    if (!PutOnDisk(staging, why)) {
        error = "cannot put " + staging + " on disk: " + why;
        return false;
    }
    if (!targetExisted) {
        if (!MoveWithoutReplacing(staging, target, why)) {
            error = "cannot move the new folder to " + target + ": " + why;
            return false;
        }
        movedWhole = true;
        // The moved folder is the one Prepare hid, so it is shown again under its new name.
        ShowFolder(target);
    } else {
        // `moved` is a member so that it survives an early return: after a stop at 2 of 5, files 0
        // and 1 are in the target and 2 to 4 in staging, which is where Withdraw looks for them.
        for (; moved < names.size(); ++moved) {
            if (StopRequested()) {
                error = "interrupted";
                return false;
            }
            if (!MoveWithoutReplacing(JoinPath(staging, names[moved]),
                                      JoinPath(target, names[moved]), why)) {
                error = "cannot move " + names[moved] + " into " + target + ": " + why;
                return false;
            }
        }
        std::error_code failure;
        fs::remove(PathFromUTF8(staging), failure);
    }
    if (!PutOnDisk(target, why) || !PutOnDisk(FolderOf(target), why)) {
        error = "cannot put " + target + " on disk: " + why;
        return false;
    }
    // Forgotten only after both flushes succeed: until then Withdraw needs the names to take the
    // files out again, and afterwards it finds none to delete.
    staging.clear();
    names.clear();
    names.shrink_to_fit();
    return true;
}

bool t_EmlFolderStore::Withdraw(std::string &left) {
    std::error_code error;
    size_t notRemoved = 0;
    const auto remove = [&](const std::string &path) {
        // fs::remove returns false without an error for a file that is already gone, so just real
        // failures are counted.
        if (!fs::remove(PathFromUTF8(path), error) && error)
            ++notRemoved;
    };
    for (size_t i = 0; i < names.size(); ++i)
        remove(JoinPath(movedWhole || i < moved ? target : staging, names[i]));
    names.clear();
    moved = 0;
    // A staging folder that still holds the staged mailbox stays, for the next call.
    if (movedWhole ? fs::remove(PathFromUTF8(target), error)
                   : !staging.empty() && fs::remove(PathFromUTF8(staging), error))
        staging.clear();
    movedWhole = false;
    if (notRemoved > 0) {
        left = std::to_string(notRemoved) + " files could not be removed from " + target;
        return false;
    }
    return true;
}

} // namespace quillmor
