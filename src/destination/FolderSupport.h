#pragma once
// Small steps on folders shared by the destinations of files in folders (Maildir.cpp,
// EmlFolder.cpp).

#include "platform/System.h"

#include <functional>
#include <string>
#include <string_view>

namespace quillmor {

// `folder` and `name` joined with "/" (which Windows takes too).
[[nodiscard]] std::string JoinPath(const std::string &folder, std::string_view name);
// The last part of a path, without trailing separators.
[[nodiscard]] std::string LastPartOf(const std::string &path);
// `path` with a last part that names a folder of its own: "." and ".." (and a path ending in
// them) made the absolute folder they stand for, so that a staging folder "beside" it is beside
// it, not inside; other paths as they are.
[[nodiscard]] std::string NamedFolder(const std::string &path);
// Reads the file `path` in pieces; false with the reason.
[[nodiscard]] bool ReadWholeFile(const std::string &path,
                                 const std::function<void(std::string_view)> &piece,
                                 std::string &error);
// Why a folder target that does not exist cannot be made (its folder missing or not ours to
// write), or empty.
[[nodiscard]] std::string NewFolderProblem(const std::string &target);
// The checks every folder target takes first: where it is not there, NewFolderProblem's answer
// (and `exists` false); a file there, or a folder we may not write to, is refused; empty where
// the store's own checks come next.
[[nodiscard]] std::string FolderTargetProblem(const std::string &target, bool &exists);

} // namespace quillmor
