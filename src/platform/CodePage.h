#pragma once
// A legacy code page's text turned into UTF-8, by the system's converter: iconv here,
// MultiByteToWideChar on Windows. One implementation file per system.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillmor {

class t_CodePage {
public:
    // The code page of that name (as iconv names them: cp1251, iso-8859-2, shift_jis...; case
    // does not matter), or none when the system does not know it.
    [[nodiscard]] static std::unique_ptr<t_CodePage> Open(const std::string &name);
    virtual ~t_CodePage() = default;

    // Puts the UTF-8 form of `text` into `utf8` (replacing its content). Each sequence the code
    // page does not define becomes U+FFFD; gives how many did.
    virtual size_t ToUTF8(std::string_view text, std::string &utf8) = 0;
};

} // namespace quillmor
