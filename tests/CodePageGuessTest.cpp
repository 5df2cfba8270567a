#include "message/CodePageGuess.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace quillmor;

namespace {

TEST(CodePageGuess, TheDetectorsAnswerIsTheWindowsCodePageThatHoldsIt) {
    struct {
        const char *detected;
        const char *codePage;
    } const cases[] = {
        {"WINDOWS-1251", "windows-1251"},
        {"windows-1252", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"ISO-8859-2", "windows-1250"},
        {"ISO-8859-7", "windows-1253"},
        {"ISO-8859-9", "windows-1254"},
        {"ISO-8859-13", "windows-1257"},
        {"KOI8-R", "windows-1251"},
        {"TIS-620", "windows-874"},
        {"SHIFT_JIS", "cp932"},
        {"EUC-JP", "cp932"},
        {"GB18030", "windows-936"},
        {"BIG5", "cp950"},
        {"UHC", "cp949"},
        {"ASCII", ""},
        {"UTF-8", ""},
        {"WINDOWS-1259", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WindowsCodePageOf(c.detected), c.codePage) << c.detected;
}

t_CodePageGuess GuessOf(const std::string &text) {
    t_CodePageDetector detector;
    detector.Feed(text);
    return detector.Guess();
}

// Windows-1252 bytes of Western text, and Central European, Turkish and Baltic text in theirs.
TEST(CodePageGuess, WesternTextStaysWesternAndTheOthersAreFound) {
    struct {
        const char *name;
        std::string bytes;
        const char *codePage;
    } const cases[] = {
        {"English with names", "Meeting with Jos\xE9 and M\xFCller, see you Friday, Zo\xEB.",
         "windows-1252"},
        {"Icelandic",
         "\xDE\xF3r\xF0ur og Gu\xF0r\xFAn koma l\xEDka \xE1 fundinn \xED "
         "Reykjav\xEDk. G\xF3\xF0"
         "an daginn, h\xE9r er fundarger\xF0in. N\xE6sti "
         "fundur ver\xF0ur \xE1 Akureyri.",
         "windows-1252"},
        {"Czech",
         "P\xF8ipravte pros\xEDm zpr\xE1vu o prodeji za \xE8tvrtlet\xED. Sch\xF9zka "
         "bude ve st\xF8\x65\x64u v Brn\xEC; pan Dvo\xF8\xE1k p\xF8iveze v\xFDsledky.",
         "windows-1250"},
        {"Polish", "Prosz\xEA przygotowa\xE6 sprawozdanie ze sprzeda\xBFy.", "windows-1250"},
        {"Turkish", "L\xFCtfen sat\xFD\xFE raporunu cumaya kadar haz\xFDrlay\xFDn.",
         "windows-1254"},
        {"Russian",
         "\xCF\xEE\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0, \xEF\xEE\xE4\xE3\xEE\xF2\xEE"
         "\xE2\xFC\xF2\xE5 \xEE\xF2\xF7\xB8\xF2.",
         "windows-1251"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GuessOf(c.bytes).codePage, c.codePage) << c.name;
}

TEST(CodePageGuess, ALittleTextIsNotSure) {
    const t_CodePageGuess few = GuessOf("\xD1\xEE\xE2"); // three Cyrillic letters
    EXPECT_FALSE(few.sure);
    EXPECT_EQ(few.highBytes, 3u);
    // Western text is what the export is read as anyway: a name is enough for it.
    EXPECT_TRUE(GuessOf("Gr\xFC\xDF\x65 von J\xFCrgen").sure);
}

} // namespace

namespace {

// A body of many megabytes with few bytes beyond ASCII is read no further than the detector's
// bound, and the code page its text shows is still found.
TEST(CodePageGuess, AHugeBodyIsReadOnlyAsFarAsTheBound) {
    t_CodePageDetector detector;
    // Russian in Windows-1251 at the start, then 64 MiB of ASCII, then bytes beyond ASCII that
    // only a reading past the bound would count.
    const std::string russian = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0? "
                                "\xC2\xF1\xB8 \xF5\xEE\xF0\xEE\xF8\xEE.\n";
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += russian;
    const auto russianHigh = static_cast<std::size_t>(
        40 * std::count_if(russian.begin(), russian.end(), [](char c) { return (c & 0x80) != 0; }));
    body += std::string(std::size_t(64) << 20, 'a') + "\xE9\xE9\xE9";
    EXPECT_FALSE(detector.HasEnough());
    detector.Feed(body);
    EXPECT_TRUE(detector.HasEnough()) << "the bound ends the feeding";
    const t_CodePageGuess guess = detector.Guess();
    EXPECT_EQ(guess.codePage, "windows-1251");
    EXPECT_EQ(guess.highBytes, russianHigh) << "what lies past the bound was not read";
}

} // namespace
