#pragma once
// The text a run shows the code page detector: the lines of an export that are not UTF-8.

#include "message/CodePageGuess.h"

#include <string>
#include <string_view>

namespace quillmor {

// Feeds the detector each line of `bytes` that is not valid UTF-8 (the others say nothing of the
// code page); `bytes` should end at a line's end.
void FeedLinesNotUTF8(t_CodePageDetector &detector, std::string_view bytes);

// Reads the regular file at `path` from the byte at `from` (a line's start), a block at a time,
// feeding the detector its lines that are not UTF-8 until it has enough or the file ends; false
// (with the reason) where the file cannot be read, where the name no longer leads to the file
// open as `original` (another was renamed over it), or a stop was asked for meanwhile.
[[nodiscard]] bool ScanForTextNotUTF8(const std::string &path, int original, uint64_t from,
                                      t_CodePageDetector &detector, std::string &error);

} // namespace quillmor
