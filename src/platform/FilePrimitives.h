#pragma once
// The small steps of the mailbox file that differ between systems, for MailboxFile.cpp alone
// (and its tests): each one call or two of the system, with no order of its own. The order
// (what is made first, what goes when, what a stop or a failure leaves) is t_MailboxFile's, the
// same on every system. One implementation per system (FilePrimitivesPosix.cpp,
// FilePrimitivesWindows.cpp); names are UTF-8, descriptors are the C library's.
//
// Every step that can fail returns false (or -1) and says why in `error`, in the system's words.
// Most are called on the thread that calls the mailbox file; TouchLockFile on the toucher's, with
// the descriptor of a lock file that TakeLockFile gave, and OpenToReadBack and ReadAt on the
// thread that reads back (t_MailboxFile::ReadWritten): the system's keep no state of their own.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmor {

// The start of a name of our own beside `path`, in its folder: ".NAME.quillmor-".
[[nodiscard]] std::string BesidePrefix(const std::string &path);

// What a mailbox's name stands for, as Open found it.
struct t_Target {
    std::string path; // the file itself (a symbolic link's target, where links are followed)
    bool exists = false;
    bool special = false;     // a device or a FIFO: written as it stands
    std::string notOurs;      // why it may not be replaced (another user's, read-only); else empty
    unsigned permissions = 0; // what the new mailbox gets at Commit when it replaces this one
    long long group = -1;     // the old one's group, where it is not ours; else -1
};

class t_FilePrimitives {
public:
    virtual ~t_FilePrimitives() = default;

    // Looks at `path`: false when it may not be written at all (a link another user planted,
    // one put where the file was a moment ago, a folder, a missing folder).
    [[nodiscard]] virtual bool Examine(const std::string &path, t_Target &target,
                                       std::string &error) = 0;
    // Opens a device or a FIFO as it stands, waiting for a FIFO's reader until a stop;
    // `mayStall` says whether it can take nothing for a while.
    [[nodiscard]] virtual int OpenInPlace(const t_Target &target, bool append, bool &mayStall,
                                          std::string &error) = 0;
    // Makes a new file, readable by us alone, named `prefix` and something of its own; its
    // name in `made`. `denied`: the folder lets us make nothing.
    [[nodiscard]] virtual int CreateExclusive(const std::string &prefix, std::string &made,
                                              bool &denied, std::string &error) = 0;
    // Opens the mailbox `path` (a file Examine found) to append to it, making it where it is
    // not there (then `created`); refuses what came to be a link, or another user's, meanwhile.
    [[nodiscard]] virtual int OpenToAppend(const std::string &path, bool &created,
                                           std::string &error) = 0;
    // Whether an output handed to us (standard output) can take nothing for a while: a pipe, a
    // terminal, where writes then wait for a stop.
    [[nodiscard]] virtual bool MayStall(int descriptor) = 0;
    // A descriptor to read back what `writing` wrote to `path` with, without moving the
    // position the writes go to: `writing` itself where the system reads at an offset anyway.
    [[nodiscard]] virtual int OpenToReadBack(const std::string &path, int writing,
                                             std::string &error) = 0;

    // Writes some of [data, data + size): the count, 0 when the system took nothing yet and
    // may take it later (an interruption, a full pipe), -1 on failure.
    [[nodiscard]] virtual int64_t WriteSome(int descriptor, const char *data, size_t size,
                                            bool mayStall, std::string &error) = 0;
    // Reads up to `size` bytes at `offset`: the count (0 at the end), -1 on failure.
    [[nodiscard]] virtual int64_t ReadAt(int descriptor, uint64_t offset, char *data, size_t size,
                                         std::string &error) = 0;
    [[nodiscard]] virtual bool FlushToDisk(int descriptor, std::string &error) = 0;
    [[nodiscard]] virtual bool Truncate(int descriptor, uint64_t size, std::string &error) = 0;
    [[nodiscard]] virtual bool SizeOf(int descriptor, uint64_t &size, std::string &error) = 0;
    [[nodiscard]] virtual bool Close(int descriptor, std::string &error) = 0;

    // The old mailbox's permissions and attributes (ACLs among them) on the new one, as far as
    // the system lets us; false only when the permission bits themselves cannot be set.
    [[nodiscard]] virtual bool GiveOldOnes(int descriptor, const std::string &oldPath,
                                           unsigned permissions, long long group,
                                           std::string &error) = 0;
    // Renames `from` over `to` in one step.
    [[nodiscard]] virtual bool RenameOver(const std::string &from, const std::string &to,
                                          std::string &error) = 0;
    // Puts the folder's names on disk (a rename in it), where the system does not by itself.
    virtual void SyncFolder(const std::string &folder) = 0;
    [[nodiscard]] virtual bool Remove(const std::string &path, std::string &error) = 0;
    // Whether `path` still names the file open as `descriptor`.
    [[nodiscard]] virtual bool StillNamed(int descriptor, const std::string &path) = 0;

    // The lock on the whole of the file open as `descriptor`, as mail programs take it.
    enum class RangeLock { Locked, Held, Failed };
    [[nodiscard]] virtual RangeLock LockRange(int descriptor, std::string &error) = 0;
    virtual void UnlockRange(int descriptor) = 0;

    // One try at taking `lockName` (NAME.lock), a file that is ours from its first byte.
    enum class LockFile {
        Taken,    // ours, open as `descriptor`
        Held,     // another program's: wait
        SetAside, // another program's, untouched for `staleSeconds`, now gone: try again
        NotHere,  // the folder lets us make none, and no other program's is there
        Failed
    };
    [[nodiscard]] virtual LockFile TakeLockFile(const std::string &lockName, int64_t staleSeconds,
                                                int &descriptor, std::string &error) = 0;
    // Sets the time of our lock file through its descriptor (on the toucher's thread).
    virtual void TouchLockFile(int descriptor) = 0;
};

// The system's primitives.
[[nodiscard]] t_FilePrimitives &SystemFilePrimitives();
// The primitives that mailbox files opened from now on use: `primitives`, or the system's again
// for null. For the tests, which put a step between the state machine and the system.
void UseFilePrimitives(t_FilePrimitives *primitives);
[[nodiscard]] t_FilePrimitives &ChosenFilePrimitives();

} // namespace quillmor
