#include "platform/MailboxFile.h"
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillmor {

namespace {

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `info`, of a name in a folder that is sticky and writable by all (such as /tmp), was
// put there by another user: what belongs to neither us nor the folder's owner. The system
// follows no such link and opens no such file for writing where its protections are on; we do
// the same where they are off, so that nobody can send our mail where they like or read it.
bool PlantedByAnother(const std::string &path, const struct stat &info) {
    struct stat folder {};
    if (stat(FolderOf(path).c_str(), &folder) != 0)
        return true;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && info.st_uid != geteuid() && info.st_uid != folder.st_uid;
}

// Distinct names of our own beside the mailbox (lock files, a stale lock set aside).
std::string OwnSuffix() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "." + std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
           std::to_string(now);
}

// The file a name stands for: a symbolic link's target, so that the link stays a link. Links are
// followed as the system follows them for others (see PlantedByAnother); empty, with `error`,
// where one may not be.
std::string ResolveLink(const std::string &path, std::string &error) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // A name not there yet is made where the last link points.
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        if (PlantedByAnother(current, info)) {
            error = "the symbolic link " + current +
                    " belongs to another user in a folder open to all: it is not followed";
            return "";
        }
        std::vector<char> link(static_cast<size_t>(std::max<off_t>(info.st_size, PATH_MAX)) + 1);
        const ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) {
            error = current + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return "";
        }
        const std::string to(link.data(), static_cast<size_t>(n));
        current = to[0] == '/' ? to : FolderOf(current) + "/" + to;
    }
    error = path + ": " + std::strerror(ELOOP);
    return "";
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The old mailbox's extended attributes, its ACLs among them, on the new one, as far as the
// system lets us: a file system without them, or labels only an administrator may set, leave
// the new mailbox with its permission bits alone.
void CopyAttributes(const std::string &from, int to) {
    ssize_t size = llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(size));
    size = llistxattr(from.c_str(), names.data(), names.size());
    std::vector<char> value;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
        const char *name = &names[static_cast<size_t>(at)];
        const ssize_t length = lgetxattr(from.c_str(), name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(static_cast<size_t>(length));
        const ssize_t got = lgetxattr(from.c_str(), name, value.data(), value.size());
        if (got >= 0)
            (void)fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0);
    }
}

} // namespace

void t_MailboxFile::OpenDescriptor(int descriptor) {
    Rollback();
    lastError.clear();
    fd = descriptor;
    kind = Kind::Borrowed;
    struct stat info {};
    mayStall = fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
}

bool t_MailboxFile::Open(const std::string &path, Mode mode, std::chrono::milliseconds lockWait) {
    Rollback();
    lastError.clear();
    unfinished.clear();
    createdByUs = false;
    startSize = 0;
    written.store(0);
    mayStall = false;
    std::string why;
    target = ResolveLink(path, why);
    if (target.empty()) {
        lastError = why;
        return false;
    }
    struct stat info {};
    const bool exists = lstat(target.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
        return Fail("", errno);
    // A link where the file was a moment ago: put there since the name was looked at.
    if (exists && S_ISLNK(info.st_mode))
        return Fail(target, ELOOP);

    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a FIFO is written as it stands; nothing of it can be taken back.
        const int flags =
            O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::Append ? O_APPEND : O_TRUNC);
        if (S_ISFIFO(info.st_mode)) {
            // Opening a FIFO waits for a reader: it is tried without waiting until one comes,
            // or a stop is requested.
            while ((fd = ::open(target.c_str(), flags | O_NONBLOCK)) < 0 && errno == ENXIO) {
                if (StopRequested())
                    return (lastError = "interrupted", false);
                std::this_thread::sleep_for(LOCK_POLL);
            }
            if (fd >= 0)
                (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        } else {
            fd = ::open(target.c_str(), flags);
        }
        if (fd < 0)
            return Fail("", errno);
        kind = Kind::InPlace;
        mayStall = !S_ISBLK(info.st_mode);
        return true;
    }

    if (mode == Mode::Append) {
        // The toucher comes first, so that an append the system gives no thread for leaves
        // nothing behind.
        const bool opened =
            StartTouching() &&
            OpenForAppend(std::clamp(lockWait, std::chrono::milliseconds(0), LONGEST_LOCK_WAIT));
        if (!opened)
            StopTouching();
        return opened;
    }

    // The new mailbox would be ours, with what the old one allowed: a file of another user's
    // would change hands (and a planted one would let its owner read our mail), and a read-only
    // one is not to be written. --append refuses both too.
    if (exists && info.st_uid != geteuid())
        return (lastError = "the mailbox belongs to another user: it is not replaced", false);
    if (exists && ((info.st_mode & S_IWUSR) == 0 || access(target.c_str(), W_OK) != 0))
        return (lastError = "the mailbox is read-only: it is not replaced", false);
    // Made anew, readable by us alone until it is complete.
    std::string pattern = FolderOf(target) + "/." + BaseOf(target) + ".quillmor-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        // A folder we may not write to, though the mailbox in it may be writable: say where
        // the new mailbox could not be made (--append writes in place).
        const int error = errno;
        return Fail(error == EACCES || error == EROFS || error == EPERM
                        ? "cannot make the new mailbox in " + FolderOf(target)
                        : "",
                    error);
    }
    temporary = pattern;
    kind = Kind::Replacement;
    // The new mailbox gets the old one's permissions at Commit, or those of a newly made file.
    permissions = exists ? info.st_mode & 07777 : 0666 & ~CurrentUmask();
    if (exists && info.st_gid != getegid())
        (void)!fchown(fd, static_cast<uid_t>(-1), info.st_gid); // where we belong to that group
    return true;
}

bool t_MailboxFile::OpenForAppend(std::chrono::milliseconds lockWait) {
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    for (;;) {
        struct stat info {};
        if (lstat(target.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                return Fail(target, ELOOP);
            if (PlantedByAnother(target, info))
                return (lastError = "the mailbox belongs to another user in a folder open to all: "
                                    "it is not written to",
                        false);
        }
        // Made here only if it is not there: then, and only then, a failed append removes it.
        fd = ::open(target.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        createdByUs = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(target.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return Fail("", errno);
        kind = Kind::Appended;
        if (!LockForAppend(deadline)) {
            const std::string reason = lastError;
            CloseDescriptor();
            kind = Kind::None;
            lastError = reason;
            return false;
        }
        // A mail program that held the locks may have put a new mailbox in place of the one
        // opened here, as an expunge does: the messages must go to the one the name stands for.
        struct stat opened {
        }, named{};
        if (fstat(fd, &opened) != 0) {
            const int error = errno;
            Unlock();
            CloseDescriptor();
            kind = Kind::None;
            return Fail("", error);
        }
        if (lstat(target.c_str(), &named) == 0 && SameFile(opened, named)) {
            // The size is taken once the locks are held: what another program added is kept.
            startSize = static_cast<uint64_t>(opened.st_size);
            return true;
        }
        Unlock();
        CloseDescriptor();
        kind = Kind::None;
        if (!StartTouching()) // for the mailbox now in its place
            return false;
    }
}

bool t_MailboxFile::LockForAppend(std::chrono::steady_clock::time_point deadline) {
    if (!TakeDotLock(deadline))
        return false;
    for (;;) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &whole) == 0)
            return true;
        if (errno != EACCES && errno != EAGAIN) {
            const int error = errno;
            Unlock();
            return Fail("", error);
        }
        if (!WaitForLock(deadline)) {
            Unlock();
            return false;
        }
    }
}

bool t_MailboxFile::TakeDotLock(std::chrono::steady_clock::time_point deadline) {
    const std::string lockName = target + ".lock";
    const auto stale = [](const struct stat &info) {
        return S_ISREG(info.st_mode) && time(nullptr) - info.st_mtime > STALE_LOCK_SECONDS;
    };
    for (;;) {
        // A file of our own, linked to NAME.lock: the link is made whole or not at all, on
        // network file systems too, and the lock file is ours from its first byte.
        const std::string own = lockName + OwnSuffix();
        const int lock =
            ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (lock < 0) {
            if (errno != EACCES && errno != EROFS && errno != EPERM)
                return Fail(own, errno);
            // A folder we may not write to (a mail spool): the fcntl lock alone must do, as for
            // others, once a lock file another program made there is gone or stale.
            struct stat other {};
            if (lstat(lockName.c_str(), &other) != 0 || stale(other))
                return true;
            if (!WaitForLock(deadline))
                return false;
            continue;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        (void)!::write(lock, pid.data(), pid.size());
        const bool linked = link(own.c_str(), lockName.c_str()) == 0;
        struct stat mine {};
        // Two names for our file: the lock is ours, whatever link(2) said over a network.
        const bool taken = linked || (fstat(lock, &mine) == 0 && mine.st_nlink == 2);
        (void)unlink(own.c_str());
        if (taken) {
            dotLock = lockName;
            dotLockFd = lock;
            HandToToucher(lock);
            return true;
        }
        ::close(lock);
        // A lock nobody has touched for minutes was left by a program that died. It is set
        // aside under a name of ours first, and removed only if it is the one judged stale: a
        // fresh lock that took its place meanwhile goes back.
        struct stat other {};
        if (lstat(lockName.c_str(), &other) == 0 && stale(other)) {
            const std::string aside = lockName + ".stale" + OwnSuffix();
            if (rename(lockName.c_str(), aside.c_str()) == 0) {
                struct stat moved {};
                const bool same = lstat(aside.c_str(), &moved) == 0 && SameFile(moved, other);
                if (!same)
                    (void)link(aside.c_str(), lockName.c_str());
                (void)unlink(aside.c_str());
                if (same)
                    continue;
            }
        }
        if (!WaitForLock(deadline))
            return false;
    }
}

void t_MailboxFile::TouchDotLock(int descriptor) {
    // Through the descriptor: a lock file that is no longer NAME.lock gets the time, nobody else's.
    (void)futimens(descriptor, nullptr);
}

void t_MailboxFile::Unlock() {
    StopTouching();
    if (dotLockFd >= 0) {
        // Removed only while it is still ours: a program that took it for stale may have put its
        // own in its place.
        struct stat mine {
        }, named{};
        if (fstat(dotLockFd, &mine) == 0 && lstat(dotLock.c_str(), &named) == 0 &&
            SameFile(mine, named))
            (void)unlink(dotLock.c_str());
        ::close(dotLockFd);
    }
    dotLockFd = -1;
    dotLock.clear();
    // The fcntl lock goes with the descriptor.
}

void t_MailboxFile::CloseReadBack() {
    readFd = -1; // reads go through the writes' own descriptor here
}

void t_MailboxFile::CloseDescriptor() {
    if (fd >= 0 && kind != Kind::Borrowed)
        ::close(fd);
    fd = -1;
}

bool t_MailboxFile::Write(const char *data, size_t size) {
    while (size > 0) {
        size_t step = size;
        if (mayStall) {
            // A FIFO or a terminal may take nothing for as long as its reader likes: it gets what
            // a pipe takes at once whenever it has room, so that a stop is never kept waiting.
            if (!WaitUntilReady(fd, true))
                return (lastError = "interrupted", false);
            step = std::min<size_t>(size, PIPE_BUF);
        }
        const ssize_t n = ::write(fd, data, step);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                return Fail("", errno);
            if (StopRequested())
                return (lastError = "interrupted", false);
            continue;
        }
        if (n == 0)
            return Fail("", EIO);
        data += n;
        size -= static_cast<size_t>(n);
        written.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
    }
    return true;
}

int64_t t_MailboxFile::ReadWritten(uint64_t offset, char *buffer, size_t size,
                                   std::string &error) {
    const uint64_t end = WrittenSize();
    if (!CanRollBack() || fd < 0) {
        error = "the output cannot be read back";
        return -1;
    }
    if (offset >= end)
        return 0;
    size = static_cast<size_t>(std::min<uint64_t>(size, end - offset));
    for (;;) {
        // pread leaves the descriptor's position to the writes.
        const ssize_t n = pread(fd, buffer, size, static_cast<off_t>(startSize + offset));
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = std::strerror(errno);
            return -1;
        }
    }
}

bool t_MailboxFile::ReadLastBytes(std::string &bytes) {
    bytes.clear();
    if (startSize == 0)
        return true;
    const size_t count = startSize >= 2 ? 2 : 1;
    char tail[2];
    const ssize_t n = pread(fd, tail, count, static_cast<off_t>(startSize - count));
    if (n != static_cast<ssize_t>(count))
        return Fail("cannot read the end of the mailbox", n < 0 ? errno : EIO);
    bytes.assign(tail, count);
    return true;
}

bool t_MailboxFile::Commit() {
    if (fd < 0)
        return true;
    bool ok = true;
    switch (kind) {
    case Kind::Replacement: {
        // The old mailbox's permissions come last, once the new one is complete.
        bool done = fchmod(fd, static_cast<mode_t>(permissions)) == 0;
        int error = errno;
        CopyAttributes(target, fd);
        if (done && fsync(fd) != 0) {
            done = false;
            error = errno;
        }
        if (::close(fd) != 0 && done) {
            done = false;
            error = errno;
        }
        fd = -1;
        // Until the rename, a stop still leaves the old mailbox as it was.
        if (done && StopRequested()) {
            (void)unlink(temporary.c_str());
            temporary.clear();
            kind = Kind::None;
            lastError = "interrupted";
            return false;
        }
        if (!done) {
            (void)unlink(temporary.c_str());
            temporary.clear();
            kind = Kind::None;
            return Fail("", error);
        }
        if (rename(temporary.c_str(), target.c_str()) != 0) {
            ok = Fail("", errno);
            (void)unlink(temporary.c_str());
        } else {
            // The rename itself must reach the disk, or a power cut could bring back the old file.
            const int folder = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                (void)fsync(folder);
                ::close(folder);
            }
        }
        temporary.clear();
        break;
    }
    case Kind::Appended:
        // What cannot be made sure of on disk is taken back, like any other failure, and so is
        // an append stopped before it is complete.
        if (fsync(fd) != 0 || StopRequested()) {
            const std::string reason = StopRequested() ? "interrupted" : std::strerror(errno);
            if (Rollback())
                lastError = reason;
            return false;
        }
        Unlock();
        if (::close(fd) != 0)
            ok = Fail("", errno);
        fd = -1;
        break;
    case Kind::InPlace:
        if (::close(fd) != 0)
            ok = Fail("", errno);
        fd = -1;
        break;
    case Kind::Borrowed:
    case Kind::None:
        fd = -1;
        break;
    }
    kind = Kind::None;
    return ok;
}

bool t_MailboxFile::Rollback() {
    bool ok = true;
    switch (kind) {
    case Kind::Replacement:
        CloseDescriptor();
        if (!temporary.empty())
            (void)unlink(temporary.c_str());
        temporary.clear();
        break;
    case Kind::Appended:
        // Cut back to the size it had, or gone again if this run made it (and it is still the
        // file we made); the locks are still ours while we do.
        if (fd >= 0) {
            struct stat opened {
            }, named{};
            const bool ours = fstat(fd, &opened) == 0 && lstat(target.c_str(), &named) == 0 &&
                              SameFile(opened, named);
            if (createdByUs && startSize == 0 && ours) {
                (void)unlink(target.c_str());
            } else if (ftruncate(fd, static_cast<off_t>(startSize)) != 0) {
                const int error = errno;
                struct stat now {};
                const uint64_t size =
                    fstat(fd, &now) == 0 ? static_cast<uint64_t>(now.st_size) : startSize;
                if (size > startSize) {
                    ok = false;
                    lastError = target + " now ends with " + std::to_string(size - startSize) +
                                " bytes of an unfinished message from offset " +
                                std::to_string(startSize) +
                                " (it could not be cut back: " + std::strerror(error) + ")";
                    unfinished = lastError;
                }
            }
            (void)fsync(fd);
        }
        Unlock();
        CloseDescriptor();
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
