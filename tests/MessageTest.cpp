#include "message/Message.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

TEST(Message, NewMessageHasStartValues) {
    const t_Message message;
    for (RecipientKind kind : {0, 1, 2, 3, -1})
        EXPECT_TRUE(message.Recipients(kind).empty()) << "kind " << kind;
    EXPECT_EQ(message.subject, "");
    EXPECT_EQ(message.body, "");
    EXPECT_EQ(message.dateText, std::nullopt);
    EXPECT_EQ(message.date, std::nullopt);
    const t_MailRecipient &from = message.From();
    EXPECT_TRUE(from.IsEmpty());
    EXPECT_EQ(from.Address(), std::nullopt);
    EXPECT_EQ(from.Name(), std::nullopt);
    EXPECT_EQ(from.Type(), std::nullopt);
}

TEST(Message, RecipientsAreIndependentCopiesInOrder) {
    t_Message message;
    {
        t_MailRecipient a("a1", "A"), b("b1", "B"), c("c1", "C");
        message.AddRecipient(a, RECIPIENT_TO);
        message.AddRecipient(b, RECIPIENT_TO);
        message.AddRecipient(c, RECIPIENT_TO);
        a.Assign(t_MailRecipient("changed", "changed"));
    } // the originals are gone; the message's copies stay
    ASSERT_EQ(message.Recipients(RECIPIENT_TO).size(), 3u);
    EXPECT_TRUE(message.Recipients(RECIPIENT_CC).empty());
    EXPECT_TRUE(message.Recipients(RECIPIENT_BCC).empty());
    const char *expected[][2] = {{"a1", "A"}, {"b1", "B"}, {"c1", "C"}};
    for (size_t i = 0; i < 3; ++i) {
        const t_MailRecipient &kept = message.Recipients(RECIPIENT_TO)[i];
        EXPECT_FALSE(kept.IsEmpty());
        EXPECT_EQ(kept.Address(), expected[i][0]);
        EXPECT_EQ(kept.Name(), expected[i][1]);
    }
    t_Message copy = message;
    t_MailRecipient changed = copy.Recipients(RECIPIENT_TO)[0];
    changed.Assign(t_MailRecipient("x", "y")); // changing a copy leaves the message alone
    copy.ClearRecipients(RECIPIENT_TO);
    EXPECT_EQ(message.Recipients(RECIPIENT_TO)[0].Address(), "a1");
}

TEST(Message, NumbersThatAreNoKindChangeNothing) {
    t_Message message;
    message.AddRecipient(t_MailRecipient("a", "b"), 3);
    message.AddRecipient(t_MailRecipient("a", "b"), -1);
    message.ClearRecipients(7);
    for (RecipientKind kind : {0, 1, 2, 3, -1})
        EXPECT_TRUE(message.Recipients(kind).empty()) << "kind " << kind;
}

TEST(Message, ClearRecipientsTouchesOneKind) {
    t_Message message;
    message.AddRecipient(t_MailRecipient("t", "T"), RECIPIENT_TO);
    message.AddRecipient(t_MailRecipient("c1", "C1"), RECIPIENT_CC);
    message.AddRecipient(t_MailRecipient("c2", "C2"), RECIPIENT_CC);
    message.AddRecipient(t_MailRecipient("b", "B"), RECIPIENT_BCC);
    message.ClearRecipients(RECIPIENT_CC);
    EXPECT_TRUE(message.Recipients(RECIPIENT_CC).empty());
    EXPECT_EQ(message.Recipients(RECIPIENT_TO).size(), 1u);
    EXPECT_EQ(message.Recipients(RECIPIENT_BCC).size(), 1u);
    message.AddRecipient(t_MailRecipient("c3", "C3"), RECIPIENT_CC);
    ASSERT_EQ(message.Recipients(RECIPIENT_CC).size(), 1u);
    EXPECT_EQ(message.Recipients(RECIPIENT_CC)[0].Address(), "c3");
}

TEST(Message, SenderIsACopyAndCopiesOfMessagesAreIndependent) {
    t_Message message;
    {
        t_MailRecipient sender("ann@example.com", "Ann");
        message.SetFrom(sender);
    }
    message.subject = "s";
    message.dateText = "1998/09/04 14:05";
    t_Message copy = message;
    copy.subject = "changed";
    copy.SetFrom(t_MailRecipient("other", "Other"));
    copy.Reset();
    EXPECT_EQ(message.subject, "s");
    EXPECT_EQ(message.dateText, "1998/09/04 14:05");
    EXPECT_EQ(message.From().Name(), "Ann");
    EXPECT_TRUE(copy.Recipients(RECIPIENT_TO).empty());
    EXPECT_EQ(copy.dateText, std::nullopt);
    EXPECT_EQ(copy.From().Address(), std::nullopt);
}

TEST(Message, PartiesReusedAfterResetShowNothingOfTheRecordBefore) {
    t_Message message;
    message.SetFrom("ann@example.com", "Ann", "EX");
    for (const char *address : {"t1", "t2", "t3"})
        message.AddRecipient(address, "T", "SMTP", RECIPIENT_TO);
    message.Reset();
    message.SetFrom("bob@example.com", "Bob", std::nullopt);
    message.AddRecipient("u1", "", std::nullopt, RECIPIENT_TO);
    ASSERT_EQ(message.Recipients(RECIPIENT_TO).size(), 1u);
    const t_MailRecipient &kept = message.Recipients(RECIPIENT_TO)[0];
    EXPECT_EQ(kept.Address(), "u1");
    EXPECT_EQ(kept.Name(), "");
    EXPECT_EQ(kept.Type(), std::nullopt);
    EXPECT_EQ(message.From().Type(), std::nullopt);
    // Only this record's texts are visited (the transcoder changes what it visits).
    std::vector<std::string> visited;
    message.ForEachText([&](std::string &text) {
        if (!text.empty())
            visited.push_back(text);
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"bob@example.com", "Bob", "u1"}));
}

// A record of more parties than the run allows ends as one that memory cannot hold, so that the
// run rolls back instead of the kernel killing it; the bound counts every list of the record.
TEST(Message, PartiesBeyondTheLimitThrowAsMemoryWould) {
    t_Message message;
    message.SetPartyLimit(3);
    message.AddRecipient("a@x", "", std::nullopt, RECIPIENT_TO);
    message.AddRecipient("b@x", "", std::nullopt, RECIPIENT_CC);
    message.AddRecipient("c@x", "", std::nullopt, RECIPIENT_BCC);
    EXPECT_THROW(message.AddRecipient("d@x", "", std::nullopt, RECIPIENT_TO), std::bad_alloc);
    EXPECT_EQ(message.Recipients(RECIPIENT_TO).size(), 1u);
    message.Reset();
    for (const char *address : {"a@x", "b@x", "c@x"})
        message.AddRecipient(address, "", std::nullopt, RECIPIENT_TO);
    EXPECT_EQ(message.Recipients(RECIPIENT_TO).size(), 3u);
}

} // namespace
