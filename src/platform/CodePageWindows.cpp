#include "platform/CodePage.h"
#include "platform/Unicode.h"
#include "platform/WindowsText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace quillmor {

namespace {

// Windows numbers its code pages; the names users know are iconv's.
unsigned CodePageNumber(std::string name) {
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct t_Named {
        const char *name;
        unsigned number;
    };
    static constexpr t_Named NAMED[] = {
        {"shift_jis", 932}, {"shift-jis", 932},   {"sjis", 932},    {"ms_kanji", 932},
        {"euc-jp", 20932},  {"gbk", 936},         {"gb2312", 936},  {"gb18030", 54936},
        {"big5", 950},      {"euc-kr", 949},      {"uhc", 949},     {"koi8-r", 20866},
        {"koi8-u", 21866},  {"macintosh", 10000}, {"mac", 10000},   {"us-ascii", 20127},
        {"ascii", 20127},   {"tis-620", 874},     {"utf-8", 65001}, {"utf8", 65001},
        {"latin1", 28591},  {"latin2", 28592},    {"utf-16", 1200}, {"utf-16le", 1200},
        {"ucs-2", 1200},
    };
    for (const t_Named &named : NAMED)
        if (name == named.name)
            return named.number;
    for (const char *prefix : {"iso-8859-", "iso8859-", "iso_8859-"}) {
        const size_t length = std::char_traits<char>::length(prefix);
        if (name.compare(0, length, prefix) == 0) {
            const int part = std::atoi(name.c_str() + length);
            return part >= 1 && part <= 16 ? 28590u + static_cast<unsigned>(part) : 0;
        }
    }
    for (const char *prefix : {"windows-", "cp", "ibm", "ms"}) {
        const size_t length = std::char_traits<char>::length(prefix);
        if (name.compare(0, length, prefix) == 0 && name.size() > length &&
            std::all_of(name.begin() + static_cast<long>(length), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            return static_cast<unsigned>(std::atoi(name.c_str() + length));
    }
    return 0;
}

constexpr unsigned UTF16 = 1200;
constexpr unsigned VIETNAMESE = 1258;

class t_WindowsCodePage final : public t_CodePage {
public:
    explicit t_WindowsCodePage(unsigned number_) : number(number_) {}
    size_t ToUTF8(std::string_view text, std::string &utf8) override;

private:
    // Appends the UTF-8 of `text`; false, appending nothing, when a byte is not defined.
    bool Convert(std::string_view text, std::string &utf8);

    unsigned number;
    std::wstring wide;
    std::wstring composed;
};

bool t_WindowsCodePage::Convert(std::string_view text, std::string &utf8) {
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    wide.resize(text.size());
    const int length = MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, text.data(), size,
                                           wide.data(), static_cast<int>(wide.size()));
    if (length <= 0)
        return false;
    if (number == VIETNAMESE) {
        // Windows gives a tone as a combining mark after its letter, where iconv gives the
        // letter composed: composed here too, so that both systems write the same mailbox.
        const int room = NormalizeString(NormalizationC, wide.data(), length, nullptr, 0);
        composed.resize(static_cast<size_t>(std::max(room, length)));
        const int composedLength =
            NormalizeString(NormalizationC, wide.data(), length, composed.data(),
                            static_cast<int>(composed.size()));
        if (composedLength > 0) {
            utf8 += UTF8FromWide(composed.data(), static_cast<size_t>(composedLength));
            return true;
        }
    }
    utf8 += UTF8FromWide(wide.data(), static_cast<size_t>(length));
    return true;
}

size_t t_WindowsCodePage::ToUTF8(std::string_view text, std::string &utf8) {
    utf8.clear();
    if (number == UTF16) {
        // Wide text already: only MultiByteToWideChar's own code pages need it.
        wide.assign(text.size() / 2, L'\0');
        std::memcpy(wide.data(), text.data(), wide.size() * 2);
        utf8 = UTF8FromWide(wide.data(), wide.size());
        if (text.size() % 2 == 0)
            return 0;
        utf8 += REPLACEMENT_CHARACTER;
        return 1;
    }
    if (Convert(text, utf8))
        return 0;
    size_t replaced = 0;
    // Some sequence is not defined. Bytes below 0x40 are whole characters in every code page a
    // CSV export can be in (none is the second byte of a pair), so the text is taken in pieces
    // that end there, and a piece that fails character by character, each the shortest sequence
    // that converts.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x40)
            ++end;
        end = std::min(end + 1, text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (!Convert(piece, utf8)) {
            size_t at = 0;
            while (at < piece.size()) {
                size_t taken = 0;
                for (size_t n = 1; n <= 4 && at + n <= piece.size() && !taken; ++n)
                    if (Convert(piece.substr(at, n), utf8))
                        taken = n;
                if (!taken) {
                    utf8 += REPLACEMENT_CHARACTER;
                    ++replaced;
                    taken = 1;
                }
                at += taken;
            }
        }
        start = end;
    }
    return replaced;
}

} // namespace

std::unique_ptr<t_CodePage> t_CodePage::Open(const std::string &name) {
    const unsigned number = CodePageNumber(name);
    if (number == 0 || (number != UTF16 && !IsValidCodePage(number)))
        return nullptr;
    return std::make_unique<t_WindowsCodePage>(number);
}

} // namespace quillmor
