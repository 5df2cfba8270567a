#include "message/CodePageGuess.h"

#include "message/TextDecoder.h"

#include <algorithm>
#include <optional>
#include <uchardet/uchardet.h>
#include <utility>
#include <vector>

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

// The letters beyond ASCII of the languages each Latin code page is written in, lowercase (UTF-8).
constexpr const char *WESTERN_ALPHABETS[] = {
    "\u00E4\u00F6\u00FC\u00DF", // German
    ("\u00E0\u00E2\u00E6\u00E7\u00E9\u00E8\u00EA\u00EB\u00EE\u00EF\u00F4\u0153\u00F9\u00FB"
     "\u00FC\u00FF"),                                                           // French
    "\u00E1\u00E9\u00ED\u00F1\u00F3\u00FA\u00FC",                               // Spanish
    "\u00E0\u00E1\u00E2\u00E3\u00E7\u00E9\u00EA\u00ED\u00F3\u00F4\u00F5\u00FA", // Portuguese
    "\u00E0\u00E8\u00E9\u00EC\u00ED\u00EE\u00F2\u00F3\u00F9\u00FA",             // Italian
    "\u00E1\u00E9\u00EB\u00EF\u00F3\u00F6\u00FC",                               // Dutch
    "\u00E5\u00E6\u00F8\u00E9\u00F3",                                           // Danish, Norwegian
    "\u00E5\u00E4\u00F6\u00E9",                                                 // Swedish
    "\u00E4\u00F6\u00E5\u0161\u017E",                                           // Finnish
    "\u00E1\u00F0\u00E9\u00ED\u00F3\u00FA\u00FD\u00FE\u00E6\u00F6",             // Icelandic
    "\u00E0\u00E7\u00E9\u00E8\u00ED\u00EF\u00F3\u00F2\u00FA\u00FC",             // Catalan
};
constexpr const char *CENTRAL_ALPHABETS[] = {
    "\u0105\u0107\u0119\u0142\u0144\u00F3\u015B\u017A\u017C", // Polish
    "\u00E1\u010D\u010F\u00E9\u011B\u00ED\u0148\u00F3\u0159\u0161\u0165\u00FA\u016F\u00FD"
    "\u017E", // Czech
    "\u00E1\u00E4\u010D\u010F\u00E9\u00ED\u013A\u013E\u0148\u00F3\u00F4\u0155\u0161\u0165\u00FA"
    "\u00FD\u017E",                                           // Slovak
    "\u00E1\u00E9\u00ED\u00F3\u00F6\u0151\u00FA\u00FC\u0171", // Hungarian
    "\u010D\u0107\u0111\u0161\u017E",                         // Croatian, Slovenian
    "\u0103\u00E2\u00EE\u015F\u0163",                         // Romanian
    "\u00E4\u00F6\u00FC\u00DF",                               // German
};
constexpr const char *BALTIC_ALPHABETS[] = {
    "\u0105\u010D\u0119\u0117\u012F\u0161\u0173\u016B\u017E",             // Lithuanian
    "\u0101\u010D\u0113\u0123\u012B\u0137\u013C\u0146\u0161\u016B\u017E", // Latvian
    "\u00E4\u00F5\u00F6\u00FC\u0161\u017E",                               // Estonian
};
constexpr const char *TURKISH_ALPHABETS[] = {
    "\u00E7\u011F\u0131\u00F6\u015F\u00FC\u00E2\u00EE\u00FB"};

// The code points of UTF-8 text (the decoder's, so well formed).
std::vector<char32_t> CodePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(c);
        i += length;
    }
    return points;
}

// A Latin letter in lowercase (Latin-1 and Latin Extended-A, and Romanian's comma letters).
char32_t Lowercase(char32_t c) {
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    if (c == 0x178)
        return 0xFF;
    if (c == 0x130)
        return 'i';
    if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149) {
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if ((c % 2 == 1) == oddUpper)
            return c + 1;
    }
    if (c >= 0x218 && c <= 0x21B && c % 2 == 0)
        return c + 1;
    return c;
}

// How well the text's letters beyond ASCII fit one of the alphabets: the share of its distinct
// such letters that the best-fitting one holds (1 where it has none).
template <size_t N> double Fit(std::string_view text, const char *const (&alphabets)[N]) {
    std::vector<char32_t> letters;
    for (const char32_t c : CodePoints(text)) {
        const bool letter = (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
        const char32_t lower = Lowercase(c);
        if (letter && lower >= 0x80 &&
            std::find(letters.begin(), letters.end(), lower) == letters.end())
            letters.push_back(lower);
    }
    if (letters.empty())
        return 1;
    double best = 0;
    for (const char *alphabet : alphabets) {
        const std::vector<char32_t> known = CodePoints(alphabet);
        const auto held = std::count_if(letters.begin(), letters.end(), [&](char32_t c) {
            return std::find(known.begin(), known.end(), c) != known.end();
        });
        best = std::max(best, static_cast<double>(held) / static_cast<double>(letters.size()));
    }
    return best;
}

// How well a Latin code page's reading fits the languages written in it; none for Vietnamese,
// whose text is judged by its amount.
std::optional<double> FitOfCodePage(const std::string &codePage, std::string_view reading) {
    if (codePage == "windows-1250")
        return Fit(reading, CENTRAL_ALPHABETS);
    if (codePage == "windows-1257")
        return Fit(reading, BALTIC_ALPHABETS);
    if (codePage == "windows-1254")
        return Fit(reading, TURKISH_ALPHABETS);
    return std::nullopt;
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

// The most text the detector reads, and the pieces it reads it in: text beyond ASCII shows a code
// page within kilobytes, and a body of hundreds of megabytes with a few such bytes in it must not
// hold the run (nor a stop) for minutes.
constexpr size_t MOST_FED = size_t(4) << 20;
constexpr size_t PIECE = size_t(64) << 10;

struct t_CodePageDetector::t_State {
    uchardet_t detector = uchardet_new();
    std::string sample;
    size_t highBytes = 0;
    size_t fed = 0;
    ~t_State() { uchardet_delete(detector); }
};

t_CodePageDetector::t_CodePageDetector() : state(std::make_unique<t_State>()) {}
t_CodePageDetector::~t_CodePageDetector() = default;

void t_CodePageDetector::Feed(std::string_view bytes) {
    while (!bytes.empty() && !HasEnough()) {
        const std::string_view piece = bytes.substr(0, std::min(PIECE, MOST_FED - state->fed));
        bytes.remove_prefix(piece.size());
        state->fed += piece.size();
        (void)uchardet_handle_data(state->detector, piece.data(), piece.size());
        state->highBytes += static_cast<size_t>(
            std::count_if(piece.begin(), piece.end(), [](char c) { return (c & 0x80) != 0; }));
        state->sample.append(piece.substr(0, ENOUGH - std::min(ENOUGH, state->sample.size())));
    }
}

bool t_CodePageDetector::HasEnough() const {
    return state->highBytes >= ENOUGH || state->fed >= MOST_FED;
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
        // Where the two read the text alike, it is Western text. Where they differ, the reading
        // whose letters fit one language's alphabet better wins (Icelandic read as Windows-1250
        // mixes Croatian, Romanian and Polish letters; Czech read as Windows-1252 Danish and
        // French ones); a Western reading that puts a symbol between letters fits none. Where
        // both fit alike, only much text shows which.
        const std::optional<std::string> western = Decoded("windows-1252", state->sample);
        const std::optional<std::string> latin = Decoded(codePage, state->sample);
        if (!latin || western == latin) {
            guess.sure = latin.has_value();
            guess.codePage = "windows-1252";
            return guess;
        }
        const double westernFit =
            ReadsAsWesternText(state->sample) ? Fit(*western, WESTERN_ALPHABETS) : 0;
        const std::optional<double> latinFit = FitOfCodePage(codePage, *latin);
        const bool latinWins =
            latinFit ? *latinFit > westernFit ||
                           (*latinFit == westernFit && guess.highBytes >= LATIN_EVIDENCE)
                     : guess.highBytes >= LATIN_EVIDENCE;
        if (!latinWins) {
            guess.sure = latinFit && *latinFit < westernFit && westernFit == 1;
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
