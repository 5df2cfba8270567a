#include "mailbox/DateText.h"
#include "mailbox/HeaderFields.h"
#include "message/DateReading.h"

#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

struct ParseCase {
    const char *name;
    const char *text;
    const char *expected; // "yyyy/mm/dd hh:nn:ss", or the error
};

void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << c.name;
}

class ParseCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCases, ReadsTheDateColumn) {
    const t_DateConversion result = ParseDateTime(GetParam().text, CSV_DATE_FORMAT);
    const std::string got =
        result.value ? FormatDateTime("yyyy/mm/dd hh:nn:ss", *result.value) : result.error;
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    DateText, ParseCases,
    testing::Values(ParseCase{"minutes", "1998/09/04 14:05", "1998/09/04 14:05:00"},
                    ParseCase{"seconds_kept", "1998/09/04 14:05:59", "1998/09/04 14:05:59"},
                    ParseCase{"T_between_date_and_time", "1998/09/04T14:05", "1998/09/04 14:05:00"},
                    ParseCase{"one_digit_hour", "1998/09/04 9:05", "1998/09/04 09:05:00"},
                    ParseCase{"no_leading_zeros", "1998/9/4 14:05", "1998/09/04 14:05:00"},
                    ParseCase{"no_leading_zeros_with_T", "1998/9/4T9:05", "1998/09/04 09:05:00"},
                    ParseCase{"date_alone_is_midnight", "1998/09/04", "1998/09/04 00:00:00"},
                    ParseCase{"blanks_around", "  1998/09/04  14:05 ", "1998/09/04 14:05:00"},
                    ParseCase{"leap_day", "2000/02/29 10:00", "2000/02/29 10:00:00"},
                    ParseCase{"no_leap_day", "1998/02/29 10:00",
                              "'1998/02/29' is not a valid date"},
                    ParseCase{"month_13", "1998/13/04 14:05", "'1998/13/04' is not a valid date"},
                    ParseCase{"hour_24", "1998/09/04 24:00", "'24:00' is not a valid time"},
                    ParseCase{"minute_60", "1998/09/04 14:60", "'14:60' is not a valid time"},
                    ParseCase{"dashes", "1998-09-04 14:05", "'1998-09-04' is not a valid date"},
                    ParseCase{"dotted_time", "1998/09/04 14.05", "'14.05' is not a valid time"},
                    ParseCase{"bad_date_reported_before_bad_time", "1998/13/04 25:00",
                              "'1998/13/04' is not a valid date"},
                    ParseCase{"words", "yesterday", "'yesterday' is not a valid date"},
                    ParseCase{"empty", "", "'' is not a valid date"}),
    [](const testing::TestParamInfo<ParseCase> &row) { return std::string(row.param.name); });

struct ZoneCase {
    const char *name;
    const char *zone;
    int y, mo, d;
    const char *expected;
    int h = 14, mi = 5;
};

void PrintTo(const ZoneCase &c, std::ostream *os) {
    *os << c.name;
}

// The separator line's form of a date, or the header's with its zone, with zone rules made under
// the TZ in force.
std::string MailDate(TDateTime value, bool separatorForm) {
    t_LocalZone zoneRules;
    std::string text;
    AppendDate(text, value, separatorForm, zoneRules);
    return text;
}

class ZoneCases : public testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneCases, HeaderFormCarriesTheOffsetInForceAtThatDate) {
    const ZoneCase &c = GetParam();
    TimeZoneGuard zone(c.zone);
    EXPECT_EQ(MailDate(EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, 9), false), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    DateText, ZoneCases,
    testing::Values(
        ZoneCase{"new_york_summer", NEW_YORK, 1998, 9, 4, "Fri, 04 Sep 1998 14:05:09 -0400"},
        ZoneCase{"new_york_winter", NEW_YORK, 1999, 1, 8, "Fri, 08 Jan 1999 14:05:09 -0500"},
        ZoneCase{"berlin_winter", BERLIN, 2024, 1, 2, "Tue, 02 Jan 2024 14:05:09 +0100"},
        ZoneCase{"berlin_summer", BERLIN, 2024, 7, 2, "Tue, 02 Jul 2024 14:05:09 +0200"},
        ZoneCase{"utc_is_plus", "UTC0", 2024, 7, 2, "Tue, 02 Jul 2024 14:05:09 +0000"},
        ZoneCase{"half_hour_east", "IST-5:30", 2024, 7, 2, "Tue, 02 Jul 2024 14:05:09 +0530"},
        ZoneCase{"half_hour_west", "NST3:30", 2024, 7, 2, "Tue, 02 Jul 2024 14:05:09 -0330"},
        // 2024-03-10 02:00 EST becomes 03:00 EDT; 2024-11-03 02:00 EDT becomes 01:00 EST.
        ZoneCase{"skipped_hour_counts_as_before_the_change", NEW_YORK, 2024, 3, 10,
                 "Sun, 10 Mar 2024 02:30:09 -0500", 2, 30},
        ZoneCase{"repeated_hour_is_the_first_one", NEW_YORK, 2024, 11, 3,
                 "Sun, 03 Nov 2024 01:30:09 -0400", 1, 30}),
    [](const testing::TestParamInfo<ZoneCase> &row) { return std::string(row.param.name); });

TEST(DateText, SeparatorFormHasNoZoneAndLeadingZeros) {
    TimeZoneGuard zone(NEW_YORK);
    EXPECT_EQ(MailDate(EncodeDate(1998, 9, 4) + EncodeTime(14, 5, 9), true),
              "Fri Sep 04 14:05:09 1998");
    EXPECT_EQ(MailDate(EncodeDate(1998, 9, 4) + EncodeTime(4, 5, 9), false),
              "Fri, 04 Sep 1998 04:05:09 -0400");
}

TEST(DateText, ZoneAppliesAcrossTheSpringChange) {
    TimeZoneGuard zone(NEW_YORK);
    // 2024-03-10: clocks go from 02:00 EST to 03:00 EDT.
    EXPECT_EQ(MailDate(EncodeDate(2024, 3, 10) + EncodeTime(1, 59, 0), false),
              "Sun, 10 Mar 2024 01:59:00 -0500");
    EXPECT_EQ(MailDate(EncodeDate(2024, 3, 10) + EncodeTime(3, 0, 0), false),
              "Sun, 10 Mar 2024 03:00:00 -0400");
}

} // namespace

namespace {

struct IsoCase {
    const char *name;
    const char *text;
    const char *local; // "" when the text must be refused
    std::optional<int> zone;
};

void PrintTo(const IsoCase &c, std::ostream *os) {
    *os << c.name;
}

class IsoCases : public testing::TestWithParam<IsoCase> {};

TEST_P(IsoCases, ReadTheLocalTimeAndTheZone) {
    const IsoCase &c = GetParam();
    const std::optional<t_IsoDate> parsed = ParseIsoDateTime(c.text);
    if (*c.local == '\0') {
        EXPECT_EQ(parsed.has_value(), false);
        return;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss", parsed->local), c.local);
    EXPECT_EQ(parsed->zone, c.zone);
}

INSTANTIATE_TEST_SUITE_P(
    DateText, IsoCases,
    testing::Values(
        IsoCase{"t_and_minutes", "2024-03-10T14:05", "2024/03/10 14:05:00", {}},
        IsoCase{"blank_seconds_fraction", "2024-03-10 14:05:30.250", "2024/03/10 14:05:30", {}},
        IsoCase{"utc", "2024-03-10T14:05:00Z", "2024/03/10 14:05:00", 0},
        IsoCase{"east_with_colon", "2024-03-10T14:05:00+01:00", "2024/03/10 14:05:00", 3600},
        IsoCase{"west_without_colon", "2024-03-10T14:05-0530", "2024/03/10 14:05:00", -19800},
        IsoCase{"hours_only", "2024-03-10T14:05+02", "2024/03/10 14:05:00", 7200},
        IsoCase{"date_alone", "2024-03-10", "2024/03/10 00:00:00", {}},
        IsoCase{"no_such_day", "2024-02-30T10:00", "", {}},
        IsoCase{"bad_zone", "2024-03-10T14:05+1", "", {}},
        IsoCase{"slashes_are_not_iso", "2024/03/10 14:05", "", {}}),
    [](const testing::TestParamInfo<IsoCase> &row) { return std::string(row.param.name); });

// The export's own form is read in one step; the general reading (the same order of numbers,
// named in capitals) must give the same value, or the same refusal, for every text.
TEST(DateText, ExportFormReadsAsTheGeneralReadingDoes) {
    std::vector<std::string> texts = {
        "2024/01/02 10:05",  "2024/01/02 10:05:59", "2000/02/29 23:59",  "1900/02/29 10:00",
        "2023/02/29 10:00",  "2024/13/02 10:05",    "2024/00/02 10:05",  "2024/01/00 10:05",
        "2024/01/32 10:05",  "2024/01/02 24:00",    "2024/01/02 23:60",  "2024/01/02 10:05:60",
        "0099/01/02 10:05",  "0999/01/02 10:05",    "9999/12/31 23:59",  " 2024/01/02 10:05 ",
        "2024/01/02\t10:05", "2024/01/02T10:05",    "2024/1/02 10:05",   "2024/01/02 1:05",
        "2024/01/02 10:5",   "20x4/01/02 10:05",    "2024/01/02 10:05:", "2024/01/02 10:05:5"};
    std::mt19937 random(16);
    for (int i = 0; i < 20000; ++i) {
        char text[20];
        std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d",
                      static_cast<int>(random() % 10000), static_cast<int>(random() % 14),
                      static_cast<int>(random() % 33), static_cast<int>(random() % 26),
                      static_cast<int>(random() % 62), static_cast<int>(random() % 62));
        texts.emplace_back(text, random() % 2 ? 19 : 16);
    }
    for (const std::string &text : texts) {
        const t_DateConversion fast = ParseDateTime(text, CSV_DATE_FORMAT);
        const t_DateConversion general = ParseDateTime(text, "YYYY/MM/DD");
        EXPECT_EQ(fast.value, general.value) << text;
        EXPECT_EQ(fast.error, general.error) << text;
    }
}

// A message's date: the export's form first, then ISO 8601 with its zone; anything else is
// rejected with the reason, and the message keeps no date from a record before.
TEST(DateText, AMessagesDateIsReadFromItsText) {
    struct {
        const char *name;
        std::optional<std::string> text;
        std::optional<TDateTime> date;
        std::optional<int> zone;
        std::optional<std::string> rejected;
    } const cases[] = {
        {"the export's form", "1998/09/04 14:05", EncodeDate(1998, 9, 4) + EncodeTime(14, 5, 0),
         std::nullopt, std::nullopt},
        {"ISO with a zone", "2024-03-10T14:05:00+01:00",
         EncodeDate(2024, 3, 10) + EncodeTime(14, 5, 0), 3600, std::nullopt},
        {"ISO without one", "2024-03-10 14:05", EncodeDate(2024, 3, 10) + EncodeTime(14, 5, 0),
         std::nullopt, std::nullopt},
        {"no such month", "1998/13/04 14:05", std::nullopt, std::nullopt,
         "'1998/13/04' is not a valid date"},
        {"no date text", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        t_Message message;
        message.date = 1.5; // left from a record before
        message.dateZone = 60;
        message.dateText = c.text;
        EXPECT_EQ(ReadMessageDate(message), c.rejected) << c.name;
        EXPECT_EQ(message.date, c.date) << c.name;
        EXPECT_EQ(message.dateZone, c.zone) << c.name;
    }
}

// The forms people's systems write, in either order where the text does not show its own.
TEST(DateText, EveryFormPeoplesSystemsWriteIsRead) {
    const TDateTime may10 = EncodeDate(2011, 5, 10) + EncodeTime(8, 34, 36);
    const TDateTime oct5 = EncodeDate(2011, 10, 5) + EncodeTime(8, 34, 36);
    struct {
        const char *text;
        DayOrder order;
        std::optional<TDateTime> date;
        std::optional<int> zone;
    } const cases[] = {
        {"5/10/2011 8:34:36 AM", DayOrder::MonthFirst, may10, std::nullopt},
        {"5/10/2011 8:34:36 PM", DayOrder::MonthFirst, may10 + 0.5, std::nullopt},
        {"5/10/2011 12:00 AM", DayOrder::MonthFirst, EncodeDate(2011, 5, 10), std::nullopt},
        {"5/10/2011 12:00 pm", DayOrder::MonthFirst, EncodeDate(2011, 5, 10) + 0.5, std::nullopt},
        {"10/05/2011 08:34:36", DayOrder::DayFirst, may10, std::nullopt},
        {"05/10/2011 08:34:36", DayOrder::DayFirst, oct5, std::nullopt},
        {"25/05/2011 08:34:36", DayOrder::MonthFirst, may10 + 15, std::nullopt}, // shows its own
        {"05/25/2011 08:34:36", DayOrder::DayFirst, may10 + 15, std::nullopt},
        {"10.05.2011 08:34:36", DayOrder::MonthFirst, may10, std::nullopt}, // dots: day first
        {"10.05.2011 08:34", DayOrder::MonthFirst, may10 - EncodeTime(0, 0, 36), std::nullopt},
        {"10-05-2011", DayOrder::DayFirst, EncodeDate(2011, 5, 10), std::nullopt},
        {"2011/05/10 8:34:36", DayOrder::DayFirst, may10, std::nullopt},
        {"2011-05-10T08:34:36+02:00", DayOrder::DayFirst, may10, 7200},
        {"Tue, 05 Mar 2024 14:07:09 +0100", DayOrder::DayFirst,
         EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9), 3600},
        {"5 Mar 2024 14:07 -0500", DayOrder::DayFirst,
         EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 0), -18000},
        {"Tue, 05 Mar 2024 14:07:09 GMT", DayOrder::DayFirst,
         EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9), 0},
    };
    for (const auto &c : cases) {
        t_Message message;
        message.dateText = c.text;
        EXPECT_EQ(ReadMessageDate(message, c.order), std::nullopt) << c.text;
        ASSERT_TRUE(message.date) << c.text;
        EXPECT_NEAR(*message.date, *c.date, 1e-9) << c.text;
        EXPECT_EQ(message.dateZone, c.zone) << c.text;
    }
}

TEST(DateText, AValueThatFitsNoFormIsQuotedWhole) {
    struct {
        const char *text;
        const char *rejected;
    } const cases[] = {
        {"Tuesday", "'Tuesday' is not a date in any form that is read"},
        {"Tue, 05 Mar 2024 25:07:09 +0100",
         "'Tue, 05 Mar 2024 25:07:09 +0100' is not a date in any form that is read"},
        {"13/13/2011", "'13/13/2011' is not a date in any form that is read"},
        {"5/10/2011 13:00 PM", "'5/10/2011 13:00 PM' is not a date in any form that is read"},
        {"1998/13/04 14:05", "'1998/13/04' is not a valid date"}, // the export's form: its part
    };
    for (const auto &c : cases) {
        t_Message message;
        message.dateText = c.text;
        EXPECT_EQ(ReadMessageDate(message), c.rejected) << c.text;
        EXPECT_EQ(message.date, std::nullopt) << c.text;
    }
}

TEST(DateText, ADateShowsItsOrderOnlyWhereOneNumberIsOverTwelve) {
    EXPECT_EQ(OrderShownBy("25/05/2011"), DayOrder::DayFirst);
    EXPECT_EQ(OrderShownBy("05/25/2011 8:00 AM"), DayOrder::MonthFirst);
    EXPECT_EQ(OrderShownBy("10.05.2011"), DayOrder::DayFirst);
    EXPECT_EQ(OrderShownBy("05/10/2011"), std::nullopt);
    EXPECT_EQ(OrderShownBy("2011/05/10"), std::nullopt);
    EXPECT_TRUE(NeedsDayOrder("05/10/2011 08:00"));
    EXPECT_FALSE(NeedsDayOrder("25/10/2011"));
    EXPECT_FALSE(NeedsDayOrder("10.05.2011"));
    EXPECT_FALSE(NeedsDayOrder("Tue, 05 Mar 2024 14:07:09 +0100"));
}

// A mail's Date is written in one step; it must read as the general formatter writes it.
TEST(DateText, MailDateIsTheHeaderForm) {
    for (double day = -700000; day < 3000000; day += 997.37) {
        const t_CivilTime civil = DecodeDateTime(day);
        std::string fast, general;
        AppendMailDateTime(fast, civil);
        AppendDateTime(general, HEADER_DATE_FORMAT, civil);
        ASSERT_EQ(fast, general) << day;
    }
}

} // namespace
