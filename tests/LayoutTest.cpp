#include "csv/Layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

TEST(Layout, RecordsAreSplitAsTheReaderSplitsThem) {
    using Records = std::vector<std::vector<std::string>>;
    struct {
        const char *name;
        std::string bytes;
        char separator;
        Records records;
    } const cases[] = {
        {"quoted",
         "\"Subject\",\"Body\"\r\n\"x\",\"y\"\r\n",
         ',',
         {{"Subject", "Body"}, {"x", "y"}}},
        {"quoted only where needed",
         "Betreff;\"Text; mit\"\"\";Von\n",
         ';',
         {{"Betreff", "Text; mit\"", "Von"}}},
        {"a line end inside quotes", "\"a\nb\"\tc\r\nnext\n", '\t', {{"a\nb", "c"}, {"next"}}},
        {"an empty last field", "a|b|\n", '|', {{"a", "b", ""}}},
        {"empty lines between records", "a,b\n\n\r\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
        {"the wrong separator", "\"Subject\";\"Body\"\n", ',', {{"Subject;Body"}}},
        {"a record cut short by the end of the bytes", "a,b\nc,\"d", ',', {{"a", "b"}}},
        {"one record without a line end", "a,b", ',', {{"a", "b"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitRecords(c.bytes, c.separator, 10), c.records) << c.name;
    EXPECT_EQ(SplitRecords("a\nb\nc\n", ',', 2).size(), 2u) << "at most as many as asked";
}

// The headings a table would know: here, those of the tests' own small table.
size_t Known(const std::vector<std::string> &row) {
    const std::vector<std::string> known = {"Subject", "Body", "From: (Name)", "Betreff", "Text"};
    return static_cast<size_t>(std::count_if(row.begin(), row.end(), [&](const std::string &h) {
        return std::find(known.begin(), known.end(), h) != known.end();
    }));
}

bool IsTestDate(std::string_view text) {
    return text.rfind("2024-", 0) == 0;
}

TEST(Layout, SeparatorStartAndHeadingsAreFoundFromTheFirstRecords) {
    struct {
        const char *name;
        std::string bytes;
        char userSeparator;
        char separator;
        int64_t recordsBefore;
        bool headingRow;
    } const cases[] = {
        {"Outlook's commas", "\"Subject\",\"Body\",\"From: (Name)\"\r\n", 0, ',', 0, true},
        {"a spreadsheet's semicolons", "Betreff;Text;Von: (Adresse)\r\n", 0, ';', 0, true},
        {"tabs", "Subject\tBody\r\n", 0, '\t', 0, true},
        {"bars", "Subject|Body|x\n", 0, '|', 0, true},
        {"semicolons inside quoted headings", "\"Subject\",\"a;b\",\"Body\"\n", 0, ',', 0, true},
        {"a tie goes to the comma", "Subject,Body;Text\n", 0, ',', 0, true},
        {"unknown headings split where the records have one count",
         "Aaa;Bbb;Ccc\nx, y;z;w\n1;2;3\n", 0, ';', 0, true},
        {"nothing to go by", "abc\n", 0, ',', 0, true},
        {"Excel's separator line", "sep=;\r\nSubject;Body\r\nx;y\r\n", 0, ';', 1, true},
        {"a quoted separator line", "\"sep=|\"\r\nSubject|Body\r\n", 0, '|', 1, true},
        {"PowerShell's type line",
         "#TYPE Selected.System.__ComObject\r\n\"Subject\",\"Body\"\r\n\"a\",\"b\"\r\n", 0, ',', 1,
         true},
        {"a title and an empty line", "Inbox, exported\r\n\r\nSubject;Body;Q\r\na;b;c\r\n", 0, ';',
         1, true},
        {"no heading row",
         "\"Hi\",\"ann@example.com\",\"2024-07-05 14:07\"\r\n\"Re\",\"bob@example.org\",\"2024-"
         "07-06 09:00\"\r\n",
         0, ',', 0, false},
        {"known headings outnumber a date", "Subject,Body,2024-07-05\n", 0, ',', 0, true},
        {"a subject that reads as a heading among data",
         "Subject 1,a@example.com,2024-07-05\nSubject 2,b@example.com,2024-07-06\n", 0, ',', 0,
         false},
        {"the user's separator wins", "Subject;Body\r\n", '|', '|', 0, true},
        {"empty lines before the headings", "\r\n\nBetreff;Text\r\nx;y\r\n", 0, ';', 0, true},
        {"an endless field of NULs is left to the heading row's checks", std::string(300, '\0'), 0,
         ',', 0, true},
    };
    for (const auto &c : cases) {
        const t_Layout layout = FindLayout(c.bytes, c.userSeparator, Known, IsTestDate);
        EXPECT_EQ(layout.separator, c.separator) << c.name;
        EXPECT_EQ(layout.recordsBefore, c.recordsBefore) << c.name;
        EXPECT_EQ(layout.headingRow, c.headingRow) << c.name;
    }
}

} // namespace
