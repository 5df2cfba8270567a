#include "csv/ColumnMap.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <thread>

using namespace quillmor;

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Quoted(const std::vector<std::string> &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? ",\"" : "\"") + fields[i] + "\"";
    return line + "\r\n";
}

struct RowCase {
    const char *name;
    std::string headingRecord;
    std::vector<std::string> expected;
};

void PrintTo(const RowCase &c, std::ostream *os) {
    *os << c.name;
}

std::optional<std::vector<std::string>> HeadingRow(t_CSVFile &csv) {
    std::vector<std::string> row;
    if (!ReadHeadingRow(csv, row))
        return std::nullopt;
    return row;
}

class HeadingRowCases : public testing::TestWithParam<RowCase> {};

TEST_P(HeadingRowCases, ReadsEveryHeadingAndStopsAtTheNextRecord) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), GetParam().headingRecord + "\"next\",\"record\"\r\n");
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    EXPECT_EQ(HeadingRow(csv), GetParam().expected);
    // The reader stands at the first field of the second record.
    std::string field;
    ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    EXPECT_EQ(field, "next");
}

INSTANTIATE_TEST_SUITE_P(
    ColumnMap, HeadingRowCases,
    testing::Values(RowCase{"quoted", Quoted({"Subject", "Body"}), {"Subject", "Body"}},
                    RowCase{"empty_and_unknown_headings_keep_their_place",
                            Quoted({"Priority", "x", "", "Subject"}),
                            {"Priority", "x", "", "Subject"}},
                    RowCase{"unquoted",
                            "Priority,Subject,Date (YYYY/MM/DD HH:MM)\r\n",
                            {"Priority", "Subject", "Date (YYYY/MM/DD HH:MM)"}},
                    RowCase{"byte_order_mark", "\xEF\xBB\xBF" + Quoted({"Subject"}), {"Subject"}}),
    [](const testing::TestParamInfo<RowCase> &row) { return std::string(row.param.name); });

TEST(ColumnMap, EmptyFileHasAnEmptyHeadingRow) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), "");
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    EXPECT_EQ(HeadingRow(csv), std::vector<std::string>{});
    EXPECT_TRUE(csv.IsEndOfFile());
}

TEST(ColumnMap, SecondReadingRewindsAndGivesTheSameRow) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), Quoted({"Body", "Subject"}) + "\"b\",\"s\"\r\n");
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    const auto first = HeadingRow(csv);
    std::string field;
    while (csv.ReadField(field) == FieldStatus::Field) {
    }
    EXPECT_EQ(HeadingRow(csv), first);
    ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    EXPECT_EQ(field, "b");
}

// Only a column that a message is made of makes a map worth converting with.
TEST(ColumnMap, OtherColumnsAloneMakeNoMessage) {
    ColumnMap map(HEADING_COUNT, NO_COLUMN);
    map[HEADING_IMPORTANCE] = 0;
    map[HEADING_SENSITIVITY] = 1;
    EXPECT_FALSE(HasMessageColumn(map));
    map[HEADING_TO_ADDRESS] = 2;
    EXPECT_TRUE(HasMessageColumn(map));
}

#if !defined(_WIN32) // Windows has no named pipes in the file system
TEST(ColumnMap, ReadsTheHeadingsFromAPipe) {
    TempDir dir;
    const std::string fifo = dir.File("export.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteFile(fifo, Quoted({"x", "Subject"}) + "\"a\",\"b\"\r\n"); });
    t_CSVFile csv;
    const bool opened = csv.Open(fifo);
    std::optional<std::vector<std::string>> row;
    std::string field;
    if (opened) {
        row = HeadingRow(csv);
        (void)csv.ReadField(field);
        (void)csv.ReadField(field);
    }
    writer.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(row, (std::vector<std::string>{"x", "Subject"}));
    EXPECT_EQ(field, "b");
    EXPECT_FALSE(csv.Rewind()); // read from, a pipe cannot go back
}
#endif

TEST(ColumnMap, HeadingRecordOnlyLeavesReaderAtEnd) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), Quoted({"Subject"}));
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    EXPECT_EQ(HeadingRow(csv), std::vector<std::string>{"Subject"});
    std::string field;
    EXPECT_EQ(csv.ReadField(field), FieldStatus::EndOfFile);
}

} // namespace
