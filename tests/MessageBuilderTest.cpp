/*
 * Feeds small CSV exports through the record reader and checks the messages that come out. An
 * export's text goes to a scratch file, is opened and has its heading record read, which must
 * happen before the first record is asked for. The headings give a map from role to column, and
 * each read then yields a message, no message or the end. The helpers for lists and semicolons are
 * called directly, without a file. The global operator new and delete are replaced to count
 * allocations, which affects the whole program these tests are linked into.
 */
#include "message/MessageBuilder.h"

#include "csv/HeadingTables.h"

#include "RecordingBar.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace quillmor;

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using Party = std::pair<std::string, std::string>; // address, name
using Parties = std::vector<Party>;

Parties PartiesOf(const t_Message &message, RecipientKind kind) {
    Parties parties;
    for (const auto &r : message.Recipients(kind))
        parties.emplace_back(r.Address().value_or("<none>"), r.Name().value_or("<none>"));
    return parties;
}

// An export written to a scratch file and opened, its heading record read.
struct OpenExport {
    // Reads past the heading record, so the next read of csv gives the first data record. If the
    // headings cannot be read or matched, map stays empty while opened stays true, so tests assert
    // on the two separately.
    explicit OpenExport(const std::string &text) {
        WriteFile(dir.File("in.csv"), text);
        opened = csv.Open(dir.File("in.csv"));
        std::vector<std::string> row;
        if (opened && ReadHeadingRow(csv, row))
            if (const std::optional<t_HeadingMatch> match = MatchHeadings(row))
                map = match->map;
    }
    // With `bar`, moves it as the run does: once for each item of a message.
    [[nodiscard]] RecordStatus Read(t_Message &message, t_ProgressIndicator *bar = nullptr) {
        const RecordStatus status = reader.Read(csv, map, HEADING_COUNT, message);
        // Only a message touches the bar. Starting again from 0 makes the position afterwards
        // count this message's items alone.
        if (bar && status == RecordStatus::Message) {
            bar->SetPosition(0);
            for (int item = 0; item < reader.ItemsFilled(); ++item)
                bar->AdvanceOneStep();
        }
        return status;
    }
    t_RecordReader reader;
    // Declared before csv and so destroyed after it: the file object goes before the directory
    // that holds its file.
    TempDir dir;
    t_CSVFile csv;
    bool opened = false;
    std::optional<ColumnMap> map;
};

// Eleven columns, so a full record has ten commas. The name stands before the address here, the
// reverse of Party: "Ann","a1" in a record is expected as Party{"a1", "Ann"}.
const std::string ALL_HEADINGS =
    "\"Subject\",\"Body\",\"From: (Name)\",\"From: (Address)\",\"To: (Name)\",\"To: "
    "(Address)\",\"CC: (Name)\",\"CC: (Address)\",\"BCC: (Name)\",\"BCC: (Address)\",\"Date "
    "(YYYY/MM/DD HH:MM)\"\r\n";

struct BuildCase {
    const char *name;
    std::string csv; // heading record and one record
    std::string subject, body;
    // No value means the message must have no sender at all; Party{"a1", ""} means a sender whose
    // name is present but empty.
    std::optional<Party> from;
    Parties to, cc, bcc;
    std::optional<std::string> date;
    // Position after the read: ten for each item filled, however many parties a list holds.
    // every_column fills seven items and gives 70; typical_record has an empty body and two
    // recipients in one list, and gives 30.
    int bar;
};

// googletest finds this overload through the type's namespace and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const BuildCase &c, std::ostream *os) {
    *os << c.name;
}

class BuildCases : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildCases, FillsTheMessageFromItsOwnColumns) {
    const BuildCase &c = GetParam();
    OpenExport input(c.csv);
    ASSERT_TRUE(input.opened);
    RecordingBar bar;
    t_Message message;
    ASSERT_EQ(input.Read(message, &bar), RecordStatus::Message);
    EXPECT_EQ(message.subject, c.subject);
    EXPECT_EQ(message.body, c.body);
    if (c.from) {
        EXPECT_EQ(message.From().Address(), c.from->first);
        EXPECT_EQ(message.From().Name(), c.from->second);
    } else {
        EXPECT_TRUE(message.From().IsEmpty()) << "no sender was expected";
    }
    EXPECT_EQ(PartiesOf(message, RECIPIENT_TO), c.to);
    EXPECT_EQ(PartiesOf(message, RECIPIENT_CC), c.cc);
    EXPECT_EQ(PartiesOf(message, RECIPIENT_BCC), c.bcc);
    EXPECT_EQ(message.dateText, c.date);
    EXPECT_EQ(bar.position, c.bar);
    // The input holds one record, so the second read must find the end; the line end after the
    // record does not count as a further, empty one.
    EXPECT_EQ(input.Read(message, &bar), RecordStatus::EndOfInput);
}

// The lambda makes the name field part of the test's name, so it must be unique and hold only
// letters, digits and underscores. In name_without_address_keeps_its_own_column the fifth field is
// Bob and his address, the sixth, is empty: he is expected with address "", and c1 stays with Cy.
// last_record_without_line_end stops after two of eleven fields, and the absent ones count as
// empty.
INSTANTIATE_TEST_SUITE_P(
    MessageBuilder, BuildCases,
    testing::Values(
        BuildCase{"subject_only",
                  ALL_HEADINGS + "\"Hello\",,,,,,,,,,\r\n",
                  "Hello",
                  "",
                  std::nullopt,
                  {},
                  {},
                  {},
                  std::nullopt,
                  10},
        BuildCase{"every_column",
                  ALL_HEADINGS + "\"S\",\"B\",\"Ann\",\"a1\",\"T1;T2\",\"t1;t2\",\"C\",\"c\","
                                 "\"D\",\"d\",\"1998/09/04 14:05\"\r\n",
                  "S",
                  "B",
                  Party{"a1", "Ann"},
                  {{"t1", "T1"}, {"t2", "T2"}},
                  {{"c", "C"}},
                  {{"d", "D"}},
                  "1998/09/04 14:05",
                  70},
        BuildCase{"typical_record",
                  ALL_HEADINGS + "\"Hello\",\"\",\"Ann\",\"a1\",\"Bob;Cy\",\"b1;c1\",,,,,\r\n",
                  "Hello",
                  "",
                  Party{"a1", "Ann"},
                  {{"b1", "Bob"}, {"c1", "Cy"}},
                  {},
                  {},
                  std::nullopt,
                  30},
        BuildCase{"name_without_address_keeps_its_own_column",
                  ALL_HEADINGS + ",,,,\"Bob\",,\"Cy\",\"c1\",,,\r\n",
                  "",
                  "",
                  std::nullopt,
                  {{"", "Bob"}},
                  {{"c1", "Cy"}},
                  {},
                  std::nullopt,
                  20},
        // Columns of whole parties: the sender the first of its column, each recipient list
        // read as its column writes it.
        BuildCase{"mail_header_columns",
                  "From,To,Cc,Subject\r\n\"\"\"Lee, Ann\"\" <ann@example.com>, b@example.com\","
                  "\"b@example.com, Cy <c@example.org>\",Dee,S\r\n",
                  "S",
                  "",
                  Party{"ann@example.com", "Lee, Ann"},
                  {{"b@example.com", ""}, {"c@example.org", "Cy"}},
                  {{"", "Dee"}},
                  {},
                  std::nullopt,
                  40},
        // Where Outlook's paired columns are filled, a column of whole parties beside them
        // (the object model's To, with the same names) adds nobody twice.
        BuildCase{"paired_columns_before_whole_parties",
                  "Subject,SenderName,To,ToNames\r\nS,Ann,\"Bob; Cy\",Bob;Cy\r\n",
                  "S",
                  "",
                  Party{"", "Ann"},
                  {{"", "Bob"}, {"", "Cy"}},
                  {},
                  {},
                  std::nullopt,
                  30},
        BuildCase{"address_without_name",
                  ALL_HEADINGS + ",,,\"a1\",,,,,,\"d1\",\r\n",
                  "",
                  "",
                  Party{"a1", ""},
                  {},
                  {},
                  {{"d1", ""}},
                  std::nullopt,
                  20},
        BuildCase{"sender_trimmed_as_recipients_are",
                  ALL_HEADINGS + ",,\" Ann \",\" ann@example.com \",\" Bob \",\" b1 \",,,,,\r\n",
                  "",
                  "",
                  Party{"ann@example.com", "Ann"},
                  {{"b1", "Bob"}},
                  {},
                  {},
                  std::nullopt,
                  20},
        BuildCase{"columns_in_any_order",
                  "\"To: (Address)\",\"Importance\",\"Body\",\"To: (Name)\",\"From: "
                  "(Address)\",\"Subject\",\"From: (Name)\"\r\n"
                  "\"t1\",\"High\",\"text\",\"Tom\",\"a1\",\"S\",\"Ann\"\r\n",
                  "S",
                  "text",
                  Party{"a1", "Ann"},
                  {{"t1", "Tom"}},
                  {},
                  {},
                  std::nullopt,
                  40},
        BuildCase{"unknown_columns_are_ignored",
                  "\"x\",\"Subject\",\"y\"\r\n\"1\",\"S\",\"2\"\r\n",
                  "S",
                  "",
                  std::nullopt,
                  {},
                  {},
                  {},
                  std::nullopt,
                  10},
        BuildCase{"last_record_without_line_end",
                  ALL_HEADINGS + "\"Hello\",\"Body\"",
                  "Hello",
                  "Body",
                  std::nullopt,
                  {},
                  {},
                  {},
                  std::nullopt,
                  20}),
    [](const testing::TestParamInfo<BuildCase> &row) { return std::string(row.param.name); });

struct ListCase {
    const char *name;
    std::string addresses, names;
    Parties expected;
};

void PrintTo(const ListCase &c, std::ostream *os) {
    *os << c.name;
}

class RecipientLists : public testing::TestWithParam<ListCase> {};

TEST_P(RecipientLists, PairsElementByElement) {
    t_Message message;
    AddRecipientList(message, GetParam().addresses, GetParam().names, RECIPIENT_CC);
    EXPECT_EQ(PartiesOf(message, RECIPIENT_CC), GetParam().expected);
    EXPECT_TRUE(message.Recipients(RECIPIENT_TO).empty());
}

// Elements pair by position. The shorter list is filled up with empty texts, and a pair empty on
// both sides adds nobody. With "A1" and "N1;N2" the second pair is ("", "N2") and stays; with
// "A1;;A3" and "N1;;N3" the middle pair is ("", "") and goes, while A3 still gets N3.
INSTANTIATE_TEST_SUITE_P(
    MessageBuilder, RecipientLists,
    testing::Values(
        ListCase{"three_pairs", "A1;A2;A3", "N1;N2;N3", {{"A1", "N1"}, {"A2", "N2"}, {"A3", "N3"}}},
        ListCase{"one_pair", "A1", "N1", {{"A1", "N1"}}},
        ListCase{"trailing_semicolon_adds_nothing", "A1;", "N1;", {{"A1", "N1"}}},
        ListCase{
            "empty_middle_element_adds_nothing", "A1;;A3", "N1;;N3", {{"A1", "N1"}, {"A3", "N3"}}},
        ListCase{"semicolon_alone_is_no_address", ";", ";", {}},
        ListCase{"two_trailing_semicolons", "A1;;", "N1;;", {{"A1", "N1"}}},
        ListCase{"blanks_around_elements_trimmed",
                 " A1 ; A2",
                 "N1 ;\tN2 ",
                 {{"A1", "N1"}, {"A2", "N2"}}},
        ListCase{"short_name_list_padded", "A1;A2", "N1", {{"A1", "N1"}, {"A2", ""}}},
        ListCase{"short_address_list_padded", "A1", "N1;N2", {{"A1", "N1"}, {"", "N2"}}},
        ListCase{"no_names", "A1;A2", "", {{"A1", ""}, {"A2", ""}}},
        ListCase{"both_empty", "", "", {}}),
    [](const testing::TestParamInfo<ListCase> &row) { return std::string(row.param.name); });

// The record of empty fields stands between two real ones: a caller that took NoMessage for the
// end would lose "c" and "d".
TEST(MessageBuilder, RecordWithNothingKnownIsSkippedNotTheEnd) {
    OpenExport input(ALL_HEADINGS + "\"a\",\"b\"\r\n,,,,,,,,,,\r\n"
                                    "\"c\",\"d\"\r\n");
    ASSERT_TRUE(input.opened);
    RecordingBar bar;
    t_Message message;
    EXPECT_EQ(input.Read(message, &bar), RecordStatus::Message);
    EXPECT_EQ(bar.position, 20);
    // Steps of ten from 0 cannot reach this value, so a reset or a step would show.
    bar.position = 55;
    EXPECT_EQ(input.Read(message, &bar), RecordStatus::NoMessage);
    EXPECT_EQ(bar.position, 55) << "a record without a message leaves the bar alone";
    ASSERT_EQ(input.Read(message, &bar), RecordStatus::Message);
    EXPECT_EQ(message.subject, "c");
    EXPECT_EQ(message.body, "d");
    EXPECT_EQ(input.Read(message, &bar), RecordStatus::EndOfInput);
    EXPECT_EQ(input.Read(message, &bar), RecordStatus::EndOfInput);
}

TEST(MessageBuilder, NoColumnMapGivesNoMessages) {
    OpenExport input("\"x\",\"y\"\r\n\"a\",\"b\"\r\n");
    ASSERT_TRUE(input.opened);
    ASSERT_FALSE(input.map);
    t_Message message;
    // The record is consumed even without a map: the next read reaches the end, so a loop that
    // reads until EndOfInput stops.
    EXPECT_EQ(input.Read(message), RecordStatus::NoMessage);
    EXPECT_EQ(input.Read(message), RecordStatus::EndOfInput);
}

TEST(MessageBuilder, ReusedMessageKeepsNothingOfTheRecordBefore) {
    OpenExport input(ALL_HEADINGS +
                     "\"S\",\"B\",\"Ann\",\"a1\",\"T\",\"t\",,,,,\"1998/09/04 14:05\"\r\n"
                     "\"only subject\",,,,,,,,,,\r\n");
    ASSERT_TRUE(input.opened);
    t_Message message;
    ASSERT_EQ(input.Read(message), RecordStatus::Message);
    // Reads into the same object. The first record filled sender, recipient and date, the second
    // has a subject alone, so anything left over shows below.
    ASSERT_EQ(input.Read(message), RecordStatus::Message);
    EXPECT_EQ(message.subject, "only subject");
    EXPECT_EQ(message.body, "");
    EXPECT_TRUE(message.From().IsEmpty());
    EXPECT_TRUE(message.Recipients(RECIPIENT_TO).empty());
    EXPECT_EQ(message.dateText, std::nullopt);
}

TEST(MessageBuilder, SplitAtSemicolon) {
    std::string_view head, tail;
    EXPECT_TRUE(SplitAtSemicolon("a;b;c", head, tail));
    EXPECT_EQ(head, "a");
    EXPECT_EQ(tail, "b;c");
    // Head and tail still hold "a" and "b;c" here. Without a semicolon head takes the whole text,
    // and tail must be emptied rather than left as it was.
    EXPECT_FALSE(SplitAtSemicolon("abc", head, tail));
    EXPECT_EQ(head, "abc");
    EXPECT_EQ(tail, "");
}

} // namespace

namespace {

// A record read with further columns of a role joined to its first: the map names the first
// column of each role, `joins` the others.
struct JoinCase {
    const char *name;
    std::string csv; // heading record and one record
    // Role first, then column; joins is the other way round, column first.
    std::vector<std::pair<HeadingKind, int32_t>> firsts;
    JoinedColumns joins;
    RecordStatus status;
    std::string body;
    Parties to;
    std::string categories;
};

void PrintTo(const JoinCase &c, std::ostream *os) {
    *os << c.name;
}

class JoinCases : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinCases, JoinsTheTextsOfOneRole) {
    const JoinCase &c = GetParam();
    OpenExport input(c.csv);
    ASSERT_TRUE(input.opened);
    // OpenExport serves here only to open the file and read past the headings; its matched map is
    // left aside. Each role starts without a column, and firsts fills in its own.
    ColumnMap map(HEADING_COUNT, NO_COLUMN);
    for (const auto &[kind, column] : c.firsts)
        map[kind] = column;
    t_Message message;
    ASSERT_EQ(input.reader.Read(input.csv, map, HEADING_COUNT, message, &c.joins), c.status);
    if (c.status != RecordStatus::Message)
        return;
    EXPECT_EQ(message.body, c.body);
    EXPECT_EQ(PartiesOf(message, RECIPIENT_TO), c.to);
    EXPECT_EQ(message.Property(HEADING_CATEGORIES), c.categories);
}

const char *const TO_COLUMNS = "To 1 Name,To 1 Address,To 2 Name,To 2 Address,To 3 Name,To 3 "
                               "Address\r\n";

INSTANTIATE_TEST_SUITE_P(
    MessageBuilder, JoinCases,
    testing::Values(
        JoinCase{"names_and_addresses_pair_by_place",
                 std::string(TO_COLUMNS) +
                     "Ann,ann@example.com,,bob@example.com,Cy,cy@example.com\r\n",
                 {{HEADING_TO_NAME, 0}, {HEADING_TO_ADDRESS, 1}},
                 {{2, HEADING_TO_NAME},
                  {3, HEADING_TO_ADDRESS},
                  {4, HEADING_TO_NAME},
                  {5, HEADING_TO_ADDRESS}},
                 RecordStatus::Message,
                 "",
                 {{"ann@example.com", "Ann"}, {"bob@example.com", ""}, {"cy@example.com", "Cy"}},
                 ""},
        JoinCase{"an_empty_first_place_keeps_its_place",
                 std::string(TO_COLUMNS) + ",,Bob,bob@example.com,,\r\n",
                 {{HEADING_TO_NAME, 0}, {HEADING_TO_ADDRESS, 1}},
                 {{2, HEADING_TO_NAME},
                  {3, HEADING_TO_ADDRESS},
                  {4, HEADING_TO_NAME},
                  {5, HEADING_TO_ADDRESS}},
                 RecordStatus::Message,
                 "",
                 {{"bob@example.com", "Bob"}},
                 ""},
        JoinCase{"every_place_empty_makes_no_message",
                 std::string(TO_COLUMNS) + ",,,,,\r\n",
                 {{HEADING_TO_NAME, 0}, {HEADING_TO_ADDRESS, 1}},
                 {{2, HEADING_TO_NAME},
                  {3, HEADING_TO_ADDRESS},
                  {4, HEADING_TO_NAME},
                  {5, HEADING_TO_ADDRESS}},
                 RecordStatus::NoMessage,
                 "",
                 {},
                 ""},
        JoinCase{"body_parts_join_with_a_blank_line_and_pass_over_empty_ones",
                 "Body,Body 2,Body 3,Body 4\r\none,,\"three\nlines\",four\r\n",
                 {{HEADING_BODY, 0}},
                 {{1, HEADING_BODY}, {2, HEADING_BODY}, {3, HEADING_BODY}},
                 RecordStatus::Message,
                 "one\n\nthree\nlines\n\nfour",
                 {},
                 ""},
        JoinCase{"categories_join_as_one_list",
                 "Subject,Categories,Categories 2\r\nS,Red,Blue\r\n",
                 {{HEADING_SUBJECT, 0}, {HEADING_CATEGORIES, 1}},
                 {{2, HEADING_CATEGORIES}},
                 RecordStatus::Message,
                 "",
                 {},
                 "Red;Blue"},
        JoinCase{"a_column_the_map_gives_a_role_is_not_joined",
                 "Body,Subject\r\nthe body,the subject\r\n",
                 {{HEADING_BODY, 0}, {HEADING_SUBJECT, 1}},
                 {{1, HEADING_BODY}},
                 RecordStatus::Message,
                 "the body",
                 {},
                 ""}),
    [](const testing::TestParamInfo<JoinCase> &row) { return std::string(row.param.name); });

} // namespace

TEST(MessageBuilder, JoinedColumnsOfAShortRecordKeepNothingOfTheRecordBefore) {
    OpenExport input("Subject,Body,Body 2\r\nS,one,two\r\nT,three\r\n");
    ASSERT_TRUE(input.opened);
    ColumnMap map(HEADING_COUNT, NO_COLUMN);
    map[HEADING_SUBJECT] = 0;
    map[HEADING_BODY] = 1;
    const JoinedColumns joins = {{2, HEADING_BODY}};
    t_Message message;
    ASSERT_EQ(input.reader.Read(input.csv, map, HEADING_COUNT, message, &joins),
              RecordStatus::Message);
    EXPECT_EQ(message.body, "one\n\ntwo");
    // This record has two fields, so the joined column 2 does not exist in it. It must count as
    // empty: the body is "three", not "three\n\ntwo".
    ASSERT_EQ(input.reader.Read(input.csv, map, HEADING_COUNT, message, &joins),
              RecordStatus::Message);
    EXPECT_EQ(message.body, "three");
    EXPECT_EQ(message.subject, "T");
}

namespace {

// Initialized as a constant, so it is ready before the constructor of a static object such as
// ALL_HEADINGS can allocate. Atomic, since operator new may run on several threads at once.
std::atomic<long> allocations{0};

} // namespace

// Counted for the test below; otherwise as the library's. Both ends are replaced, so that the
// sanitizers see blocks freed as they were allocated.
void *operator new(std::size_t size) {
    // Counts requests from the whole program, the standard library's included; array new arrives
    // here too, as its default form calls this one. The test therefore compares differences, not
    // totals.
    ++allocations;
    // malloc(0) may return null, which would pass for a failure, while new must give a block even
    // for size 0.
    if (void *block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

namespace {

// Apart, so that the compiler does not take the free below for one of a block from new.
[[gnu::noinline]] void Release(void *block) {
    std::free(block);
}

} // namespace

// Blocks from the operator new above come from malloc, so they must go back through free.
void operator delete(void *block) noexcept {
    Release(block);
}
void operator delete(void *block, std::size_t) noexcept {
    Release(block);
}

// The reader keeps its texts and the message's from record to record: once the first records
// have given them their room, records of the same shape cost no allocation, joined columns,
// properties and all.
TEST(MessageBuilder, RecordsAfterTheFirstAllocateNothing) {
    std::string csv = "Subject,Body,To 1 Name,To 1 Address,To 2 Name,To 2 Address,Categories,"
                      "Message-ID,Date\r\n";
    // Numbers from 100 to 159 keep all records the same length. Counting from 0 would add a digit
    // at the eleventh record, and a longer text could need new room.
    for (int i = 0; i < 60; ++i)
        csv += "\"Subject " + std::to_string(100 + i) + "\",\"Body of the message " +
               std::to_string(100 + i) +
               "\",Ann,ann@example.com,Bob,bob@example.com,Red;Blue,"
               "<id." +
               std::to_string(100 + i) + "@example.com>,2024/03/10 14:05\r\n";
    OpenExport input(csv);
    ASSERT_TRUE(input.opened);
    ColumnMap map(HEADING_COUNT, NO_COLUMN);
    map[HEADING_SUBJECT] = 0;
    map[HEADING_BODY] = 1;
    map[HEADING_TO_NAME] = 2;
    map[HEADING_TO_ADDRESS] = 3;
    map[HEADING_CATEGORIES] = 6;
    map[HEADING_MESSAGE_ID] = 7;
    map[HEADING_DATE] = 8;
    const JoinedColumns joins = {{4, HEADING_TO_NAME}, {5, HEADING_TO_ADDRESS}};
    // Made once, before the count starts: turning map into an optional at each call would copy it,
    // and the copy would count as an allocation.
    const std::optional<ColumnMap> columns = map;
    t_Message message;
    // Taken after the export, the map and the joins are built, so that their allocations stay out.
    const long start = allocations;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(input.reader.Read(input.csv, columns, HEADING_COUNT, message, &joins),
                  RecordStatus::Message);
    const long before = allocations;
    // This also shows that the counter works: were it not raised here, the zero below would prove
    // nothing.
    EXPECT_GT(before, start) << "the first records give the texts their room";
    // Covers the other 57 records. The assertion runs inside the counted stretch as well, so it
    // too must not allocate while it passes.
    for (int i = 3; i < 60; ++i)
        ASSERT_EQ(input.reader.Read(input.csv, columns, HEADING_COUNT, message, &joins),
                  RecordStatus::Message);
    EXPECT_EQ(allocations - before, 0);
    // The contents are checked after the count is taken, since PartiesOf allocates. The last
    // record has i = 59, hence 159.
    EXPECT_EQ(message.subject, "Subject 159");
    EXPECT_EQ(message.Property(HEADING_MESSAGE_ID), "<id.159@example.com>");
    EXPECT_EQ(PartiesOf(message, RECIPIENT_TO),
              (Parties{{"ann@example.com", "Ann"}, {"bob@example.com", "Bob"}}));
}
