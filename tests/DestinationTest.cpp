#include "destination/Destination.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmor;

namespace {

// A store that records what the state machine asks of it, and fails where it is told to.
struct t_Calls {
    std::vector<std::string> steps;
    bool failPut = false;
    bool changeOnDisk = false; // ReadLast gives other bytes than were stored
    bool failPublish = false;
    int withdrawsToClear = 1; // Withdraw reports success from this call on
};

class t_FakeStore final : public t_DestinationStore {
public:
    explicit t_FakeStore(t_Calls &calls_) : calls(calls_) {}
    std::string Name() const override { return "the fake"; }
    std::string Problem(bool appending) const override { return appending ? "" : ""; }
    bool Prepare(bool, std::string &) override {
        calls.steps.push_back("prepare");
        return true;
    }
    std::string StagingPath() const override { return "staged"; }
    bool Put(const t_DestinationMessage &message, std::string &stored,
             std::string &error) override {
        calls.steps.push_back("put " + std::to_string(message.record));
        if (calls.failPut) {
            error = "disk full";
            return false;
        }
        stored.assign(message.bytes);
        last = stored;
        return true;
    }
    bool ReadLast(const std::function<void(std::string_view)> &piece, std::string &) override {
        piece(calls.changeOnDisk ? last + "x" : last);
        return true;
    }
    bool Publish(std::string &error) override {
        calls.steps.push_back("publish");
        if (calls.failPublish)
            error = "cannot rename";
        return !calls.failPublish;
    }
    bool Withdraw(std::string &left) override {
        calls.steps.push_back("withdraw");
        if (--calls.withdrawsToClear > 0) {
            left = "a file";
            return false;
        }
        return true;
    }

private:
    t_Calls &calls;
    std::string last;
};

t_DestinationMessage Message(int64_t record) {
    t_DestinationMessage message;
    message.record = record;
    message.bytes = "Subject: x\n\nbody\n";
    return message;
}

std::vector<std::string> Steps(std::initializer_list<const char *> steps) {
    return std::vector<std::string>(steps.begin(), steps.end());
}

TEST(Destination, CommitsWhatWasAddedAndReadBack) {
    t_Calls calls;
    t_Destination destination(std::make_unique<t_FakeStore>(calls));
    ASSERT_TRUE(destination.Begin(false));
    ASSERT_TRUE(destination.Add(Message(2)));
    ASSERT_TRUE(destination.Add(Message(3)));
    ASSERT_TRUE(destination.Commit());
    EXPECT_EQ(destination.Added(), 2);
    EXPECT_TRUE(destination.Committed());
    EXPECT_TRUE(destination.Rollback()); // nothing to take back once committed
    EXPECT_EQ(calls.steps, Steps({"prepare", "put 2", "put 3", "publish"}));
}

TEST(Destination, AFailedPutRollsBack) {
    t_Calls calls;
    t_Destination destination(std::make_unique<t_FakeStore>(calls));
    ASSERT_TRUE(destination.Begin(false));
    calls.failPut = true;
    EXPECT_FALSE(destination.Add(Message(2)));
    EXPECT_EQ(destination.LastError(), "disk full");
    EXPECT_FALSE(destination.Commit());
    EXPECT_EQ(calls.steps, Steps({"prepare", "put 2", "withdraw"}));
}

TEST(Destination, AMessageReadBackOtherwiseRollsBack) {
    t_Calls calls;
    calls.changeOnDisk = true;
    t_Destination destination(std::make_unique<t_FakeStore>(calls));
    ASSERT_TRUE(destination.Begin(false));
    EXPECT_FALSE(destination.Add(Message(7)));
    EXPECT_EQ(destination.LastError(), "record 7 read back from the fake is not what was written");
    EXPECT_EQ(destination.Added(), 0);
}

TEST(Destination, WithoutReadingBackADifferenceGoesUnseen) {
    t_Calls calls;
    calls.changeOnDisk = true;
    t_Destination destination(std::make_unique<t_FakeStore>(calls));
    destination.SetReadBack(false);
    ASSERT_TRUE(destination.Begin(false));
    EXPECT_TRUE(destination.Add(Message(7)));
}

TEST(Destination, AStopBeforeAddOrCommitRollsBack) {
    for (const bool atCommit : {false, true}) {
        SCOPED_TRACE(atCommit ? "at commit" : "at add");
        t_Calls calls;
        t_Destination destination(std::make_unique<t_FakeStore>(calls));
        ASSERT_TRUE(destination.Begin(false));
        if (atCommit) {
            ASSERT_TRUE(destination.Add(Message(2)));
        }
        RequestStop(2);
        EXPECT_FALSE(atCommit ? destination.Commit() : destination.Add(Message(2)));
        RequestStop(0);
        EXPECT_EQ(destination.LastError(), "interrupted");
        EXPECT_EQ(calls.steps.back(), "withdraw");
        EXPECT_FALSE(destination.Committed());
    }
}

TEST(Destination, AFailedPublishRollsBack) {
    t_Calls calls;
    calls.failPublish = true;
    t_Destination destination(std::make_unique<t_FakeStore>(calls));
    ASSERT_TRUE(destination.Begin(false));
    ASSERT_TRUE(destination.Add(Message(2)));
    EXPECT_FALSE(destination.Commit());
    EXPECT_EQ(destination.LastError(), "cannot rename");
    EXPECT_EQ(calls.steps, Steps({"prepare", "put 2", "publish", "withdraw"}));
}

TEST(Destination, ARollbackIsTriedAgainUntilNothingIsLeft) {
    t_Calls calls;
    calls.withdrawsToClear = 2;
    {
        t_Destination destination(std::make_unique<t_FakeStore>(calls));
        ASSERT_TRUE(destination.Begin(false));
        EXPECT_FALSE(destination.Rollback());
        EXPECT_EQ(destination.Unfinished(), "a file");
        EXPECT_TRUE(destination.Rollback());
        EXPECT_EQ(destination.Unfinished(), "");
    } // and once more as it goes, which finds nothing left
    EXPECT_EQ(calls.steps, Steps({"prepare", "withdraw", "withdraw", "withdraw"}));
}

TEST(Destination, ADestinationDestroyedUncommittedRollsBack) {
    t_Calls calls;
    {
        t_Destination destination(std::make_unique<t_FakeStore>(calls));
        ASSERT_TRUE(destination.Begin(false));
        ASSERT_TRUE(destination.Add(Message(2)));
    }
    EXPECT_EQ(calls.steps.back(), "withdraw");
}

struct t_KindCase {
    const char *name;
    const char *output;
    DestinationKind format;
    DestinationKind expected;
};

class DestinationKinds : public testing::TestWithParam<t_KindCase> {};

TEST_P(DestinationKinds, FollowTheFormatUnlessTheOutputIsAnImapFolder) {
    EXPECT_EQ(DestinationKindOf(GetParam().output, GetParam().format), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DestinationKinds,
    testing::Values(
        t_KindCase{"mailbox", "out.mbox", DestinationKind::MailboxFile,
                   DestinationKind::MailboxFile},
        t_KindCase{"maildir", "Mail", DestinationKind::Maildir, DestinationKind::Maildir},
        t_KindCase{"eml", "Mail", DestinationKind::EmlFolder, DestinationKind::EmlFolder},
        t_KindCase{"imap", "imap://me@host/INBOX", DestinationKind::Maildir, DestinationKind::Imap},
        t_KindCase{"imaps_with_port", "imaps://host:993/Archive", DestinationKind::MailboxFile,
                   DestinationKind::Imap},
        t_KindCase{"a_folder_named_imap", "imap", DestinationKind::Maildir,
                   DestinationKind::Maildir}),
    [](const testing::TestParamInfo<t_KindCase> &row) { return std::string(row.param.name); });

TEST(DestinationKindFromName, KnowsTheThreeFormats) {
    EXPECT_EQ(DestinationKindFromName("mbox"), DestinationKind::MailboxFile);
    EXPECT_EQ(DestinationKindFromName("maildir"), DestinationKind::Maildir);
    EXPECT_EQ(DestinationKindFromName("eml"), DestinationKind::EmlFolder);
    EXPECT_EQ(DestinationKindFromName("mh"), std::nullopt);
}

} // namespace
