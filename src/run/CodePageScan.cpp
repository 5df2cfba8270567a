#include "run/CodePageScan.h"

#include "message/UTF8Check.h"
#include "platform/System.h"

#include <vector>

namespace quillmor {

void FeedLinesNotUTF8(t_CodePageDetector &detector, std::string_view bytes) {
    // Most of an export is UTF-8 (ASCII above all): a block that is, is passed over whole.
    if (IsValidUTF8(bytes))
        return;
    while (!bytes.empty() && !detector.HasEnough()) {
        const size_t end = bytes.find('\n');
        const std::string_view line = bytes.substr(0, end);
        if (!IsValidUTF8(line))
            detector.Feed(line);
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
}

bool ScanForTextNotUTF8(const std::string &path, int original, uint64_t from,
                        t_CodePageDetector &detector, std::string &error) {
    uint64_t size = 0;
    const int file = OpenForReading(path, size, error);
    if (file < 0)
        return false;
    if (!SameOpenFile(file, original)) {
        error = "another file has taken its name since the conversion began";
        CloseForReading(file);
        return false;
    }
    if (!SeekTo(file, from, error)) {
        CloseForReading(file);
        return false;
    }
    constexpr size_t BLOCK = size_t(1) << 20;
    std::vector<char> block(BLOCK);
    std::string pending;
    bool ok = true;
    while (!detector.HasEnough()) {
        if (StopRequested()) {
            ok = false;
            break;
        }
        const int64_t got = ReadSome(file, block.data(), BLOCK, error);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) {
            FeedLinesNotUTF8(detector, pending);
            break;
        }
        pending.append(block.data(), static_cast<size_t>(got));
        // Lines are judged whole: a character may lie over a block's edge.
        const size_t lastLine = pending.rfind('\n');
        if (lastLine == std::string::npos && pending.size() < 16 * BLOCK)
            continue;
        const size_t whole = lastLine == std::string::npos ? pending.size() : lastLine + 1;
        FeedLinesNotUTF8(detector, std::string_view(pending).substr(0, whole));
        pending.erase(0, whole);
    }
    CloseForReading(file);
    return ok;
}

} // namespace quillmor
