#include "csv/ColumnMap.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <thread>

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Quoted(const std::vector<std::string> &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? ",\"" : "\"") + fields[i] + "\"";
    return line + "\r\n";
}

struct MapCase {
    const char *name;
    std::string headingRecord;
    std::optional<ColumnMap> expected;
};

void PrintTo(const MapCase &c, std::ostream *os) {
    *os << c.name;
}

ColumnMap Map(std::initializer_list<std::pair<int, int32_t>> entries) {
    ColumnMap map(HEADING_COUNT, NO_COLUMN);
    for (auto [kind, column] : entries)
        map[static_cast<size_t>(kind)] = column;
    return map;
}

std::vector<std::string> Reversed() {
    auto headings = KnownHeadings();
    std::reverse(headings.begin(), headings.end());
    return headings;
}

ColumnMap ReversedMap() {
    ColumnMap map(HEADING_COUNT);
    for (int k = 0; k < HEADING_COUNT; ++k)
        map[static_cast<size_t>(k)] = HEADING_COUNT - 1 - k;
    return map;
}

class FindColumnsCases : public testing::TestWithParam<MapCase> {};

TEST_P(FindColumnsCases, FindsTheColumnOfEveryHeading) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), GetParam().headingRecord + "\"next\",\"record\"\r\n");
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    EXPECT_EQ(FindColumns(csv, KnownHeadings()), GetParam().expected);
    // The reader stands at the first field of the second record.
    std::string field;
    ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    EXPECT_EQ(field, "next");
}

INSTANTIATE_TEST_SUITE_P(
    ColumnMap, FindColumnsCases,
    testing::Values(MapCase{"subject_and_body", Quoted({"Subject", "Body"}),
                            Map({{HEADING_SUBJECT, 0}, {HEADING_BODY, 1}})},
                    MapCase{"all_eleven_reversed", Quoted(Reversed()), ReversedMap()},
                    MapCase{"unknown_headings_are_counted",
                            Quoted({"Priority", "x", "", "Subject"}), Map({{HEADING_SUBJECT, 3}})},
                    MapCase{
                        "outlooks_other_columns", Quoted({"Importance", "Subject", "To: (Type)"}),
                        Map({{HEADING_SUBJECT, 1}, {HEADING_IMPORTANCE, 0}, {HEADING_TO_TYPE, 2}})},
                    MapCase{"unquoted_headings", "Priority,Subject,Date (YYYY/MM/DD HH:MM)\r\n",
                            Map({{HEADING_SUBJECT, 1}, {HEADING_DATE, 2}})},
                    MapCase{"last_duplicate_wins", Quoted({"x", "Subject", "y", "z", "Subject"}),
                            Map({{HEADING_SUBJECT, 4}})},
                    MapCase{"case_blank_and_spacing_must_match",
                            Quoted({"subject", "Body ", "From:(Name)", "To: (Name)"}),
                            Map({{HEADING_TO_NAME, 3}})},
                    MapCase{"other_columns_alone_make_no_message",
                            Quoted({"Importance", "Sensitivity"}), std::nullopt},
                    MapCase{"byte_order_mark", "\xEF\xBB\xBF" + Quoted({"Subject"}),
                            Map({{HEADING_SUBJECT, 0}})}),
    [](const testing::TestParamInfo<MapCase> &row) { return std::string(row.param.name); });

TEST(ColumnMap, EmptyFileHasNoMap) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), "");
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    EXPECT_EQ(FindColumns(csv, KnownHeadings()), std::nullopt);
    EXPECT_TRUE(csv.IsEndOfFile());
}

TEST(ColumnMap, SecondCallRewindsAndGivesTheSameMap) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), Quoted({"Body", "Subject"}) + "\"b\",\"s\"\r\n");
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    const auto first = FindColumns(csv, KnownHeadings());
    std::string field;
    while (csv.ReadField(field) == FieldStatus::Field) {
    }
    EXPECT_EQ(FindColumns(csv, KnownHeadings()), first);
    ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    EXPECT_EQ(field, "b");
}

#if !defined(_WIN32) // Windows has no named pipes in the file system
TEST(ColumnMap, ReadsTheHeadingsFromAPipe) {
    TempDir dir;
    const std::string fifo = dir.File("export.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteFile(fifo, Quoted({"x", "Subject"}) + "\"a\",\"b\"\r\n"); });
    t_CSVFile csv;
    const bool opened = csv.Open(fifo);
    std::optional<ColumnMap> map;
    std::string field;
    if (opened) {
        map = FindColumns(csv, KnownHeadings());
        (void)csv.ReadField(field);
        (void)csv.ReadField(field);
    }
    writer.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(map, Map({{HEADING_SUBJECT, 1}}));
    EXPECT_EQ(field, "b");
    EXPECT_FALSE(csv.Rewind()); // read from, a pipe cannot go back
}
#endif

TEST(ColumnMap, HeadingRecordOnlyLeavesReaderAtEnd) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), Quoted({"Subject"}));
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    EXPECT_EQ(FindColumns(csv, KnownHeadings()), Map({{HEADING_SUBJECT, 0}}));
    std::string field;
    EXPECT_EQ(csv.ReadField(field), FieldStatus::EndOfFile);
}

} // namespace
