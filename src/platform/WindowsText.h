#pragma once
// UTF-8 and the wide characters of the Windows API: names cross between them here only.

#include <string>

namespace quillmor {

[[nodiscard]] std::wstring WideFromUTF8(const std::string &text);
[[nodiscard]] std::string UTF8FromWide(const wchar_t *text, size_t length);
// The system's text for an error code of GetLastError.
[[nodiscard]] std::string SystemErrorText(unsigned long code);

} // namespace quillmor
