#include "platform/DateTime.h"

#include <gtest/gtest.h>

using namespace quillmor;

namespace {

TEST(DateTime, DayCountStartsOn30December1899) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(1998, 9, 4), 36042.0);
    EXPECT_EQ(EncodeTime(6, 0, 0), 0.25);
    const t_CivilTime t = DecodeDateTime(EncodeDate(1998, 9, 4) + EncodeTime(14, 5, 9));
    EXPECT_EQ(t.year, 1998);
    EXPECT_EQ(t.month, 9);
    EXPECT_EQ(t.day, 4);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 5);
    EXPECT_EQ(t.second, 9);
    EXPECT_EQ(t.dayOfWeek, 5); // a Friday
}

struct FormatCase {
    const char *name;
    const char *format;
    int y, mo, d, h, mi, s;
    const char *expected;
};

void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.name;
}

class FormatCases : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, FormatsWithEnglishNames) {
    const FormatCase &c = GetParam();
    EXPECT_EQ(FormatDateTime(c.format, EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, c.s)),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    DateTime, FormatCases,
    testing::Values(FormatCase{"separator_form", "ddd mmm dd hh:nn:ss yyyy", 1998, 9, 4, 14, 5, 9,
                               "Fri Sep 04 14:05:09 1998"},
                    FormatCase{"header_form", "ddd, dd mmm yyyy hh:nn:ss", 1998, 9, 4, 14, 5, 9,
                               "Fri, 04 Sep 1998 14:05:09"},
                    FormatCase{"midnight_new_year", "ddd, dd mmm yyyy hh:nn:ss", 2000, 1, 1, 0, 0,
                               0, "Sat, 01 Jan 2000 00:00:00"},
                    FormatCase{"leap_day", "ddd mmm dd hh:nn:ss yyyy", 2024, 2, 29, 23, 59, 59,
                               "Thu Feb 29 23:59:59 2024"},
                    FormatCase{"short_tokens", "d/m/yy h:n:s", 2005, 3, 7, 8, 4, 2, "7/3/05 8:4:2"},
                    FormatCase{"december_sunday", "ddd mmm", 2026, 12, 13, 0, 0, 0, "Sun Dec"}),
    [](const testing::TestParamInfo<FormatCase> &row) { return std::string(row.param.name); });

TEST(DateTime, StrToDateFollowsTheOrderOfTheFormat) {
    EXPECT_EQ(StrToDate("1998/09/04", "yyyy/mm/dd").value, EncodeDate(1998, 9, 4));
    EXPECT_EQ(StrToDate("04/09/1998", "dd/mm/yyyy").value, EncodeDate(1998, 9, 4));
    EXPECT_EQ(StrToDate("9/4/1998", "m/d/yy").value, EncodeDate(1998, 9, 4));
    EXPECT_EQ(StrToDate(" 1998 / 9 / 4 /", "yyyy/mm/dd").value, EncodeDate(1998, 9, 4));
    EXPECT_EQ(StrToDate("1998/09/04/x", "yyyy/mm/dd").error, "'1998/09/04/x' is not a valid date");
    EXPECT_EQ(StrToDate("19980/09/04", "yyyy/mm/dd").error, "'19980/09/04' is not a valid date");
    EXPECT_EQ(StrToTime("").error, "'' is not a valid time");
    EXPECT_EQ(StrToTime(" 9 : 05 ").value, EncodeTime(9, 5, 0));
    EXPECT_EQ(StrToTime("23:59:59").value, EncodeTime(23, 59, 59));
    EXPECT_EQ(StrToTime("12:00:60").error, "'12:00:60' is not a valid time");
}

// The scans read what the conversions read, without the reason; a reason quotes at most 80
// characters of the text.
TEST(DateTime, ScansAgreeWithTheConversionsAndReasonsAreShort) {
    const struct {
        const char *name;
        std::string text;
    } dates[] = {
        {"year_first", "1998/09/04"},
        {"blanks_and_trailing_slash", " 1998 / 9 / 4 /"},
        {"no_such_month", "1998/13/04"},
        {"text_after", "1998/09/04/x"},
        {"long", "1998/09/" + std::string(100, '4')},
        {"empty", ""},
    };
    for (const auto &c : dates) {
        const t_DateConversion converted = StrToDate(c.text, "yyyy/mm/dd");
        EXPECT_EQ(ScanDate(c.text, "yyyy/mm/dd"), converted.value) << c.name;
        EXPECT_EQ(converted.value.has_value(), converted.error.empty()) << c.name;
    }
    EXPECT_EQ(StrToDate("1998/09/" + std::string(100, '4'), "yyyy/mm/dd").error,
              "'1998/09/" + std::string(72, '4') + "\xE2\x80\xA6' (108 bytes) is not a valid date");
    for (const std::string time : {"23:59:59", " 9 : 05 ", "24:00", "12:00:60", "", "9:05 x"})
        EXPECT_EQ(ScanTime(time), StrToTime(time).value) << time;
}

} // namespace
