#include "readback/MessageCheck.h"

#include "mailbox/UnixMail.h"
#include "message/DateReading.h"
#include "readback/MailboxReader.h"

#include "TestSupport.h"
#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <string>
#include <optional>
#include <algorithm>
#include <memory>

using namespace quillmor;

using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Messages of each kind the check reads: a short 7bit body, quoted-printable with text beyond
// ASCII and "From " lines, a body larger than the reader's pieces, several parties and the
// columns that are header lines of their own; for the Message-ID the check makes from the body's
// hash, as the writer does, a copy of an earlier message, an empty body, a body without a line
// end at its end, and an original's Message-ID.
std::vector<t_Message> Messages() {
    std::vector<t_Message> messages;
    t_Message m;
    m.SetFrom(t_MailRecipient("sales@example.com", "Sales Desk"));
    m.AddRecipient(t_MailRecipient("ann@example.com", "Lee, Ann"), RECIPIENT_TO);
    m.AddRecipient(t_MailRecipient("bob@example.com", ""), RECIPIENT_TO);
    m.AddRecipient(t_MailRecipient("cy@example.com", "Cy"), RECIPIENT_CC);
    m.subject = "Hello there";
    m.dateText = "1998/09/04 14:05";
    EXPECT_EQ(ReadMessageDate(m), std::nullopt);
    m.body = "Hi,\nthe figures.\n";
    m.Property(HEADING_IMPORTANCE) = "High";
    m.Property(HEADING_CATEGORIES) = "Work;Home";
    messages.push_back(m);

    m.subject = "Gr\xC3\xBC\xC3\x9F"
                "e aus K\xC3\xB6ln";
    m.body = "From the desk of J\xC3\xBCrgen\n\nFrom here on, caf\xC3\xA9 =3D \t\nend";
    m.Property(HEADING_IMPORTANCE).clear();
    messages.push_back(m);

    std::string big;
    while (big.size() < 200000)
        big += "a long line of the body, caf\xC3\xA9, that fills more than one piece\n";
    m.subject = "Big";
    m.body = big + "the last line, far from the start\n";
    messages.push_back(m);

    messages.push_back(messages[0]);
    messages.push_back(messages[0]);
    m = messages[0];
    m.body.clear();
    messages.push_back(m);
    m.body = "no line end";
    m.Property(HEADING_MESSAGE_ID) = "<original.1@example.org>";
    messages.push_back(m);
    return messages;
}

struct t_Written {
    std::string mailbox;
    std::vector<std::unique_ptr<t_Meaning>> meanings;
};

t_Written Write() {
    t_Written written;
    TempDir dir;
    t_UnixMail mailbox;
    int64_t record = 1;
    mailbox.SetOnWritten([&](const t_WrittenMessage &message) {
        written.meanings.push_back(std::make_unique<t_Meaning>());
        MeaningOfWritten(message, ++record, *written.meanings.back());
    });
    EXPECT_TRUE(mailbox.Open(dir.File("out.mbox"), t_MailboxFile::Mode::Replace));
    for (const t_Message &message : Messages())
        EXPECT_TRUE(mailbox.WriteMessage(message).Ok());
    EXPECT_TRUE(mailbox.Close());
    written.mailbox = ReadFile(dir.File("out.mbox"));
    return written;
}

const t_Written &Written() {
    static const t_Written written = Write();
    return written;
}

struct t_Found {
    size_t message = 0; // the first that differs, from 1; 0 for none
    std::optional<t_Difference> difference;
    size_t messages = 0;
};

// Reads `mailbox` back as the run does and compares each message with its meaning.
t_Found Check(const std::string &mailbox) {
    const t_Written &written = Written();
    auto copy = std::make_shared<std::string>(mailbox);
    size_t at = 0;
    t_MailboxReader reader([copy, &at](char *buffer, size_t size) {
        const size_t give = std::min(size, copy->size() - at);
        std::memcpy(buffer, copy->data() + at, give);
        at += give;
        return give;
    });
    t_Found found;
    t_ReadHead head;
    t_Meaning meaning;
    std::string error;
    while (reader.NextMessage(head)) {
        EXPECT_LT(found.messages, written.meanings.size());
        if (found.messages >= written.meanings.size())
            break;
        const t_Meaning &expected = *written.meanings[found.messages++];
        EXPECT_TRUE(MeaningOfRead(reader, head, expected, meaning, error)) << error;
        if (!found.difference)
            if ((found.difference = FirstDifference(expected, meaning)))
                found.message = found.messages;
    }
    EXPECT_EQ(reader.Error(), "");
    return found;
}

TEST(MessageCheck, AMailboxAsWrittenHoldsEveryMeaning) {
    const t_Found found = Check(Written().mailbox);
    EXPECT_EQ(found.messages, Messages().size());
    EXPECT_FALSE(found.difference)
        << found.difference->expected << " / " << found.difference->found;
}

struct t_ChangeCase {
    const char *name;
    size_t message;   // which message is changed, from 1
    std::string from; // its first occurrence in that message...
    std::string to;   // ...becomes this
    CheckedPart part; // the part found to differ
};

void PrintTo(const t_ChangeCase &c, std::ostream *os) {
    *os << c.name;
}

class ChangeCases : public testing::TestWithParam<t_ChangeCase> {};

TEST_P(ChangeCases, AreFoundInTheirPart) {
    const t_ChangeCase &c = GetParam();
    std::string mailbox = Written().mailbox;
    // The message's bytes: from its separator line to the next one.
    size_t start = 0;
    for (size_t m = 1; m < c.message; ++m)
        start = mailbox.find("\n\nFrom ", start) + 2;
    const size_t end = mailbox.find("\n\nFrom ", start);
    const size_t at = mailbox.find(c.from, start);
    ASSERT_NE(at, std::string::npos) << c.from;
    ASSERT_LT(at, end) << c.from;
    mailbox.replace(at, c.from.size(), c.to);
    const t_Found found = Check(mailbox);
    ASSERT_TRUE(found.difference);
    EXPECT_EQ(found.message, c.message);
    EXPECT_EQ(PartName(found.difference->part), PartName(c.part));
}

INSTANTIATE_TEST_SUITE_P(
    MessageCheck, ChangeCases,
    testing::Values(
        t_ChangeCase{"subject_letter", 1, "Subject: Hello", "Subject: Hellp", CheckedPart::Subject},
        t_ChangeCase{"encoded_subject_byte", 2, "?b?R3LD", "?b?R3LE", CheckedPart::Subject},
        t_ChangeCase{"sender_address", 1, "<sales@", "<salez@", CheckedPart::From},
        t_ChangeCase{"sender_name", 3, "Sales Desk", "Sales Dusk", CheckedPart::From},
        t_ChangeCase{"recipient_address", 2, "bob@", "bop@", CheckedPart::To},
        t_ChangeCase{"recipient_name", 1, "Lee, Ann", "Lee, Anne", CheckedPart::To},
        t_ChangeCase{"recipient_dropped", 1, ", <bob@example.com>", "", CheckedPart::To},
        t_ChangeCase{"copy_address", 1, "cy@", "cz@", CheckedPart::Cc},
        t_ChangeCase{"copies_dropped", 2, "Cc: Cy <cy@example.com>\n", "", CheckedPart::Cc},
        t_ChangeCase{"blind_copy_added", 1, "MIME-Version", "Bcc: eve@example.com\nMIME-Version",
                     CheckedPart::Bcc},
        t_ChangeCase{"date_line", 1, "14:05:00", "14:06:00", CheckedPart::Date},
        t_ChangeCase{"message_id_digit", 2, "Message-ID: <", "Message-ID: <0",
                     CheckedPart::MessageId},
        t_ChangeCase{"copy_message_id_digit", 5, "Message-ID: <", "Message-ID: <0",
                     CheckedPart::MessageId},
        t_ChangeCase{"original_message_id", 7, "<original.1@", "<original.2@",
                     CheckedPart::MessageId},
        t_ChangeCase{"body_without_line_end", 7, "no line end", "no line ent", CheckedPart::Body},
        t_ChangeCase{"header_line_changed", 1, "Importance: high", "Importance: low",
                     CheckedPart::Other},
        t_ChangeCase{"header_line_added", 2, "MIME-Version", "X-Extra: 1\nMIME-Version",
                     CheckedPart::Other},
        t_ChangeCase{"body_byte", 1, "figures", "figurez", CheckedPart::Body},
        t_ChangeCase{"body_line_end", 1, "Hi,\n", "Hi, \n", CheckedPart::Body},
        t_ChangeCase{"quoted_printable_escape", 2, "=3D", "=3E", CheckedPart::Body},
        t_ChangeCase{"quoted_from_line", 2, "=46rom here", "=46rum here", CheckedPart::Body},
        t_ChangeCase{"far_in_a_large_body", 3, "far from", "far frum", CheckedPart::Body},
        t_ChangeCase{"charset", 1, "charset=utf-8", "charset=latin1", CheckedPart::Body}),
    [](const testing::TestParamInfo<t_ChangeCase> &row) { return std::string(row.param.name); });

// One message of every part, each part changed in the file in its turn, whichever thread made
// its lines.
namespace rich {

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

class RichChanges : public testing::TestWithParam<ChangeCase> {};

TEST_P(RichChanges, AreFoundInTheirPart) {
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
    MessageCheck, RichChanges,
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

} // namespace rich

} // namespace
