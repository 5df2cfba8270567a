/*
 * Runs mailbox texts built in memory through t_MailboxReader and compares the heads, bodies and
 * errors it gives with the expected ones. SourceOf turns a text into a read callback that hands it
 * out in chosen sizes, and ReadAll drives the reader over it, one NextMessage and then one
 * ReadBody, until either returns false. Cases are repeated over several chunkings, because no
 * result may depend on where a read ends. Tests that need another order of calls, or the size of
 * each piece, drive the reader themselves. The large bodies are made or checked by small encoders
 * and a line decoder kept here.
 */
#include "readback/MailboxReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace quillmor;

namespace {

// How a source hands out the mailbox: the sizes of its reads, repeated; empty for as much as
// asked.
struct t_Chunks {
    const char *name;
    // A size of 0 must not stand here: the source returns 0 for its end, so the reader could take
    // the text as finished too early.
    std::vector<size_t> sizes;
};

// Reads of one byte put a cut between any two bytes, so also inside "From ", between a CR and its
// LF, and inside an escape.
const std::vector<t_Chunks> CHUNKINGS = {
    {"whole", {}}, {"one_byte", {1}}, {"one_then_seven", {1, 7}}, {"uneven", {3, 64, 1, 13, 500}}};

// A source over a copy of the text in a buffer of its exact size, so that a read past its end is
// caught by the sanitizers.
ReadBytes SourceOf(const std::string &text, const std::vector<size_t> &sizes) {
    // An empty text still gets one byte, which is never handed out because total is 0.
    auto copy = std::shared_ptr<char[]>(new char[std::max<size_t>(text.size(), 1)]);
    std::memcpy(copy.get(), text.data(), text.size());
    // The position and the turn sit behind shared pointers, so that copies of the callback go on
    // from the same place and the lambda can advance them without being mutable.
    auto at = std::make_shared<size_t>(0);
    auto turn = std::make_shared<size_t>(0);
    const size_t total = text.size();
    return [copy, at, turn, total, sizes](char *buffer, size_t size) -> size_t {
        // The smallest of the room in the buffer, the bytes left and the size whose turn it is
        // wins. With sizes {1, 7} and ten bytes of text, large requests get 1, 7, 1 and 1 bytes,
        // then 0 for the end.
        size_t give = std::min(size, total - *at);
        if (!sizes.empty())
            give = std::min(give, sizes[(*turn)++ % sizes.size()]);
        std::memcpy(buffer, copy.get() + *at, give);
        *at += give;
        return give;
    };
}

// What one round of NextMessage and ReadBody gave, with the body's pieces joined. bodyError is
// taken right after ReadBody and may hold text even when bodyRead is true, as for an encoding the
// reader does not know.
struct t_Read {
    t_ReadHead head;
    std::string body;
    bool bodyRead = false;
    std::string bodyError;
};

struct t_ReadAll {
    std::vector<t_Read> messages;
    std::string error;
};

// Reads until NextMessage finds no more or a body fails. A message whose body fails is still put
// in the list, as its last entry, while a fault in a header adds no entry. The error kept for the
// whole run is the one the reader holds after the loop, "" if the mailbox simply ended.
t_ReadAll ReadAll(const std::string &mailbox, const std::vector<size_t> &sizes,
                  t_MailboxReader::Body how = t_MailboxReader::Body::Decoded) {
    t_ReadAll all;
    t_MailboxReader reader(SourceOf(mailbox, sizes));
    t_ReadHead head;
    while (reader.NextMessage(head)) {
        t_Read read;
        // The head is copied because the same t_ReadHead is filled again by the next call.
        read.head = head;
        read.bodyRead = reader.ReadBody(how, [&](std::string_view piece) { read.body += piece; });
        read.bodyError = reader.Error();
        // Moving read takes its strings, but a bool is only copied, so bodyRead can still be
        // tested after this line.
        all.messages.push_back(std::move(read));
        if (!read.bodyRead)
            break;
    }
    if (all.error.empty())
        all.error = reader.Error();
    return all;
}

const std::string SEPARATOR = "From sender@example.com  Tue Jan  2 10:05:00 2024\n";

struct t_Field {
    std::string name, value;
};

// fields and bodies run in parallel, one entry for each message. The test checks the number of
// messages against bodies alone and then indexes fields with the same number, so both lists must
// be equally long.
struct t_SplitCase {
    const char *name;
    std::string mailbox;
    std::vector<std::vector<t_Field>> fields; // each message's
    std::vector<std::string> bodies;
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages instead
// of the whole mailbox.
void PrintTo(const t_SplitCase &c, std::ostream *os) {
    *os << c.name;
}

class SplitCases : public testing::TestWithParam<t_SplitCase> {};

// Sender and date are compared with fixed texts, so each case must start its messages with
// SEPARATOR.
TEST_P(SplitCases, GiveEachMessageWhateverTheSourcesReads) {
    const t_SplitCase &c = GetParam();
    for (const auto &chunks : CHUNKINGS) {
        SCOPED_TRACE(chunks.name);
        const t_ReadAll all = ReadAll(c.mailbox, chunks.sizes);
        EXPECT_EQ(all.error, "");
        // The sizes are asserted here and for the fields below, not just expected, since the loops
        // that follow index by them.
        ASSERT_EQ(all.messages.size(), c.bodies.size());
        for (size_t m = 0; m < c.bodies.size(); ++m) {
            SCOPED_TRACE("message " + std::to_string(m + 1));
            const auto &read = all.messages[m];
            EXPECT_TRUE(read.bodyRead);
            EXPECT_EQ(read.head.sender, "sender@example.com");
            EXPECT_EQ(read.head.dateText, "Tue Jan  2 10:05:00 2024");
            EXPECT_EQ(read.body, c.bodies[m]);
            ASSERT_EQ(read.head.fields.size(), c.fields[m].size());
            for (size_t f = 0; f < c.fields[m].size(); ++f) {
                EXPECT_EQ(read.head.fields[f].name, c.fields[m][f].name);
                EXPECT_EQ(read.head.fields[f].value, c.fields[m][f].value);
            }
        }
    }
}

// The rule behind these bodies: a "From " line separates only at the start or after an empty line,
// and one empty line before a separator or the end belongs to the separator. So "text" followed by
// three empty lines gives "text" and two empty lines. One ">" is taken from a line of ">"s
// followed by "From " with its blank; ">From" alone and ">Fromage" stay. A folded header line
// loses its line end but keeps its leading blanks, unless the value was empty so far, as in
// X-Late. The last argument names the tests, so the names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    MailboxReader, SplitCases,
    testing::Values(
        t_SplitCase{"from_after_text_is_no_separator",
                    SEPARATOR + "Subject: one\n\nline\nFrom me, hello\n\n" + SEPARATOR +
                        "Subject: two\n\nbody two\n",
                    {{{"Subject", "one"}}, {{"Subject", "two"}}},
                    {"line\nFrom me, hello\n", "body two\n"}},
        t_SplitCase{"quoted_from_loses_one_quote",
                    SEPARATOR + "Subject: q\n\n>From a\n>>From b\n>From\n>Fromage\nx>From c\n",
                    {{{"Subject", "q"}}},
                    {"From a\n>From b\n>From\n>Fromage\nx>From c\n"}},
        t_SplitCase{"last_message_without_final_empty_line",
                    SEPARATOR + "Subject: a\n\nfirst\n\n" + SEPARATOR + "Subject: b\n\nlast\n",
                    {{{"Subject", "a"}}, {{"Subject", "b"}}},
                    {"first\n", "last\n"}},
        t_SplitCase{"last_line_without_line_end",
                    SEPARATOR + "Subject: a\n\nno end",
                    {{{"Subject", "a"}}},
                    {"no end"}},
        t_SplitCase{"final_empty_line_is_the_separators",
                    SEPARATOR + "Subject: a\n\ntext\n\n",
                    {{{"Subject", "a"}}},
                    {"text\n"}},
        t_SplitCase{"empty_lines_at_a_bodys_end_stay_but_the_last",
                    SEPARATOR + "Subject: a\n\ntext\n\n\n\n" + SEPARATOR + "Subject: b\n\n\n",
                    {{{"Subject", "a"}}, {{"Subject", "b"}}},
                    {"text\n\n\n", ""}},
        t_SplitCase{"empty_body_before_the_next_separator",
                    SEPARATOR + "Subject: a\n\n" + SEPARATOR + "Subject: b\n\nx\n",
                    {{{"Subject", "a"}}, {{"Subject", "b"}}},
                    {"", "x\n"}},
        t_SplitCase{"header_to_the_mailboxs_end",
                    SEPARATOR + "Subject: a\nTo: b@example.com",
                    {{{"Subject", "a"}, {"To", "b@example.com"}}},
                    {""}},
        t_SplitCase{"crlf_header_lines_body_keeps_its_crs",
                    SEPARATOR + "Subject: a\r\n b\r\nTo:  x@example.com \r\n\r\nbody\r\nmore\r\n",
                    {{{"Subject", "a b"}, {"To", "x@example.com"}}},
                    {"body\r\nmore\r\n"}},
        t_SplitCase{"folded_headers_keep_the_blanks",
                    SEPARATOR +
                        "Subject: one\n\ttwo\n   three  \nX-Empty:\nX-Late:\n  later\n\nb\n",
                    {{{"Subject", "one\ttwo   three"}, {"X-Empty", ""}, {"X-Late", "later"}}},
                    {"b\n"}},
        t_SplitCase{"leading_empty_lines_are_skipped",
                    "\n\n" + SEPARATOR + "Subject: a\n\nb\n",
                    {{{"Subject", "a"}}},
                    {"b\n"}},
        t_SplitCase{"empty_line_then_quoted_from_stays_in_the_body",
                    SEPARATOR + "Subject: a\n\nx\n\n>From y\n",
                    {{{"Subject", "a"}}},
                    {"x\n\nFrom y\n"}}),
    [](const testing::TestParamInfo<t_SplitCase> &row) { return std::string(row.param.name); });

TEST(MailboxReader, GivesEachSeparatorsLineAndOffset) {
    const std::string second = "From other  Wed Jan  3 11:00:00 2024\n";
    const std::string mailbox = "\n" + SEPARATOR + "Subject: a\n\nx\ny\n\n" + second + "S: b\n";
    for (const auto &chunks : CHUNKINGS) {
        SCOPED_TRACE(chunks.name);
        const t_ReadAll all = ReadAll(mailbox, chunks.sizes);
        ASSERT_EQ(all.messages.size(), 2u);
        EXPECT_EQ(all.messages[0].head.line, 2);
        EXPECT_EQ(all.messages[0].head.offset, 1u);
        EXPECT_EQ(all.messages[1].head.line, 8);
        EXPECT_EQ(all.messages[1].head.offset, mailbox.find(second));
        EXPECT_EQ(all.messages[1].head.sender, "other");
        EXPECT_EQ(all.messages[1].head.dateText, "Wed Jan  3 11:00:00 2024");
    }
}

TEST(MailboxReader, SkipsABodyNotRead) {
    // The body passed over holds a quoted "From " line and two empty lines, so skipping must find
    // the real separator just as reading does.
    const std::string mailbox =
        SEPARATOR + "Subject: a\n\n>From x\n\n\n" + SEPARATOR + "Subject: b\n\nlast\n";
    for (const auto &chunks : CHUNKINGS) {
        SCOPED_TRACE(chunks.name);
        t_MailboxReader reader(SourceOf(mailbox, chunks.sizes));
        t_ReadHead head;
        ASSERT_TRUE(reader.NextMessage(head));
        // No ReadBody comes between these two calls; NextMessage has to step over the first body
        // itself. The last call below does the same with "last" and then meets the end.
        ASSERT_TRUE(reader.NextMessage(head));
        // Field ignores the case of the name and gives null for a field the head lacks. The assert
        // guards the dereference that follows.
        ASSERT_NE(head.Field("SUBJECT"), nullptr);
        EXPECT_EQ(head.Field("subject")->value, "b");
        EXPECT_EQ(head.Field("To"), nullptr);
        EXPECT_FALSE(reader.NextMessage(head));
        EXPECT_EQ(reader.Error(), "");
    }
}

struct t_FaultCase {
    const char *name;
    std::string mailbox;
    // Each fault here lies before the first separator or in a header, where ReadAll adds no entry,
    // so the number of entries equals this count.
    size_t messagesBefore; // read whole before the fault
};

void PrintTo(const t_FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class FaultCases : public testing::TestWithParam<t_FaultCase> {};

TEST_P(FaultCases, EndTheReadingWithAReason) {
    for (const auto &chunks : CHUNKINGS) {
        SCOPED_TRACE(chunks.name);
        const t_ReadAll all = ReadAll(GetParam().mailbox, chunks.sizes);
        EXPECT_EQ(all.messages.size(), GetParam().messagesBefore);
        EXPECT_NE(all.error, "");
    }
}

// A line that starts with a blank continues the field before it, so as the first header line it
// has nothing to continue. In the last case the first message is read whole and the second
// NextMessage fails, which leaves one entry and a reason.
INSTANTIATE_TEST_SUITE_P(
    MailboxReader, FaultCases,
    testing::Values(t_FaultCase{"text_before_the_first_separator",
                                "hello\n" + SEPARATOR + "S: a\n\n", 0},
                    t_FaultCase{"header_line_without_colon", SEPARATOR + "Subject a\n\nb\n", 0},
                    t_FaultCase{"blank_in_a_fields_name", SEPARATOR + "Sub ject: a\n\nb\n", 0},
                    t_FaultCase{"folded_line_first", SEPARATOR + " Subject: a\n\nb\n", 0},
                    t_FaultCase{"second_header_without_colon",
                                SEPARATOR + "S: a\n\nb\n\n" + SEPARATOR + "no colon\n\n", 1}),
    [](const testing::TestParamInfo<t_FaultCase> &row) { return std::string(row.param.name); });

// Empty lines before a first separator are skipped, so a mailbox made only of them ends like an
// empty one: NextMessage returns false and Error stays "". A caller tells this from a fault by the
// error text.
TEST(MailboxReader, EmptyMailboxHasNoMessageAndNoFault) {
    for (const std::string mailbox : {"", "\n", "\n\n\n"}) {
        const t_ReadAll all = ReadAll(mailbox, {});
        EXPECT_TRUE(all.messages.empty());
        EXPECT_EQ(all.error, "");
    }
}

TEST(MailboxReader, ReportsASourceThatFails) {
    int calls = 0;
    t_MailboxReader reader([&](char *buffer, size_t size) -> size_t {
        // The first call delivers, and each later one throws. The reader must turn the exception
        // into a false result that carries its text, not let it out.
        if (calls++ > 0)
            throw std::runtime_error("disk gone");
        // The text stops inside the body's line, so the head is complete but ReadBody has to ask
        // the source again to learn where the body ends.
        const std::string start = SEPARATOR + "Subject: a\n\nbody";
        const size_t give = std::min(size, start.size());
        std::memcpy(buffer, start.data(), give);
        return give;
    });
    t_ReadHead head;
    ASSERT_TRUE(reader.NextMessage(head));
    EXPECT_FALSE(reader.ReadBody(t_MailboxReader::Body::Decoded, [](std::string_view) {}));
    EXPECT_NE(reader.Error().find("disk gone"), std::string::npos);
    // After a failed read the reader stays ended and does not try for another message.
    EXPECT_FALSE(reader.NextMessage(head));
}

struct t_EncodingCase {
    const char *name;
    std::string encoding; // the Content-Transfer-Encoding, "" for none
    // Must end in a line end. MailboxWithBody adds one more "\n" as the separator's empty line;
    // without the first, that "\n" would only finish the last line, and the next "From " line
    // would count as text.
    std::string written;  // the body as it stands in the mailbox
    std::string decoded;
};

void PrintTo(const t_EncodingCase &c, std::ostream *os) {
    *os << c.name;
}

class EncodingCases : public testing::TestWithParam<t_EncodingCase> {};

// Puts the case's body in front of a second message, whose body shows that the reader stopped at
// the right byte after decoding the first.
std::string MailboxWithBody(const t_EncodingCase &c) {
    std::string mailbox = SEPARATOR + "Subject: body\n";
    if (!c.encoding.empty())
        mailbox += "Content-Transfer-Encoding: " + c.encoding + "\n";
    return mailbox + "\n" + c.written + "\n" + SEPARATOR + "Subject: next\n\nnext body\n";
}

TEST_P(EncodingCases, DecodeTheBody) {
    const t_EncodingCase &c = GetParam();
    for (const auto &chunks : CHUNKINGS) {
        SCOPED_TRACE(chunks.name);
        const t_ReadAll all = ReadAll(MailboxWithBody(c), chunks.sizes);
        ASSERT_EQ(all.messages.size(), 2u);
        EXPECT_TRUE(all.messages[0].bodyRead);
        EXPECT_EQ(all.messages[0].bodyError, "");
        EXPECT_EQ(all.messages[0].body, c.decoded);
        EXPECT_EQ(all.messages[1].body, "next body\n");
    }
}

// Body::AsWritten skips the transfer decoding but not the mailbox's own quoting: ">From x=20y"
// comes out as "From x=20y" here and as "From x y" when decoded.
TEST_P(EncodingCases, AsWrittenOnlyUnquotes) {
    const t_EncodingCase &c = GetParam();
    std::string unquoted = c.written;
    // The cases quote only ">From " at a body's start.
    if (unquoted.rfind(">From ", 0) == 0)
        unquoted.erase(0, 1);
    const t_ReadAll all = ReadAll(MailboxWithBody(c), {1, 7}, t_MailboxReader::Body::AsWritten);
    ASSERT_EQ(all.messages.size(), 2u);
    EXPECT_EQ(all.messages[0].body, unquoted);
}

// In quoted-printable, blanks at a line's end go first, then a final "=" joins the lines: "abc =
// \t" and "def" give "abc def", where the blank before the "=" stays. A blank written as "=20"
// survives at a line's end. An "=" without two hex digits stays as text. Base64 passes over line
// ends and may lack its padding: "SGk" and "SA==" give "Hi" and "H". The binary case gives its
// length of 4, since a literal alone would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    MailboxReader, EncodingCases,
    testing::Values(
        t_EncodingCase{"none_is_as_written", "", "caf\xC3\xA9 =41\n", "caf\xC3\xA9 =41\n"},
        t_EncodingCase{"eight_bit", "8bit", "caf\xC3\xA9\r\nx\n", "caf\xC3\xA9\r\nx\n"},
        t_EncodingCase{"seven_bit_upper_case", "7BIT", "plain\n", "plain\n"},
        t_EncodingCase{"binary", "binary", std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
        t_EncodingCase{"qp_soft_breaks", "quoted-printable", "abc=\ndef=\n\nx\n", "abcdef\nx\n"},
        t_EncodingCase{"qp_soft_break_with_crlf", "quoted-printable", "ab=\r\ncd\r\n", "abcd\r\n"},
        t_EncodingCase{"qp_cr_and_equals", "quoted-printable", "a=3Db=0D=0A=0D\nc\n",
                       "a=b\r\n\r\nc\n"},
        t_EncodingCase{"qp_lower_case_hex", "Quoted-Printable", "caf=c3=a9 =E2=82=ac\n",
                       "caf\xC3\xA9 \xE2\x82\xAC\n"},
        t_EncodingCase{"qp_trailing_blanks_dropped", "quoted-printable", "abc  \nx\t \ny=20\n",
                       "abc\nx\ny \n"},
        t_EncodingCase{"qp_blanks_then_soft_break", "quoted-printable", "abc = \t\ndef\n",
                       "abc def\n"},
        t_EncodingCase{"qp_escape_cut_short_stays", "quoted-printable", "a=4\nb=G1\nc=4x\nd=\n",
                       "a=4\nb=G1\nc=4x\nd"},
        t_EncodingCase{"qp_equals_then_text_stays", "quoted-printable", "a= b\n", "a= b\n"},
        t_EncodingCase{"qp_quoted_from", "quoted-printable", ">From x=20y\n", "From x y\n"},
        t_EncodingCase{"base64_lines", "base64", "SGVs\nbG8g\r\nd29y\nbGQ=\n", "Hello world"},
        t_EncodingCase{"base64_unpadded", "BASE64", "SGk\n", "Hi"},
        t_EncodingCase{"base64_two_pads", "base64", "SA==\n", "H"},
        t_EncodingCase{"base64_bytes_beyond_ascii", "base64", "/+7dzA==\n", "\xFF\xEE\xDD\xCC"}),
    [](const testing::TestParamInfo<t_EncodingCase> &row) { return std::string(row.param.name); });

// The "*" is outside the base64 alphabet. Unlike an unknown encoding, this ends the whole reading:
// the second message is well formed, yet the next NextMessage returns false.
TEST(MailboxReader, BytesThatAreNotBase64AreAFault) {
    const std::string mailbox =
        SEPARATOR + "Content-Transfer-Encoding: base64\n\nSGV*bG8=\n\n" + SEPARATOR + "S: b\n\nx\n";
    t_MailboxReader reader(SourceOf(mailbox, {}));
    t_ReadHead head;
    ASSERT_TRUE(reader.NextMessage(head));
    EXPECT_FALSE(reader.ReadBody(t_MailboxReader::Body::Decoded, [](std::string_view) {}));
    EXPECT_NE(reader.Error(), "");
    EXPECT_FALSE(reader.NextMessage(head));
}

TEST(MailboxReader, UnknownEncodingIsGivenAsWrittenAndNamed) {
    const std::string mailbox = SEPARATOR +
                                "Content-Transfer-Encoding: x-uuencode\n\nbegin 644\n\n" +
                                SEPARATOR + "S: b\n\nx\n";
    t_MailboxReader reader(SourceOf(mailbox, {}));
    t_ReadHead head;
    ASSERT_TRUE(reader.NextMessage(head));
    std::string body;
    EXPECT_TRUE(reader.ReadBody(t_MailboxReader::Body::Decoded,
                                [&](std::string_view piece) { body += piece; }));
    EXPECT_EQ(body, "begin 644\n");
    // ReadBody has returned true, so here the error is a notice that names the encoding. A caller
    // must judge success by the return value, not by an empty Error.
    EXPECT_NE(reader.Error().find("x-uuencode"), std::string::npos);
    ASSERT_TRUE(reader.NextMessage(head));
    // The notice belongs to one message, and moving on to the next clears it.
    EXPECT_EQ(reader.Error(), "");
    EXPECT_EQ(head.Field("S")->value, "b");
}

// Bodies larger than the reader's block, with what matters (quoted lines, held empty lines, a
// line longer than the block) near the block's edges, written as the mboxrd rule asks.
struct t_Original {
    std::string body;
    // True sends the body through EncodeEveryByte, whose lines all begin with "=" and so need no
    // quoting; false sends it through QuoteFromLines.
    bool quotedPrintable = false;
};

// The writer's side of the quoting that the reader undoes: a line of any number of ">"s followed
// by "From " gets one more. "From bare" becomes ">From bare", and ">From quoted" becomes ">>From
// quoted".
std::string QuoteFromLines(const std::string &body) {
    std::string quoted;
    size_t at = 0;
    while (at < body.size()) {
        size_t stop = body.find('\n', at);
        // The line keeps its line end; a last line without one runs to the body's end.
        stop = stop == std::string::npos ? body.size() : stop + 1;
        const std::string_view line(body.data() + at, stop - at);
        // A line made only of ">"s gives npos, which must be ruled out first because substr throws
        // for a start past the end.
        const size_t quotes = line.find_first_not_of('>');
        if (quotes != std::string_view::npos && line.substr(quotes, 5) == "From ")
            quoted.push_back('>');
        quoted.append(line);
        at = stop;
    }
    return quoted;
}

std::string EncodeEveryByte(const std::string &body) {
    static const char *hex = "0123456789ABCDEF";
    std::string encoded;
    size_t column = 0;
    for (const char c : body) {
        // Each escape takes 3 columns, so a line holds 24 of them, 72 characters, and the "=" of
        // the soft break makes 73, under quoted-printable's limit of 76.
        if (column >= 72) {
            encoded += "=\n";
            column = 0;
        }
        // Where char is signed, a byte above 127 would be negative, and so would the index into
        // hex. As unsigned, 0xE9 gives "E" and "9".
        const auto b = static_cast<unsigned char>(c);
        encoded.push_back('=');
        encoded.push_back(hex[b >> 4]);
        encoded.push_back(hex[b & 15]);
        column += 3;
    }
    return encoded + "=\n"; // a soft break: the body has no line end of its own
}

TEST(MailboxReader, BodiesLargerThanTheBlock) {
    std::vector<t_Original> originals;
    std::string big;
    // A line has 36 bytes, so big ends 5 to 40 bytes short of the block's size. The 42 bytes added
    // next, with their empty and "From " lines, therefore cross that size, counted from the body's
    // start.
    while (big.size() < t_MailboxReader::BLOCK_SIZE - 40)
        big += "a line of text that fills the block\n";
    originals.push_back({big + "\n>From quoted at the edge\nFrom bare\n\n\nend\n"});
    // Two lines that no single block can hold. The second also starts with ">From ", so its quote
    // has to be removed at the start of a line whose end is not yet in view.
    originals.push_back({std::string(t_MailboxReader::BLOCK_SIZE + 1000, 'x') + "\n" + ">From " +
                         std::string(t_MailboxReader::BLOCK_SIZE * 3 / 2, 'y') + "\nshort\n"});
    std::string bytes;
    // 7 and 256 have no common factor, so each run of 256 steps yields all byte values once, line
    // ends and zero bytes included. Encoded, the 300000 bytes become 925000.
    for (int i = 0; i < 300000; ++i)
        bytes.push_back(static_cast<char>(i * 7 % 256));
    originals.push_back({bytes, true});
    originals.push_back({"small\n"});

    std::string mailbox;
    for (const auto &original : originals) {
        mailbox += SEPARATOR + "Subject: big\n";
        if (original.quotedPrintable)
            mailbox += "Content-Transfer-Encoding: quoted-printable\n\n" +
                       EncodeEveryByte(original.body) + "\n";
        else
            mailbox += "\n" + QuoteFromLines(original.body) + "\n";
    }
    // These chunks are much larger than those of CHUNKINGS, in keeping with the mailbox's size;
    // 65537 is one byte more than 64 KiB.
    for (const auto &chunks :
         std::vector<t_Chunks>{{"whole", {}}, {"odd", {65537, 1, 999999}}, {"small", {4093}}}) {
        SCOPED_TRACE(chunks.name);
        t_MailboxReader reader(SourceOf(mailbox, chunks.sizes));
        t_ReadHead head;
        for (size_t m = 0; m < originals.size(); ++m) {
            SCOPED_TRACE("message " + std::to_string(m + 1));
            ASSERT_TRUE(reader.NextMessage(head)) << reader.Error();
            std::string body;
            // ReadAll joins the pieces and so loses their sizes, which is why this test calls the
            // reader itself.
            size_t largest = 0;
            ASSERT_TRUE(reader.ReadBody(t_MailboxReader::Body::Decoded, [&](std::string_view p) {
                body += p;
                largest = std::max(largest, p.size());
            }));
            // Compared as a bool, so that a failure prints the sizes and the first difference
            // instead of hundreds of thousands of bytes. The mismatch call takes both ends, so
            // bodies of unequal length are fine.
            EXPECT_TRUE(body == originals[m].body)
                << "the body differs: " << body.size() << " bytes for " << originals[m].body.size()
                << ", first difference at "
                << std::mismatch(body.begin(), body.end(), originals[m].body.begin(),
                                 originals[m].body.end())
                           .first -
                       body.begin();
            // Memory stays flat: no piece is larger than the block.
            EXPECT_LE(largest, t_MailboxReader::BLOCK_SIZE);
        }
        EXPECT_FALSE(reader.NextMessage(head));
        EXPECT_EQ(reader.Error(), "");
    }
}

// Quoted-printable as a mail reader decodes it, a line at a time, for bodies whose "=" are all
// two-digit escapes or soft breaks: the blanks at a line's end dropped, then a soft break or an
// escape decoded.
std::string DecodeByLines(const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const bool lineEnd = end != std::string::npos;
        end = lineEnd ? end : text.size();
        std::string line = text.substr(at, end - at);
        // After a last line without a line end this is one past the text's size, which still ends
        // the loop.
        at = end + 1;
        // The blanks must go before the "=" is looked for: "= \t" is a soft break only once they
        // are gone. They must also go before escapes are decoded, or the blank from "=20" would be
        // dropped with them.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        const bool soft = !line.empty() && line.back() == '=';
        if (soft)
            line.pop_back();
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '=') {
                // Takes the two characters after "=" as given; stoi throws if they do not start
                // with a hex digit.
                out.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(line[i]);
            }
        }
        // A soft break joins the line to the next one, so its line end is left out.
        if (lineEnd && !soft)
            out.push_back('\n');
    }
    return out;
}

// What the reader looks at in windows of 64 bytes (an escape, a soft break, blanks before a line
// end, a long run of blanks; a line that starts with "F" or ">" or is empty) at every offset from
// a window's start, in a body short enough for one piece and in one that fills several.
TEST(MailboxReader, WhatMattersAtEveryOffsetOfAWindow) {
    const std::vector<std::string> specials = {"  \n",
                                               "\t\n",
                                               "=41",
                                               "=e9=\n",
                                               "=\n",
                                               " =20 \n",
                                               "= \t\n",
                                               std::string(100, ' ') + "\n",
                                               std::string(90, ' ') + "x\n",
                                               "\n\n",
                                               std::string(2000, ' ') + "\n"};
    std::string qp, plain;
    // Offsets 0 to 139 reach past two windows of 64 bytes. Each special gets its own filler
    // letter, "a" to "k", so a difference can be traced to it.
    for (size_t offset = 0; offset < 140; ++offset)
        for (size_t s = 0; s < specials.size(); ++s) {
            qp += std::string(offset, static_cast<char>('a' + s)) + specials[s];
            // The three kinds of line are a "From " cut short, one that already has a quote and
            // one that needs its first. Every second special also adds an empty line, which the
            // reader must hold back until it knows whether a separator follows.
            plain += std::string(offset, static_cast<char>('a' + s)) + "\n" +
                     (s % 3 == 0   ? "Fr"
                      : s % 3 == 1 ? ">From x"
                                   : "From y") +
                     "\n";
            if (s % 2 == 0)
                plain += "\n";
        }
    // The first run of 40000 blanks meets a line end and must vanish; the second meets "y" and
    // must be kept whole. What becomes of a run is known only at the byte after it.
    qp += "z" + std::string(40000, ' ') + "\nz" + std::string(40000, ' ') + "y\nend\n";
    plain += "end\n";
    ASSERT_GT(qp.size(), 65536u); // past the decoder's piece, so that blanks meet its edge
    // The cut falls inside a run of 2000 blanks, so no escape is split, as DecodeByLines requires.
    // Changing the specials or the 5000 can break that.
    std::string shortQP = qp.substr(0, 5000) + "\n";
    for (const auto &chunks :
         std::vector<t_Chunks>{{"whole", {}}, {"uneven", {3, 64, 1, 13, 500}}}) {
        SCOPED_TRACE(chunks.name);
        std::string mailbox;
        // These bodies go in without QuoteFromLines, since none of their lines starts with "From "
        // or with ">".
        for (const std::string *body : {&qp, &shortQP})
            mailbox += SEPARATOR + "Content-Transfer-Encoding: quoted-printable\n\n" + *body + "\n";
        mailbox += SEPARATOR + "Subject: plain\n\n" + QuoteFromLines(plain) + "\n";
        const t_ReadAll all = ReadAll(mailbox, chunks.sizes);
        ASSERT_EQ(all.messages.size(), 3u) << all.error;
        EXPECT_TRUE(all.messages[0].body == DecodeByLines(qp)) << "the long body differs";
        EXPECT_EQ(all.messages[1].body, DecodeByLines(shortQP));
        EXPECT_TRUE(all.messages[2].body == plain) << "the plain body differs";
    }
}

} // namespace
