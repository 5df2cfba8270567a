// The mailbox file's state machine, the same on every system: what is made, in which order, and
// what a failure or a stop leaves. The steps themselves are the system's (FilePrimitives.h).
#include "platform/MailboxFile.h"
#include "platform/FilePrimitives.h"
#include "platform/System.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

namespace quillmor {

namespace {

// How often the toucher touches our lock file: LOCK_TOUCH, or more often where the tests ask
// for it, so that they see several touches in a moment.
std::chrono::milliseconds TouchInterval(std::chrono::milliseconds longest) {
    const char *wanted = std::getenv("QUILLMOR_LOCK_TOUCH_MS");
    if (!wanted)
        return longest;
    char *end = nullptr;
    const long long milliseconds = std::strtoll(wanted, &end, 10);
    if (end == wanted || *end != '\0' || milliseconds <= 0)
        return longest;
    return std::min(longest, std::chrono::milliseconds(milliseconds));
}

size_t LastSeparator(const std::string &path) {
    return WindowsFileNames() ? path.find_last_of("\\/:") : path.rfind('/');
}

std::atomic<t_FilePrimitives *> chosenPrimitives{nullptr};

const std::string INTERRUPTED = "interrupted";

} // namespace

std::string FolderOf(const std::string &given) {
    // A folder's name may end with separators ("out/"): it is in the folder before them.
    std::string path = given;
    const auto separator = [](char c) { return c == '/' || (WindowsFileNames() && c == '\\'); };
    while (path.size() > 1 && separator(path.back()) &&
           !(WindowsFileNames() && path.size() == 3 && path[1] == ':'))
        path.pop_back();
    const size_t at = LastSeparator(path);
    if (at == std::string::npos)
        return ".";
    // A root keeps its separator: "/" here, "C:\", "\" or a bare drive "C:" there.
    const bool root =
        at == 0 || (WindowsFileNames() && path.size() > 1 && path[1] == ':' && at <= 2);
    return path.substr(0, root ? at + 1 : at);
}

std::string BesidePrefix(const std::string &path) {
    const size_t at = LastSeparator(path);
    const size_t base = at == std::string::npos ? 0 : at + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".quillmor-";
}

void UseFilePrimitives(t_FilePrimitives *primitives) {
    chosenPrimitives.store(primitives);
}

t_FilePrimitives &ChosenFilePrimitives() {
    t_FilePrimitives *chosen = chosenPrimitives.load();
    return chosen ? *chosen : SystemFilePrimitives();
}

t_MailboxFile::~t_MailboxFile() {
    Rollback();
    StopTouching();
}

bool t_MailboxFile::Fail(const std::string &why) {
    lastError = why;
    return false;
}

void t_MailboxFile::OpenDescriptor(int descriptor) {
    Rollback();
    lastError.clear();
    unfinished.clear();
    written.store(0);
    files = &ChosenFilePrimitives();
    fd = descriptor;
    kind = Kind::Borrowed;
    mayStall = files->MayStall(fd);
}

bool t_MailboxFile::Open(const std::string &path, Mode mode, std::chrono::milliseconds lockWait) {
    Rollback();
    lastError.clear();
    unfinished.clear();
    createdByUs = false;
    startSize = 0;
    written.store(0);
    mayStall = false;
    files = &ChosenFilePrimitives();
    t_Target found;
    std::string error;
    if (!files->Examine(path, found, error))
        return Fail(error);
    target = found.path;

    if (found.special) {
        // A device or a FIFO is written as it stands; nothing of it can be taken back.
        fd = files->OpenInPlace(found, mode == Mode::Append, mayStall, error);
        if (fd < 0)
            return Fail(error);
        kind = Kind::InPlace;
        return true;
    }

    if (mode == Mode::Append) {
        // The toucher comes first, so that an append the system gives no thread for leaves
        // nothing behind.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::clamp(lockWait, std::chrono::milliseconds(0), LONGEST_LOCK_WAIT);
        const bool opened = StartTouching() && OpenForAppend(deadline);
        if (!opened)
            StopTouching();
        return opened;
    }

    // The new mailbox would be ours, with what the old one allowed: a file of another user's
    // would change hands, and a read-only one is not to be written.
    if (!found.notOurs.empty())
        return Fail(found.notOurs);
    // Made anew, readable by us alone until it is complete.
    bool denied = false;
    fd = files->CreateExclusive(BesidePrefix(target), temporary, denied, error);
    if (fd < 0) {
        // A folder we may not write to, though the mailbox in it may be writable: say where the
        // new mailbox could not be made (--append writes in place).
        temporary.clear();
        return Fail(denied ? "cannot make the new mailbox in " + FolderOf(target) + ": " + error
                           : error);
    }
    kind = Kind::Replacement;
    old.permissions = found.permissions;
    old.group = found.group;
    return true;
}

bool t_MailboxFile::OpenForAppend(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        std::string error;
        // Made here only if it is not there: then, and only then, a failed append removes it.
        fd = files->OpenToAppend(target, createdByUs, error);
        if (fd < 0)
            return Fail(error);
        kind = Kind::Appended;
        if (!LockForAppend(deadline)) {
            // A mailbox this run made stays (empty): the program that holds the lock may be
            // writing to it by now.
            const std::string reason = lastError;
            CloseDescriptor();
            kind = Kind::None;
            return Fail(reason);
        }
        // A mail program that held the locks may have put a new mailbox in place of the one
        // opened here, as an expunge does: the messages must go to the one the name stands for.
        if (files->StillNamed(fd, target)) {
            // The size is taken once the locks are held: what another program added is kept.
            if (files->SizeOf(fd, startSize, error))
                return true;
            (void)CloseAppended(); // nothing was written: nothing to cut back
            return Fail(error);
        }
        (void)CloseAppended();
        if (!StartTouching()) // for the mailbox now in its place
            return false;
    }
}

bool t_MailboxFile::LockForAppend(std::chrono::steady_clock::time_point deadline) {
    // NAME.lock first, then the range, as mail programs take them: one that holds NAME.lock is
    // never kept waiting for a range we took without it.
    if (!TakeDotLock(deadline))
        return false;
    for (;;) {
        std::string error;
        switch (files->LockRange(fd, error)) {
        case t_FilePrimitives::RangeLock::Locked:
            return true;
        case t_FilePrimitives::RangeLock::Failed:
            Unlock();
            return Fail(error);
        case t_FilePrimitives::RangeLock::Held:
            if (!WaitForLock(deadline)) {
                Unlock();
                return false;
            }
            break;
        }
    }
}

bool t_MailboxFile::TakeDotLock(std::chrono::steady_clock::time_point deadline) {
    const std::string lockName = target + ".lock";
    for (;;) {
        std::string error;
        int descriptor = -1;
        switch (files->TakeLockFile(lockName, STALE_LOCK_SECONDS, descriptor, error)) {
        case t_FilePrimitives::LockFile::Taken:
            dotLock = lockName;
            dotLockFd = descriptor;
            HandToToucher(descriptor);
            return true;
        case t_FilePrimitives::LockFile::NotHere:
            // A folder we may not write to (a mail spool): the range lock alone must do, as for
            // others, once a lock file another program made there is gone.
            return true;
        case t_FilePrimitives::LockFile::Failed:
            return Fail(error);
        case t_FilePrimitives::LockFile::SetAside:
            break;
        case t_FilePrimitives::LockFile::Held:
            if (!WaitForLock(deadline))
                return false;
            break;
        }
    }
}

bool t_MailboxFile::WaitForLock(std::chrono::steady_clock::time_point deadline) {
    if (!StopRequested() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(LOCK_POLL);
    if (StopRequested())
        return Fail(INTERRUPTED);
    if (std::chrono::steady_clock::now() >= deadline)
        return Fail("the mailbox is locked by another program (" + target + ".lock)");
    return true;
}

bool t_MailboxFile::StartTouching() {
    if (toucher.thread.joinable())
        return true;
    const auto every = TouchInterval(LOCK_TOUCH);
    toucher.stop = false;
    toucher.descriptor = -1;
    try {
        toucher.thread = std::thread([this, every, touch = files] {
            std::unique_lock<std::mutex> held(toucher.lock);
            toucher.wake.wait(held, [this] { return toucher.stop || toucher.descriptor >= 0; });
            // The lock is held while touching, so that nothing is touched once StopTouching has
            // taken it.
            while (!toucher.wake.wait_for(held, every, [this] { return toucher.stop; }))
                touch->TouchLockFile(toucher.descriptor);
        });
    } catch (const std::exception &problem) {
        // Without it a slow append would let the lock look stale: no append then.
        return Fail(std::string("the thread that keeps the lock file fresh cannot be started: ") +
                    problem.what());
    }
    return true;
}

void t_MailboxFile::HandToToucher(int descriptor) {
    {
        const std::lock_guard<std::mutex> held(toucher.lock);
        toucher.descriptor = descriptor;
    }
    toucher.wake.notify_one();
}

void t_MailboxFile::StopTouching() {
    if (!toucher.thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> held(toucher.lock);
        toucher.stop = true;
    }
    toucher.wake.notify_one();
    toucher.thread.join();
    toucher.descriptor = -1;
}

void t_MailboxFile::Unlock() {
    StopTouching();
    if (dotLockFd >= 0) {
        // Removed only while it is still ours: a program that took it for stale may have put its
        // own in its place.
        std::string ignored;
        if (files->StillNamed(dotLockFd, dotLock))
            (void)files->Remove(dotLock, ignored);
        (void)files->Close(dotLockFd, ignored);
    }
    dotLockFd = -1;
    dotLock.clear();
}

bool t_MailboxFile::CloseAppended() {
    // In the reverse of the order they were taken: the range, the file, then NAME.lock, so that
    // a program that waits for NAME.lock finds the file closed and unlocked.
    files->UnlockRange(fd);
    std::string error;
    const bool closed = files->Close(fd, error);
    fd = -1;
    kind = Kind::None;
    Unlock();
    return closed || Fail(error);
}

void t_MailboxFile::CloseReadBack() {
    std::string ignored;
    if (readFd >= 0 && readFd != fd)
        (void)files->Close(readFd, ignored);
    readFd = -1;
}

void t_MailboxFile::CloseDescriptor() {
    CloseReadBack();
    std::string ignored;
    if (fd >= 0 && kind != Kind::Borrowed)
        (void)files->Close(fd, ignored);
    fd = -1;
}

bool t_MailboxFile::Write(const char *data, size_t size) {
    while (size > 0) {
        // Looked at before every step, so that a stop never waits for a slow output.
        if (StopRequested())
            return Fail(INTERRUPTED);
        // A FIFO or a terminal may take nothing for as long as its reader likes.
        if (mayStall && !WaitUntilReady(fd, true))
            return Fail(INTERRUPTED);
        std::string error;
        const int64_t n = files->WriteSome(fd, data, size, mayStall, error);
        if (n < 0)
            return Fail(error);
        data += n;
        size -= static_cast<size_t>(n);
        written.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
    }
    return true;
}

int64_t t_MailboxFile::ReadWritten(uint64_t offset, char *buffer, size_t size, std::string &error) {
    const uint64_t end = WrittenSize();
    if (!CanRollBack() || fd < 0) {
        error = "the output cannot be read back";
        return -1;
    }
    if (offset >= end)
        return 0;
    if (readFd < 0) {
        readFd = files->OpenToReadBack(kind == Kind::Replacement ? temporary : target, fd, error);
        if (readFd < 0)
            return -1;
    }
    size = static_cast<size_t>(std::min<uint64_t>(size, end - offset));
    return files->ReadAt(readFd, startSize + offset, buffer, size, error);
}

bool t_MailboxFile::ReadLastBytes(std::string &bytes) {
    bytes.clear();
    if (startSize == 0)
        return true;
    const size_t count = startSize >= 2 ? 2 : 1;
    char tail[2];
    std::string error;
    const int64_t n = files->ReadAt(fd, startSize - count, tail, count, error);
    if (n != static_cast<int64_t>(count))
        return Fail("cannot read the end of the mailbox: " +
                    (n < 0 ? error : std::string("the file ends early")));
    bytes.assign(tail, count);
    return true;
}

bool t_MailboxFile::Commit() {
    if (fd < 0)
        return true;
    CloseReadBack(); // Windows renames no file that is open for reading
    std::string error;
    switch (kind) {
    case Kind::Replacement: {
        // The old mailbox's permissions come once the new one is complete, and reach the disk
        // with it; until the rename, a failure or a stop still leaves the old mailbox as it was.
        bool done = files->GiveOldOnes(fd, target, old.permissions, old.group, error) &&
                    files->FlushToDisk(fd, error);
        std::string closing;
        if (!files->Close(fd, closing) && done) {
            done = false;
            error = closing;
        }
        fd = -1;
        if (done && StopRequested()) {
            done = false;
            error = INTERRUPTED;
        }
        done = done && files->RenameOver(temporary, target, error);
        if (!done) {
            std::string ignored;
            (void)files->Remove(temporary, ignored);
            temporary.clear();
            kind = Kind::None;
            return Fail(error);
        }
        temporary.clear();
        kind = Kind::None;
        // The rename itself must reach the disk, or a power cut could bring back the old file.
        files->SyncFolder(FolderOf(target));
        return true;
    }
    case Kind::Appended:
        // What cannot be made sure of on disk is taken back, like any other failure, and so is
        // an append stopped before it is complete.
        if (StopRequested() || !files->FlushToDisk(fd, error)) {
            const std::string reason = StopRequested() ? INTERRUPTED : error;
            if (Rollback())
                lastError = reason;
            return false;
        }
        return CloseAppended();
    case Kind::InPlace: {
        const bool closed = files->Close(fd, error);
        fd = -1;
        kind = Kind::None;
        return closed || Fail(error);
    }
    case Kind::Borrowed:
    case Kind::None:
        break;
    }
    fd = -1;
    kind = Kind::None;
    return true;
}

bool t_MailboxFile::CutBack() {
    std::string error;
    // A mailbox this append made goes again, while both locks are still ours, so that nothing
    // another program delivered can be in it; only if it is still the file we made.
    if (createdByUs && startSize == 0 && files->StillNamed(fd, target) &&
        files->Remove(target, error))
        return true;
    bool cut = files->Truncate(fd, startSize, error);
    uint64_t size = startSize;
    if (!cut && files->SizeOf(fd, size, error) && size <= startSize)
        cut = true; // nothing of ours to cut
    std::string ignored;
    (void)files->FlushToDisk(fd, ignored);
    if (cut)
        return true;
    if (size > startSize)
        unfinished = target + " now ends with " + std::to_string(size - startSize) +
                     " bytes of an unfinished message from offset " + std::to_string(startSize) +
                     " (it could not be cut back: " + error + ")";
    else
        unfinished = target + " may end with an unfinished message from offset " +
                     std::to_string(startSize) + " (it could not be cut back: " + error + ")";
    return Fail(unfinished);
}

bool t_MailboxFile::Rollback() {
    bool ok = true;
    switch (kind) {
    case Kind::Replacement: {
        CloseDescriptor();
        std::string ignored;
        if (!temporary.empty())
            (void)files->Remove(temporary, ignored);
        temporary.clear();
        break;
    }
    case Kind::Appended:
        // Cut back with the locks still ours, then given up as a commit gives them up.
        CloseReadBack();
        if (fd >= 0)
            ok = CutBack();
        if (fd >= 0) {
            const std::string report = lastError;
            (void)CloseAppended();
            lastError = report;
        } else {
            Unlock();
        }
        break;
    case Kind::InPlace:
    case Kind::Borrowed:
        CloseDescriptor();
        break;
    case Kind::None:
        break;
    }
    kind = Kind::None;
    fd = -1;
    return ok;
}

} // namespace quillmor
