#include "platform/FolderFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmor {

bool WriteNewFile(const std::string &path, std::string_view data, std::string &error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const char *at = data.data();
    size_t left = data.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : ENOSPC);
            ok = false;
            break;
        }
        at += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        (void)::unlink(path.c_str());
    return ok;
}

bool MoveWithoutReplacing(const std::string &from, const std::string &to, std::string &error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the flag: a hard link is made whole or not at all, and never over
    // another name (folders cannot be linked; they fail with the reason).
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0)
                return true;
            const int unlinkError = errno;
            (void)::unlink(to.c_str());
            errno = unlinkError;
        }
    }
    error = std::strerror(errno);
    return false;
}

bool PutOnDisk(const std::string &path, std::string &error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // syncfs reports write-back errors of the file system since the descriptor was opened on
    // kernels from 5.8; an fsync of the folder itself catches its own entries' on older ones.
    bool ok = ::syncfs(fd) == 0;
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) // some file systems sync no folder
        ok = false;
    if (!ok)
        error = std::strerror(errno);
    ::close(fd);
    return ok;
}

void HideFolder(const std::string &) {}
void ShowFolder(const std::string &) {}

int64_t ProcessNumber() {
    return static_cast<int64_t>(::getpid());
}

std::string MachineName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

} // namespace quillmor
