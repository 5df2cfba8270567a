#include "platform/CodePage.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace quillmor {

namespace {

class t_IconvCodePage final : public t_CodePage {
public:
    explicit t_IconvCodePage(iconv_t cd_) : cd(cd_) {}
    ~t_IconvCodePage() override { iconv_close(cd); }
    t_IconvCodePage(const t_IconvCodePage &) = delete;
    t_IconvCodePage &operator=(const t_IconvCodePage &) = delete;

    size_t ToUTF8(std::string_view text, std::string &utf8) override;

private:
    iconv_t cd;
};

size_t t_IconvCodePage::ToUTF8(std::string_view text, std::string &utf8) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
    utf8.resize(text.size() + text.size() / 2 + 16);
    // iconv's prototype takes char **, though it never writes through the input.
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    size_t used = 0;
    size_t replaced = 0;
    const auto reserve = [&](size_t more) {
        if (utf8.size() - used < more)
            utf8.resize(std::max(utf8.size() * 2, used + more));
    };
    for (;;) {
        reserve(16);
        char *out = utf8.data() + used;
        size_t outLeft = utf8.size() - used;
        // With no input left, one more call writes out what a stateful code page still holds.
        const bool flushing = inLeft == 0;
        const size_t result = flushing ? iconv(cd, nullptr, nullptr, &out, &outLeft)
                                       : iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        used = static_cast<size_t>(out - utf8.data());
        if (result != static_cast<size_t>(-1)) {
            if (flushing)
                break;
            continue;
        }
        if (error == E2BIG) {
            reserve(utf8.size());
            continue;
        }
        // An undefined byte (EILSEQ) is replaced and passed over; a sequence cut off by the end
        // of the text (EINVAL) is replaced whole.
        reserve(REPLACEMENT_CHARACTER.size());
        std::memcpy(utf8.data() + used, REPLACEMENT_CHARACTER.data(), REPLACEMENT_CHARACTER.size());
        used += REPLACEMENT_CHARACTER.size();
        ++replaced;
        if (flushing)
            break;
        if (error == EILSEQ && inLeft > 1) {
            ++in;
            --inLeft;
        } else {
            inLeft = 0;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    utf8.resize(used);
    return replaced;
}

} // namespace

std::unique_ptr<t_CodePage> t_CodePage::Open(const std::string &name) {
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return std::make_unique<t_IconvCodePage>(cd);
}

} // namespace quillmor
