#pragma once
// The file a mailbox is written to, kept so that a conversion either happens whole or leaves the
// mailbox as it was.
//  - Replacing: the new mailbox is written to a file of its own beside the old one (in the folder
//    of a symbolic link's target) and renamed over it only at Commit, with the old one's
//    permissions; until then, and after Rollback, the old mailbox is untouched.
//  - Appending: the mailbox is locked as mail programs lock it (a NAME.lock file and an fcntl
//    write lock), and Rollback cuts it back to the size it had (or removes it again when the
//    append made it).
//  - An output that is not a regular file (a device, a FIFO) and standard output are written in
//    place: what was written there stays.

#include <chrono>
#include <cstdint>
#include <string>

class t_MailboxFile {
public:
    enum class Mode { Replace, Append };

    t_MailboxFile() = default;
    // Rolls back what was not committed.
    ~t_MailboxFile();
    t_MailboxFile(const t_MailboxFile &) = delete;
    t_MailboxFile &operator=(const t_MailboxFile &) = delete;

    // Opens `path` for writing. Appending waits up to `lockWait` for other programs' locks, then
    // fails with "the mailbox is locked by another program". False on failure; LastError() says
    // why.
    [[nodiscard]] bool Open(const std::string &path, Mode mode,
                            std::chrono::milliseconds lockWait = std::chrono::seconds(30));
    // Writes to a descriptor that is not ours (standard output); it stays open.
    void OpenDescriptor(int descriptor);

    // Whether what is written can be taken back (false for standard output and devices).
    [[nodiscard]] bool CanRollBack() const {
        return kind == Kind::Replacement || kind == Kind::Appended;
    }

    // Writes all of [data, data + size), retrying short writes; false on failure.
    [[nodiscard]] bool Write(const char *data, size_t size);
    // Reads up to two bytes that end the file as it was when opened (for appending); false when
    // they cannot be read.
    [[nodiscard]] bool ReadLastBytes(std::string &bytes);

    // Makes what was written the mailbox: on disk, renamed into place, the locks released.
    [[nodiscard]] bool Commit();
    // Puts the mailbox back as it was (as far as CanRollBack allows) and closes the file.
    void Rollback();

    [[nodiscard]] const std::string &LastError() const { return lastError; }

private:
    enum class Kind { None, Replacement, Appended, InPlace, Borrowed };

    // A lock file older than this was left by a program that died: mail programs agree on
    // minutes. Other programs' locks are looked at again after LOCK_POLL.
    static constexpr int64_t STALE_LOCK_SECONDS = 5 * 60;
    static constexpr std::chrono::milliseconds LOCK_POLL{50};

    bool Fail(const std::string &what, int error);
    bool LockForAppend(std::chrono::milliseconds lockWait);
    void Unlock();
    void CloseDescriptor();

    Kind kind = Kind::None;
    int fd = -1;
    std::string target;    // the file that becomes (or is) the mailbox
    std::string temporary; // the new mailbox before Commit (replacing)
    std::string dotLock;   // NAME.lock while we hold it
    uint64_t startSize = 0;
    bool createdByUs = false; // appending to a mailbox that did not exist
    std::string lastError;
};
