#include "mailbox/UnixMail.h"
#include "message/DateReading.h"
#include "message/OriginalHeaders.h"

#include "TestSupport.h"
#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

using namespace quillmor;

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::regex SEPARATOR_LINE(
    R"(((?:^|\n)From \S+  )[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}\n)");

const std::regex MESSAGE_ID_LINE(R"(Message-ID: <[0-9a-f]{32}@[^>\s]+>\n)");

// Writes the messages, checks the time of writing in each separator line and gives back the file
// with those times replaced by "<now>" and without the Message-ID lines (tested on their own).
// (With `keepIds`, the Message-ID lines stay.)
std::string WriteAndRead(const std::vector<t_Message> &messages,
                         t_UnixMail::Formatting who = t_UnixMail::Formatting::Shared,
                         bool keepIds = false) {
    TempDir dir;
    t_UnixMail mailbox;
    mailbox.SetFormatting(who);
    EXPECT_TRUE(mailbox.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    for (const auto &message : messages)
        EXPECT_TRUE(mailbox.WriteMessage(message).Ok());
    EXPECT_TRUE(mailbox.Close());
    const std::string text =
        std::regex_replace(ReadFile(dir.File("out.mbox")), SEPARATOR_LINE, "$1<now>\n");
    return keepIds ? text : std::regex_replace(text, MESSAGE_ID_LINE, "");
}

// The record's date text, read as the run reads it before the message is written.
void SetDate(t_Message &m, std::string text) {
    m.dateText = std::move(text);
    EXPECT_EQ(ReadMessageDate(m), std::nullopt) << *m.dateText;
}

t_Message Basic() {
    t_Message m;
    m.SetFrom(t_MailRecipient("sales@example.com", "Sales Desk"));
    m.subject = "Hello";
    SetDate(m, "1998/09/04 14:05");
    m.body = "Hi";
    return m;
}

struct LayoutCase {
    const char *name;
    t_Message message;
    std::string expected;
};

void PrintTo(const LayoutCase &c, std::ostream *os) {
    *os << c.name;
}

t_Message With(void (*change)(t_Message &)) {
    t_Message m = Basic();
    change(m);
    return m;
}

const std::string DATE_LINE = "Date: Fri, 04 Sep 1998 14:05:00 -0500\n";
std::string Mime(const char *transferEncoding) {
    return std::string("MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                       "Content-Transfer-Encoding: ") +
           transferEncoding + "\n";
}
const std::string HEADER_END = DATE_LINE + Mime("7bit") + "\n";

class LayoutCases : public testing::TestWithParam<LayoutCase> {};

// Whichever thread makes the lines.
TEST_P(LayoutCases, WritesTheMessageLines) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    for (auto who : {t_UnixMail::Formatting::Caller, t_UnixMail::Formatting::Writer})
        EXPECT_EQ(WriteAndRead({GetParam().message}, who), GetParam().expected)
            << (who == t_UnixMail::Formatting::Caller ? "caller" : "writer");
}

INSTANTIATE_TEST_SUITE_P(
    UnixMail, LayoutCases,
    testing::Values(
        LayoutCase{"two_to_recipients", With([](t_Message &m) {
                       m.AddRecipient(t_MailRecipient("help@example.com", "Help Desk"),
                                      RECIPIENT_TO);
                       m.AddRecipient(t_MailRecipient("office@example.com", "Front Office"),
                                      RECIPIENT_TO);
                   }),
                   "From sales@example.com  <now>\nFrom: Sales Desk <sales@example.com>\n"
                   "To: Help Desk <help@example.com>, Front Office <office@example.com>\nSubject: "
                   "Hello\n" +
                       HEADER_END + "Hi\n\n"},
        LayoutCase{"no_recipients", Basic(),
                   "From sales@example.com  <now>\nFrom: Sales Desk <sales@example.com>\nSubject: "
                   "Hello\n" +
                       HEADER_END + "Hi\n\n"},
        LayoutCase{"all_kinds_in_order", With([](t_Message &m) {
                       m.AddRecipient(t_MailRecipient("b@example.com", "B"), RECIPIENT_BCC);
                       m.AddRecipient(t_MailRecipient("c@example.com", "C"), RECIPIENT_CC);
                       m.AddRecipient(t_MailRecipient("t@example.com", "T"), RECIPIENT_TO);
                   }),
                   "From sales@example.com  <now>\nFrom: Sales Desk <sales@example.com>\nTo: T "
                   "<t@example.com>\nCc: C <c@example.com>\n"
                   "Bcc: B <b@example.com>\nSubject: Hello\n" +
                       HEADER_END + "Hi\n\n"},
        LayoutCase{"only_bcc", With([](t_Message &m) {
                       m.AddRecipient(t_MailRecipient("b@example.com", "B"), RECIPIENT_BCC);
                   }),
                   "From sales@example.com  <now>\nFrom: Sales Desk <sales@example.com>\nBcc: B "
                   "<b@example.com>\nSubject: Hello\n" +
                       HEADER_END + "Hi\n\n"},
        LayoutCase{
            "empty_subject_and_body", With([](t_Message &m) {
                m.subject.clear();
                m.body.clear();
            }),
            "From sales@example.com  <now>\nFrom: Sales Desk <sales@example.com>\nSubject: \n" +
                HEADER_END + "\n\n"},
        LayoutCase{"body_with_final_line_end", With([](t_Message &m) { m.body = "a\nb\n"; }),
                   "From sales@example.com  <now>\nFrom: Sales Desk <sales@example.com>\nSubject: "
                   "Hello\n" +
                       HEADER_END + "a\nb\n\n"},
        LayoutCase{"from_lines_encode_their_first_character", With([](t_Message &m) {
                       m.body = "From here\n>From there\nnot From x\n>>From y\nFrom";
                   }),
                   "From sales@example.com  <now>\nFrom: Sales Desk <sales@example.com>\nSubject: "
                   "Hello\n" +
                       DATE_LINE + Mime("quoted-printable") +
                       "\n=46rom here\n=3EFrom there\nnot From x\n=3E>From y\nFrom\n\n"},
        LayoutCase{"header_line_breaks_become_blanks", With([](t_Message &m) {
                       m.subject = "a\r\nFrom b";
                       m.SetFrom(t_MailRecipient("s@example.com", "x\ny"));
                   }),
                   "From s@example.com  <now>\nFrom: x y <s@example.com>\nSubject: a  From b\n" +
                       HEADER_END + "Hi\n\n"},
        LayoutCase{"no_sender", With([](t_Message &m) { m.SetFrom(t_MailRecipient()); }),
                   "From MAILER-DAEMON  <now>\nFrom: Unknown sender :;\nSubject: Hello\n" +
                       HEADER_END + "Hi\n\n"},
        LayoutCase{"sender_without_address",
                   With([](t_Message &m) { m.SetFrom(t_MailRecipient("", "Ann")); }),
                   "From MAILER-DAEMON  <now>\nFrom: Ann :;\nSubject: Hello\n" + HEADER_END +
                       "Hi\n\n"},
        LayoutCase{"directory_name_kept_aside", With([](t_Message &m) {
                       m.SetFrom(t_MailRecipient("/O=FIRST ORGANIZATION/CN=ann\t1", "Ann"));
                   }),
                   "From MAILER-DAEMON  <now>\nFrom: Ann :;\nSubject: Hello\n" + DATE_LINE +
                       Mime("7bit") +
                       "X-Quillmor-Original-From: Ann </O=FIRST ORGANIZATION/CN=ann\t1>\n\nHi\n\n"},
        LayoutCase{"address_that_could_split_kept_aside", With([](t_Message &m) {
                       m.AddRecipient(
                           t_MailRecipient("bob@example.com>, Mallory <m@evil.example", "Bob"),
                           RECIPIENT_TO);
                       m.AddRecipient(t_MailRecipient("c@example.com", "Carol"), RECIPIENT_TO);
                       m.AddRecipient(t_MailRecipient("d@example.com\n", ""), RECIPIENT_CC);
                   }),
                   "From sales@example.com  <now>\nFrom: Sales Desk <sales@example.com>\n"
                   "To: Bob :;, Carol <c@example.com>\nSubject: Hello\n" +
                       DATE_LINE + Mime("7bit") +
                       "X-Quillmor-Original-To: Bob <bob@example.com>, Mallory <m@evil.example>\n"
                       "X-Quillmor-Original-Cc: <d@example.com >\n\nHi\n\n"}),
    [](const testing::TestParamInfo<LayoutCase> &row) { return std::string(row.param.name); });

struct AddressCase {
    const char *name;
    std::optional<t_MailRecipient> recipient;
    std::optional<std::string> expected;
};

void PrintTo(const AddressCase &c, std::ostream *os) {
    *os << c.name;
}

class AddressCases : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressCases, FormatsNameAndAddress) {
    const auto &r = GetParam().recipient;
    EXPECT_EQ(r ? FormatParty(*r) : std::nullopt, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    UnixMail, AddressCases,
    testing::Values(
        AddressCase{"plain", t_MailRecipient("help@example.com", "Help Desk"),
                    "Help Desk <help@example.com>"},
        AddressCase{"empty_name", t_MailRecipient("a1@example.com", ""), "<a1@example.com>"},
        AddressCase{"empty_address_shows_the_name_alone", t_MailRecipient("", "Ann"), "Ann :;"},
        AddressCase{"no_address_at_all", t_MailRecipient("", ""), std::nullopt},
        AddressCase{"address_that_could_split",
                    t_MailRecipient("bob@example.com>, Mallory <mallory@evil.example", "Bob"),
                    "Bob :;"},
        AddressCase{"comma_quoted", t_MailRecipient("js@example.com", "Smith, John"),
                    "\"Smith, John\" <js@example.com>"},
        AddressCase{"quote_and_backslash_escaped", t_MailRecipient("x@example.com", "a \"q\" \\ b"),
                    "\"a \\\"q\\\" \\\\ b\" <x@example.com>"},
        AddressCase{"dot_quoted", t_MailRecipient("x@example.com", "J. Smith"),
                    "\"J. Smith\" <x@example.com>"},
        AddressCase{"short_non_ascii_name_in_shorter_b",
                    t_MailRecipient("x@example.com", "Ren\xC3\xA9"),
                    "=?utf-8?b?UmVuw6k=?= <x@example.com>"},
        AddressCase{"mostly_ascii_name_in_shorter_q",
                    t_MailRecipient("x@example.com", "J\xC3\xBCrgen Schmidt"),
                    "=?utf-8?q?J=C3=BCrgen_Schmidt?= <x@example.com>"},
        AddressCase{"encoded_word_lookalike_encoded", t_MailRecipient("x@example.com", "=?a?q?b?="),
                    "=?utf-8?b?PT9hP3E/Yj89?= <x@example.com>"},
        AddressCase{"control_characters_become_blanks",
                    t_MailRecipient("x@example.com", std::string("a\0b\x01"
                                                                 "c\x7F",
                                                                 6)),
                    "a b c  <x@example.com>"},
        AddressCase{"none", std::nullopt, std::nullopt},
        AddressCase{"never_given_values", t_MailRecipient(), std::nullopt}),
    [](const testing::TestParamInfo<AddressCase> &row) { return std::string(row.param.name); });

TEST(UnixMail, RecipientWithoutTextsHasNoAddress) {
    t_Message m;
    m.SetFrom(t_MailRecipient()); // filled by Assign, texts none
    EXPECT_EQ(FormatParty(m.From()), std::nullopt);
}

TEST(UnixMail, RejectedDateLeavesAWholeMessageDatedNow) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    TempDir dir;
    t_UnixMail mailbox;
    ASSERT_TRUE(mailbox.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    t_Message m = Basic();
    m.dateText = "1998/13/04 14:05";
    EXPECT_EQ(ReadMessageDate(m), "'1998/13/04' is not a valid date");
    EXPECT_EQ(m.date, std::nullopt);
    const t_WriteResult result = mailbox.WriteMessage(m);
    EXPECT_TRUE(result.Ok());
    ASSERT_TRUE(mailbox.Close());
    const std::string text =
        std::regex_replace(ReadFile(dir.File("out.mbox")), MESSAGE_ID_LINE, "");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        text, match,
        std::regex("From sales@example.com  [A-Z][a-z]{2} ([A-Z][a-z]{2}) (\\d\\d) "
                   "(\\d\\d):(\\d\\d):(\\d\\d) "
                   "(\\d{4})\nFrom: Sales Desk <sales@example.com>\nSubject: Hello\n"
                   "Date: [A-Z][a-z]{2}, (\\d\\d) ([A-Z][a-z]{2}) (\\d{4}) "
                   "(\\d\\d):(\\d\\d):(\\d\\d) -0([45])00\n" +
                   Mime("7bit") + "X-Quillmor-Date-Source: time of writing\n\nHi\n\n")))
        << text;
    // The separator line is in UTC, the Date line in local time: one instant.
    const auto seconds = [&](int month, int day, int year, int hour) {
        static const std::string MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const auto number = [&](int at) { return std::stoi(match[at].str()); };
        const int monthNumber = static_cast<int>(MONTHS.find(match[month].str()) / 3 + 1);
        return UnixSecondsOf(EncodeDate(number(year), monthNumber, number(day)) +
                             EncodeTime(number(hour), number(hour + 1), number(hour + 2)));
    };
    EXPECT_EQ(seconds(1, 2, 6, 3), seconds(8, 7, 9, 10) + 3600 * std::stoi(match[13].str()));
}

TEST(UnixMail, CreateEmptiesAndAppendAdds) {
    TempDir dir;
    const std::string path = dir.File("out.mbox");
    WriteFile(path, "old text without line end");
    {
        t_UnixMail mailbox;
        ASSERT_TRUE(mailbox.Open(path, t_MailboxFile::Mode::Append));
        ASSERT_TRUE(mailbox.WriteMessage(Basic()).Ok());
        ASSERT_TRUE(mailbox.Close());
    }
    const std::string appended = ReadFile(path);
    EXPECT_EQ(appended.rfind("old text without line end\n\nFrom sales@example.com  ", 0), 0u)
        << appended;
    {
        t_UnixMail mailbox;
        ASSERT_TRUE(mailbox.Open(path, t_MailboxFile::Mode::Replace));
        ASSERT_TRUE(mailbox.WriteMessage(Basic()).Ok());
        ASSERT_TRUE(mailbox.Close());
    }
    const std::string created = ReadFile(path);
    EXPECT_EQ(created.rfind("From sales@example.com  ", 0), 0u);
    EXPECT_EQ(created.size(),
              appended.size() - std::string("old text without line end\n\n").size());
}

TEST(UnixMail, WritingNeedsAnOpenFile) {
    TempDir dir;
    t_UnixMail mailbox;
    EXPECT_EQ(mailbox.WriteMessage(Basic()).status, WriteStatus::NotOpen);
    EXPECT_FALSE(mailbox.Open(dir.File("no/such/folder/out.mbox"), t_MailboxFile::Mode::Replace));
    EXPECT_EQ(mailbox.LastError(), "No such file or directory");
    ASSERT_TRUE(mailbox.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    ASSERT_TRUE(mailbox.Close());
    EXPECT_EQ(mailbox.WriteMessage(Basic()).status, WriteStatus::NotOpen);
    EXPECT_TRUE(mailbox.Close()); // closing twice does nothing
    EXPECT_EQ(ReadFile(dir.File("out.mbox")), "");
}

TEST(UnixMail, FullDiskIsReported) {
    t_UnixMail mailbox;
    ASSERT_TRUE(mailbox.Open("/dev/full", t_MailboxFile::Mode::Replace));
    // A message that fits in the buffer fails only when it is written out, at Close; the
    // small-buffer test build writes it out at once.
    const bool fits = t_UnixMail::BUFFER_SIZE >= 1024;
    EXPECT_EQ(mailbox.WriteMessage(Basic()).Ok(), fits);
    EXPECT_FALSE(mailbox.Close());
    EXPECT_EQ(mailbox.LastError(), "No space left on device");

    ASSERT_TRUE(mailbox.Open("/dev/full", t_MailboxFile::Mode::Replace));
    t_Message big = Basic();
    // Long enough that a later buffer waits for the first, whose failure is then known.
    big.body.assign(t_UnixMail::BUFFER_SIZE * (t_BufferWriter::BUFFERS + 2), 'x');
    const t_WriteResult result = mailbox.WriteMessage(big);
    EXPECT_EQ(result.status, WriteStatus::WriteError);
    EXPECT_EQ(result.detail, "No space left on device");
    EXPECT_EQ(mailbox.WriteMessage(Basic()).status, WriteStatus::WriteError);
    EXPECT_FALSE(mailbox.Close());
}

// The converting thread makes whole messages while the writer's thread is behind, and the
// writer's thread makes them otherwise: the file is the same either way, for messages of every
// kind and for more of them than the buffers hold.
TEST(UnixMail, EitherThreadMakesTheSameMessages) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    std::vector<t_Message> messages;
    for (unsigned i = 0; i < 600; ++i) {
        t_Message m = Basic();
        m.SetFrom(t_MailRecipient(i % 5 ? "p" + std::to_string(i) + "@example.com" : "/O=EX/CN=x",
                                  i % 3 ? "Müller, Jürgen" : "Smith, John"));
        m.AddRecipient("to@example.com", i % 2 ? "Zoë" : "", std::nullopt, RECIPIENT_TO);
        if (i % 4 == 1)
            m.AddRecipient("a@b.c>, <evil@example.com", "Cc Person", "SMTP", RECIPIENT_CC);
        m.subject = i % 2 ? "Grüße " + std::to_string(i) : "Plans " + std::to_string(i);
        SetDate(m, i % 7 == 3 ? "2024-03-10T14:05:00+01:00"
                              : "2003/" + std::to_string(1 + i % 12) + "/1" +
                                    std::to_string(i % 10) + " 10:30");
        m.Property(HEADING_IMPORTANCE) = i % 3 ? "High" : "";
        m.Property(HEADING_CATEGORIES) = i % 2 ? "Red; Blue" : "";
        m.body.clear();
        for (unsigned line = 0; line < 20 + i % 40; ++line)
            m.body += line % 7 == 3 ? "From the desk\n"
                                    : "Москвы and words, words " + std::string(i % 90, 'x') + "\n";
        messages.push_back(std::move(m));
    }
    // The Message-IDs stay: they are made on either thread too. (Every message has a date: the
    // time of writing would differ from one file to the next.)
    const auto write = [&](t_UnixMail::Formatting who) {
        return WriteAndRead(messages, who, true);
    };
    const std::string byCaller = write(t_UnixMail::Formatting::Caller);
    EXPECT_GT(byCaller.size(), t_UnixMail::BUFFER_SIZE * 2);
    EXPECT_TRUE(byCaller == write(t_UnixMail::Formatting::Writer));
    EXPECT_TRUE(byCaller == write(t_UnixMail::Formatting::Shared));
}

// What Python's mailbox and email modules make of our file must be what we wrote.
struct Expected {
    std::string envelope;
    std::vector<std::pair<std::string, std::string>> from, to, cc, bcc; // name, address
    std::string subject, date, body;
    std::string defects; // the parser's defect names, when it should find any
};

std::string Dump(const std::vector<Expected> &messages) {
    std::string out;
    const auto parties = [&](const char *header, const auto &list) {
        out += std::string(header) + " " + std::to_string(list.size()) + "\n";
        for (const auto &[name, address] : list)
            out += "  " + name + "|" + address + "\n";
    };
    for (const auto &m : messages) {
        out += "MESSAGE\nENVELOPE " + m.envelope + "\n";
        parties("FROM", m.from);
        parties("TO", m.to);
        parties("CC", m.cc);
        parties("BCC", m.bcc);
        out += "SUBJECT " + m.subject + "\nDATE " + m.date + "\n";
        out += "BODY " + std::to_string(m.body.size()) + ":" + m.body + "\n";
        if (!m.defects.empty())
            out += "DEFECTS " + m.defects + "\n";
    }
    return out;
}

TEST(UnixMail, PythonsMailboxReadsBackEveryMessage) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    std::vector<t_Message> messages;
    std::vector<Expected> expected;

    t_Message m;
    m.SetFrom(t_MailRecipient("js@example.com", "Smith, John"));
    m.AddRecipient(t_MailRecipient("a@example.com", "O'Brien \"Bob\""), RECIPIENT_TO);
    m.AddRecipient(t_MailRecipient("b@example.com", "Lee; Ann"), RECIPIENT_TO);
    m.AddRecipient(t_MailRecipient("c@example.com", "Carol"), RECIPIENT_CC);
    m.subject = "Quotes, commas and From lines";
    SetDate(m, "1998/09/04 14:05");
    m.body = "From the start\n>From quoted\n>>From twice\nplain\n";
    messages.push_back(m);
    expected.push_back({"js@example.com",
                        {{"Smith, John", "js@example.com"}},
                        {{"O'Brien \"Bob\"", "a@example.com"}, {"Lee; Ann", "b@example.com"}},
                        {{"Carol", "c@example.com"}},
                        {},
                        "Quotes, commas and From lines",
                        "1998-09-04T14:05:00-05:00",
                        m.body,
                        ""});

    m = t_Message();
    m.AddRecipient(t_MailRecipient("hidden@example.com", "Hidden"), RECIPIENT_BCC);
    m.subject = "No sender, no date, body without line end";
    m.body = "caf\xC3\xA9 \xC3\xA9t\xC3\xA9\nlast line From here";
    messages.push_back(m);
    expected.push_back({"MAILER-DAEMON",
                        {},
                        {},
                        {},
                        {{"Hidden", "hidden@example.com"}},
                        m.subject,
                        "RECENT",
                        m.body + "\n",
                        ""});

    m = t_Message();
    m.SetFrom(t_MailRecipient("/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ANN SMITH", "Ann"));
    m.subject = "";
    SetDate(m, "1999/01/08 09:30:15");
    messages.push_back(m);
    // A directory name is no address: the sender shows by name alone, which holds none.
    expected.push_back(
        {"MAILER-DAEMON", {}, {}, {}, {}, "", "1999-01-08T09:30:15-05:00", "\n", ""});

    // An address made to split into two, and a NUL in the subject.
    m = t_Message();
    m.SetFrom(t_MailRecipient("ann@example.com", "Ann"));
    m.AddRecipient(t_MailRecipient("bob@example.com>, Mallory <mallory@evil.example", "Bob"),
                   RECIPIENT_TO);
    m.AddRecipient(t_MailRecipient("carol@example.com", "Carol"), RECIPIENT_TO);
    m.subject = std::string("a\0b", 3);
    SetDate(m, "1999/01/08 09:30:15");
    m.body = "x";
    messages.push_back(m);
    expected.push_back({"ann@example.com",
                        {{"Ann", "ann@example.com"}},
                        {{"Carol", "carol@example.com"}},
                        {},
                        {},
                        "a b",
                        "1999-01-08T09:30:15-05:00",
                        "x\n",
                        ""});

    TempDir dir;
    {
        t_UnixMail mailbox;
        ASSERT_TRUE(mailbox.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
        for (const auto &message : messages)
            ASSERT_EQ(mailbox.WriteMessage(message).status, WriteStatus::Written);
        ASSERT_TRUE(mailbox.Close());
    }
    const auto python =
        testsupport::RunPython("mbox_dump.py", testsupport::ShellQuote(dir.File("out.mbox")));
    ASSERT_EQ(python.exitCode, 0) << "python3 with its mailbox module is needed";
    EXPECT_EQ(python.output, Dump(expected));
}

// Text that needs more than plain ASCII lines: every case must come back from Python's email
// package exactly, without a defect, and no line of the file may pass the limits.
struct TextCase {
    const char *name;
    std::string subject, displayName, body;
    int recipients = 1;
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.name;
}

std::string Repeat(const std::string &text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

const std::string UMLAUTS = "Gr\xC3\xBC\xC3\x9F"
                            "e \xE2\x80\x93 Preis 5 \xE2\x82\xAC";
const std::string CYRILLIC = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

const TextCase TEXT_CASES[] = {
    {"utf8_subject_name_and_body", UMLAUTS, "J\xC3\xBCrgen M\xC3\xBCller",
     "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
     "e\n\xE2\x80\x9Cquoted\xE2\x80\x9D\n"},
    {"long_non_ascii_subject", Repeat(UMLAUTS + " ", 12), "Ann", "x\n"},
    {"long_cyrillic_subject", Repeat(CYRILLIC + " ", 20), CYRILLIC, "\xD0\x94\n"},
    {"long_ascii_subject_folds_at_blanks", Repeat("word  and more ", 20), "Ann", "x\n"},
    {"word_too_long_for_a_line", Repeat("x", 1500), "Ann", "x\n"},
    {"encoded_word_lookalikes_stay_text", "=?utf-8?q?not_encoded?=", "=?x?b?QQ==?=", "x\n"},
    {"tab_kept_in_subject", "a\tb", "Ann", "x\n"},
    {"run_of_1200_blanks_between_words", "a" + std::string(1200, ' ') + "b", "Ann", "x\n"},
    {"long_runs_of_blanks_at_start_and_end",
     std::string(150, ' ') + "start and end" + std::string(150, ' '), "Ann", "x\n"},
    {"run_of_tabs_between_words", "a" + std::string(300, '\t') + "b", "Ann", "x\n"},
    {"run_of_tabs_too_long_for_plain_text", "a" + std::string(1200, '\t') + "b", "Ann", "x\n"},
    {"run_of_blanks_in_a_quoted_name", "Hello", "Smith," + std::string(300, ' ') + "John", "x\n"},
    {"run_of_blanks_in_encoded_words",
     "caf\xC3\xA9" + std::string(1200, ' ') + "cr\xC3\xA8me " + std::string(100, ' '), "Ann",
     "x\n"},
    {"forty_recipients", "Hello", "M\xC3\xBCller, J\xC3\xBCrgen", "x\n", 40},
    {"forty_ascii_recipients", "Hello", "Smith, John", "x\n", 40},
    {"long_body_line", "Hello", "Ann", Repeat("0123456789", 150) + "\nshort\n" + Repeat("a ", 600)},
    {"from_lines", "Hello", "Ann",
     "From the start\n>From quoted\n>>From twice\nnot From here\nFrom"},
    {"trailing_blanks_and_equals", "Hello", "Ann", "a = b  \nFrom \t\n" + Repeat("=", 200)},
    {"carriage_return_and_nul", "Hello", "Ann", std::string("a\rb\0c\r\n", 7)},
    {"eight_bit_body", "Hello", "Ann", "caf\xC3\xA9\n"},
};

class TextCases : public testing::TestWithParam<TextCase> {};

TEST_P(TextCases, ComeBackExactlyFromPythonsEmailPackage) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    const TextCase &c = GetParam();
    t_Message m;
    m.SetFrom(t_MailRecipient("ann@example.com", c.displayName));
    Expected e{"ann@example.com", {{c.displayName, "ann@example.com"}}, {},     {}, {},
               c.subject,         "1998-09-04T14:05:00-05:00",          c.body, ""};
    for (int i = 0; i < c.recipients; ++i) {
        const std::string address = "person" + std::to_string(i) + "@example.com";
        m.AddRecipient(t_MailRecipient(address, c.displayName), RECIPIENT_TO);
        e.to.emplace_back(c.displayName, address);
    }
    m.subject = c.subject;
    SetDate(m, "1998/09/04 14:05");
    m.body = c.body;
    if (e.body.empty() || e.body.back() != '\n')
        e.body += '\n';

    TempDir dir;
    {
        t_UnixMail mailbox;
        ASSERT_TRUE(mailbox.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
        ASSERT_EQ(mailbox.WriteMessage(m).status, WriteStatus::Written);
        ASSERT_TRUE(mailbox.Close());
    }
    const std::string file = ReadFile(dir.File("out.mbox"));
    const std::string header = file.substr(0, file.find("\n\n"));
    std::istringstream lines(file);
    std::string line;
    for (bool inHeader = true; std::getline(lines, line);) {
        EXPECT_LE(line.size(),
                  inHeader && line.rfind("From ", 0) != 0 ? FOLD_WIDTH : MAX_LINE_LENGTH)
            << line;
        inHeader = inHeader && !line.empty();
        if (!inHeader) {
            EXPECT_FALSE(std::regex_search(line, std::regex("^>*From "))) << line;
        }
    }
    const auto python =
        testsupport::RunPython("mbox_dump.py", testsupport::ShellQuote(dir.File("out.mbox")));
    ASSERT_EQ(python.exitCode, 0) << "python3 with its email package is needed";
    EXPECT_EQ(python.output, Dump({e})) << header;
}

INSTANTIATE_TEST_SUITE_P(UnixMail, TextCases, testing::ValuesIn(TEXT_CASES),
                         [](const testing::TestParamInfo<TextCase> &row) {
                             return std::string(row.param.name);
                         });

} // namespace

namespace {

// A raw message through the writer as the run gives it: its date read from its own header.
struct RawCase {
    const char *name;
    std::string raw;
    std::string separator; // the separator line
    std::string body;      // what follows the empty line after the headers
};

void PrintTo(const RawCase &c, std::ostream *os) {
    *os << c.name;
}

class RawCases : public testing::TestWithParam<RawCase> {};

TEST_P(RawCases, KeepTheirLinesAndGetTheirOwnSeparator) {
    const RawCase &c = GetParam();
    TimeZoneGuard zone(NO_SUMMER_TIME);
    t_Message message;
    message.rawMessage = c.raw;
    ApplyOriginalHeaders(message);
    (void)ReadMessageDate(message);
    TempDir dir;
    for (const auto who : {t_UnixMail::Formatting::Caller, t_UnixMail::Formatting::Writer}) {
        t_UnixMail mailbox;
        mailbox.SetFormatting(who);
        ASSERT_TRUE(mailbox.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
        ASSERT_TRUE(mailbox.WriteMessage(message).Ok());
        ASSERT_TRUE(mailbox.Close());
        const std::string text = ReadFile(dir.File("out.mbox"));
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.separator);
        const size_t headersEnd = text.find("\n\n");
        ASSERT_NE(headersEnd, std::string::npos);
        EXPECT_EQ(text.substr(headersEnd + 2), c.body);
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    UnixMail, RawCases,
    testing::Values(
        RawCase{"sender_and_date_of_its_own_in_utc",
                "From: Ann <ann@example.com>\r\nDate: Mon, 14 May 2001 16:39:00 -0700 (PDT)\r\n"
                "\r\nFrom here on\r\n>From the top\r\nlast",
                "From ann@example.com  Mon May 14 23:39:00 2001\n",
                ">From here on\n>>From the top\nlast\n\n"},
        RawCase{"return_path_where_from_has_no_address",
                "From: Exchange Person\nReturn-Path: <bounce@example.com>\n"
                "Date: Sun, 10 Mar 2024 22:05:00 +0900\n\nbody\n",
                "From bounce@example.com  Sun Mar 10 13:05:00 2024\n", "body\n\n"},
        RawCase{"no_sender_at_all", "Subject: x\nDate: Sun, 10 Mar 2024 22:05:00 +0000\n\n",
                "From MAILER-DAEMON  Sun Mar 10 22:05:00 2024\n", "\n\n"},
        RawCase{"quoted_lines_quoted_once_more",
                "From: a@example.com\nDate: Sun, 10 Mar 2024 22:05:00 +0000\n\n"
                ">>From deep\nFromage\n From indented\n",
                "From a@example.com  Sun Mar 10 22:05:00 2024\n",
                ">>>From deep\nFromage\n From indented\n\n"}),
    [](const testing::TestParamInfo<RawCase> &row) { return std::string(row.param.name); });

} // namespace
