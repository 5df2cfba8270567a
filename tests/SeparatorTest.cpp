#include "csv/Separator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

TEST(Separator, TheFirstRecordIsSplitAsTheReaderSplitsIt) {
    struct {
        const char *name;
        std::string bytes;
        char separator;
        std::vector<std::string> fields;
    } const cases[] = {
        {"quoted", "\"Subject\",\"Body\"\r\n\"x\",\"y\"", ',', {"Subject", "Body"}},
        {"quoted only where needed", "Betreff;\"Text; mit\"\"\";Von\n", ';',
         {"Betreff", "Text; mit\"", "Von"}},
        {"a line end inside quotes", "\"a\nb\"\tc\r\nnext", '\t', {"a\nb", "c"}},
        {"an empty last field", "a|b|", '|', {"a", "b", ""}},
        {"the wrong separator", "\"Subject\";\"Body\"", ',', {"Subject;Body"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitFirstRecord(c.bytes, c.separator), c.fields) << c.name;
}

// The headings a table would know: here, those of the tests' own small table.
size_t Known(const std::vector<std::string> &row) {
    const std::vector<std::string> known = {"Subject", "Body", "From: (Name)", "Betreff",
                                            "Text"};
    return static_cast<size_t>(std::count_if(row.begin(), row.end(), [&](const std::string &h) {
        return std::find(known.begin(), known.end(), h) != known.end();
    }));
}

TEST(Separator, TheOneUnderWhichMostHeadingsAreKnownIsFound) {
    struct {
        const char *name;
        std::string bytes;
        char separator;
    } const cases[] = {
        {"Outlook's commas", "\"Subject\",\"Body\",\"From: (Name)\"\r\n", ','},
        {"a spreadsheet's semicolons", "Betreff;Text;Von: (Adresse)\r\n", ';'},
        {"tabs", "Subject\tBody\r\n", '\t'},
        {"bars", "Subject|Body|x\n", '|'},
        {"semicolons inside quoted headings", "\"Subject\",\"a;b\",\"Body\"\n", ','},
        {"nothing known", "x;y;z\n", ','},
        {"a tie goes to the comma", "Subject,Body;Text\n", ','},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindSeparator(c.bytes, Known), c.separator) << c.name;
}

TEST(Separator, TheUserNamesOneCharacterOrTab) {
    EXPECT_EQ(ParseSeparator(";"), ';');
    EXPECT_EQ(ParseSeparator("tab"), '\t');
    EXPECT_EQ(ParseSeparator("\\t"), '\t');
    EXPECT_EQ(ParseSeparator("\t"), '\t');
    EXPECT_EQ(ParseSeparator("|"), '|');
    for (const char *refused : {"", ";;", "\"", "a", "7", " ", "\n", "\xC3\xA9"})
        EXPECT_EQ(ParseSeparator(refused), std::nullopt) << refused;
}

} // namespace
