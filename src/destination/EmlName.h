#pragma once
// The names of the .eml files in a folder of them: "NNNNNN YYYY-MM-DD SUBJECT.eml", which sort
// in the export's order and read as what they hold, and which Windows and Linux both take.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmor {

// The longest name, in bytes of UTF-8: no name has more UTF-16 units than bytes, so it holds for
// Windows' count too.
inline constexpr size_t EML_NAME_MOST_BYTES = 100;
// The subject's share of a name, in characters (code points), before the byte limit applies.
inline constexpr size_t EML_SUBJECT_MOST_CHARACTERS = 60;

// `text` made safe as (part of) a file name on Windows and Linux: the characters no file system
// takes (< > : " / \ | ? * and controls, C1 included) and bytes that are not UTF-8 become "_";
// trailing dots and blanks are dropped; a name Windows reserves for a device (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, alone or before a dot, in any case) gets a "_" before it. May be empty.
[[nodiscard]] std::string SafeNamePart(std::string_view text);

// Cuts `text` (UTF-8) to at most `characters` code points and `bytes` bytes, never inside a
// character.
[[nodiscard]] std::string_view CutUTF8(std::string_view text, size_t characters, size_t bytes);

// The name of message `record` (the export's record number, at least six digits), dated
// `year`-`month`-`day`, with its subject (UTF-8, decoded): the subject made safe and cut to 60
// characters, and further where the whole would pass EML_NAME_MOST_BYTES. `copy` above 1 adds
// " (copy)" before ".eml", for a name that is taken.
[[nodiscard]] std::string EmlFileName(int64_t record, int year, int month, int day,
                                      std::string_view subject, int copy = 1);

} // namespace quillmor
