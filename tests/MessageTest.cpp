#include "message/Message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Message, NewMessageHasStartValues) {
    const t_Message message;
    for (RecipientKind kind : {0, 1, 2, 3, -1})
        EXPECT_EQ(message.GetRecipientCount(kind), 0) << "kind " << kind;
    EXPECT_EQ(message.GetRecipient(0, RECIPIENT_TO), std::nullopt);
    EXPECT_EQ(message.subject, "");
    EXPECT_EQ(message.body, "");
    EXPECT_EQ(message.dateText, std::nullopt);
    const t_MailRecipient from = message.GetFrom();
    EXPECT_FALSE(from.IsEmpty()); // a copy is made by Assign, which always fills
    EXPECT_EQ(from.GetAddress(), std::nullopt);
    EXPECT_EQ(from.GetName(), std::nullopt);
    EXPECT_EQ(from.GetType(), std::nullopt);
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
    ASSERT_EQ(message.GetRecipientCount(RECIPIENT_TO), 3);
    EXPECT_EQ(message.GetRecipientCount(RECIPIENT_CC), 0);
    EXPECT_EQ(message.GetRecipientCount(RECIPIENT_BCC), 0);
    const char *expected[][2] = {{"a1", "A"}, {"b1", "B"}, {"c1", "C"}};
    for (int i = 0; i < 3; ++i) {
        auto copy = message.GetRecipient(i, RECIPIENT_TO);
        ASSERT_TRUE(copy);
        EXPECT_FALSE(copy->IsEmpty());
        EXPECT_EQ(copy->GetAddress(), expected[i][0]);
        EXPECT_EQ(copy->GetName(), expected[i][1]);
        copy->Assign(t_MailRecipient("x", "y")); // changing a copy leaves the message alone
    }
    EXPECT_EQ(message.GetRecipient(0, RECIPIENT_TO)->GetAddress(), "a1");
    EXPECT_EQ(message.GetRecipient(3, RECIPIENT_TO), std::nullopt);
}

TEST(Message, NumbersThatAreNoKindChangeNothing) {
    t_Message message;
    message.AddRecipient(t_MailRecipient("a", "b"), 3);
    message.AddRecipient(t_MailRecipient("a", "b"), -1);
    message.ClearRecipients(7);
    for (RecipientKind kind : {0, 1, 2, 3, -1})
        EXPECT_EQ(message.GetRecipientCount(kind), 0);
    EXPECT_EQ(message.GetRecipient(0, 3), std::nullopt);
}

TEST(Message, ClearRecipientsTouchesOneKind) {
    t_Message message;
    message.AddRecipient(t_MailRecipient("t", "T"), RECIPIENT_TO);
    message.AddRecipient(t_MailRecipient("c1", "C1"), RECIPIENT_CC);
    message.AddRecipient(t_MailRecipient("c2", "C2"), RECIPIENT_CC);
    message.AddRecipient(t_MailRecipient("b", "B"), RECIPIENT_BCC);
    message.ClearRecipients(RECIPIENT_CC);
    EXPECT_EQ(message.GetRecipientCount(RECIPIENT_CC), 0);
    EXPECT_EQ(message.GetRecipient(0, RECIPIENT_CC), std::nullopt);
    EXPECT_EQ(message.GetRecipientCount(RECIPIENT_TO), 1);
    EXPECT_EQ(message.GetRecipientCount(RECIPIENT_BCC), 1);
    message.AddRecipient(t_MailRecipient("c3", "C3"), RECIPIENT_CC);
    ASSERT_EQ(message.GetRecipientCount(RECIPIENT_CC), 1);
    EXPECT_EQ(message.GetRecipient(0, RECIPIENT_CC)->GetAddress(), "c3");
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
    EXPECT_EQ(message.GetFrom().GetName(), "Ann");
    EXPECT_EQ(copy.GetRecipientCount(RECIPIENT_TO), 0);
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
    EXPECT_EQ(message.GetRecipient(1, RECIPIENT_TO), std::nullopt);
    const t_MailRecipient kept = *message.GetRecipient(0, RECIPIENT_TO);
    EXPECT_EQ(kept.GetAddress(), "u1");
    EXPECT_EQ(kept.GetName(), "");
    EXPECT_EQ(kept.GetType(), std::nullopt);
    EXPECT_EQ(message.GetFrom().GetType(), std::nullopt);
    // Only this record's texts are visited (the transcoder changes what it visits).
    std::vector<std::string> visited;
    message.ForEachText([&](std::string &text) {
        if (!text.empty())
            visited.push_back(text);
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"bob@example.com", "Bob", "u1"}));
}

} // namespace
