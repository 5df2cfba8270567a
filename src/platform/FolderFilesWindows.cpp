/*
 * Windows side of the folder file operations: names and text cross between UTF-8 and UTF-16 here,
 * and failures come back as false with the system's text in `error`. Durability is settled per
 * operation, by a flush before a new file is closed and by write-through moves, so the folder-wide
 * step has nothing left to do. Hiding and showing a folder report no failure.
 */
#include "platform/FolderFiles.h"
#include "platform/WindowsText.h"

#include <windows.h>

namespace quillmor {

bool WriteNewFile(const std::string &path, std::string_view data, std::string &error) {
    const std::wstring name = WideFromUTF8(path);
    // CREATE_NEW fails on a name already taken, and that return comes before the delete below, so
    // an existing file is never removed.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemErrorText(GetLastError());
        return false;
    }
    const char *at = data.data();
    size_t left = data.size();
    bool ok = true;
    while (ok && left > 0) {
        // WriteFile counts in 32 bits: 5 GiB goes out as five chunks of 1 GiB if each is taken
        // whole.
        const DWORD chunk = left > (DWORD(1) << 30) ? (DWORD(1) << 30) : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(file, at, chunk, &done, nullptr) || done == 0) {
            error = SystemErrorText(GetLastError());
            ok = false;
            break;
        }
        at += done;
        left -= done;
    }
    if (ok && !FlushFileBuffers(file)) {
        error = SystemErrorText(GetLastError());
        ok = false;
    }
    // Closed even after a failure, keeping the first error; the delete must follow, as the handle
    // shares nothing.
    if (!CloseHandle(file) && ok) {
        error = SystemErrorText(GetLastError());
        ok = false;
    }
    if (!ok)
        (void)DeleteFileW(name.c_str());
    return ok;
}

bool MoveWithoutReplacing(const std::string &from, const std::string &to, std::string &error) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails where `to` exists.
    if (MoveFileExW(WideFromUTF8(from).c_str(), WideFromUTF8(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    error = SystemErrorText(GetLastError());
    return false;
}

bool PutOnDisk(const std::string &, std::string &) {
    return true;
}

void HideFolder(const std::string &path) {
    const std::wstring name = WideFromUTF8(path);
    // Read first so that the other attributes survive.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        (void)SetFileAttributesW(name.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

void ShowFolder(const std::string &path) {
    const std::wstring name = WideFromUTF8(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        (void)SetFileAttributesW(name.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
}

int64_t ProcessNumber() {
    return static_cast<int64_t>(GetCurrentProcessId());
}

std::string MachineName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // In: the buffer's size with the terminator; out: the length without it.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size) || size == 0)
        return "localhost";
    return UTF8FromWide(name, size);
}

} // namespace quillmor
