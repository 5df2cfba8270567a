#pragma once
// Which Windows code page the messages that are not UTF-8 are in, found from their text, for an
// export whose headings do not say (English headings over text in the system's code page). The
// detector is uchardet, fed the bytes of those messages; its answer is mapped to the Windows code
// page that holds it, and Western text stays Windows-1252 unless the text says otherwise.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillmor {

struct t_CodePageGuess {
    // As iconv and Windows both name it ("windows-1251", "cp932"); "windows-1252" where nothing
    // else fits.
    std::string codePage;
    // False where the text was too little to tell, or the detector named no Windows code page:
    // the run then warns, naming the option that sets it.
    bool sure = false;
    std::string detected; // what the detector said ("WINDOWS-1251", "ISO-8859-7"), for --debug
    size_t highBytes = 0; // the bytes beyond ASCII it was given
};

class t_CodePageDetector {
public:
    t_CodePageDetector();
    ~t_CodePageDetector();
    t_CodePageDetector(const t_CodePageDetector &) = delete;
    t_CodePageDetector &operator=(const t_CodePageDetector &) = delete;

    // Text of a message that is not UTF-8, as the export has it.
    void Feed(std::string_view bytes);
    // Enough text to decide on (16 KiB beyond ASCII, or 4 MiB in all): feeding more changes
    // nothing that matters, and is not read.
    [[nodiscard]] bool HasEnough() const;
    // The code page of what was fed (the feeding ends).
    [[nodiscard]] t_CodePageGuess Guess();

private:
    struct t_State;
    std::unique_ptr<t_State> state;
};

// The Windows code page (iconv's name) that holds a charset uchardet names, or empty for one no
// Windows code page holds: ISO-8859-5 and KOI8-R are windows-1251, GB18030 is windows-936,
// TIS-620 is windows-874.
[[nodiscard]] std::string WindowsCodePageOf(std::string_view detected);

} // namespace quillmor
