#pragma once
// Files made one by one in a folder, for the destinations that keep one file per message (a
// Maildir, a folder of .eml files): made whole and on disk, moved without ever replacing
// another's, removed. What differs between systems is in FolderFilesPosix.cpp and
// FolderFilesWindows.cpp. Names are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmor {

// Makes the file `path`, which must not exist, with the bytes `data`; it is on disk once
// PutOnDisk of its folder has returned true. The file gets the user's permissions (0666 less the
// umask on Linux). False with the system's reason in `error`; a file that could not be made
// whole is removed again.
[[nodiscard]] bool WriteNewFile(const std::string &path, std::string_view data, std::string &error);

// Renames `from` (a file or a folder) to `to` in one step, failing where `to` exists: nothing of
// another program's is ever replaced. False with the system's reason in `error`.
[[nodiscard]] bool MoveWithoutReplacing(const std::string &from, const std::string &to,
                                        std::string &error);

// Puts the files WriteNewFile made in the folder `path` and the folder's entries (names made,
// renamed or removed) on disk. Linux: one syncfs(2) of the folder's file system, which costs one
// journal commit where an fsync a file would cost one each (22.7 s instead of 4.0 s for 60,000
// messages on ext4); Windows: nothing left to do, each file is flushed (FlushFileBuffers) as it
// is written and each move written through, since no call flushes a volume without an
// administrator's rights.
[[nodiscard]] bool PutOnDisk(const std::string &path, std::string &error);

// Hides the folder `path` from a listing where its name's leading dot does not (Windows: the
// hidden attribute); nothing to do on Linux. A hint only: nothing fails when it cannot be set.
void HideFolder(const std::string &path);
// Undoes HideFolder, for the staging folder that becomes the target.
void ShowFolder(const std::string &path);

// This process's number and the machine's name, for names no other process makes (Maildir's).
[[nodiscard]] int64_t ProcessNumber();
[[nodiscard]] std::string MachineName();

} // namespace quillmor
