#include "csv/ColumnPlan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

bool IsTestDate(std::string_view text) {
    return text.rfind("2024-", 0) == 0;
}

struct PlanCase {
    const char *name;
    std::vector<std::string> headings; // empty: no heading row
    std::vector<std::vector<std::string>> records;
    std::map<HeadingKind, int32_t> roles;
    std::vector<std::pair<int32_t, HeadingKind>> joined;
    std::vector<int32_t> byValues; // the columns whose values gave them their role
};

void PrintTo(const PlanCase &c, std::ostream *os) {
    *os << c.name;
}

class PlanCases : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanCases, EachColumnGetsOneRoleWithItsReason) {
    const PlanCase &c = GetParam();
    std::vector<t_ColumnValues> values;
    for (const auto &record : c.records) {
        if (values.size() < record.size())
            values.resize(record.size());
        for (size_t column = 0; column < record.size(); ++column)
            values[column].Add(record[column], IsTestDate);
    }
    std::vector<std::string> row = c.headings;
    row.resize(values.size());
    const t_HeadingMatch match = DecideColumns(ReadHeadings(row), &values);
    ColumnMap expected(HEADING_COUNT, NO_COLUMN);
    for (const auto &[role, column] : c.roles)
        expected[role] = column;
    EXPECT_EQ(match.map, expected);
    EXPECT_EQ(match.joined, c.joined);
    std::vector<int32_t> byValues;
    for (size_t column = 0; column < match.columns.size(); ++column) {
        if (match.columns[column].source == RoleSource::Values)
            byValues.push_back(static_cast<int32_t>(column));
        if (match.columns[column].role) {
            EXPECT_FALSE(match.columns[column].reason.empty()) << "column " << column;
        }
    }
    EXPECT_EQ(byValues, c.byValues);
}

const std::vector<std::string> BODY_1 = {"Hi Bob,\n\nthe draft is attached."};

INSTANTIATE_TEST_SUITE_P(
    ColumnPlan, PlanCases,
    testing::Values(
        PlanCase{"words_confirmed_by_values",
                 {"Sender", "Recipients", "Subject", "Message", "Sent"},
                 {{"ann@example.com", "bob@example.org; cy@example.org", "Hi", "Hi\nthere",
                   "2024-07-05"},
                  {"bob@example.org", "ann@example.com", "Re: Hi", "Yes\nfine", "2024-07-06"}},
                 {{HEADING_FROM_PARTIES, 0},
                  {HEADING_TO_PARTIES, 1},
                  {HEADING_SUBJECT, 2},
                  {HEADING_BODY, 3},
                  {HEADING_DATE, 4}},
                 {},
                 {}},
        PlanCase{
            "headings_that_say_nothing",
            {"Column1", "Column2", "Column3", "Column4"},
            {{"2024-07-05 14:07", "Quarterly figures", "ann@example.com", "Hi Bob,\n\nyes."},
             {"2024-07-06 09:00", "Re: Lunch?", "bob@example.org", "Fine.\nSee you."}},
            {{HEADING_DATE, 0}, {HEADING_SUBJECT, 1}, {HEADING_FROM_PARTIES, 2}, {HEADING_BODY, 3}},
            {},
            {0, 1, 2, 3}},
        PlanCase{"names_beside_addresses_pair",
                 {"A1", "A2", "A3", "A4", "A5"},
                 {{"Ann Lee", "ann@example.com", "Bob Roe", "bob@example.org", "Hi\nBob"},
                  {"Bob Roe", "bob@example.org", "Ann Lee", "ann@example.com", "Hi\nAnn"}},
                 {{HEADING_FROM_NAME, 0},
                  {HEADING_FROM_ADDRESS, 1},
                  {HEADING_TO_NAME, 2},
                  {HEADING_TO_ADDRESS, 3},
                  {HEADING_BODY, 4}},
                 {},
                 {0, 1, 2, 3, 4}},
        PlanCase{"raw_messages_overrule_the_word_message",
                 {"file", "message"},
                 {{"allen-p/1.", "Message-ID: <1.J@thyme>\nDate: Mon, 14 May 2001 16:39:00 "
                                 "-0700\nFrom: a@example.com\n\nHere."},
                  {"allen-p/2.", "Message-ID: <2.J@thyme>\nDate: Mon, 14 May 2001 16:40:00 "
                                 "-0700\nFrom: a@example.com\n\nThere."}},
                 {{HEADING_RAW_MESSAGE, 1}},
                 {},
                 {1}},
        PlanCase{"one_recipient_a_column_is_joined",
                 {"Subject", "To 1", "To 2", "To 3"},
                 {{"Hi", "a@example.com", "b@example.org", ""}},
                 {{HEADING_SUBJECT, 0}, {HEADING_TO_PARTIES, 1}},
                 {{2, HEADING_TO_PARTIES}, {3, HEADING_TO_PARTIES}},
                 {}},
        PlanCase{"a_certain_heading_is_not_overruled",
                 {"Subject", "Body"},
                 {{"a@example.com", "2024-07-05"}, {"b@example.com", "2024-07-06"}},
                 {{HEADING_SUBJECT, 0}, {HEADING_BODY, 1}},
                 {},
                 {}},
        PlanCase{"a_reply_to_column_is_no_party",
                 {"Subject", "Reply-To", "Body"},
                 {{"Hi", "a@example.com", "Text\nhere"}, {"Ho", "b@example.com", "More\ntext"}},
                 {{HEADING_SUBJECT, 0}, {HEADING_BODY, 2}},
                 {},
                 {}},
        PlanCase{"type_names_carry_no_text",
                 {"Subject", "Body", "BodyPreview"},
                 {{"Hi", "Microsoft.Graph.PowerShell.Models.MicrosoftGraphItemBody", "Hi Bob"},
                  {"Ho", "Microsoft.Graph.PowerShell.Models.MicrosoftGraphItemBody", "Yes"}},
                 {{HEADING_SUBJECT, 0}, {HEADING_BODY, 2}},
                 {},
                 {}},
        PlanCase{"no_heading_row",
                 {},
                 {{"Quarterly figures", "Ann Lee <ann@example.com>", "bob@example.org",
                   "2024-07-05", "Hi Bob the draft is here."},
                  {"Re: Lunch", "Bob Roe <bob@example.org>", "ann@example.com", "2024-07-06",
                   "Tuesday works."}},
                 {{HEADING_SUBJECT, 0},
                  {HEADING_FROM_PARTIES, 1},
                  {HEADING_TO_PARTIES, 2},
                  {HEADING_DATE, 3},
                  {HEADING_BODY, 4}},
                 {},
                 {0, 1, 2, 3, 4}},
        PlanCase{
            "a_lone_column_of_texts_is_no_mail", {"Name", "Remark"}, {{"x", "y"}}, {}, {}, {}}),
    [](const testing::TestParamInfo<PlanCase> &row) { return std::string(row.param.name); });

TEST(ColumnPlan, ValuesThatCannotBeTheRoleContradictIt) {
    t_ColumnValues dates;
    for (const char *value : {"2024-07-05", "2024-07-06", "2024-07-07"})
        dates.Add(value, IsTestDate);
    EXPECT_FALSE(ValuesFitRole(HEADING_FROM_PARTIES, dates));
    EXPECT_FALSE(ValuesFitRole(HEADING_SUBJECT, dates));
    EXPECT_TRUE(ValuesFitRole(HEADING_DATE, dates));
    t_ColumnValues none;
    EXPECT_TRUE(ValuesFitRole(HEADING_SUBJECT, none)) << "no values say nothing against it";
}

} // namespace

namespace {

TEST(ColumnPlan, AMapThatGivesOneRoleToTwoHeadingsSaysWhichWasTaken) {
    const t_UserMap map = {{"thema", HEADING_SUBJECT}, {"titel", HEADING_SUBJECT}};
    const t_HeadingMatch match =
        DecideColumns(ReadHeadings({"Thema", "Body", "Titel"}, &map), nullptr);
    EXPECT_EQ(match.map[HEADING_SUBJECT], 0);
    EXPECT_FALSE(match.columns[0].mapRoleTaken);
    EXPECT_TRUE(match.columns[2].mapRoleTaken);
    EXPECT_EQ(match.columns[2].reason, "not used: column 1 is Subject already");
    // A table's heading that loses to the map's is no fault of the map.
    const t_UserMap one = {{"thema", HEADING_SUBJECT}};
    EXPECT_FALSE(
        DecideColumns(ReadHeadings({"Thema", "Subject"}, &one), nullptr).columns[1].mapRoleTaken);
}

} // namespace
