// The mailbox file's steps on POSIX systems (FilePrimitives.h).
#include "platform/FilePrimitives.h"
#include "platform/System.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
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

std::string Reason(int error) {
    return std::strerror(error);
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
            error = current + ": " + Reason(n < 0 ? errno : ENAMETOOLONG);
            return "";
        }
        const std::string to(link.data(), static_cast<size_t>(n));
        current = to[0] == '/' ? to : FolderOf(current) + "/" + to;
    }
    error = path + ": " + Reason(ELOOP);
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

bool Denied(int error) {
    return error == EACCES || error == EROFS || error == EPERM;
}

class t_PosixPrimitives final : public t_FilePrimitives {
public:
    bool Examine(const std::string &path, t_Target &target, std::string &error) override {
        target = {};
        target.path = ResolveLink(path, error);
        if (target.path.empty())
            return false;
        struct stat info {};
        target.exists = lstat(target.path.c_str(), &info) == 0;
        if (!target.exists && errno != ENOENT)
            return (error = Reason(errno), false);
        if (!target.exists) {
            target.permissions = 0666 & ~CurrentUmask();
            return true;
        }
        // A link where the file was a moment ago: put there since the name was looked at.
        if (S_ISLNK(info.st_mode))
            return (error = target.path + ": " + Reason(ELOOP), false);
        target.special = !S_ISREG(info.st_mode);
        if (info.st_uid != geteuid())
            target.notOurs = "the mailbox belongs to another user: it is not replaced";
        else if ((info.st_mode & S_IWUSR) == 0 || access(target.path.c_str(), W_OK) != 0)
            target.notOurs = "the mailbox is read-only: it is not replaced";
        target.permissions = info.st_mode & 07777;
        if (info.st_gid != getegid())
            target.group = info.st_gid;
        return true;
    }

    int OpenInPlace(const t_Target &target, bool append, bool &mayStall,
                    std::string &error) override {
        struct stat info {};
        if (lstat(target.path.c_str(), &info) != 0)
            return (error = Reason(errno), -1);
        const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
        int fd = -1;
        if (S_ISFIFO(info.st_mode)) {
            // Opening a FIFO waits for a reader: it is tried without waiting until one comes,
            // or a stop is requested.
            while ((fd = ::open(target.path.c_str(), flags | O_NONBLOCK)) < 0 && errno == ENXIO) {
                if (StopRequested())
                    return (error = "interrupted", -1);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (fd >= 0)
                (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        } else {
            fd = ::open(target.path.c_str(), flags);
        }
        if (fd < 0)
            return (error = Reason(errno), -1);
        mayStall = !S_ISBLK(info.st_mode);
        return fd;
    }

    int CreateExclusive(const std::string &prefix, std::string &made, bool &denied,
                        std::string &error) override {
        std::string pattern = prefix + "XXXXXX";
        const int fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            denied = Denied(errno);
            return (error = Reason(errno), -1);
        }
        made = pattern;
        return fd;
    }

    int OpenToAppend(const std::string &path, bool &created, std::string &error) override {
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                return (error = path + ": " + Reason(ELOOP), -1);
            if (PlantedByAnother(path, info))
                return (error = "the mailbox belongs to another user in a folder open to all: "
                                "it is not written to",
                        -1);
        }
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            error = Reason(errno);
        return fd;
    }

    bool MayStall(int descriptor) override {
        struct stat info {};
        return fstat(descriptor, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode);
    }

    int OpenToReadBack(const std::string &, int writing, std::string &) override {
        return writing; // pread leaves the descriptor's position to the writes
    }

    int64_t WriteSome(int descriptor, const char *data, size_t size, bool mayStall,
                      std::string &error) override {
        // A FIFO or a terminal gets what a pipe takes at once, so that a stop is never kept
        // waiting for a reader.
        const ssize_t n =
            ::write(descriptor, data, mayStall ? std::min<size_t>(size, PIPE_BUF) : size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return 0;
        if (n <= 0)
            return (error = Reason(n < 0 ? errno : EIO), -1);
        return n;
    }

    int64_t ReadAt(int descriptor, uint64_t offset, char *data, size_t size,
                   std::string &error) override {
        for (;;) {
            const ssize_t n = pread(descriptor, data, size, static_cast<off_t>(offset));
            if (n >= 0)
                return n;
            if (errno != EINTR)
                return (error = Reason(errno), -1);
        }
    }

    bool FlushToDisk(int descriptor, std::string &error) override {
        return fsync(descriptor) == 0 || (error = Reason(errno), false);
    }

    bool Truncate(int descriptor, uint64_t size, std::string &error) override {
        return ftruncate(descriptor, static_cast<off_t>(size)) == 0 ||
               (error = Reason(errno), false);
    }

    bool SizeOf(int descriptor, uint64_t &size, std::string &error) override {
        struct stat info {};
        if (fstat(descriptor, &info) != 0)
            return (error = Reason(errno), false);
        size = static_cast<uint64_t>(info.st_size);
        return true;
    }

    bool Close(int descriptor, std::string &error) override {
        return ::close(descriptor) == 0 || (error = Reason(errno), false);
    }

    bool GiveOldOnes(int descriptor, const std::string &oldPath, unsigned permissions,
                     long long group, std::string &error) override {
        // The group first, where we belong to it: a change of group may clear the set-group bit.
        if (group >= 0)
            (void)!fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(group));
        if (fchmod(descriptor, static_cast<mode_t>(permissions)) != 0)
            return (error = Reason(errno), false);
        CopyAttributes(oldPath, descriptor);
        return true;
    }

    bool RenameOver(const std::string &from, const std::string &to, std::string &error) override {
        return rename(from.c_str(), to.c_str()) == 0 || (error = Reason(errno), false);
    }

    void SyncFolder(const std::string &folder) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            (void)fsync(fd);
            ::close(fd);
        }
    }

    bool Remove(const std::string &path, std::string &error) override {
        return unlink(path.c_str()) == 0 || (error = Reason(errno), false);
    }

    bool StillNamed(int descriptor, const std::string &path) override {
        struct stat opened {
        }, named{};
        return fstat(descriptor, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
               SameFile(opened, named);
    }

    RangeLock LockRange(int descriptor, std::string &error) override {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(descriptor, F_SETLK, &whole) == 0)
            return RangeLock::Locked;
        if (errno == EACCES || errno == EAGAIN)
            return RangeLock::Held;
        error = Reason(errno);
        return RangeLock::Failed;
    }

    void UnlockRange(int descriptor) override {
        struct flock whole {};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        (void)fcntl(descriptor, F_SETLK, &whole);
    }

    LockFile TakeLockFile(const std::string &lockName, int64_t staleSeconds, int &descriptor,
                          std::string &error) override {
        const auto stale = [staleSeconds](const struct stat &info) {
            return S_ISREG(info.st_mode) && time(nullptr) - info.st_mtime > staleSeconds;
        };
        // A file of our own, linked to NAME.lock: the link is made whole or not at all, on
        // network file systems too, and the lock file is ours from its first byte.
        const std::string own = lockName + OwnSuffix();
        const int lock =
            ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (lock < 0) {
            if (!Denied(errno))
                return (error = own + ": " + Reason(errno), LockFile::Failed);
            // A folder we may not write to: only another program's fresh lock is waited for.
            struct stat other {};
            const bool none = lstat(lockName.c_str(), &other) != 0 || stale(other);
            return none ? LockFile::NotHere : LockFile::Held;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        (void)!::write(lock, pid.data(), pid.size());
        const bool linked = link(own.c_str(), lockName.c_str()) == 0;
        struct stat mine {};
        // Two names for our file: the lock is ours, whatever link(2) said over a network.
        const bool taken = linked || (fstat(lock, &mine) == 0 && mine.st_nlink == 2);
        (void)unlink(own.c_str());
        if (taken) {
            descriptor = lock;
            return LockFile::Taken;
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
                    return LockFile::SetAside;
            }
        }
        return LockFile::Held;
    }

    void TouchLockFile(int descriptor) override {
        // Through the descriptor: a lock file that is no longer NAME.lock gets the time, nobody
        // else's.
        (void)futimens(descriptor, nullptr);
    }
};

} // namespace

t_FilePrimitives &SystemFilePrimitives() {
    static t_PosixPrimitives primitives;
    return primitives;
}

} // namespace quillmor
