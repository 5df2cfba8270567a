#include "readback/MessageCheck.h"

#include "mailbox/UnixMail.h"
#include "message/DateReading.h"
#include "readback/MailboxReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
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

} // namespace
