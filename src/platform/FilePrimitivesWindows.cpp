// The mailbox file's steps on Windows (FilePrimitives.h).
#include "platform/FilePrimitives.h"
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

std::string Reason(int error) {
    return std::strerror(error);
}

HANDLE HandleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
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

class t_WindowsPrimitives final : public t_FilePrimitives {
public:
    bool Examine(const std::string &path, t_Target &target, std::string &error) override {
        target = {};
        target.path = path;
        WIN32_FILE_ATTRIBUTE_DATA info{};
        target.exists =
            GetFileAttributesExW(WideFromUTF8(path).c_str(), GetFileExInfoStandard, &info) != 0;
        if (!target.exists) {
            const DWORD code = GetLastError();
            if (code == ERROR_PATH_NOT_FOUND)
                return (error = Reason(ENOENT), false);
            if (code != ERROR_FILE_NOT_FOUND)
                return (error = SystemErrorText(code), false);
            return true;
        }
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return (error = Reason(EISDIR), false);
        // Said before anything is made, as on other systems: the rename would be refused anyway.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            target.notOurs = "the mailbox is read-only: it is not replaced";
        return true;
    }

    int OpenInPlace(const t_Target &, bool, bool &, std::string &error) override {
        error = Reason(ENODEV); // Examine finds no devices here
        return -1;
    }

    int CreateExclusive(const std::string &prefix, std::string &made, bool &denied,
                        std::string &error) override {
        // A name of our own beside the mailbox, so that the rename stays on one volume.
        std::random_device seed;
        std::mt19937 random(seed() ^ static_cast<unsigned>(GetCurrentProcessId()));
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = prefix + std::to_string(random() % 1000000u);
            const int fd = _wopen(WideFromUTF8(name).c_str(),
                                  _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                                  _S_IREAD | _S_IWRITE);
            if (fd >= 0) {
                made = name;
                return fd;
            }
            if (errno != EEXIST)
                break;
        }
        denied = errno == EACCES;
        error = Reason(errno);
        return -1;
    }

    int OpenToAppend(const std::string &path, bool &created, std::string &error) override {
        // Open to others' removal, so that a mailbox this append made can go while it is still
        // open and locked.
        const HANDLE handle = CreateFileW(WideFromUTF8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            error = code == ERROR_PATH_NOT_FOUND ? Reason(ENOENT) : SystemErrorText(code);
            return -1;
        }
        created = GetLastError() != ERROR_ALREADY_EXISTS;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND);
        if (fd < 0) {
            error = Reason(errno);
            CloseHandle(handle);
            if (created)
                (void)DeleteFileW(WideFromUTF8(path).c_str());
        }
        return fd;
    }

    bool MayStall(int) override {
        return false; // writes here wait for the output as it comes
    }

    int OpenToReadBack(const std::string &path, int writing, std::string &error) override {
        // A read through the writes' own descriptor would move the position they write at: the
        // file gets a descriptor of its own, checked to be the same file.
        const int fd = OpenShared(path, GENERIC_READ);
        if (fd >= 0 && SameOpenFile(fd, writing))
            return fd;
        if (fd >= 0)
            _close(fd);
        error = "the new mailbox cannot be opened again to read it back";
        return -1;
    }

    int64_t WriteSome(int descriptor, const char *data, size_t size, bool,
                      std::string &error) override {
        const int n =
            _write(descriptor, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
        if (n <= 0)
            return (error = Reason(n < 0 ? errno : EIO), -1);
        return n;
    }

    int64_t ReadAt(int descriptor, uint64_t offset, char *data, size_t size,
                   std::string &error) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto count = static_cast<DWORD>(std::min<size_t>(size, INT_MAX));
        if (!ReadFile(HandleOf(descriptor), data, count, &got, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF)
                return 0;
            return (error = SystemErrorText(code), -1);
        }
        return static_cast<int64_t>(got);
    }

    bool FlushToDisk(int descriptor, std::string &error) override {
        return _commit(descriptor) == 0 || (error = Reason(errno), false);
    }

    bool Truncate(int descriptor, uint64_t size, std::string &error) override {
        const errno_t failed = _chsize_s(descriptor, static_cast<long long>(size));
        return failed == 0 || (error = Reason(failed), false);
    }

    bool SizeOf(int descriptor, uint64_t &size, std::string &error) override {
        LARGE_INTEGER length{};
        if (!GetFileSizeEx(HandleOf(descriptor), &length))
            return (error = SystemErrorText(GetLastError()), false);
        size = static_cast<uint64_t>(length.QuadPart);
        return true;
    }

    bool Close(int descriptor, std::string &error) override {
        return _close(descriptor) == 0 || (error = Reason(errno), false);
    }

    bool GiveOldOnes(int, const std::string &, unsigned, long long, std::string &) override {
        return true; // no permission bits here: the new file has the folder's inherited ACL
    }

    bool RenameOver(const std::string &from, const std::string &to, std::string &error) override {
        // Written through, so that the new name is on disk when the call returns.
        if (MoveFileExW(WideFromUTF8(from).c_str(), WideFromUTF8(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        error = SystemErrorText(GetLastError());
        return false;
    }

    void SyncFolder(const std::string &) override {
        // The rename was written through.
    }

    bool Remove(const std::string &path, std::string &error) override {
        return _wunlink(WideFromUTF8(path).c_str()) == 0 || (error = Reason(errno), false);
    }

    bool StillNamed(int descriptor, const std::string &path) override {
        const int named = OpenShared(path, 0);
        const bool same = named >= 0 && SameOpenFile(descriptor, named);
        if (named >= 0)
            _close(named);
        return same;
    }

    RangeLock LockRange(int descriptor, std::string &error) override {
        OVERLAPPED whole{}; // from offset 0, to the largest length
        if (LockFileEx(HandleOf(descriptor), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       MAXDWORD, MAXDWORD, &whole))
            return RangeLock::Locked;
        const DWORD code = GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
            return RangeLock::Held;
        error = SystemErrorText(code);
        return RangeLock::Failed;
    }

    void UnlockRange(int descriptor) override {
        OVERLAPPED whole{};
        (void)UnlockFileEx(HandleOf(descriptor), 0, MAXDWORD, MAXDWORD, &whole);
    }

    LockFile TakeLockFile(const std::string &lockName, int64_t staleSeconds, int &descriptor,
                          std::string &error) override {
        const std::wstring wide = WideFromUTF8(lockName);
        // Kept open for the toucher, and open to others' renames and removals, so that a program
        // that takes it for stale can still set it aside.
        const HANDLE lock = CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (lock != INVALID_HANDLE_VALUE) {
            const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
            DWORD wrote = 0;
            (void)WriteFile(lock, pid.data(), static_cast<DWORD>(pid.size()), &wrote, nullptr);
            descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(lock), _O_WRONLY);
            if (descriptor >= 0)
                return LockFile::Taken;
            error = lockName + ": " + Reason(errno);
            CloseHandle(lock);
            (void)_wunlink(wide.c_str());
            return LockFile::Failed;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
            // Either a folder we may not write to, or a lock file that another program is still
            // writing: only a lock file that exists is waited for.
            if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
                return LockFile::NotHere;
        } else if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            error = lockName + ": " + SystemErrorText(code);
            return LockFile::Failed;
        }
        // One left by a program that died is removed; a lock that cannot be removed is waited
        // for like any other.
        struct _stat64 info {};
        const bool stale =
            _wstat64(wide.c_str(), &info) == 0 && time(nullptr) - info.st_mtime > staleSeconds;
        return stale && _wunlink(wide.c_str()) == 0 ? LockFile::SetAside : LockFile::Held;
    }

    void TouchLockFile(int descriptor) override {
        // Through our handle: a lock file that is no longer NAME.lock gets the time, nobody
        // else's.
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        (void)SetFileTime(HandleOf(descriptor), nullptr, nullptr, &now);
    }
};

} // namespace

t_FilePrimitives &SystemFilePrimitives() {
    static t_WindowsPrimitives primitives;
    return primitives;
}

} // namespace quillmor
