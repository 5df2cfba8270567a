#include "message/OriginalHeaders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace quillmor;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>; // name, unfolded value

struct SplitCase {
    const char *name;
    std::string raw;
    Fields fields;
    std::string body;
    bool noEmptyLine;
};

void PrintTo(const SplitCase &c, std::ostream *os) {
    *os << c.name;
}

class SplitCases : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, FindsTheFieldsAndTheBody) {
    const SplitCase &c = GetParam();
    const t_RawParts parts = SplitRawMessage(c.raw);
    Fields fields;
    std::string value;
    ForEachRawField(parts.headers, [&](const t_RawField &field) {
        UnfoldValue(field.value, value);
        fields.emplace_back(field.name, value);
    });
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(parts.body, c.body);
    EXPECT_EQ(parts.noEmptyLine, c.noEmptyLine);
}

INSTANTIATE_TEST_SUITE_P(
    OriginalHeaders, SplitCases,
    testing::Values(
        SplitCase{"lf_line_ends",
                  "Subject: Hi\nTo: a@example.com\n\nbody\n",
                  {{"Subject", "Hi"}, {"To", "a@example.com"}},
                  "body\n",
                  false},
        SplitCase{"crlf_line_ends_and_folds",
                  "Subject: one\r\n two\r\nDate: Sun, 10 Mar 2024 22:05:00 +0900\r\n\r\nbody\r\n",
                  {{"Subject", "one two"}, {"Date", "Sun, 10 Mar 2024 22:05:00 +0900"}},
                  "body\r\n",
                  false},
        SplitCase{"an_empty_value",
                  "X-cc: \r\nX-bcc:\r\nSubject: Hi\r\n\r\n",
                  {{"X-cc", ""}, {"X-bcc", ""}, {"Subject", "Hi"}},
                  "",
                  false},
        SplitCase{"split_at_the_first_colon_only",
                  "X-Time: 10:30:00\n\n",
                  {{"X-Time", "10:30:00"}},
                  "",
                  false},
        SplitCase{"blanks_before_the_colon", "Subject : Hi\n\n", {{"Subject", "Hi"}}, "", false},
        SplitCase{"garbage_ends_the_headers",
                  "Subject: Hi\nthis is no field\nmore\n",
                  {{"Subject", "Hi"}},
                  "this is no field\nmore\n",
                  true},
        SplitCase{"a_separator_line_that_came_along",
                  "From ann@example.com Mon May 14 16:39:00 2001\nSubject: Hi\n\nbody",
                  {{"Subject", "Hi"}},
                  "body",
                  false},
        SplitCase{"headers_without_a_body",
                  "Subject: Hi\r\nTo: b@example.com",
                  {{"Subject", "Hi"}, {"To", "b@example.com"}},
                  "",
                  false},
        SplitCase{"a_continuation_first_is_no_field",
                  " folded\nSubject: Hi\n\n",
                  {},
                  " folded\nSubject: Hi\n\n",
                  true}),
    [](const testing::TestParamInfo<SplitCase> &row) { return std::string(row.param.name); });

// What a header block gives the message, against what its record's columns gave.
struct ApplyCase {
    const char *name;
    std::string block;
    std::string subject;             // the record's, before
    std::optional<std::string> date; // the record's date text, before
    std::string wantSubject;
    std::optional<std::string> wantDate;
    std::string wantFrom; // address, or "" for none
    std::string wantMessageId;
    std::string wantKept;
};

void PrintTo(const ApplyCase &c, std::ostream *os) {
    *os << c.name;
}

class ApplyCases : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyCases, TheOriginalWinsAndFillsIn) {
    const ApplyCase &c = GetParam();
    t_Message message;
    message.headerBlock = c.block;
    message.subject = c.subject;
    if (c.date)
        message.SetDateText(*c.date);
    ApplyOriginalHeaders(message);
    EXPECT_EQ(message.subject, c.wantSubject);
    EXPECT_EQ(message.dateText, c.wantDate);
    EXPECT_EQ(message.From().Address().value_or(""), c.wantFrom);
    EXPECT_EQ(message.Property(HEADING_MESSAGE_ID), c.wantMessageId);
    EXPECT_EQ(message.keptHeaders, c.wantKept);
}

INSTANTIATE_TEST_SUITE_P(
    OriginalHeaders, ApplyCases,
    testing::Values(
        ApplyCase{"date_of_the_block_wins_with_its_zone",
                  "Date: Sun, 10 Mar 2024 22:05:00 +0900 (JST)\r\nMessage-ID: <a@b>\r\n", "kept",
                  "2024/03/10 14:05", "kept", "Sun, 10 Mar 2024 22:05:00 +0900", "", "<a@b>", ""},
        ApplyCase{
            "subject_and_sender_where_the_record_has_none",
            "From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.jp>\nSubject: =?iso-8859-1?q?Gr=FC=DFe?=\n",
            "", std::nullopt,
            "Gr\xC3\xBC\xC3\x9F"
            "e",
            std::nullopt, "j@example.jp", "", ""},
        ApplyCase{"words_side_by_side_lose_the_blank_between",
                  "Subject: =?utf-8?q?one?= =?utf-8?q?_two?= three\n", "", std::nullopt,
                  "one two three", std::nullopt, "", "", ""},
        ApplyCase{"a_code_page_not_read_keeps_the_line",
                  "Subject: =?iso-2022-jp?B?GyRCJUYlOSVIGyhC?=\r\n", "", std::nullopt, "",
                  std::nullopt, "", "", "Subject: =?iso-2022-jp?B?GyRCJUYlOSVIGyhC?=\n"},
        ApplyCase{"a_kept_line_has_its_colon_after_its_name", "Subject :=?utf-8?q?O=C?=\n", "",
                  std::nullopt, "", std::nullopt, "", "", "Subject:=?utf-8?q?O=C?=\n"},
        ApplyCase{"a_sender_is_read_as_text_whatever_its_words",
                  "From : =?koi8-r?b?8NLJ18XU?= <ivan@example.ru>\n", "", std::nullopt, "",
                  std::nullopt, "ivan@example.ru", "", ""},
        ApplyCase{"the_record_subject_stays", "Subject: from the block\n", "from the record",
                  std::nullopt, "from the record", std::nullopt, "", "", ""}),
    [](const testing::TestParamInfo<ApplyCase> &row) { return std::string(row.param.name); });

// The block's parties against the columns': the original's win where they name an address.
TEST(OriginalHeaders, TheBlocksPartiesWinWhereTheyNameAnAddress) {
    t_Message message;
    message.SetFrom("", "Lee, Ann", std::nullopt);
    message.AddRecipient("", "Bob Roe", std::nullopt, RECIPIENT_TO);
    message.AddRecipient("cy@example.org", "", std::nullopt, RECIPIENT_CC);
    message.headerBlock = "From: \"Lee, Ann\" <ann@example.com>\nTo: Bob Roe <bob@example.org>\n"
                          "Cc: Cy\n";
    ApplyOriginalHeaders(message);
    EXPECT_EQ(message.From().Address().value_or(""), "ann@example.com");
    EXPECT_EQ(message.From().Name().value_or(""), "Lee, Ann");
    ASSERT_EQ(message.Recipients(RECIPIENT_TO).size(), 1u);
    EXPECT_EQ(message.Recipients(RECIPIENT_TO)[0].Address().value_or(""), "bob@example.org");
    // A block's Cc of names alone says less than the column's address: the column's stays.
    ASSERT_EQ(message.Recipients(RECIPIENT_CC).size(), 1u);
    EXPECT_EQ(message.Recipients(RECIPIENT_CC)[0].Address().value_or(""), "cy@example.org");
}

struct LabelCase {
    const char *name;
    std::string raw;
    bool label;
};

void PrintTo(const LabelCase &c, std::ostream *os) {
    *os << c.name;
}

class LabelCases : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelCases, OnlyABodyThatSaysNothingOfItsCharset) {
    EXPECT_EQ(RawBodyNeedsLabel(SplitRawMessage(GetParam().raw)), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    OriginalHeaders, LabelCases,
    testing::Values(
        LabelCase{"ascii_body", "Subject: x\n\nplain\n", false},
        LabelCase{"eight_bit_without_content_type", "Subject: x\n\ncaf\xE9\n", true},
        LabelCase{"text_plain_without_charset", "Content-Type: text/plain\n\ncaf\xE9\n", true},
        LabelCase{"charset_of_its_own", "Content-Type: text/plain; charset=iso-8859-1\n\ncaf\xE9\n",
                  false},
        LabelCase{"not_text", "Content-Type: multipart/mixed; boundary=b\n\n\xE9\n", false},
        LabelCase{"an_encoding_of_its_own", "Content-Transfer-Encoding: base64\n\n\xE9\n", false}),
    [](const testing::TestParamInfo<LabelCase> &row) { return std::string(row.param.name); });

} // namespace
