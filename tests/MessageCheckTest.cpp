#include "readback/MessageCheck.h"

#include "mailbox/UnixMail.h"
#include "message/DateReading.h"
#include "readback/MailboxReader.h"

#include "TestSupport.h"
#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace quillmor;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// A message with something of every part: parties with names beyond ASCII, an address kept
// aside, a subject in encoded words, a dated body that must go quoted-printable, columns of
// their own lines.
t_Message Rich() {
    t_Message m;
    m.SetFrom(t_MailRecipient("ann@example.com", "Ann Exämple"));
    m.AddRecipient(t_MailRecipient("bob@example.com", "Bob, Jr."), RECIPIENT_TO);
    m.AddRecipient(t_MailRecipient("Sales Team", "Sales"), RECIPIENT_TO);
    m.AddRecipient(t_MailRecipient("cy@example.com", ""), RECIPIENT_CC);
    m.subject = "Café opening, second week";
    m.dateText = "2024/03/05 08:15";
    EXPECT_EQ(ReadMessageDate(m), std::nullopt);
    m.body = "Grüße\nFrom the team:\nthe café opens.\n";
    m.Property(HEADING_CATEGORIES) = "Red;Blue";
    m.Property(HEADING_BILLING) = "Project 7";
    return m;
}

struct t_Written {
    std::string file;
    std::vector<t_Meaning> meanings;
};

t_Written Write(const std::vector<t_Message> &messages, t_UnixMail::Formatting who) {
    TempDir dir;
    t_Written written;
    t_UnixMail mailbox;
    mailbox.SetFormatting(who);
    mailbox.SetDateColumn("Sent");
    mailbox.SetOnWritten([&](const t_WrittenMessage &message) {
        written.meanings.emplace_back();
        MeaningOfWritten(message, static_cast<int64_t>(written.meanings.size()) + 1,
                         written.meanings.back());
    });
    EXPECT_TRUE(mailbox.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    for (const t_Message &message : messages)
        EXPECT_TRUE(mailbox.WriteMessage(message).Ok());
    EXPECT_TRUE(mailbox.Close());
    written.file = ReadFile(dir.File("out.mbox"));
    return written;
}

// The first part that differs between the meanings and the mailbox `text`, or a text that says
// why it could not be read.
std::optional<std::string> FirstDifferenceIn(const std::string &text,
                                             const std::vector<t_Meaning> &meanings) {
    size_t at = 0;
    t_MailboxReader reader([&](char *buffer, size_t size) {
        const size_t n = std::min(size, text.size() - at);
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    });
    t_ReadHead head;
    t_Meaning found;
    std::string error;
    size_t message = 0;
    while (reader.NextMessage(head)) {
        if (message == meanings.size())
            return "a message more";
        if (!MeaningOfRead(reader, head, meanings[message], found, error))
            return "unreadable: " + error;
        if (const auto difference = FirstDifference(meanings[message], found))
            return std::string(PartName(difference->part));
        ++message;
    }
    if (!reader.Error().empty())
        return "unreadable: " + reader.Error();
    if (message < meanings.size())
        return "a message less";
    return std::nullopt;
}

struct ChangeCase {
    const char *name;
    const char *find;    // in the written mailbox; its first occurrence is replaced
    const char *replace;
    const char *part;    // what the read-back names, or "" for no difference
};

void PrintTo(const ChangeCase &c, std::ostream *os) {
    *os << c.name;
}

class ChangeCases : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeCases, AreFoundInTheirPart) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    const ChangeCase &c = GetParam();
    for (const auto who : {t_UnixMail::Formatting::Caller, t_UnixMail::Formatting::Writer}) {
        t_Written written = Write({Rich(), Rich()}, who);
        std::string text = written.file;
        const size_t at = text.find(c.find);
        ASSERT_NE(at, std::string::npos) << c.find << " not in\n" << text;
        text.replace(at, std::strlen(c.find), c.replace);
        const std::optional<std::string> found = FirstDifferenceIn(text, written.meanings);
        if (*c.part == '\0')
            EXPECT_EQ(found, std::nullopt) << text;
        else
            EXPECT_EQ(found, std::string(c.part)) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    MessageCheck, ChangeCases,
    testing::Values(
        ChangeCase{"nothing_changed", "", "", ""},
        // What mail readers take for the same text is the same meaning.
        ChangeCase{"subject_folded_elsewhere", "Subject: ", "Subject:\n ", ""},
        ChangeCase{"sender_name", "Ann_Ex", "Ann_Ey", "the From line"},
        ChangeCase{"recipient_address", "bob@example.com", "bob@exbmple.com", "the To line"},
        ChangeCase{"recipient_quoted_name", "\"Bob, Jr.\"", "\"Bob; Jr.\"", "the To line"},
        ChangeCase{"copy_address", "<cy@", "<cz@", "the Cc line"},
        ChangeCase{"encoded_subject", "Caf=C3=A9", "Caf=C3=A8", "the subject"},
        ChangeCase{"date_line", "08:15:00 -0500", "08:16:00 -0500", "the date"},
        ChangeCase{"date_zone", "08:15:00 -0500", "08:15:00 -0400", "the date"},
        ChangeCase{"separator_line", "13:15:00 2024", "13:15:01 2024", "the date"},
        ChangeCase{"message_id", "Message-ID: <", "Message-ID: <0", "the Message-ID"},
        ChangeCase{"category", "Keywords: Red", "Keywords: Rod", "the other header lines"},
        ChangeCase{"kept_aside", "Sales Team", "Sales Tean", "the other header lines"},
        ChangeCase{"date_source", "Date-Source: Sent", "Date-Source: Sant",
                   "the other header lines"},
        ChangeCase{"body_escape", "Gr=C3=BC", "Gr=C3=BD", "the body"},
        ChangeCase{"body_soft_break", "=46rom the", "=46rom th=\ne", ""},
        ChangeCase{"body_letter", "the caf", "the cav", "the body"},
        ChangeCase{"body_charset", "charset=utf-8", "charset=latin1", "the body"},
        ChangeCase{"separator_lost", "\n\nFrom ann@", "\n\nFrom: ann@", "the body"}),
    [](const testing::TestParamInfo<ChangeCase> &row) { return std::string(row.param.name); });

// Header text is compared in one normal form: folds, blank runs and control characters are one
// blank, none at the ends.
TEST(MessageCheck, NormalTextMakesBlanksOne) {
    EXPECT_EQ(NormalText("  a\t\tb \r\n c\x01"), "a b c");
    EXPECT_EQ(NormalText("a\xC2\x9B"
                         "b"),
              "a b"); // a C1 control in UTF-8
    EXPECT_EQ(NormalText("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

} // namespace
