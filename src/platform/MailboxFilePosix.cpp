#include "platform/MailboxFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// The file a name stands for: a symbolic link's target, so that the link stays a link.
std::string ResolveLink(const std::string &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        return resolved;
    // A link to a file that does not exist yet: the file is made where the link points.
    const ssize_t n = readlink(path.c_str(), resolved, sizeof resolved - 1);
    if (n <= 0)
        return path;
    const std::string link(resolved, static_cast<size_t>(n));
    return link[0] == '/' ? link : FolderOf(path) + "/" + link;
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

bool t_MailboxFile::Open(const std::string &path, Mode mode, std::chrono::milliseconds lockWait) {
    Rollback();
    lastError.clear();
    createdByUs = false;
    startSize = 0;
    target = ResolveLink(path);
    struct stat info {};
    const bool exists = stat(target.c_str(), &info) == 0;
    if (!exists && errno != ENOENT)
        return Fail("", errno);

    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a FIFO is written as it stands; nothing of it can be taken back.
        const int flags = O_WRONLY | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC);
        fd = ::open(target.c_str(), flags);
        if (fd < 0)
            return Fail("", errno);
        kind = Kind::InPlace;
        return true;
    }

    if (mode == Mode::Replace) {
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
        // The new mailbox gets the old one's permissions, or those of a newly made file.
        const mode_t bits = exists ? info.st_mode & 07777 : 0666 & ~CurrentUmask();
        if (fchmod(fd, bits) != 0) {
            const int error = errno;
            Rollback();
            return Fail("", error);
        }
        if (exists && (info.st_uid != geteuid() || info.st_gid != getegid()))
            (void)!fchown(fd, info.st_uid, info.st_gid); // as far as we are allowed
        return true;
    }

    fd = ::open(target.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail("", errno);
    kind = Kind::Appended;
    createdByUs = !exists;
    if (!LockForAppend(lockWait)) {
        const std::string why = lastError;
        CloseDescriptor();
        kind = Kind::None;
        lastError = why;
        return false;
    }
    // The size is taken once the locks are held: what another program added before is kept.
    struct stat locked {};
    if (fstat(fd, &locked) != 0) {
        const int error = errno;
        Unlock();
        CloseDescriptor();
        kind = Kind::None;
        return Fail("", error);
    }
    startSize = static_cast<uint64_t>(locked.st_size);
    return true;
}

bool t_MailboxFile::LockForAppend(std::chrono::milliseconds lockWait) {
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    const auto waitOrGiveUp = [&] {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(LOCK_POLL);
        return true;
    };
    const std::string lockName = target + ".lock";
    for (;;) {
        const int lock = ::open(lockName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (lock >= 0) {
            const std::string pid = std::to_string(getpid()) + "\n";
            (void)!::write(lock, pid.data(), pid.size());
            ::close(lock);
            dotLock = lockName;
            break;
        }
        if (errno == EACCES || errno == EROFS || errno == EPERM)
            break; // a folder we may not write to: the fcntl lock alone must do, as for others
        if (errno != EEXIST)
            return Fail(lockName, errno);
        struct stat info {};
        if (stat(lockName.c_str(), &info) == 0 &&
            time(nullptr) - info.st_mtime > STALE_LOCK_SECONDS)
            (void)unlink(lockName.c_str()); // left by a program that died
        else if (!waitOrGiveUp())
            return (lastError = "the mailbox is locked by another program (" + lockName + ")",
                    false);
    }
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
        if (!waitOrGiveUp()) {
            Unlock();
            lastError = "the mailbox is locked by another program";
            return false;
        }
    }
}

void t_MailboxFile::Unlock() {
    if (!dotLock.empty()) {
        (void)unlink(dotLock.c_str());
        dotLock.clear();
    }
    // The fcntl lock goes with the descriptor.
}

void t_MailboxFile::CloseDescriptor() {
    if (fd >= 0 && kind != Kind::Borrowed)
        ::close(fd);
    fd = -1;
}

bool t_MailboxFile::Write(const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail("", errno);
        }
        if (n == 0)
            return Fail("", EIO);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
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
        const bool synced = fsync(fd) == 0;
        int error = errno;
        const bool closed = ::close(fd) == 0;
        if (!closed)
            error = errno;
        fd = -1;
        if (!synced || !closed) {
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
        // What cannot be made sure of on disk is taken back, like any other failure.
        if (fsync(fd) != 0) {
            Fail("", errno);
            Rollback();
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

void t_MailboxFile::Rollback() {
    switch (kind) {
    case Kind::Replacement:
        CloseDescriptor();
        if (!temporary.empty())
            (void)unlink(temporary.c_str());
        temporary.clear();
        break;
    case Kind::Appended:
        // Cut back to the size it had, or gone again if this run made it; the locks are still
        // ours while we do.
        if (fd >= 0) {
            if (createdByUs && startSize == 0)
                (void)unlink(target.c_str());
            else
                (void)!ftruncate(fd, static_cast<off_t>(startSize));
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
}
