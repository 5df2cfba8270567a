#include "platform/MailboxFile.h"
#include "platform/System.h"
#include "platform/WindowsText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>
#include <windows.h>

namespace quillmor {

namespace {

size_t LastSeparator(const std::string &path) {
    return path.find_last_of("\\/");
}

std::string FolderOf(const std::string &path) {
    const size_t separator = LastSeparator(path);
    if (separator == std::string::npos)
        return ".";
    return path.substr(0, separator + 1); // "C:\" stays a root, "C:\a\" names its folder
}

std::string BaseOf(const std::string &path) {
    const size_t separator = LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

int OpenWide(const std::string &path, int flags) {
    return _wopen(WideFromUTF8(path).c_str(), flags | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

// A descriptor of `path` as it is now (to read it with, where `access` is GENERIC_READ), that
// keeps nobody from writing, renaming or removing it; -1 when it cannot be opened.
int OpenShared(const std::string &path, DWORD access) {
    const HANDLE handle = CreateFileW(WideFromUTF8(path).c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (descriptor < 0)
        CloseHandle(handle);
    return descriptor;
}

int OpenToCompare(const std::string &path) {
    return OpenShared(path, 0);
}

} // namespace

bool t_MailboxFile::Open(const std::string &path, Mode mode, std::chrono::milliseconds lockWait) {
    Rollback();
    lastError.clear();
    unfinished.clear();
    createdByUs = false;
    startSize = 0;
    written.store(0);
    target = path;
    WIN32_FILE_ATTRIBUTE_DATA info{};
    const bool exists =
        GetFileAttributesExW(WideFromUTF8(target).c_str(), GetFileExInfoStandard, &info) != 0;
    if (!exists) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return (lastError = SystemErrorText(error), false);
        if (error == ERROR_PATH_NOT_FOUND)
            return Fail("", ENOENT);
    }
    if (exists && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail("", EISDIR);

    if (mode == Mode::Replace) {
        // A name of our own beside the mailbox, so that the rename stays on one volume.
        std::random_device seed;
        std::mt19937 random(seed() ^ static_cast<unsigned>(GetCurrentProcessId()));
        const std::string prefix = FolderOf(target) +
                                   (LastSeparator(target) == std::string::npos ? "\\." : ".") +
                                   BaseOf(target) + ".quillmor-";
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = prefix + std::to_string(random() % 1000000u);
            fd = OpenWide(temporary, _O_WRONLY | _O_CREAT | _O_EXCL);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            const int error = errno;
            temporary.clear();
            return Fail(error == EACCES ? "cannot make the new mailbox in " + FolderOf(target) : "",
                        error);
        }
        kind = Kind::Replacement;
        return true;
    }

    // The toucher comes first, so that an append the system gives no thread for leaves nothing
    // behind.
    createdByUs = !exists;
    const bool opened = StartTouching() && OpenForAppend(lockWait);
    if (!opened)
        StopTouching();
    return opened;
}

bool t_MailboxFile::OpenForAppend(std::chrono::milliseconds lockWait) {
    fd = OpenWide(target, _O_RDWR | _O_APPEND | _O_CREAT);
    if (fd < 0)
        return Fail("", errno);
    kind = Kind::Appended;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::clamp(lockWait, std::chrono::milliseconds(0), LONGEST_LOCK_WAIT);
    if (!LockForAppend(deadline)) {
        // A mailbox this run made stays (empty): the program that holds the lock may be
        // writing to it by now.
        const std::string why = lastError;
        CloseDescriptor();
        kind = Kind::None;
        lastError = why;
        return false;
    }
    // The size is taken once the locks are held: what another program added before is kept.
    const long long size = _lseeki64(fd, 0, SEEK_END);
    if (size < 0) {
        const int error = errno;
        Rollback();
        return Fail("", error);
    }
    startSize = static_cast<uint64_t>(size);
    return true;
}

bool t_MailboxFile::LockForAppend(std::chrono::steady_clock::time_point deadline) {
    const std::string lockName = target + ".lock";
    for (;;) {
        // Kept open for the toucher, and open to others' renames and removals, so that a program
        // that takes it for stale can still set it aside.
        const HANDLE lock =
            CreateFileW(WideFromUTF8(lockName).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (lock != INVALID_HANDLE_VALUE) {
            const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
            DWORD wrote = 0;
            (void)WriteFile(lock, pid.data(), static_cast<DWORD>(pid.size()), &wrote, nullptr);
            dotLock = lockName;
            dotLockFd = _open_osfhandle(reinterpret_cast<intptr_t>(lock), _O_WRONLY | _O_BINARY);
            if (dotLockFd < 0) {
                const int error = errno;
                CloseHandle(lock);
                (void)_wunlink(WideFromUTF8(lockName).c_str());
                dotLock.clear();
                return Fail(lockName, error);
            }
            HandToToucher(dotLockFd);
            break;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            // Either a folder we may not write to, or a lock file that another program is still
            // writing: only a lock file that exists is waited for.
            if (GetFileAttributesW(WideFromUTF8(lockName).c_str()) == INVALID_FILE_ATTRIBUTES)
                break;
        } else if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            lastError = lockName + ": " + SystemErrorText(error);
            return false;
        }
        // One left by a program that died is removed; a lock that cannot be removed is waited
        // for like any other.
        struct _stat64 info {};
        const bool stale = _wstat64(WideFromUTF8(lockName).c_str(), &info) == 0 &&
                           time(nullptr) - info.st_mtime > STALE_LOCK_SECONDS;
        if ((!stale || _wunlink(WideFromUTF8(lockName).c_str()) != 0) && !WaitForLock(deadline))
            return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    for (;;) {
        OVERLAPPED whole{}; // from offset 0, to the largest length
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole))
            return true;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            Unlock();
            lastError = SystemErrorText(error);
            return false;
        }
        if (!WaitForLock(deadline)) {
            Unlock();
            return false;
        }
    }
}

void t_MailboxFile::TouchDotLock(int descriptor) {
    // Through our handle: a lock file that is no longer NAME.lock gets the time, nobody else's.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    (void)SetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), nullptr, nullptr, &now);
}

void t_MailboxFile::Unlock() {
    StopTouching();
    if (dotLockFd >= 0) {
        // Removed only while it is still ours: a program that took it for stale may have put its
        // own in its place.
        const int named = OpenToCompare(dotLock);
        const bool ours = named >= 0 && SameOpenFile(dotLockFd, named);
        if (named >= 0)
            _close(named);
        if (ours)
            (void)_wunlink(WideFromUTF8(dotLock).c_str());
        _close(dotLockFd);
    }
    dotLockFd = -1;
    dotLock.clear();
    // The byte-range lock goes with the handle.
}

void t_MailboxFile::CloseReadBack() {
    if (readFd >= 0)
        _close(readFd);
    readFd = -1;
}

void t_MailboxFile::CloseDescriptor() {
    CloseReadBack();
    if (fd >= 0 && kind != Kind::Borrowed)
        _close(fd);
    fd = -1;
}

void t_MailboxFile::OpenDescriptor(int descriptor) {
    Rollback();
    lastError.clear();
    written.store(0);
    fd = descriptor;
    kind = Kind::Borrowed;
}

bool t_MailboxFile::Write(const char *data, size_t size) {
    while (size > 0) {
        if (StopRequested())
            return (lastError = "interrupted", false);
        const auto chunk = static_cast<unsigned>(size < INT_MAX ? size : INT_MAX);
        const int n = _write(fd, data, chunk);
        if (n < 0)
            return Fail("", errno);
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
    if (readFd < 0) {
        // A read through the writes' own descriptor would move the position they write at: the
        // file gets a descriptor of its own, checked to be the same file.
        readFd = OpenShared(kind == Kind::Replacement ? temporary : target, GENERIC_READ);
        if (readFd < 0 || !SameOpenFile(readFd, fd)) {
            if (readFd >= 0)
                _close(readFd);
            readFd = -1;
            error = "the new mailbox cannot be opened again to read it back";
            return -1;
        }
    }
    size = static_cast<size_t>(std::min<uint64_t>({size, end - offset, uint64_t(INT_MAX)}));
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(readFd));
    OVERLAPPED at{};
    const uint64_t where = startSize + offset;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &got, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF)
            return 0;
        error = SystemErrorText(code);
        return -1;
    }
    return static_cast<int64_t>(got);
}

bool t_MailboxFile::ReadLastBytes(std::string &bytes) {
    bytes.clear();
    if (startSize == 0)
        return true;
    const size_t count = startSize >= 2 ? 2 : 1;
    char tail[2];
    // Appending writes go to the end whatever the position, so the read may move it.
    const bool positioned = _lseeki64(fd, static_cast<long long>(startSize - count), SEEK_SET) >= 0;
    const int n = positioned ? _read(fd, tail, static_cast<unsigned>(count)) : -1;
    if (n != static_cast<int>(count))
        return Fail("cannot read the end of the mailbox", n < 0 ? errno : EIO);
    bytes.assign(tail, count);
    return true;
}

bool t_MailboxFile::Commit() {
    CloseReadBack(); // Windows renames no file that is open for reading
    if (fd < 0)
        return true;
    bool ok = true;
    switch (kind) {
    case Kind::Replacement: {
        const bool synced = _commit(fd) == 0;
        int error = errno;
        const bool closed = _close(fd) == 0;
        if (!closed)
            error = errno;
        fd = -1;
        const std::wstring wideTemporary = WideFromUTF8(temporary);
        if (synced && closed && StopRequested()) {
            (void)_wunlink(wideTemporary.c_str());
            temporary.clear();
            kind = Kind::None;
            lastError = "interrupted";
            return false;
        }
        if (!synced || !closed) {
            (void)_wunlink(wideTemporary.c_str());
            temporary.clear();
            kind = Kind::None;
            return Fail("", error);
        }
        // Written through, so that the new name is on disk when the call returns.
        if (!MoveFileExW(wideTemporary.c_str(), WideFromUTF8(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            lastError = SystemErrorText(GetLastError());
            ok = false;
            (void)_wunlink(wideTemporary.c_str());
        }
        temporary.clear();
        break;
    }
    case Kind::Appended:
        // What cannot be made sure of on disk is taken back, like any other failure.
        if (_commit(fd) != 0 || StopRequested()) {
            const std::string reason = StopRequested() ? "interrupted" : std::strerror(errno);
            if (Rollback())
                lastError = reason;
            return false;
        }
        if (_close(fd) != 0)
            ok = Fail("", errno);
        fd = -1;
        Unlock();
        break;
    case Kind::InPlace:
        if (_close(fd) != 0)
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
    CloseReadBack();
    bool ok = true;
    switch (kind) {
    case Kind::Replacement:
        CloseDescriptor();
        if (!temporary.empty())
            (void)_wunlink(WideFromUTF8(temporary).c_str());
        temporary.clear();
        break;
    case Kind::Appended:
        // Cut back to the size it had, or gone again if this run made it; the locks are still
        // ours while we do (an open file cannot be removed here, so that comes after the close).
        if (fd >= 0) {
            if (_chsize_s(fd, static_cast<long long>(startSize)) != 0) {
                const long long size = _lseeki64(fd, 0, SEEK_END);
                if (size > static_cast<long long>(startSize)) {
                    ok = false;
                    lastError = target + " now ends with " +
                                std::to_string(static_cast<uint64_t>(size) - startSize) +
                                " bytes of an unfinished message from offset " +
                                std::to_string(startSize) + " (it could not be cut back)";
                    unfinished = lastError;
                }
            }
            (void)_commit(fd);
        }
        CloseDescriptor();
        if (createdByUs && startSize == 0)
            (void)_wunlink(WideFromUTF8(target).c_str());
        Unlock();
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
