#include "csv/CSVFile.h"

#include "LevelGuard.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace quillmor;

using Records = std::vector<std::vector<std::string>>;
using testsupport::LevelGuard;
using testsupport::TempDir;
using testsupport::TestedLevels;
using testsupport::WriteFile;

namespace {

// Reads every record; a field that is not the last of its record must not claim to be.
Records ReadAll(t_CSVFile &csv, unsigned *notes = nullptr) {
    Records records;
    std::vector<std::string> record;
    std::string field;
    for (;;) {
        const FieldStatus status = csv.ReadField(field);
        if (status != FieldStatus::Field) {
            EXPECT_EQ(status, FieldStatus::EndOfFile);
            EXPECT_TRUE(record.empty()) << "the input ended inside a record";
            break;
        }
        if (notes)
            *notes |= csv.FieldNotes();
        record.push_back(field);
        if (csv.IsEndOfRecord())
            records.push_back(std::move(record)), record.clear();
    }
    EXPECT_TRUE(csv.IsEndOfFile());
    return records;
}

Records ReadBytes(const std::string &bytes, unsigned *notes = nullptr) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), bytes);
    t_CSVFile csv;
    EXPECT_TRUE(csv.Open(dir.File("in.csv")));
    return ReadAll(csv, notes);
}

struct FieldCase {
    const char *name;
    std::string input;
    Records expected;
    unsigned notes = NOTE_NONE;
};

void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.name;
}

class FieldRules : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldRules, ReadsRecordsAsExpected) {
    const FieldCase &c = GetParam();
    unsigned notes = NOTE_NONE;
    EXPECT_EQ(ReadBytes(c.input, &notes), c.expected);
    EXPECT_EQ(notes, c.notes);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    CSVFile, FieldRules,
    testing::Values(
        FieldCase{"empty_quoted_field", "\"\"\n", {{""}}},
        FieldCase{"quoted_fields", "\"ab\",\"cd\"\n", {{"ab", "cd"}}},
        FieldCase{"comma_inside_quotes", "\"a,b\",c\n", {{"a,b", "c"}}},
        FieldCase{"newline_inside_quotes", "\"a\nb\",c\n", {{"a\nb", "c"}}},
        FieldCase{"doubled_quote_is_one_quote", "\"a\"\"b\",c\n", {{"a\"b", "c"}}},
        FieldCase{"doubled_quote_before_newline", "\"a\"\"\nb\"\n", {{"a\"\nb"}}},
        FieldCase{"only_doubled_quotes", "\"\"\"\"\"\",x\n", {{"\"\"", "x"}}},
        FieldCase{"crlf_ends_records", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        FieldCase{"crlf_inside_quotes_reads_as_lf", "\"l1\r\nl2\"\r\n", {{"l1\nl2"}}},
        FieldCase{"lone_cr_is_text", "\"a\rb\",c\rd\n", {{"a\rb", "c\rd"}}},
        FieldCase{"unquoted_fields", "ab,cd\nef\n", {{"ab", "cd"}, {"ef"}}},
        FieldCase{"quote_inside_unquoted_field", "a\"b,c\n", {{"a\"b", "c"}}},
        FieldCase{"trailing_comma_gives_empty_field", "a,b,\n", {{"a", "b", ""}}},
        FieldCase{"trailing_comma_at_end_of_input", "a,b,", {{"a", "b", ""}}},
        FieldCase{"bare_comma_is_empty_field", ",\n", {{"", ""}}},
        FieldCase{"no_final_line_end", "a,\"b\"", {{"a", "b"}}}, FieldCase{"empty_file", "", {}},
        FieldCase{"empty_lines_between_records", "a\n\n\r\nb\n\n", {{"a"}, {"b"}}},
        FieldCase{"byte_order_mark_skipped", "\xEF\xBB\xBFSubject,Body\n", {{"Subject", "Body"}}},
        FieldCase{"nul_byte_is_text", "\"a\0b\",c\0\n"s, {{"a\0b"s, "c\0"s}}},
        FieldCase{"ff_byte_is_text", "\xFF\xFEx,\"\xFF\"\n", {{"\xFF\xFEx", "\xFF"}}},
        FieldCase{"unclosed_quote_keeps_all_text", "a,\"bc", {{"a", "bc"}}, NOTE_UNCLOSED_QUOTE},
        FieldCase{
            "unclosed_quote_runs_over_records", "\"a\nb,c\n", {{"a\nb,c\n"}}, NOTE_UNCLOSED_QUOTE},
        FieldCase{
            "text_after_closing_quote_is_kept", "\"a\"b,c\n", {{"ab", "c"}}, NOTE_TEXT_AFTER_QUOTE},
        FieldCase{"blank_after_closing_quote",
                  "\"a\" ,\"b\",",
                  {{"a ", "b", ""}},
                  NOTE_TEXT_AFTER_QUOTE}),
    [](const testing::TestParamInfo<FieldCase> &row) { return std::string(row.param.name); });

// A doubled quote, a CR LF and a closing quote straddling the boundary between two blocks; the
// second block is full, so that nothing of the first survives in the buffer.
TEST(CSVFile, HandlesEveryBlockBoundary) {
    const std::string tail(t_CSVFile::BLOCK_SIZE + 100, 'b');
    for (const std::string token : {"\"\"", "\r\n", "\",x\r\n"}) {
        for (size_t shift = 0; shift < 4; ++shift) {
            const size_t prefix = t_CSVFile::BLOCK_SIZE - 2 + shift - 1; // after the opening quote
            std::string text(prefix, 'a');
            const std::string input = "\"" + text + token + tail + "\"\n";
            Records expected;
            if (token == "\"\"")
                expected = {{text + "\"" + tail}};
            else if (token == "\r\n")
                expected = {{text + "\n" + tail}};
            else
                expected = {{text, "x"}, {tail + "\""}}; // a quote inside an unquoted field is text
            EXPECT_TRUE(ReadBytes(input) == expected)
                << "token " << testing::PrintToString(token) << " shift " << shift;
        }
    }
}

TEST(CSVFile, EndOfFileRepeatsUntilRewind) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), "\"a\"\n");
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("in.csv")));
    std::string field;
    EXPECT_FALSE(csv.IsEndOfFile());
    ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    EXPECT_EQ(field, "a");
    EXPECT_FALSE(csv.IsEndOfFile());
    EXPECT_EQ(csv.ReadField(field), FieldStatus::EndOfFile);
    EXPECT_TRUE(csv.IsEndOfFile());
    EXPECT_EQ(csv.ReadField(field), FieldStatus::EndOfFile);
    ASSERT_TRUE(csv.Rewind());
    EXPECT_FALSE(csv.IsEndOfFile());
    ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    EXPECT_EQ(field, "a");
    EXPECT_TRUE(csv.IsEndOfRecord());
}

TEST(CSVFile, OpenFailuresGiveTheSystemsReason) {
    TempDir dir;
    t_CSVFile csv;
    EXPECT_FALSE(csv.Open(dir.File("missing.csv")));
    EXPECT_EQ(csv.LastError(), "No such file or directory");
    EXPECT_FALSE(csv.IsOpen());
    EXPECT_FALSE(csv.Open(dir.path.string()));
    EXPECT_EQ(csv.LastError(), "Is a directory");
    csv.Close(); // closing a closed reader does nothing
    EXPECT_FALSE(csv.IsOpen());
}

TEST(CSVFile, OpeningAnotherFileReplacesTheFirst) {
    TempDir dir;
    WriteFile(dir.File("one.csv"), "one\n");
    WriteFile(dir.File("two.csv"), "two\n");
    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(dir.File("one.csv")));
    std::string field;
    ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    ASSERT_TRUE(csv.Open(dir.File("two.csv")));
    ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    EXPECT_EQ(field, "two");
    EXPECT_EQ(csv.BytesRead(), 4u);
    EXPECT_EQ(csv.FileSize(), 4u);
}

// Our reader against Python's csv module on generated, well-formed files.
std::string DumpOfOurs(const std::string &path, char separator) {
    t_CSVFile csv;
    EXPECT_TRUE(csv.Open(path));
    csv.SetSeparator(separator);
    std::string dump;
    for (const auto &record : ReadAll(csv)) {
        dump += "R" + std::to_string(record.size()) + "\n";
        for (const auto &field : record)
            dump += "F" + std::to_string(field.size()) + ":" + field + "\n";
    }
    return dump;
}

std::string GenerateCSV(std::mt19937 &random, bool crlf, char separator) {
    const std::string lineEnd = crlf ? "\r\n" : "\n";
    const std::vector<std::string> pieces = {"a",  "Hello", " ",    "x\xE9", "From ", ",", "\t",
                                             "\"", "\n",    "\r\n", ";",     "42",    "|"};
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    std::string out;
    const size_t records = 1 + pick(60);
    for (size_t r = 0; r < records; ++r) {
        const size_t fields = 2 + pick(6);
        for (size_t f = 0; f < fields; ++f) {
            if (f)
                out += separator;
            std::string text;
            const size_t length = pick(8);
            for (size_t i = 0; i < length; ++i)
                text += pieces[pick(pieces.size())];
            const bool needsQuotes =
                text.find_first_of(std::string("\"\r\n") + separator) != std::string::npos;
            if (needsQuotes || pick(2)) {
                out += "\"";
                for (char ch : text)
                    out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                out += "\"";
            } else {
                out += text;
            }
        }
        if (r + 1 < records || pick(2))
            out += lineEnd;
    }
    return out;
}

// Outlook's "," and the separators of other programs: ";", tab and "|".
TEST(CSVFile, ReadsGeneratedFilesAsPythonsCsvModuleDoes) {
    TempDir dir;
    std::mt19937 random(20261215);
    std::string arguments, ours;
    const char separators[] = {',', ';', '\t', '|'};
    for (int i = 0; i < 80; ++i) {
        const char separator = separators[i % 4];
        const std::string path = dir.File("gen" + std::to_string(i) + ".csv");
        WriteFile(path, GenerateCSV(random, i % 2 == 0, separator));
        // Each file's separator before it: "sep=X".
        arguments += " " + testsupport::ShellQuote(std::string("sep=") + separator) + " " +
                     testsupport::ShellQuote(path);
        ours += "FILE\n" + DumpOfOurs(path, separator);
    }
    const auto python = testsupport::RunPython("csv_dump.py", arguments);
    ASSERT_EQ(python.exitCode, 0) << "python3 and its csv module are needed for this test";
    // Compare file by file, so that a failure names the file.
    const auto split = [](const std::string &dump) {
        std::vector<std::string> files;
        size_t at = 0;
        while ((at = dump.find("FILE\n", at)) != std::string::npos) {
            const size_t next = dump.find("FILE\n", at + 5);
            files.push_back(dump.substr(at + 5, next == std::string::npos ? next : next - at - 5));
            at = next == std::string::npos ? dump.size() : next;
        }
        return files;
    };
    const auto expected = split(python.output);
    const auto got = split(ours);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "generated file gen" << i << ".csv";
}

// Every field with its notes and end-of-record flag, and how the reading ended.
std::string Transcript(t_CSVFile &csv, size_t *fields = nullptr) {
    std::string out;
    std::string field;
    for (;;) {
        const FieldStatus status = csv.ReadField(field);
        out += "S" + std::to_string(static_cast<int>(status));
        if (status != FieldStatus::Field)
            return out;
        if (fields)
            ++*fields;
        out += "N" + std::to_string(csv.FieldNotes()) + (csv.IsEndOfRecord() ? "E" : "-") +
               std::to_string(field.size()) + ":" + field + "\n";
    }
}

TEST(CSVFile, WiderScansReadAsTheNarrowOneAtEveryOffset) {
    std::vector<VectorLevel> wider = TestedLevels();
    wider.erase(wider.begin()); // SSE2, whose reader the others are compared with
    if (wider.empty())
        GTEST_SKIP() << "this processor has neither AVX2 nor AVX-512: only the narrow scan runs "
                        "here";
    // Long quoted fields of line ends, lone CRs, doubled quotes and text after closing quotes,
    // over several read blocks, so that every kind of byte meets every offset of the 32 or 64
    // and the blocks' edges; the last file ends inside a quoted field.
    const std::vector<std::string> pieces = {"\"\"",  "\r\n", "\r",       "\n",       "x",
                                             "From ", ",",    "\xC3\xA9", "\"\"\"\"", "  "};
    std::mt19937 random(64);
    TempDir dir;
    for (int file = 0; file < 6; ++file) {
        std::string bytes;
        while (bytes.size() < 3 * t_CSVFile::BLOCK_SIZE + 1000) {
            bytes += "\"";
            const size_t length = random() % 400;
            for (size_t i = 0; i < length; ++i)
                bytes += pieces[random() % pieces.size()];
            bytes += random() % 17 == 0 ? "\"tail" : "\"";
            bytes += random() % 3 == 0 ? "\r\n" : ",";
        }
        if (file == 5)
            bytes += "\"never closed \"\" \r\n";
        const std::string path = dir.File("f" + std::to_string(file) + ".csv");
        WriteFile(path, bytes);
        size_t fields = 0;
        std::string expected;
        {
            const LevelGuard use(VectorLevel::SSE2);
            t_CSVFile narrow;
            ASSERT_TRUE(narrow.Open(path));
            expected = Transcript(narrow, &fields);
        }
        for (const VectorLevel level : wider) {
            const LevelGuard use(level);
            t_CSVFile csv;
            ASSERT_TRUE(csv.Open(path));
            const std::string got = Transcript(csv);
            // The transcripts are megabytes long: a failure shows where they part, not all of
            // them.
            const size_t at = static_cast<size_t>(
                std::mismatch(got.begin(),
                              got.begin() +
                                  static_cast<long>(std::min(got.size(), expected.size())),
                              expected.begin())
                    .first -
                got.begin());
            EXPECT_TRUE(got == expected)
                << LevelName(level) << ", file " << file << " parts at byte " << at << ": got \""
                << got.substr(at > 40 ? at - 40 : 0, 80) << "\" narrow \""
                << expected.substr(at > 40 ? at - 40 : 0, 80) << "\"";
            // Skipping fields takes the same path without keeping the text.
            ASSERT_TRUE(csv.Rewind());
            size_t skipped = 0;
            while (csv.SkipField() == FieldStatus::Field)
                ++skipped;
            EXPECT_EQ(skipped, fields) << LevelName(level) << ", file " << file;
        }
    }
}

// Blocks read ahead, as the mailbox writer's thread does while it has nothing to write, are
// taken in order: the fields are the same as without, whether the blocks are read ahead between
// fields on this thread or at any time on another, also after a rewind in the middle; and
// nothing is read ahead at the end of the input or of a closed file.
TEST(CSVFile, ReadingAheadChangesNothing) {
    std::mt19937 random(4096);
    std::string bytes;
    while (bytes.size() < std::max<size_t>(9 * t_CSVFile::BLOCK_SIZE, 1 << 20)) {
        bytes += "\"" + std::string(random() % 300, 'x') + "\r\n\"\"" +
                 std::string(random() % 40, 'y') + (random() % 2 ? "\",\"" : "\"\r\n\"") +
                 "z\"\r\n";
    }
    TempDir dir;
    const std::string path = dir.File("ahead.csv");
    WriteFile(path, bytes);
    t_CSVFile plain;
    ASSERT_TRUE(plain.Open(path));
    size_t fields = 0;
    const std::string expected = Transcript(plain, &fields);
    std::string field;

    t_CSVFile between;
    ASSERT_TRUE(between.Open(path));
    EXPECT_FALSE(between.ReadAhead()) << "nothing is read ahead of the first block";
    std::string got;
    int blocksAhead = 0;
    for (;;) {
        const FieldStatus status = between.ReadField(field);
        got += "S" + std::to_string(static_cast<int>(status));
        if (status != FieldStatus::Field)
            break;
        got += "N" + std::to_string(between.FieldNotes()) + (between.IsEndOfRecord() ? "E" : "-") +
               std::to_string(field.size()) + ":" + field + "\n";
        blocksAhead += between.ReadAhead();
    }
    EXPECT_TRUE(got == expected) << "the fields differ when read ahead";
    EXPECT_GT(blocksAhead, 0);
    EXPECT_FALSE(between.ReadAhead()) << "nothing is read ahead after the end of the input";

    t_CSVFile csv;
    ASSERT_TRUE(csv.Open(path));
    std::atomic<bool> stop{false};
    std::thread helper([&] {
        while (!stop.load())
            if (!csv.ReadAhead())
                std::this_thread::yield();
    });
    for (size_t i = 0; i < fields / 2; ++i)
        ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
    ASSERT_TRUE(csv.Rewind());
    got = Transcript(csv);
    csv.Close();
    EXPECT_FALSE(csv.ReadAhead()) << "nothing is read ahead of a closed file";
    stop = true;
    helper.join();
    EXPECT_TRUE(got == expected) << "the fields differ when read ahead on another thread";
}

// A record the reader says is ASCII holds no other byte in any of its fields, whichever way each
// was read: short and long quoted fields, with doubled quotes, line ends and lone CRs at every
// offset of the scans, text after a closing quote, unquoted fields, fields over a block's edge.
TEST(CSVFile, RecordsSaidToBeASCIIHoldOnlyASCII) {
    const std::vector<std::string> pieces = {
        "a", "words ", "\"\"", "\r\n", "\n", "\r", ",", std::string(40, 'x'), std::string(70, 'y')};
    std::mt19937 random(1252);
    std::string bytes;
    while (bytes.size() < std::max<size_t>(3 * t_CSVFile::BLOCK_SIZE, 100000) + 5000) {
        const size_t fields = 1 + random() % 8;
        // Half the records get one byte beyond ASCII, anywhere in one of their fields.
        const size_t highField = random() % 2 ? random() % fields : fields;
        for (size_t f = 0; f < fields; ++f) {
            std::string text;
            const size_t length = random() % 4 == 0 ? random() % 30 : random() % 4;
            for (size_t i = 0; i < length; ++i)
                text += pieces[random() % pieces.size()];
            const bool unquoted = random() % 10 == 0;
            std::string raw;
            if (unquoted) {
                for (const char c : text)
                    raw += c == ',' || c == '\n' || c == '\r' || c == '"' ? 'u' : c;
            } else {
                raw = "\"";
                for (const char c : text)
                    raw += c == '"' ? std::string("\"\"") : std::string(1, c);
                raw += random() % 15 == 0 ? "\"after" : "\"";
            }
            if (f == highField) // within the text, or among the bytes that close the field
                raw.insert(random() % (raw.size() + 1),
                           unquoted || random() % 4 ? "\xE9" : "\xC3\xA9");
            bytes += raw + (f + 1 < fields ? "," : random() % 2 ? "\r\n" : "\n");
        }
    }
    TempDir dir;
    const std::string path = dir.File("ascii.csv");
    WriteFile(path, bytes);
    for (const VectorLevel level : TestedLevels()) {
        const LevelGuard use(level);
        t_CSVFile csv;
        ASSERT_TRUE(csv.Open(path));
        size_t records = 0, withHigh = 0, saidASCII = 0;
        bool high = false;
        std::string field;
        while (csv.ReadField(field) == FieldStatus::Field) {
            high = high || std::any_of(field.begin(), field.end(), [](char c) {
                       return static_cast<unsigned char>(c) >= 0x80;
                   });
            if (!csv.IsEndOfRecord())
                continue;
            ++records;
            withHigh += high;
            saidASCII += csv.RecordIsASCII();
            EXPECT_FALSE(high && csv.RecordIsASCII())
                << LevelName(level) << ": record " << records << " holds a byte beyond ASCII";
            high = false;
        }
        EXPECT_GT(withHigh, records / 4) << LevelName(level);
        (void)saidASCII; // how many is the benchmark's business (quillmor-cli --debug says)
    }

    // Outlook's forms: every field quoted, a body with line ends and doubled quotes. Short fields
    // are looked at on every path; long ones by the block scans of the wider paths.
    const std::string body =
        "\"" + std::string(100, 'b') + "\r\nsaid \"\"hi\"\"\r\n" + std::string(300, 'c') + "\"";
    struct {
        const char *name;
        std::string record;
        bool ascii;     // said to be ASCII by the wider paths
        bool narrowToo; // and by the narrow one
    } const cases[] = {
        {"short fields", "\"Subject\",\"\",\"ann@example.com\"\r\n", true, true},
        {"a field of 100 bytes", "\"" + std::string(100, 'n') + "\",\"x\"\r\n", true, false},
        {"a long body", "\"Subject\"," + body + ",\"x\"\r\n", true, false},
        {"a short field beyond ASCII", "\"Subject\",\"M\xC3\xBCller\"\r\n", false, false},
        {"a body beyond ASCII", "\"Subject\",\"" + std::string(200, 'b') + "\r\n\xE9\"\r\n", false,
         false},
    };
    for (const auto &c : cases) {
        // A field over a block's edge is taken the general way (the small-buffer build's blocks).
        if (c.ascii && c.record.size() + 220 > t_CSVFile::BLOCK_SIZE)
            continue;
        // A heading line before it, and a record after it: a file's first field is read with
        // the first block, and the scans look ahead of a field and decline near the input's end.
        WriteFile(path, "\"Heading\"\r\n" + c.record + "\"" + std::string(100, 'z') + "\"\r\n");
        for (const VectorLevel level : AvailableLevels()) {
            const LevelGuard use(level);
            t_CSVFile csv;
            ASSERT_TRUE(csv.Open(path));
            std::string field;
            ASSERT_EQ(csv.ReadField(field), FieldStatus::Field);
            while (csv.ReadField(field) == FieldStatus::Field && !csv.IsEndOfRecord()) {
            }
            EXPECT_EQ(csv.RecordIsASCII(), level == VectorLevel::SSE2 ? c.narrowToo : c.ascii)
                << c.name << ", " << LevelName(level);
        }
    }
}

} // namespace
