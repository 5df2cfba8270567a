/*
 * Joins and splits paths, reads files in pieces and checks the targets of the folder destinations.
 * The functions share no state; the two checks answer with a reason in words, where an empty
 * string means no objection. FolderTargetProblem hands a missing target on to NewFolderProblem,
 * which looks at the parent folder instead.
 */
#include "destination/FolderSupport.h"

#include "platform/System.h"

#include <filesystem>
#include <vector>

namespace quillmor {

std::string JoinPath(const std::string &folder, std::string_view name) {
    // Without this an empty folder would give "/name", a path from the root.
    if (folder.empty())
        return std::string(name);
    const char last = folder.back();
    const bool separated = last == '/' || (WindowsFileNames() && last == '\\');
    return folder + (separated ? "" : "/") + std::string(name);
}

std::string LastPartOf(const std::string &path) {
    std::string trimmed = path;
    const auto separator = [](char c) { return c == '/' || (WindowsFileNames() && c == '\\'); };
    while (trimmed.size() > 1 && separator(trimmed.back()))
        trimmed.pop_back();
    // Stops at a Windows drive colon too, so "C:mail" gives "mail"; "/" alone gives an empty
    // string.
    size_t at = trimmed.size();
    while (at > 0 && !separator(trimmed[at - 1]) && !(WindowsFileNames() && trimmed[at - 1] == ':'))
        --at;
    return trimmed.substr(at);
}

std::string NamedFolder(const std::string &path) {
    const std::string last = LastPartOf(path);
    if (last != "." && last != ".." && !last.empty())
        return path;
    std::error_code error;
    // From /home/a, "." becomes "/home/a/." and then "/home/a/". The loop below drops the last
    // separator but leaves "C:\" whole, since "C:" means something else.
    const std::filesystem::path absolute =
        std::filesystem::absolute(PathFromUTF8(path), error).lexically_normal();
    if (error)
        return path;
    const std::u8string text = absolute.u8string();
    std::string named(text.begin(), text.end());
    // "/a/b/" as lexically_normal gives it: without its trailing separator.
    while (named.size() > 1 && (named.back() == '/' || named.back() == '\\') &&
           !(named.size() == 3 && named[1] == ':'))
        named.pop_back();
    return named;
}

bool ReadWholeFile(const std::string &path, const std::function<void(std::string_view)> &piece,
                   std::string &error) {
    uint64_t size = 0;
    const int file = OpenForReading(path, size, error);
    if (file < 0)
        return false;
    std::vector<char> buffer(size_t(1) << 16);
    bool ok = true;
    for (;;) {
        const int64_t n = ReadSome(file, buffer.data(), buffer.size(), error);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // The view points into a buffer the next read overwrites, so `piece` must copy what it
        // wants to keep. Pieces already handed over are not taken back when a later read fails.
        piece(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    CloseForReading(file);
    return ok;
}

std::string FolderTargetProblem(const std::string &target, bool &exists) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status kind = fs::status(PathFromUTF8(target), error);
    exists = fs::exists(kind);
    if (!exists)
        return NewFolderProblem(target);
    if (!fs::is_directory(kind))
        return "it is a file, not a folder";
    if (!MayWrite(target))
        return "it may not be written to";
    return "";
}

std::string NewFolderProblem(const std::string &target) {
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string folder = FolderOf(target);
    if (!fs::is_directory(PathFromUTF8(folder), error))
        return "its folder " + folder + " does not exist";
    if (!MayWrite(folder))
        return "it cannot be made in " + folder;
    return "";
}

} // namespace quillmor
