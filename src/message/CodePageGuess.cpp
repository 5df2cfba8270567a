#include "message/CodePageGuess.h"

#include "message/TextDecoder.h"

#include <algorithm>
#include <optional>
#include <uchardet/uchardet.h>
#include <utility>

namespace quillmor {

namespace {

// Past this many bytes beyond ASCII the detector has seen enough (it is right on a sentence of
// most languages); the sample kept for comparing Western decodings is as long.
constexpr size_t ENOUGH = 16 * 1024;
// Fewer bytes beyond ASCII than this say too little: a name or two.
constexpr size_t FEW = 8;
// A Latin code page other than Windows-1252 is taken only from at least this many, since a few
// Western accents read as Central European, Turkish or Baltic letters as well.
constexpr size_t LATIN_EVIDENCE = 16;

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return upper;
}

bool IsLatin(const std::string &codePage) {
    return codePage == "windows-1250" || codePage == "windows-1254" || codePage == "windows-1257" ||
           codePage == "windows-1258";
}

// Whether Windows-1252 reads the byte as a letter (ASCII's and those of Western languages).
bool IsWesternLetter(unsigned char b) {
    if (b < 0x80)
        return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
    if (b >= 0xC0)
        return b != 0xD7 && b != 0xF7; // but for the multiplication and division signs
    return b == 0x83 || b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9A || b == 0x9C ||
           b == 0x9E || b == 0x9F || b == 0xAA || b == 0xB5 || b == 0xBA;
}

// Western text puts no symbol between two letters; Central European, Baltic or Turkish text read
// as Windows-1252 does ("sprzeda\xBFy" for "sprzedaży", "\xB3" for "ł").
bool ReadsAsWesternText(std::string_view sample) {
    for (size_t i = 1; i + 1 < sample.size(); ++i) {
        const auto b = static_cast<unsigned char>(sample[i]);
        if (b >= 0x80 && !IsWesternLetter(b) &&
            IsWesternLetter(static_cast<unsigned char>(sample[i - 1])) &&
            IsWesternLetter(static_cast<unsigned char>(sample[i + 1])))
            return false;
    }
    return true;
}

// The sample as the code page reads it, or none where the code page cannot be had.
std::optional<std::string> Decoded(const std::string &codePage, std::string_view sample) {
    t_TextDecoder decoder;
    if (!decoder.SetLegacyCharset(codePage))
        return std::nullopt;
    std::string text(sample);
    (void)decoder.DecodeLegacy(text);
    return text;
}

} // namespace

struct t_CodePageDetector::t_State {
    uchardet_t detector = uchardet_new();
    std::string sample;
    size_t highBytes = 0;
    ~t_State() { uchardet_delete(detector); }
};

t_CodePageDetector::t_CodePageDetector() : state(std::make_unique<t_State>()) {}
t_CodePageDetector::~t_CodePageDetector() = default;

void t_CodePageDetector::Feed(std::string_view bytes) {
    if (HasEnough() || bytes.empty())
        return;
    (void)uchardet_handle_data(state->detector, bytes.data(), bytes.size());
    state->highBytes += static_cast<size_t>(
        std::count_if(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; }));
    state->sample.append(bytes.substr(0, ENOUGH - std::min(ENOUGH, state->sample.size())));
}

bool t_CodePageDetector::HasEnough() const {
    return state->highBytes >= ENOUGH;
}

t_CodePageGuess t_CodePageDetector::Guess() {
    uchardet_data_end(state->detector);
    t_CodePageGuess guess;
    guess.detected = uchardet_get_charset(state->detector);
    guess.highBytes = state->highBytes;
    const std::string codePage = WindowsCodePageOf(guess.detected);
    guess.codePage = codePage.empty() ? "windows-1252" : codePage;
    // Western text is what the export would be read as anyway: a name or two is enough for it.
    guess.sure = !codePage.empty() && (guess.highBytes >= FEW || codePage == "windows-1252");
    if (IsLatin(codePage)) {
        // Where the two read the text alike, it is Western text; where they differ, much of it,
        // or a Western reading that is no Western text, shows which.
        const std::optional<std::string> western = Decoded("windows-1252", state->sample);
        const std::optional<std::string> latin = Decoded(codePage, state->sample);
        if (!latin || western == latin ||
            (guess.highBytes < LATIN_EVIDENCE && ReadsAsWesternText(state->sample))) {
            guess.sure = latin && western == latin;
            guess.codePage = "windows-1252";
        }
    }
    return guess;
}

std::string WindowsCodePageOf(std::string_view detected) {
    const std::string name = Upper(detected);
    if (name.rfind("WINDOWS-125", 0) == 0 && name.size() == 12 && name[11] >= '0' &&
        name[11] <= '8')
        return "windows-125" + name.substr(11);
    static const std::pair<const char *, const char *> FAMILIES[] = {
        {"ISO-8859-1", "windows-1252"},
        {"ISO-8859-15", "windows-1252"},
        {"ISO-8859-2", "windows-1250"},
        {"IBM852", "windows-1250"},
        {"MAC-CENTRALEUROPE", "windows-1250"},
        {"ISO-8859-16", "windows-1250"},
        {"ISO-8859-5", "windows-1251"},
        {"KOI8-R", "windows-1251"},
        {"KOI8-U", "windows-1251"},
        {"IBM855", "windows-1251"},
        {"IBM866", "windows-1251"},
        {"MAC-CYRILLIC", "windows-1251"},
        {"ISO-8859-7", "windows-1253"},
        {"ISO-8859-9", "windows-1254"},
        {"ISO-8859-3", "windows-1254"},
        {"ISO-8859-8", "windows-1255"},
        {"ISO-8859-6", "windows-1256"},
        {"ISO-8859-4", "windows-1257"},
        {"ISO-8859-13", "windows-1257"},
        {"TIS-620", "windows-874"},
        {"ISO-8859-11", "windows-874"},
        {"VISCII", "windows-1258"},
        {"SHIFT_JIS", "cp932"},
        {"EUC-JP", "cp932"},
        {"ISO-2022-JP", "cp932"},
        {"GB18030", "windows-936"},
        {"GB2312", "windows-936"},
        {"HZ-GB-2312", "windows-936"},
        {"EUC-CN", "windows-936"},
        {"BIG5", "cp950"},
        {"EUC-TW", "cp950"},
        {"EUC-KR", "cp949"},
        {"UHC", "cp949"},
        {"ISO-2022-KR", "cp949"},
        {"JOHAB", "cp949"},
    };
    for (const auto &[family, codePage] : FAMILIES)
        if (name == family)
            return codePage;
    return "";
}

} // namespace quillmor
