#include "run/ConversionRun.h"
#include "csv/CSVFile.h"
#include "csv/HeadingTables.h"

#include "RecordingSink.h"
#include "debug/DebugOutput.h"

#include "RecordingBar.h"
#include "TestSupport.h"
#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include "LevelGuard.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>

using namespace quillmor;

using testsupport::DataFile;
using testsupport::LevelGuard;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TestedLevels;
using testsupport::WriteFile;

namespace {

struct Outcome {
    std::vector<std::string> lines;
    t_RunSummary summary;
    int bar = 0;
};

Outcome RunWith(const t_RunRequest &request) {
    Outcome outcome;
    RecordingBar bar;
    bar.position = 42;
    outcome.summary = RunConversion(
        request, [&](StatusKind, const std::string &line) { outcome.lines.push_back(line); }, &bar);
    outcome.bar = bar.position;
    return outcome;
}

size_t CountMessages(const std::string &mailbox) {
    static const std::regex separator(R"((^|\n)From \S+  [A-Z][a-z]{2} [A-Z][a-z]{2} )");
    return static_cast<size_t>(std::distance(
        std::sregex_iterator(mailbox.begin(), mailbox.end(), separator), std::sregex_iterator()));
}

const std::vector<std::string> CLEAN_END = {"Closing unix mail file", "Closing CSV file", "Done!"};

// The lines of a run; `readBack` messages were read back before the mailbox was kept.
std::vector<std::string> Lines(std::vector<std::string> middle, bool cleanEnd = true,
                               int readBack = 0) {
    std::vector<std::string> lines = {"CSV file open... Processing...", "Unix mail file open."};
    lines.insert(lines.end(), middle.begin(), middle.end());
    if (readBack > 0)
        lines.push_back("Read back: " + std::to_string(readBack) +
                        " messages, every subject, address, date and body as in the export");
    if (cleanEnd)
        lines.insert(lines.end(), CLEAN_END.begin(), CLEAN_END.end());
    return lines;
}

// The lines of a run that failed after both files were open: closed as ever, and not done.
std::vector<std::string> FailedLines(std::vector<std::string> middle) {
    std::vector<std::string> lines = Lines(std::move(middle));
    lines.pop_back();
    return lines;
}

struct RunCase {
    const char *name;
    std::string fixture; // a file of tests/data, "" for no name, "missing" for none there
    std::string output;  // "out" for a fresh file, "" for no name, or a path
    std::vector<std::string> expected; // {csv} and {out} stand for the two paths
    size_t messages;                   // in the output; SIZE_MAX: no output file at all
    bool failed;
    int bar; // 42 where the run must leave the bar alone
};

void PrintTo(const RunCase &c, std::ostream *os) {
    *os << c.name;
}

class RunCases : public testing::TestWithParam<RunCase> {};

TEST_P(RunCases, ShowsItsStatusLinesAndConverts) {
    const RunCase &c = GetParam();
    TimeZoneGuard zone(NEW_YORK);
    TempDir dir;
    t_RunRequest request;
    request.csvPath = c.fixture == "missing" ? dir.File("missing.csv")
                      : c.fixture.empty()    ? ""
                                             : DataFile(c.fixture);
    request.outputPath = c.output == "out"  ? dir.File("out.mbox")
                         : c.output.empty() ? ""
                                            : dir.File(c.output);
    const Outcome outcome = RunWith(request);

    std::vector<std::string> expected;
    for (std::string line : c.expected) {
        line = std::regex_replace(line, std::regex("\\{csv\\}"), request.csvPath);
        line = std::regex_replace(line, std::regex("\\{out\\}"), request.outputPath);
        line = std::regex_replace(
            line, std::regex("\\{folder\\}"),
            request.outputPath.substr(0, request.outputPath.find_last_of("/\\") + 1));
        expected.push_back(line);
    }
    EXPECT_EQ(outcome.lines, expected);
    EXPECT_EQ(outcome.summary.failed, c.failed);
    // A run that got as far as closing its files finished, done or not.
    EXPECT_EQ(outcome.summary.finished,
              expected.back() == "Done!" || expected.back() == "Closing CSV file");
    EXPECT_EQ(outcome.bar, c.bar);
    const bool outputExists =
        !request.outputPath.empty() && std::filesystem::exists(request.outputPath);
    if (c.messages == SIZE_MAX) {
        EXPECT_FALSE(outputExists);
    } else {
        ASSERT_TRUE(outputExists);
        EXPECT_EQ(CountMessages(ReadFile(request.outputPath)), c.messages);
        EXPECT_EQ(outcome.summary.messagesWritten, static_cast<int64_t>(c.messages));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConversionRun, RunCases,
    testing::Values(
        RunCase{"clean_run", "clean.csv", "out", Lines({}, true, 3), 3, false, 100},
        RunCase{"no_names",
                "",
                "",
                {"Error opening files - how about some file names???"},
                SIZE_MAX,
                true,
                42},
        RunCase{"no_output_name",
                "clean.csv",
                "",
                {"Error opening files - how about some file names???"},
                SIZE_MAX,
                true,
                42},
        RunCase{"missing_csv",
                "missing",
                "out",
                {"Error opening CSV file! {csv}: No such file or directory"},
                SIZE_MAX,
                true,
                42},
        RunCase{"output_folder_missing",
                "clean.csv",
                "no/such/folder/out.mbox",
                {"Error writing to unixmail file {out}: its folder {folder} does not exist - "
                 "nothing was converted"},
                SIZE_MAX,
                true,
                42},
        RunCase{"heading_record_only", "heading_only.csv", "out",
                FailedLines({"Error: {csv} holds no message - nothing was converted",
                             "Nothing was written: {out} is as it was"}),
                SIZE_MAX, true, 42},
        RunCase{"no_known_heading",
                "no_known_heading.csv",
                "out",
                {"CSV file open... Processing...",
                 "Error: no known column heading in the first record of {csv}, and no column "
                 "whose values are addresses, dates or texts - nothing was converted; "
                 "--show-columns shows how each column is read, and --columns names their "
                 "roles"},
                SIZE_MAX,
                true,
                42},
        RunCase{"empty_record_skipped_and_run_goes_on", "empty_record_in_middle.csv", "out",
                Lines({"Record 4: every known column is empty - record skipped"}, true, 3), 3,
                false, 100},
        RunCase{"bad_date_reported_message_kept", "bad_date.csv", "out",
                Lines({"Record 3: '2024/13/02' is not a valid date - the message is dated with "
                       "the time of writing"},
                      true, 3),
                3, false, 100},
        RunCase{"stray_quote_reported", "stray_quote.csv", "out",
                Lines({"Record 3: text after a closing quote was kept in its field"}, true, 2), 2,
                false, 100},
        RunCase{"unclosed_quote_reported", "unclosed_quote.csv", "out",
                Lines({"Record 4: a quoted field is not closed; it runs to the end of the file"},
                      true, 3),
                3, false, 100}),
    [](const testing::TestParamInfo<RunCase> &row) { return std::string(row.param.name); });

TEST(ConversionRun, ExistingOutputIsReplaced) {
    TempDir dir;
    WriteFile(dir.File("out.mbox"), "From old  Mon Jan 01 00:00:00 2001\n\nold\n\n");
    t_RunRequest request{DataFile("clean.csv"), dir.File("out.mbox")};
    ASSERT_FALSE(RunWith(request).summary.failed);
    const std::string text = ReadFile(dir.File("out.mbox"));
    EXPECT_EQ(CountMessages(text), 3u);
    EXPECT_EQ(text.find("From old"), std::string::npos);
}

TEST(ConversionRun, OutputThatIsTheInputIsRefusedUntouched) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "sub");
    const std::string csv = dir.File("in.csv");
    std::filesystem::copy_file(DataFile("clean.csv"), csv);
    std::filesystem::create_hard_link(csv, dir.path / "hard.mbox");
    std::vector<std::string> outputs{csv, dir.File("sub/../in.csv"), dir.File("hard.mbox")};
    // Windows lets only some users make symbolic links.
    std::error_code noSymbolicLinks;
    std::filesystem::create_symlink(csv, dir.path / "link.mbox", noSymbolicLinks);
    if (!noSymbolicLinks)
        outputs.push_back(dir.File("link.mbox"));
    const std::string original = ReadFile(csv);
    for (const std::string &output : outputs) {
        const Outcome outcome = RunWith({csv, output});
        EXPECT_EQ(outcome.lines,
                  std::vector<std::string>{"Error: the output file " + output +
                                           " is the CSV file itself - nothing was converted"});
        EXPECT_TRUE(outcome.summary.failed);
        EXPECT_EQ(ReadFile(csv), original) << output;
    }
}

TEST(ConversionRun, FailedWriteIsReportedAndBothFilesClosed) {
    const Outcome outcome = RunWith({DataFile("clean.csv"), "/dev/full"});
    EXPECT_EQ(outcome.lines,
              FailedLines({"Error writing to unixmail file /dev/full: No space left on device"}));
    EXPECT_TRUE(outcome.summary.failed);
    EXPECT_TRUE(outcome.summary.finished);
}

TEST(ConversionRun, FailedWriteStopsTheConversion) {
    // A body larger than the write buffer reaches the disk while the message is written.
    TempDir dir;
    std::string csv = "\"Subject\",\"Body\"\n";
    for (int i = 0; i < 3; ++i)
        csv += "\"s" + std::to_string(i) + "\",\"" +
               std::string(t_UnixMail::BUFFER_SIZE + 10, 'x') + "\"\n";
    WriteFile(dir.File("big.csv"), csv);
    const Outcome outcome = RunWith({dir.File("big.csv"), "/dev/full"});
    std::vector<std::string> expected =
        FailedLines({"Error writing to unixmail file /dev/full: No space left on device"});
    expected.insert(expected.begin() + 1,
                    "no date column: messages are dated with the time of writing");
    EXPECT_EQ(outcome.lines, expected);
    EXPECT_EQ(outcome.summary.messagesWritten, 0);
}

TEST(ConversionRun, AppendModeAddsToAnExistingMailbox) {
    TempDir dir;
    t_RunRequest request{DataFile("clean.csv"), dir.File("out.mbox"), t_MailboxFile::Mode::Append};
    ASSERT_FALSE(RunWith(request).summary.failed);
    ASSERT_FALSE(RunWith(request).summary.failed);
    EXPECT_EQ(CountMessages(ReadFile(dir.File("out.mbox"))), 6u);
}

TEST(ConversionRun, ProgressHearsEveryMessage) {
    TempDir dir;
    std::vector<t_RunProgress> heard;
    const t_RunSummary summary =
        RunConversion({DataFile("clean.csv"), dir.File("out.mbox")}, {}, nullptr,
                      [&](const t_RunProgress &progress) { heard.push_back(progress); });
    ASSERT_EQ(summary.messagesWritten, 3);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard.back().messagesWritten, 3);
    EXPECT_EQ(heard.back().totalBytes, std::filesystem::file_size(DataFile("clean.csv")));
    EXPECT_EQ(heard.back().bytesRead, heard.back().totalBytes);
}

// A destination's messages are put in after the export is read: the bar's second half, message
// by message, ends full; the reading before it is the first half.
TEST(ConversionRun, ProgressOfADestinationHasTwoHalves) {
    TempDir dir;
    t_RunRequest request{DataFile("clean.csv"), dir.File("maildir")};
    request.format = DestinationKind::Maildir;
    std::vector<t_RunProgress> heard;
    const t_RunSummary summary = RunConversion(
        request, {}, nullptr, [&](const t_RunProgress &progress) { heard.push_back(progress); });
    ASSERT_EQ(summary.messagesWritten, 3);
    ASSERT_EQ(heard.size(), 6u);
    std::vector<int> percents;
    for (const t_RunProgress &progress : heard) {
        EXPECT_TRUE(progress.staged);
        percents.push_back(PercentDone(progress).value_or(-1));
    }
    EXPECT_EQ(heard[2].toDeliver, 0); // still reading
    EXPECT_EQ(heard[3].delivered, 1);
    EXPECT_EQ(heard[5].delivered, 3);
    EXPECT_EQ(heard[5].toDeliver, 3);
    EXPECT_EQ(percents, (std::vector<int>{percents[0], percents[1], 50, 66, 83, 100}));
    EXPECT_LE(percents[0], percents[1]);
}

TEST(PercentDone, ReadingAndPuttingIn) {
    const struct {
        const char *name;
        t_RunProgress progress;
        std::optional<int> percent;
    } cases[] = {
        {"a_file_half_read", {50, 100, 1, false, 0, 0}, 50},
        {"read_beyond_the_size", {150, 100, 1, false, 0, 0}, 100},
        {"a_pipe", {50, 0, 1, false, 0, 0}, std::nullopt},
        {"staged_half_read", {50, 100, 1, true, 0, 0}, 25},
        {"staged_from_a_pipe", {50, 0, 1, true, 0, 0}, std::nullopt},
        {"putting_in", {100, 100, 4, true, 1, 4}, 62},
        {"all_in", {100, 100, 4, true, 4, 4}, 100},
        {"put_in_from_a_pipe", {100, 0, 4, true, 2, 4}, 75},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PercentDone(c.progress), c.percent) << c.name;
}

// The developer's lines: a missing input, and for a run what it chose and how the work went.
TEST(ConversionRun, DebugLinesSayWhatTheRunChose) {
    std::vector<std::string> lines;
    int closes = 0;
    ActivateDebugOutput(std::make_unique<RecordingSink>(lines, closes));
    TempDir dir;
    (void)RunWith({dir.File("missing.csv"), dir.File("out.mbox")});
    ASSERT_EQ(lines, (std::vector<std::string>{"Error opening CSV file!"}));
    lines.clear();
    (void)RunWith({DataFile("clean.csv"), dir.File("out.mbox")});
    CloseDebugWindow();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::string("vector level: ") + LevelName(StartingLevel()));
    EXPECT_EQ(lines[1], "read blocks of " + std::to_string(t_CSVFile::BLOCK_SIZE) +
                            " bytes; 4 write buffers of " +
                            std::to_string(t_UnixMail::BUFFER_SIZE) + " bytes");
    EXPECT_EQ(lines[2], "code page of messages that are not UTF-8: windows-1252 (the default, "
                        "unless their text shows another)");
    EXPECT_EQ(lines[3].rfind("records the reader saw to be ASCII: ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("messages made on the writer's thread: ", 0), 0u) << lines[4];
}

// An export of the cases the vector paths meet: line ends and doubled quotes at every offset,
// separator lines, long lines, text beyond ASCII in UTF-8 and in Windows-1252, text after a
// closing quote, empty and unquoted bodies, and a body longer than a read block.
std::string HardExport() {
    const std::vector<std::string> pieces = {"\r\n",
                                             "\"\"",
                                             "From ",
                                             "\r\nFrom x",
                                             "\r\n>From y",
                                             " \r\n",
                                             "=",
                                             "\t",
                                             "Gr\xC3\xBC\xC3\x9F"
                                             "e \xE2\x82\xAC",
                                             "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                             "words and more words",
                                             "\r",
                                             std::string(1000, 'b')};
    std::mt19937 random(2027);
    std::string csv = "\"Subject\",\"Body\",\"From: (Name)\",\"From: (Address)\",\"To: (Name)\","
                      "\"To: (Address)\",\"Date (YYYY/MM/DD HH:MM)\"\r\n";
    for (int record = 0; record < 300; ++record) {
        std::string body;
        const size_t parts = record == 7 ? 40000 : random() % 40;
        for (size_t i = 0; i < parts; ++i)
            body +=
                std::string(random() % 90, "ax "[random() % 3]) + pieces[random() % pieces.size()];
        const bool legacy = record % 10 == 3; // Windows-1252 bytes: the message is not UTF-8
        if (legacy)
            body += "\xE4\xFC\xDF\x80\x96\x93\x94";
        // Some of them only in the body, after ASCII everywhere else.
        const bool onlyBody = record % 20 == 13;
        const std::string quoted =
            record % 13 == 5 ? "plain" + std::to_string(record) : "\"" + body + "\"";
        csv += "\"Subject " + std::to_string(record) +
               (onlyBody ? ""
                : legacy ? " \xFC"
                         : " \xC3\xBC") +
               "\"," + (record % 17 == 0 ? std::string() : quoted) +
               (onlyBody ? ",\"Ann Mueller\",\"ann@example.com\","
                         : ",\"Ann M\xC3\xBCller\",\"ann@example.com\"tail,") +
               "\"Bob\",\"bob@example.com\",\"2024/01/02 10:" + std::to_string(10 + record % 50) +
               "\"\r\n";
    }
    return csv;
}

// The mailbox without what changes from run to run: the time of writing, in separator lines and
// in the Date of a message that has none of its own.
std::string WithoutTimesOfWriting(const std::string &mailbox) {
    static const std::regex separator(R"((^|\n)(From \S+)  [^\n]*)");
    static const std::regex date(R"(\nDate: [^\n]*)");
    return std::regex_replace(std::regex_replace(mailbox, separator, "$1$2"), date, "\nDate:");
}

TEST(ConversionRun, EveryVectorLevelWritesTheSameMailbox) {
    TempDir dir;
    const std::vector<std::string> exports = {dir.File("hard.csv"), DataFile("windows_1252.csv"),
                                              DataFile("mixed_charsets.csv"),
                                              DataFile("utf8_bom.csv")};
    WriteFile(exports[0], HardExport());
    for (const std::string &csv : exports) {
        std::string narrow;
        for (const VectorLevel level : TestedLevels()) {
            const LevelGuard use(level);
            const std::string out = dir.File("out.mbox");
            t_RunRequest request{csv, out};
            const Outcome outcome = RunWith(request);
            ASSERT_FALSE(outcome.summary.failed) << csv << ", " << LevelName(level);
            const std::string mailbox = WithoutTimesOfWriting(ReadFile(out));
            if (level == VectorLevel::SSE2) {
                narrow = mailbox;
                continue;
            }
            const auto parted =
                std::mismatch(mailbox.begin(), mailbox.end(), narrow.begin(), narrow.end());
            const auto at = static_cast<size_t>(parted.first - mailbox.begin());
            EXPECT_TRUE(mailbox == narrow)
                << csv << ": " << LevelName(level) << " parts from SSE2 at byte " << at << ": \""
                << mailbox.substr(at > 60 ? at - 60 : 0, 120) << "\"";
        }
    }
}

} // namespace

namespace {

// An export with Outlook's headings, whose date in record 3 reads either way (05/10/2011) and
// whose last record, past the first records' sample, shows the order `last`.
std::string ExportWhoseLastDateShows(const std::string &last) {
    std::string csv = "\"Subject\",\"Body\",\"Date (YYYY/MM/DD HH:MM)\"\r\n";
    csv += "\"a\",\"b\",\"2011-01-01 10:00\"\r\n\"c\",\"d\",\"05/10/2011 10:00\"\r\n";
    for (int record = 4; record < 40; ++record)
        csv += "\"e\",\"f\",\"2011-01-01 10:00\"\r\n";
    return csv + "\"g\",\"h\",\"" + last + " 10:00\"\r\n";
}

} // namespace

// The day order is looked for again in the export, past the sample; an export renamed over the
// one being converted must not decide how this one's dates are read.
TEST(ConversionRun, AnExportRenamedOverTheOneBeingReadDecidesNothing) {
    TempDir dir;
    const std::string csv = dir.File("export.csv");
    WriteFile(csv, ExportWhoseLastDateShows("10/25/2011")); // month first
    WriteFile(dir.File("other.csv"), ExportWhoseLastDateShows("25/10/2011"));
    t_RunRequest request(csv, dir.File("out.mbox"));
    bool renamed = false;
    request.onMessage = [&](const t_Message &) {
        if (!renamed)
            std::filesystem::rename(dir.File("other.csv"), csv);
        renamed = true;
    };
    std::vector<std::string> lines;
    const t_RunSummary summary = RunConversion(
        request, [&](StatusKind, const std::string &line) { lines.push_back(line); }, nullptr);
    ASSERT_TRUE(summary.finished);
    EXPECT_EQ(summary.messagesWritten, 39);
    const auto said = [&](const std::string &part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &line) { return line.find(part) != line.npos; });
    };
    EXPECT_TRUE(said("could not be read again for the order of its dates: another file has "
                     "taken its name since the conversion began"));
    EXPECT_TRUE(said("Dates such as 05/10/2011 10:00 are read month first, as Outlook in English "
                     "writes them"));
    EXPECT_FALSE(said("in record 40 shows"));
}

namespace {

// The columns as data are what --show-columns says, line for line.
TEST(ListColumns, SaysWhatShowColumnsSays) {
    TempDir dir;
    const std::string longBody(300, 'b');
    WriteFile(dir.File("in.csv"), "Subject,Body,Reply-To,Thema\r\nHello,\"" + longBody +
                                      "\",ann@example.com,\r\nAgain,more,bob@example.com,\r\n");
    t_RunRequest request(dir.File("in.csv"), "");
    std::string error;
    const std::optional<t_ColumnListing> listing = ListColumns(request, error);
    ASSERT_TRUE(listing) << error;
    EXPECT_TRUE(listing->headingRow);
    EXPECT_TRUE(listing->looksLikeMail);
    ASSERT_EQ(listing->columns.size(), 4u);
    const struct {
        const char *heading;
        std::string sample;
        std::optional<HeadingKind> role;
    } cases[] = {
        {"Subject", "Hello", HEADING_SUBJECT},
        {"Body", std::string(80, 'b') + "\xE2\x80\xA6", HEADING_BODY},
        {"Reply-To", "ann@example.com", std::nullopt},
        {"Thema", "", std::nullopt},
    };
    std::vector<std::string> lines;
    // Beside a line for each column, lines of how the headings were read.
    (void)DescribeColumns(request, [&](StatusKind, const std::string &line) {
        if (line.rfind("Column ", 0) == 0)
            lines.push_back(line);
    });
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const t_ListedColumn &listed = listing->columns[i];
        EXPECT_EQ(listed.heading, cases[i].heading) << cases[i].heading;
        EXPECT_EQ(listed.sample, cases[i].sample) << cases[i].heading;
        EXPECT_EQ(listed.role, cases[i].role) << cases[i].heading;
        EXPECT_FALSE(listed.byUserMap) << cases[i].heading;
        // The line names the same role and reason.
        const std::string said = listed.role ? RoleName(*listed.role) + ", " + listed.reason
                                 : listed.reason.empty() ? "not used"
                                                         : listed.reason;
        EXPECT_NE(lines[i].find(said), std::string::npos) << lines[i] << " / " << said;
    }
}

TEST(ListColumns, TheUsersMapAndFailures) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), "Alpha,Beta\r\nHello,text\r\n");
    WriteFile(dir.File("map.txt"), "Alpha = Subject\nBeta = Body\n");
    t_RunRequest request(dir.File("in.csv"), "");
    request.columnMapPath = dir.File("map.txt");
    std::string error;
    std::optional<t_ColumnListing> listing = ListColumns(request, error);
    ASSERT_TRUE(listing) << error;
    ASSERT_EQ(listing->columns.size(), 2u);
    EXPECT_EQ(listing->columns[0].role, HEADING_SUBJECT);
    EXPECT_TRUE(listing->columns[0].byUserMap);
    EXPECT_EQ(listing->columns[1].role, HEADING_BODY);

    request.csvPath = dir.File("missing.csv");
    EXPECT_FALSE(ListColumns(request, error));
    EXPECT_EQ(error,
              "Error opening CSV file! " + dir.File("missing.csv") + ": No such file or directory");
}

} // namespace
