#pragma once
// Files made one by one in a folder, for the destinations that keep one file per message (a
// Maildir, a folder of .eml files): made whole and on disk, moved without ever replacing
// another's, removed. What differs between systems is in FolderFilesPosix.cpp and
// FolderFilesWindows.cpp. Names are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmor {

// Makes the file `path`, which must not exist, with the bytes `data`, and puts it on disk
// (fsync, FlushFileBuffers) before closing it. The file gets the user's permissions (0666 less
// the umask on Linux). False with the system's reason in `error`; a file that could not be
// made whole is removed again.
[[nodiscard]] bool WriteNewFile(const std::string &path, std::string_view data, std::string &error);

// Renames `from` (a file or a folder) to `to` in one step, failing where `to` exists: nothing of
// another program's is ever replaced. False with the system's reason in `error`.
[[nodiscard]] bool MoveWithoutReplacing(const std::string &from, const std::string &to,
                                        std::string &error);

// Puts a folder's entries (names made, renamed or removed in it) on disk, where the system
// keeps them apart from the files (Linux); true where there is nothing to do (Windows).
[[nodiscard]] bool SyncFolder(const std::string &path, std::string &error);

// This process's number and the machine's name, for names no other process makes (Maildir's).
[[nodiscard]] int64_t ProcessNumber();
[[nodiscard]] std::string MachineName();

} // namespace quillmor
