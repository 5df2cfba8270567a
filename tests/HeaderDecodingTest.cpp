#include "readback/HeaderDecoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace quillmor;

namespace {

// The text in a buffer of its exact size, so that a read past its end is caught by the
// sanitizers.
class t_ExactText {
public:
    explicit t_ExactText(std::string_view text)
        : bytes(new char[std::max<size_t>(text.size(), 1)]), size(text.size()) {
        std::memcpy(bytes.get(), text.data(), text.size());
    }
    [[nodiscard]] std::string_view View() const { return {bytes.get(), size}; }

private:
    std::unique_ptr<char[]> bytes;
    size_t size;
};

struct t_TextCase {
    const char *name;
    std::string value, decoded;
};

void PrintTo(const t_TextCase &c, std::ostream *os) {
    *os << c.name;
}

class HeaderTextCases : public testing::TestWithParam<t_TextCase> {};

TEST_P(HeaderTextCases, DecodeEncodedWords) {
    const t_ExactText value(GetParam().value);
    EXPECT_EQ(DecodeHeaderText(value.View()), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    HeaderDecoding, HeaderTextCases,
    testing::Values(t_TextCase{"plain_text_stays", "Hello,  world =? no", "Hello,  world =? no"},
                    t_TextCase{"q_word_with_underscores",
                               "=?utf-8?q?caf=C3=A9_au_lait?=", "caf\xC3\xA9 au lait"},
                    t_TextCase{"b_word", "=?UTF-8?B?4oKsIDEw?=", "\xE2\x82\xAC 10"},
                    t_TextCase{"lower_case_hex_in_q", "=?utf-8?Q?=c3=a9?=", "\xC3\xA9"},
                    t_TextCase{"space_between_words_dropped",
                               "=?utf-8?q?a?= \t =?utf-8?q?b?=", "ab"},
                    t_TextCase{"space_between_word_and_text_stays", "x =?utf-8?q?a?= y", "x a y"},
                    t_TextCase{"character_split_between_words_joined",
                               "=?utf-8?b?4oI=?= =?utf-8?b?rA==?=", "\xE2\x82\xAC"},
                    t_TextCase{"split_character_in_q_words",
                               "=?utf-8?q?=E2=82?=\n =?UTF-8?q?=AC!?=", "\xE2\x82\xAC!"},
                    t_TextCase{"cut_character_between_charsets_replaced",
                               "=?utf-8?q?=E2=82?= =?iso-8859-1?q?=AC?=", "\xEF\xBF\xBD\xC2\xAC"},
                    t_TextCase{"latin1", "=?iso-8859-1?q?Gr=FC=DFe?=",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e"},
                    t_TextCase{"windows_1252_quotes_and_euro", "=?windows-1252?q?=93x=94_=80?=",
                               "\xE2\x80\x9Cx\xE2\x80\x9D \xE2\x82\xAC"},
                    t_TextCase{"us_ascii", "=?us-ascii?q?plain?=", "plain"},
                    t_TextCase{"charset_with_language", "=?utf-8*en?q?hi?=", "hi"},
                    t_TextCase{"unknown_charset_stays",
                               "=?x-unknown?q?abc?= =?utf-8?q?d?=", "=?x-unknown?q?abc?= d"},
                    t_TextCase{"unknown_encoding_stays", "=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
                    t_TextCase{"bad_base64_stays", "=?utf-8?b?a*b?=", "=?utf-8?b?a*b?="},
                    t_TextCase{"unclosed_word_stays", "=?utf-8?q?abc", "=?utf-8?q?abc"},
                    t_TextCase{"word_after_text_without_space", "re:=?utf-8?q?x?=", "re:x"},
                    t_TextCase{"invalid_utf8_replaced", "=?utf-8?q?a=FFb?=",
                               "a\xEF\xBF\xBD"
                               "b"}),
    [](const testing::TestParamInfo<t_TextCase> &row) { return std::string(row.param.name); });

struct t_AddressCase {
    const char *name;
    std::string value;
    std::vector<t_ReadParty> parties;
};

void PrintTo(const t_AddressCase &c, std::ostream *os) {
    *os << c.name;
}

class AddressCases : public testing::TestWithParam<t_AddressCase> {};

TEST_P(AddressCases, ReadEveryParty) {
    const t_ExactText value(GetParam().value);
    const auto parties = ReadAddressList(value.View());
    const auto &expected = GetParam().parties;
    ASSERT_EQ(parties.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("party " + std::to_string(i + 1));
        EXPECT_EQ(parties[i].name, expected[i].name);
        EXPECT_EQ(parties[i].address, expected[i].address);
        EXPECT_EQ(parties[i].group, expected[i].group);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HeaderDecoding, AddressCases,
    testing::Values(
        t_AddressCase{"name_and_address",
                      "Ann Lee <ann@example.com>",
                      {{"Ann Lee", "ann@example.com", false}}},
        t_AddressCase{"angle_only", "<ann@example.com>", {{"", "ann@example.com", false}}},
        t_AddressCase{"bare", "ann@example.com", {{"", "ann@example.com", false}}},
        t_AddressCase{"several",
                      "a@x.org, B <b@y.org>,c@z.org",
                      {{"", "a@x.org", false}, {"B", "b@y.org", false}, {"", "c@z.org", false}}},
        t_AddressCase{"quoted_name_with_comma_and_escaped_quote",
                      "\"Lee, Ann \\\"Annie\\\"\" <ann@example.com>",
                      {{"Lee, Ann \"Annie\"", "ann@example.com", false}}},
        t_AddressCase{"encoded_name",
                      "=?utf-8?q?J=C3=BCrgen?= Smith <j@example.com>",
                      {{"J\xC3\xBCrgen Smith", "j@example.com", false}}},
        t_AddressCase{"adjacent_encoded_words_in_name",
                      "=?utf-8?q?a?= =?utf-8?q?b?= <j@example.com>",
                      {{"ab", "j@example.com", false}}},
        t_AddressCase{"comments_dropped",
                      "ann@example.com (Ann), (x) Bob (y) <bob@example.com>",
                      {{"", "ann@example.com", false}, {"Bob", "bob@example.com", false}}},
        t_AddressCase{"nested_comment",
                      "Ann (a (b) c) <ann@example.com>",
                      {{"Ann", "ann@example.com", false}}},
        t_AddressCase{"folding_blanks",
                      "Ann\n   Lee\t<ann@example.com>,\n\tb@example.com",
                      {{"Ann Lee", "ann@example.com", false}, {"", "b@example.com", false}}},
        t_AddressCase{"group_with_members",
                      "Team: a@x.org, B <b@y.org>;, c@z.org",
                      {{"Team", "", true},
                       {"", "a@x.org", false},
                       {"B", "b@y.org", false},
                       {"", "c@z.org", false}}},
        t_AddressCase{
            "empty_group", "Undisclosed recipients:;", {{"Undisclosed recipients", "", true}}},
        t_AddressCase{"empty_group_then_address",
                      "Ann Lee :;, b@example.com",
                      {{"Ann Lee", "", true}, {"", "b@example.com", false}}},
        t_AddressCase{
            "obsolete_route", "<@relay.org:ann@example.com>", {{"", "ann@example.com", false}}},
        t_AddressCase{"quoted_local_part",
                      "\"ann lee\"@example.com",
                      {{"", "\"ann lee\"@example.com", false}}},
        t_AddressCase{"obsolete_dotted_name",
                      "J. R. Lee <jr@example.com>",
                      {{"J. R. Lee", "jr@example.com", false}}},
        t_AddressCase{"empty", "", {}}),
    [](const testing::TestParamInfo<t_AddressCase> &row) { return std::string(row.param.name); });

// The plain forms ReadPlainMailbox reads without allocating, and pieces it must leave to
// ReadAddressList; where it reads one, it must give what ReadAddressList gives.
struct t_PlainCase {
    const char *name;
    std::string piece;
    bool plain;
    bool encoded = false; // the name is one encoded word, as written
};

void PrintTo(const t_PlainCase &c, std::ostream *os) {
    *os << c.name;
}

class PlainMailboxCases : public testing::TestWithParam<t_PlainCase> {};

TEST_P(PlainMailboxCases, ReadAsTheAddressListReadsIt) {
    const t_ExactText piece(GetParam().piece);
    std::string_view name, address;
    bool encoded = false;
    ASSERT_EQ(ReadPlainMailbox(piece.View(), name, address, encoded), GetParam().plain);
    if (!GetParam().plain)
        return;
    EXPECT_EQ(encoded, GetParam().encoded);
    const auto parties = ReadAddressList(piece.View());
    ASSERT_EQ(parties.size(), 1u);
    EXPECT_EQ(encoded ? DecodeHeaderText(name) : std::string(name), parties[0].name);
    EXPECT_EQ(address, parties[0].address);
    EXPECT_FALSE(parties[0].group);
}

INSTANTIATE_TEST_SUITE_P(
    HeaderDecoding, PlainMailboxCases,
    testing::Values(
        t_PlainCase{"name_and_address", "Ann Lee <ann@example.com>", true},
        t_PlainCase{"blanks_around", " \tAnn Lee\t<ann@example.com>  ", true},
        t_PlainCase{"quoted_name_with_comma", "\"Lee, Ann <x>\" <ann@example.com>", true},
        t_PlainCase{"empty_quoted_name", "\"\" <ann@example.com>", true},
        t_PlainCase{"quoted_name_with_blanks", "\"  Ann   Lee \"<ann@example.com>", true},
        t_PlainCase{"dotted_name", "J. R. Lee <j.r@example.com>", true},
        t_PlainCase{"angle_only", "<ann@example.com>", true},
        t_PlainCase{"bare", " ann@example.com ", true},
        t_PlainCase{"two_blanks_between_words", "Ann  Lee <ann@example.com>", false},
        t_PlainCase{"tab_between_words", "Ann\tLee <ann@example.com>", false},
        t_PlainCase{"escaped_quote", "\"Ann \\\"A\\\"\" <ann@example.com>", false},
        t_PlainCase{"encoded_word", "=?utf-8?b?TcO8bGxlciA2MDUsIErDvHJnZW4=?= <p@example.com>",
                    true, true},
        t_PlainCase{"encoded_word_quoted_printable", " =?utf-8?q?J=C3=BCrgen_L?=\t<j@example.com>",
                    true, true},
        t_PlainCase{"malformed_encoded_word", "=?utf-8?x?abc?= <j@example.com>", true, true},
        t_PlainCase{"two_encoded_words", "=?utf-8?q?a?= =?utf-8?q?b?= <j@example.com>", false},
        t_PlainCase{"adjacent_encoded_words", "=?utf-8?q?a?==?utf-8?q?b?= <j@example.com>", true,
                    true},
        t_PlainCase{"encoded_word_then_atom", "=?utf-8?q?Ann?= Lee <ann@example.com>", false},
        t_PlainCase{"atom_then_encoded_word", "Ann =?utf-8?q?Lee?= <ann@example.com>", false},
        t_PlainCase{"encoded_word_alone", "=?utf-8?q?Ann?=", false},
        t_PlainCase{"encoded_word_in_address", "<=?utf-8?q?a?=@example.com>", false},
        t_PlainCase{"encoded_word_in_quotes", "\"=?utf-8?q?Ann?=\" <ann@example.com>", false},
        t_PlainCase{"comment", "Ann (A) <ann@example.com>", false},
        t_PlainCase{"quoted_then_atom", "\"Ann\" Lee <ann@example.com>", false},
        t_PlainCase{"group", "team: ann@example.com;", false},
        t_PlainCase{"route", "<@relay.example:ann@example.com>", false},
        t_PlainCase{"blank_in_angle", "Ann < ann@example.com>", false},
        t_PlainCase{"two_at_signs", "<a@b@example.com>", false},
        t_PlainCase{"no_at_sign", "Ann Lee", false}, t_PlainCase{"empty_angle", "Ann <>", false},
        t_PlainCase{"line_end_in_quotes", "\"Ann\r\n Lee\" <ann@example.com>", false},
        t_PlainCase{"beyond_ascii", "J\xC3\xBCrgen <j@example.com>", false},
        t_PlainCase{"only_blanks", "  ", false},
        t_PlainCase{"unclosed_quote", "\"Ann <ann@example.com>", false}),
    [](const testing::TestParamInfo<t_PlainCase> &row) { return std::string(row.param.name); });

struct t_DateCase {
    const char *name;
    std::string text;
    std::optional<t_ReadDate> date;
};

void PrintTo(const t_DateCase &c, std::ostream *os) {
    *os << c.name;
}

class MailDateCases : public testing::TestWithParam<t_DateCase> {};

TEST_P(MailDateCases, ReadToUTCAndZone) {
    const t_ExactText text(GetParam().text);
    const auto date = ReadMailDate(text.View());
    ASSERT_EQ(date.has_value(), GetParam().date.has_value());
    if (date) {
        EXPECT_EQ(date->utcSeconds, GetParam().date->utcSeconds);
        EXPECT_EQ(date->zoneMinutes, GetParam().date->zoneMinutes);
    }
}

// The expected seconds are Python's datetime's for the same moments.
INSTANTIATE_TEST_SUITE_P(
    HeaderDecoding, MailDateCases,
    testing::Values(
        t_DateCase{"with_weekday_and_zone", "Tue, 02 Jan 2024 10:05:00 +0100",
                   t_ReadDate{1704186300, 60}},
        t_DateCase{"without_weekday", "2 Jan 2024 10:05:00 +0100", t_ReadDate{1704186300, 60}},
        t_DateCase{"without_seconds_obsolete_zone", "Tue, 2 Jan 2024 10:05 PDT",
                   t_ReadDate{1704215100, -420}},
        t_DateCase{"est_before_1900", "Mon, 01 Jan 1900 00:00:00 EST",
                   t_ReadDate{-2208970800, -300}},
        t_DateCase{"before_1970", "Wed, 31 Dec 1969 23:59:59 +0000", t_ReadDate{-1, 0}},
        t_DateCase{"year_one", "Mon, 01 Jan 0001 00:00:00 GMT", t_ReadDate{-62135596800, 0}},
        t_DateCase{"year_9999_widest_zone", "Fri, 31 Dec 9999 23:59:59 -2359",
                   t_ReadDate{253402387139, -1439}},
        t_DateCase{"leap_day_zulu", "Thu, 29 Feb 2024 12:00:00 Z", t_ReadDate{1709208000, 0}},
        t_DateCase{"leap_day_of_2000", "29 Feb 2000 00:00:00 UT", t_ReadDate{951782400, 0}},
        t_DateCase{"gregorian_1600", "1 Mar 1600 00:00:00 -0000", t_ReadDate{-11670912000, 0}},
        t_DateCase{"trailing_comment", "Tue, 02 Jan 2024 10:05:00 +0100 (CET)",
                   t_ReadDate{1704186300, 60}},
        t_DateCase{"cst_and_cdt", "2 Jan 2024 10:05:00 cdt", t_ReadDate{1704207900, -300}},
        t_DateCase{"no_leap_day_in_1900", "29 Feb 1900 00:00:00 +0000", std::nullopt},
        t_DateCase{"day_32", "32 Jan 2024 00:00:00 +0000", std::nullopt},
        t_DateCase{"hour_24", "2 Jan 2024 24:00:00 +0000", std::nullopt},
        t_DateCase{"zone_minutes_60", "2 Jan 2024 10:00:00 +0160", std::nullopt},
        t_DateCase{"unknown_zone", "2 Jan 2024 10:00:00 CET", std::nullopt},
        t_DateCase{"two_digit_year", "2 Jan 24 10:00:00 +0000", std::nullopt},
        t_DateCase{"bad_weekday", "Xyz, 2 Jan 2024 10:00:00 +0000", std::nullopt},
        t_DateCase{"iso", "2024-01-02T10:05:00Z", std::nullopt},
        t_DateCase{"year_zero", "1 Jan 0000 00:00:00 +0000", std::nullopt},
        t_DateCase{"empty", "", std::nullopt}),
    [](const testing::TestParamInfo<t_DateCase> &row) { return std::string(row.param.name); });

struct t_SeparatorDateCase {
    const char *name;
    std::string text;
    std::optional<int64_t> seconds;
};

void PrintTo(const t_SeparatorDateCase &c, std::ostream *os) {
    *os << c.name;
}

class SeparatorDateCases : public testing::TestWithParam<t_SeparatorDateCase> {};

TEST_P(SeparatorDateCases, ReadAsctime) {
    const t_ExactText text(GetParam().text);
    EXPECT_EQ(ReadSeparatorDate(text.View()), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    HeaderDecoding, SeparatorDateCases,
    testing::Values(
        t_SeparatorDateCase{"blank_padded_day", "Tue Jan  2 10:05:00 2024", 1704189900},
        t_SeparatorDateCase{"zero_padded_day", "Tue Jan 02 10:05:00 2024", 1704189900},
        t_SeparatorDateCase{"two_digit_day", "Wed Dec 31 23:59:59 1969", -1},
        t_SeparatorDateCase{"year_9999", "Fri Dec 31 23:59:59 9999", 253402300799},
        t_SeparatorDateCase{"no_seconds", "Tue Jan  2 10:05 2024", std::nullopt},
        t_SeparatorDateCase{"zone_after", "Tue Jan  2 10:05:00 2024 +0000", std::nullopt},
        t_SeparatorDateCase{"rfc5322_form", "Tue, 02 Jan 2024 10:05:00 +0000", std::nullopt},
        t_SeparatorDateCase{"bad_month", "Tue Jam  2 10:05:00 2024", std::nullopt},
        t_SeparatorDateCase{"empty", "", std::nullopt}),
    [](const testing::TestParamInfo<t_SeparatorDateCase> &row) {
        return std::string(row.param.name);
    });

struct t_ParameterCase {
    const char *name;
    std::string value, parameter, found;
};

void PrintTo(const t_ParameterCase &c, std::ostream *os) {
    *os << c.name;
}

class ParameterCases : public testing::TestWithParam<t_ParameterCase> {};

TEST_P(ParameterCases, FindTheParameter) {
    const t_ExactText value(GetParam().value);
    EXPECT_EQ(HeaderParameter(value.View(), GetParam().parameter), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    HeaderDecoding, ParameterCases,
    testing::Values(
        t_ParameterCase{"quoted", "text/plain; charset=\"UTF-8\"", "charset", "utf-8"},
        t_ParameterCase{"bare", "text/plain;charset=windows-1252", "charset", "windows-1252"},
        t_ParameterCase{"name_in_capitals", "text/plain; CharSet=us-ascii; format=flowed",
                        "charset", "us-ascii"},
        t_ParameterCase{"after_another", "text/plain; format=\"a;b\"; charset=iso-8859-1",
                        "charset", "iso-8859-1"},
        t_ParameterCase{"spaces_around_equals", "text/plain; charset = utf-8 ", "charset", "utf-8"},
        t_ParameterCase{"absent", "text/plain; format=flowed", "charset", ""},
        t_ParameterCase{"no_parameters", "text/plain", "charset", ""},
        t_ParameterCase{"not_in_the_type", "charset/plain", "charset", ""}),
    [](const testing::TestParamInfo<t_ParameterCase> &row) { return std::string(row.param.name); });

} // namespace
