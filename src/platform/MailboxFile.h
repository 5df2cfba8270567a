#pragma once
// The file a mailbox is written to, kept so that a conversion either happens whole or leaves the
// mailbox as it was.
//  - Replacing: the new mailbox is written to a file of its own beside the old one (in the folder
//    of a symbolic link's target), readable by us alone until Commit, which gives it the old
//    one's permissions, extended attributes and ACLs and renames it over the old one; until then,
//    and after Rollback, the old mailbox is untouched. A mailbox of another user's, or one that
//    is read-only, is refused: it is not ours to replace.
//  - Appending: the mailbox is locked as mail programs lock it (a NAME.lock file taken with
//    link(2), and an fcntl write lock), and Rollback cuts it back to the size it had (or removes
//    it again when the append made it).
//  - An output that is not a regular file (a device, a FIFO) and standard output are written in
//    place: what was written there stays.
// Symbolic links are followed only where the system's rule for shared folders (sticky and
// writable by all, such as /tmp) would follow them: a link there must be ours or the folder
// owner's. Every wait (another program's locks, a FIFO nobody reads) sees a stop request.
//
// Threads: one thread at a time calls this class (the run's, or the writer's thread of
// BufferWriter.h between a Hand and the Wait after it). An append owns one thread more, the
// toucher: started before the mailbox is opened (so that a system with no thread to give fails
// the append with nothing made), it waits until a NAME.lock is ours, then sets the lock file's
// time every LOCK_TOUCH, however slowly the export comes, so that no mail program takes a live
// lock for a dead program's. Unlock stops and joins it before the lock file is removed. It
// touches our lock file through the descriptor we made it with, never by its name, so that it
// can neither make a NAME.lock again nor touch another program's. What crosses is `toucher`,
// under `toucher.lock`: the descriptor to touch (handed over once the lock is ours, and open
// until the toucher is joined) and the request to stop; the caller's thread never waits for it
// longer than one touch.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quillmor {

class t_FilePrimitives; // platform/FilePrimitives.h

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

    // Writes all of [data, data + size), retrying short writes; false on failure or when a stop
    // is requested while the output takes nothing.
    [[nodiscard]] bool Write(const char *data, size_t size);
    // Reads up to two bytes that end the file as it was when opened (for appending); false when
    // they cannot be read.
    [[nodiscard]] bool ReadLastBytes(std::string &bytes);

    // The bytes this file's writes have put in the mailbox so far (counted once each write has
    // returned, so that another thread may read them back).
    [[nodiscard]] uint64_t WrittenSize() const { return written.load(std::memory_order_acquire); }
    // Reads up to `size` of those bytes from `offset` (counted from the first of them) into
    // `buffer`, as the system gives them back from the file: the count, 0 past WrittenSize(), or
    // -1 with the reason in `error`. Only for a file that CanRollBack (the others cannot be read
    // back); may be called on another thread than the writes, never with Commit or Rollback.
    [[nodiscard]] int64_t ReadWritten(uint64_t offset, char *buffer, size_t size,
                                      std::string &error);

    // Makes what was written the mailbox: on disk, renamed into place, the locks released. A stop
    // requested before the rename rolls back instead, and fails.
    [[nodiscard]] bool Commit();
    // Puts the mailbox back as it was (as far as CanRollBack allows) and closes the file. False
    // when an append could not be cut back: LastError() then says what was left, and where.
    bool Rollback();

    [[nodiscard]] const std::string &LastError() const { return lastError; }
    // After a Rollback that could not cut an append back: what was left, and where; else empty.
    [[nodiscard]] const std::string &Unfinished() const { return unfinished; }

    // The longest wait for locks that Open takes; a longer one is cut to this.
    static constexpr std::chrono::milliseconds LONGEST_LOCK_WAIT = std::chrono::hours(24 * 366);

private:
    enum class Kind { None, Replacement, Appended, InPlace, Borrowed };

    // A lock file older than this was left by a program that died: mail programs agree on
    // minutes. Ours is touched every LOCK_TOUCH while we hold it, so that it never looks that
    // old (QUILLMOR_LOCK_TOUCH_MS in the environment makes that more often, for the tests, never
    // less). Other programs' locks are looked at again after LOCK_POLL.
    static constexpr int64_t STALE_LOCK_SECONDS = 5 * 60;
    static constexpr std::chrono::milliseconds LOCK_TOUCH{5000};
    static constexpr std::chrono::milliseconds LOCK_POLL{50};

    bool Fail(const std::string &why);
    // Opens for Append: waits for the locks until `deadline`, and opens again where the name
    // came to stand for another file meanwhile.
    bool OpenForAppend(std::chrono::steady_clock::time_point deadline);
    bool LockForAppend(std::chrono::steady_clock::time_point deadline);
    bool TakeDotLock(std::chrono::steady_clock::time_point deadline);
    // Waits LOCK_POLL for another program's lock; false, with the reason, once the deadline has
    // passed or a stop is requested.
    bool WaitForLock(std::chrono::steady_clock::time_point deadline);
    // Starts the toucher, which touches nothing until HandToToucher; false, with the reason,
    // when the system gives no thread.
    bool StartTouching();
    // Has the toucher touch `descriptor`, our lock file, from now on.
    void HandToToucher(int descriptor);
    // Stops the toucher and waits for it; nothing is touched after this returns.
    void StopTouching();
    // Gives up NAME.lock: the toucher stopped, the file removed while it is still ours.
    void Unlock();
    // Ends an append whose bytes are on disk or cut back: the range lock, the file, NAME.lock.
    bool CloseAppended();
    // Cuts an append back to where it started, or removes the mailbox it made; false, with the
    // report in `unfinished`, when what it wrote stays.
    bool CutBack();
    void CloseDescriptor();
    void CloseReadBack(); // the descriptor ReadWritten opened of its own, where it did

    t_FilePrimitives *files = nullptr; // the system's, or the tests' choice, from Open on
    Kind kind = Kind::None;
    int fd = -1;
    bool mayStall = false;    // an output (a FIFO, a terminal) that can take nothing for a while
    std::string target;       // the file that becomes (or is) the mailbox
    std::string temporary;    // the new mailbox before Commit (replacing)
    struct t_Old {
        unsigned permissions = 0; // what the new mailbox gets at Commit (replacing)
        long long group = -1;
    } old;
    std::string dotLock;      // NAME.lock while we hold it
    int dotLockFd = -1;       // our lock file, to touch it and to know it is still ours
    struct t_Toucher {
        std::mutex lock;
        std::condition_variable wake; // told when `stop` or `descriptor` is set
        bool stop = false;
        int descriptor = -1; // our lock file, once we hold it
        std::thread thread;
    } toucher;
    uint64_t startSize = 0;
    std::atomic<uint64_t> written{0};
    int readFd = -1; // where the system needs a descriptor of its own to read back with
    bool createdByUs = false; // appending to a mailbox that did not exist
    std::string lastError;
    std::string unfinished;
};

} // namespace quillmor
