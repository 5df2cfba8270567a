#include "destination/Maildir.h"
#include "destination/Destination.h"
#include "destination/EmlFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace quillmor;
namespace fs = std::filesystem;

namespace {

TEST(MaildirUniqueName, HasTimeProcessCounterAndHost) {
    EXPECT_EQ(MaildirUniqueName(1700000000, 123456, 4242, 7, "mail.example.org"),
              "1700000000.M123456P4242Q7.mail.example.org");
}

TEST(MaildirUniqueName, EscapesTheHostsSlashAndColon) {
    EXPECT_EQ(MaildirUniqueName(1, 2, 3, 4, "a/b:c"), "1.M2P3Q4.a\\057b\\072c");
}

TEST(MaildirUniqueName, DiffersForEveryDelivery) {
    std::set<std::string> names;
    for (int64_t n = 1; n <= 1000; ++n)
        names.insert(MaildirUniqueName(1, 2, 3, n, "host"));
    EXPECT_EQ(names.size(), 1000u);
}

TEST(AppendWithCRLF, GivesEveryLineACarriageReturnOnce) {
    std::string out;
    AppendWithCRLF("a\nb\r\nc\n\nd", out);
    EXPECT_EQ(out, "a\r\nb\r\nc\r\n\r\nd");
}

class MaildirStore : public testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("quillmor-maildir-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        box = (root / "box").string();
    }
    void TearDown() override { fs::remove_all(root); }
    static size_t Count(const fs::path &folder) {
        size_t n = 0;
        for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
    fs::path root;
    std::string box;
};

t_DestinationMessage Message(int64_t record, std::string_view bytes) {
    t_DestinationMessage message;
    message.record = record;
    message.utcSeconds = 1700000000;
    message.subject = "Hello";
    message.bytes = bytes;
    return message;
}

TEST_F(MaildirStore, CommitPutsEachMessageInCurMarkedSeen) {
    auto destination = MakeDestination(DestinationKind::Maildir, box);
    ASSERT_TRUE(destination->Begin(false)) << destination->LastError();
    ASSERT_TRUE(destination->Add(Message(2, "Subject: a\n\nbody\n")));
    ASSERT_TRUE(destination->Add(Message(3, "Subject: b\n\nbody\n")));
    EXPECT_EQ(Count(fs::path(box) / "cur"), 0u); // nothing shown before the commit
    ASSERT_TRUE(destination->Commit()) << destination->LastError();
    EXPECT_EQ(Count(fs::path(box) / "cur"), 2u);
    EXPECT_EQ(Count(fs::path(box) / "tmp"), 0u);
    EXPECT_EQ(Count(fs::path(box) / "new"), 0u);
    for (const auto &entry : fs::directory_iterator(fs::path(box) / "cur")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.substr(name.size() - 4), MaildirSeenInfo());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.substr(0, 9), "Subject: ");
    }
}

TEST_F(MaildirStore, RollbackLeavesNoFolderItMade) {
    {
        auto destination = MakeDestination(DestinationKind::Maildir, box);
        ASSERT_TRUE(destination->Begin(false));
        ASSERT_TRUE(destination->Add(Message(2, "Subject: a\n\nbody\n")));
        EXPECT_TRUE(destination->Rollback());
    }
    EXPECT_FALSE(fs::exists(box));
}

TEST_F(MaildirStore, RefusesANonEmptyFolderUnlessAppending) {
    fs::create_directories(fs::path(box) / "cur");
    fs::create_directories(fs::path(box) / "new");
    fs::create_directories(fs::path(box) / "tmp");
    auto empty = MakeDestination(DestinationKind::Maildir, box);
    EXPECT_EQ(empty->Problem(false), ""); // empty cur, new and tmp count as empty
    std::ofstream(fs::path(box) / "cur" / ("1.M1P1Q1.host" + MaildirSeenInfo()))
        << "Subject: x\n\nold\n";
    auto full = MakeDestination(DestinationKind::Maildir, box);
    EXPECT_NE(full->Problem(false), "");
    EXPECT_EQ(full->Problem(true), "");
    ASSERT_TRUE(full->Begin(true));
    ASSERT_TRUE(full->Add(Message(2, "Subject: a\n\nbody\n")));
    EXPECT_TRUE(full->Rollback());
    EXPECT_EQ(Count(fs::path(box) / "cur"), 1u); // the old message, alone
}

TEST_F(MaildirStore, EmlFolderIsMovedInWholeAtCommit) {
    const std::string folder = (root / "eml").string();
    auto destination = MakeDestination(DestinationKind::EmlFolder, folder);
    ASSERT_TRUE(destination->Begin(false)) << destination->LastError();
    ASSERT_TRUE(destination->Add(Message(2, "Subject: Hello\n\nbody\n")));
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(destination->Commit()) << destination->LastError();
    EXPECT_TRUE(fs::exists(fs::path(folder) / "000002 2023-11-14 Hello.eml"));
    EXPECT_EQ(Count(root), 1u); // no staging folder left beside it
}

} // namespace
