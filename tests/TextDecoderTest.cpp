#include "message/TextDecoder.h"
#include "LevelGuard.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

using testsupport::LevelGuard;
using testsupport::TestedLevels;

struct UTF8Case {
    const char *name;
    std::string bytes;
    bool valid;
};

void PrintTo(const UTF8Case &c, std::ostream *os) {
    *os << c.name;
}

class UTF8Cases : public testing::TestWithParam<UTF8Case> {};

// Each case is checked at every offset from the start of a longer ASCII run, so that the
// sequence falls on every position of the vector blocks, in an exact-size buffer.
TEST_P(UTF8Cases, AreJudgedAsTheStandardSays) {
    const UTF8Case &c = GetParam();
    EXPECT_EQ(IsValidUTF8Reference(c.bytes), c.valid);
    for (size_t before = 0; before < 40; ++before) {
        for (size_t after : {size_t(0), size_t(1), size_t(33)}) {
            const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
            const auto copy = std::make_unique<char[]>(text.size());
            std::copy(text.begin(), text.end(), copy.get());
            ASSERT_EQ(IsValidUTF8(std::string_view(copy.get(), text.size())), c.valid)
                << "before " << before << " after " << after;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TextDecoder, UTF8Cases,
                         testing::Values(UTF8Case{"ascii", "plain text", true},
                                         UTF8Case{"two_bytes", "\xC3\xA9", true},
                                         UTF8Case{"three_bytes", "\xE2\x82\xAC", true},
                                         UTF8Case{"four_bytes", "\xF0\x9F\x98\x80", true},
                                         UTF8Case{"largest_code_point", "\xF4\x8F\xBF\xBF", true},
                                         UTF8Case{"overlong_two", "\xC0\xAF", false},
                                         UTF8Case{"overlong_three", "\xE0\x80\xAF", false},
                                         UTF8Case{"overlong_four", "\xF0\x80\x80\xAF", false},
                                         UTF8Case{"surrogate", "\xED\xA0\x80", false},
                                         UTF8Case{"beyond_unicode", "\xF4\x90\x80\x80", false},
                                         UTF8Case{"lead_f5", "\xF5\x80\x80\x80", false},
                                         UTF8Case{"lone_continuation", "\x80", false},
                                         UTF8Case{"cut_short", "\xE2\x82", false},
                                         UTF8Case{"windows_1252_umlaut",
                                                  "Gr\xFC\xDF"
                                                  "e",
                                                  false}),
                         [](const testing::TestParamInfo<UTF8Case> &row) {
                             return std::string(row.param.name);
                         });

TEST(TextDecoder, FastChecksAgreeWithTheReferenceOnRandomText) {
    // Well-formed sequences of every length and the ways a sequence goes wrong: a stray or
    // missing continuation, overlong forms, surrogates, values past U+10FFFF, bytes never used.
    const std::string pieces[] = {"\xC3\xA9",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80",
                                  "\x80",
                                  "\xC3",
                                  "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80",
                                  "\xE0\x9F\xBF",
                                  "\xC0\x80",
                                  "\xC1\xBF",
                                  "\xE2\x82",
                                  "\xF5\x80\x80\x80",
                                  "\xFF",
                                  "\xF0\x90\x80",
                                  "\xED\x9F\xBF",
                                  "\xEF\xBF\xBF",
                                  "\xF4\x8F\xBF\xBF",
                                  "\xE0\xA0\x80",
                                  "\xC2\x80"};
    for (const VectorLevel level : TestedLevels()) {
        SCOPED_TRACE(LevelName(level));
        const LevelGuard use(level);
        std::mt19937 random(11);
        for (int round = 0; round < 100000; ++round) {
            // Runs of ASCII long enough that sequences fall across every edge of 64 bytes.
            std::string text;
            const size_t parts = random() % 7;
            for (size_t i = 0; i < parts; ++i) {
                text += std::string(random() % 70, 'x');
                text += pieces[random() % std::size(pieces)];
            }
            ASSERT_EQ(IsValidUTF8(text), IsValidUTF8Reference(text)) << text;
        }
    }
}

struct DecodeCase {
    const char *name;
    std::string charset;
    std::string bytes;
    std::string utf8;
    size_t undefined; // sequences the code page does not define
};

void PrintTo(const DecodeCase &c, std::ostream *os) {
    *os << c.name;
}

class DecodeCases : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCases, GiveUTF8) {
    const DecodeCase &c = GetParam();
    t_TextDecoder decoder;
    ASSERT_TRUE(decoder.SetLegacyCharset(c.charset)) << decoder.LastError();
    std::string text = c.bytes;
    EXPECT_EQ(decoder.DecodeLegacy(text), c.undefined);
    EXPECT_EQ(text, c.utf8);
    EXPECT_TRUE(IsValidUTF8(text));
}

INSTANTIATE_TEST_SUITE_P(
    TextDecoder, DecodeCases,
    testing::Values(
        DecodeCase{"windows_1252_by_default", "", "\xE4\xFC\xDF\x80\x96\x93\x94",
                   "\xC3\xA4\xC3\xBC\xC3\x9F\xE2\x82\xAC\xE2\x80\x93\xE2\x80\x9C\xE2\x80\x9D", 0},
        DecodeCase{"unassigned_bytes_are_no_control_characters", "",
                   "a\x81\x8D\x8F\x90\x9D"
                   "b",
                   "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                   "b",
                   5},
        DecodeCase{"latin1_label_reads_as_windows_1252", "ISO-8859-1", "\x80\xFF",
                   "\xE2\x82\xAC\xC3\xBF", 0},
        DecodeCase{"cp1251", "cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2",
                   "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 0},
        DecodeCase{"cp1251_undefined_byte", "cp1251",
                   "a\x98"
                   "b",
                   "a\xEF\xBF\xBD"
                   "b",
                   1},
        DecodeCase{"iso_8859_2", "iso-8859-2", "\xB1\xE6", "\xC4\x85\xC4\x87", 0},
        DecodeCase{"shift_jis", "shift_jis", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC", 0},
        DecodeCase{"shift_jis_cut_short", "shift_jis", "a\x93", "a\xEF\xBF\xBD", 1},
        DecodeCase{"utf8_chosen_replaces_bad_bytes", "utf-8",
                   "a\xFF"
                   "b",
                   "a\xEF\xBF\xBD"
                   "b",
                   1}),
    [](const testing::TestParamInfo<DecodeCase> &row) { return std::string(row.param.name); });

TEST(TextDecoder, RefusesUnknownAndUnfitCodePages) {
    t_TextDecoder decoder;
    EXPECT_FALSE(decoder.SetLegacyCharset("no-such-charset"));
    EXPECT_EQ(decoder.LastError(), "unknown character set 'no-such-charset'");
    // Commas and quotes that are not single bytes of their own, and the 7-bit code pages whose
    // escapes and shifts keep a state: their text would be taken for UTF-8.
    // (Windows knows no name for the latter: there they are refused as unknown.)
    for (const char *unfit : {"utf-16", "ISO-2022-JP", "UTF-7", "ISO-2022-KR"}) {
        EXPECT_FALSE(decoder.SetLegacyCharset(unfit)) << unfit;
        const std::string name = "'" + std::string(unfit) + "'";
        EXPECT_TRUE(decoder.LastError() == name + " cannot be the code page of a CSV export" ||
                    decoder.LastError() == "unknown character set " + name)
            << decoder.LastError();
    }
    EXPECT_FALSE(decoder.SetLegacyCharset("utf-16"));
    EXPECT_EQ(decoder.LastError(), "'utf-16' cannot be the code page of a CSV export");
    // A refused name leaves the earlier choice in place.
    EXPECT_EQ(decoder.LegacyCharset(), "windows-1252");
    std::string text = "\x80";
    EXPECT_FALSE(decoder.DecodeLegacy(text));
    EXPECT_EQ(text, "\xE2\x82\xAC");
}

TEST(TextDecoder, DecidesOncePerMessage) {
    t_TextDecoder decoder;
    t_Message utf8;
    utf8.subject = "Gr\xC3\xBC\xC3\x9F"
                   "e";
    utf8.SetFrom(t_MailRecipient("a@example.com", "J\xC3\xBCrgen"));
    const t_Message before = utf8;
    EXPECT_FALSE(decoder.DecodeMessage(utf8).legacy);
    EXPECT_EQ(utf8.subject, before.subject);
    EXPECT_EQ(utf8.From().Name(), before.From().Name());

    // One field that is not UTF-8 makes the whole message Windows-1252, names included.
    t_Message mixed;
    mixed.subject = "\xC3\xA9";
    mixed.body = "\x80";
    mixed.AddRecipient(t_MailRecipient("b@example.com", "M\xFCller"), RECIPIENT_CC);
    mixed.dateText = "2024/01/02 03:04";
    const t_DecodeResult result = decoder.DecodeMessage(mixed);
    EXPECT_TRUE(result.legacy);
    EXPECT_EQ(result.undefined, 0u);
    EXPECT_EQ(mixed.subject, "\xC3\x83\xC2\xA9");
    EXPECT_EQ(mixed.body, "\xE2\x82\xAC");
    EXPECT_EQ(mixed.Recipients(RECIPIENT_CC)[0].Name(), "M\xC3\xBCller");
    EXPECT_EQ(mixed.Recipients(RECIPIENT_CC)[0].Address(), "b@example.com");
    EXPECT_EQ(mixed.dateText, "2024/01/02 03:04");
}

} // namespace

namespace {

// Every property role's text is transcoded with the rest of its record: a role the decoding
// missed would put the legacy bytes into a UTF-8 header.
class PropertyRoles : public testing::TestWithParam<HeadingKind> {};

TEST_P(PropertyRoles, AreTranscodedWithTheirRecord) {
    t_TextDecoder decoder;
    t_Message message;
    message.subject = "Caf\xE9";
    message.Property(GetParam()) = "Na\xEFve";
    const t_DecodeResult result = decoder.DecodeMessage(message);
    EXPECT_TRUE(result.legacy);
    EXPECT_EQ(message.Property(GetParam()), "Na\xC3\xAFve");
}

INSTANTIATE_TEST_SUITE_P(TextDecoder, PropertyRoles, testing::ValuesIn(PROPERTY_ROLES),
                         [](const testing::TestParamInfo<HeadingKind> &row) {
                             std::string name;
                             for (const char c : RoleOf(row.param).name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

} // namespace
