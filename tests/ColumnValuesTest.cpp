#include "csv/ColumnValues.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmor;

namespace {

bool IsTestDate(std::string_view text) {
    return text.rfind("2024-", 0) == 0 || text.find("Jul 2024") != std::string_view::npos;
}

TEST(ColumnValues, EachValueIsKnownForWhatItIs) {
    struct {
        const char *name;
        std::string value;
        ValueKind kind;
    } const cases[] = {
        {"an address", "ann.lee@example.com", ValueKind::Address},
        {"an address in brackets", " <ann.lee@example.com> ", ValueKind::Address},
        {"a party", "\"Lee, Ann\" <ann.lee@example.com>", ValueKind::Parties},
        {"a list with a comma in a name", "Lee, Ann <a@example.com>; Bob <b@example.org>",
         ValueKind::Parties},
        {"bare addresses after a comma", "a@example.com, b@example.org", ValueKind::Parties},
        {"an address list ending in a semicolon", "a@example.com;", ValueKind::Parties},
        {"a name", "Ann Lee", ValueKind::Name},
        {"a name last name first", "Lee, Ann", ValueKind::Name},
        {"a name with particles", "Ludwig van Beethoven", ValueKind::Name},
        {"names in a list", "Me; Tomas Kral", ValueKind::Names},
        {"a directory name", "/O=EXCHANGELABS/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS",
         ValueKind::Directory},
        {"a date", "2024-07-05 14:07", ValueKind::Date},
        {"a date in words", "Fri, 05 Jul 2024 20:07:09 +0200", ValueKind::Date},
        {"a number", "1720188429", ValueKind::Number},
        {"a serial day", "45478,5868", ValueKind::Number},
        {"a message ID", "<AM6PR02MB4711@example.com>", ValueKind::MessageId},
        {"references", "<a@x.example> <b@y.example>", ValueKind::MessageId},
        {"a raw message",
         "Message-ID: <1.J@thyme>\r\nDate: Mon, 14 May 2001 16:39:00 -0700\r\nFrom: "
         "a@example.com\r\nSubject: Forecast\r\n\r\nHere it is.\r\n",
         ValueKind::RawMessage},
        {"a header block",
         "Received: from x by y; Fri, 5 Jul 2024\r\n\tfolded on\r\nFrom: a@example.com\r\n"
         "To: b@example.org\r\nSubject: Hi\r\n\r\n",
         ValueKind::HeaderBlock},
        {"a body that starts like a header", "Note: the figures\nare attached.\n\nAnn",
         ValueKind::LongText},
        {"a multi-line text", "Hi Bob,\n\nthe draft is attached.", ValueKind::LongText},
        {"a subject", "Re: Lunch on Tuesday?", ValueKind::ShortText},
        {"a subject of small words", "Quarterly figures", ValueKind::ShortText},
        {"a Chinese subject", "\xE5\xAD\xA3\xE5\xBA\xA6\xE6\x8A\xA5\xE8\xA1\xA8", ValueKind::Name},
        {"a Japanese sentence",
         "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B"
         "\xE9\x8C\xB2\xEF\xBC\x88\x37\xE6\x9C\x88\xEF\xBC\x89",
         ValueKind::ShortText},
        {"a flag", "True", ValueKind::Token},
        {"a type", "SMTP", ValueKind::Token},
        {"an ID", "AAMkAGI2TG93AAA=", ValueKind::Token},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KindOfValue(c.value, IsTestDate), c.kind) << c.name;
}

TEST(ColumnValues, AColumnCountsItsKindsAndSaysWhatMostAre) {
    t_ColumnValues values;
    for (const char *value : {"a@example.com", "", "  ", "b@example.org", "Ann Lee"})
        values.Add(value, IsTestDate);
    EXPECT_EQ(values.Filled(), 3) << "empty and blank values do not count";
    EXPECT_EQ(values.Main(), ValueKind::Address);
    EXPECT_DOUBLE_EQ(values.PartyShare(), 1.0);
    EXPECT_EQ(values.Describe(), "addresses, 2 of 3");

    t_ColumnValues typeNames;
    for (int i = 0; i < 3; ++i)
        typeNames.Add("Microsoft.Graph.PowerShell.Models.MicrosoftGraphItemBody", IsTestDate);
    EXPECT_TRUE(typeNames.AllSame());

    t_ColumnValues stamps;
    for (const char *value : {"1720188429", "1705329000"})
        stamps.Add(value, IsTestDate);
    EXPECT_EQ(stamps.Numbers(), (std::vector<std::string>{"1720188429", "1705329000"}));
}

TEST(ColumnValues, AHugeValueIsLookedAtOnlyAsFarAsTheBound) {
    // A megabyte of one line: read as a long text without looking at all of it.
    const std::string huge(std::size_t(1) << 20, 'x');
    EXPECT_EQ(KindOfValue(huge, IsTestDate), ValueKind::LongText);
}

} // namespace
