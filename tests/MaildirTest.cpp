/*
 * Checks how maildir file names and CRLF line ends are made, and how the maildir and EML folder
 * destinations treat the disk. A destination is driven through Begin, Add for each message, then
 * Commit or Rollback, and the tests look at the folders between those calls. The rule they share
 * is all or nothing: no message shows before Commit, and a rollback or a failed commit leaves only
 * what others put there. Each test of the fixture works in its own temporary folder.
 */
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

// A slash would split the path, and a colon begins the flags in a maildir name, so both are
// written as a backslash and their octal code, 057 and 072.
TEST(MaildirUniqueName, EscapesTheHostsSlashAndColon) {
    EXPECT_EQ(MaildirUniqueName(1, 2, 3, 4, "a/b:c"), "1.M2P3Q4.a\\057b\\072c");
}

// Time and process stay the same in all 1000 calls; the counter alone has to keep the names apart.
TEST(MaildirUniqueName, DiffersForEveryDelivery) {
    std::set<std::string> names;
    for (int64_t n = 1; n <= 1000; ++n)
        names.insert(MaildirUniqueName(1, 2, 3, n, "host"));
    EXPECT_EQ(names.size(), 1000u);
}

// The line that already ends in CRLF does not get a second CR, and the last line, which has no
// line end, is given none.
TEST(AppendWithCRLF, GivesEveryLineACarriageReturnOnce) {
    std::string out;
    AppendWithCRLF("a\nb\r\nc\n\nd", out);
    EXPECT_EQ(out, "a\r\nb\r\nc\r\n\r\nd");
}

class MaildirStore : public testing::Test {
protected:
    // The test's name in the path keeps tests apart, and remove_all clears what a stopped run left
    // behind. box is only a path at this point: the destination has to create the folder itself.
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
    // Counts the entries directly inside the folder. The iterator throws if the folder is missing,
    // so a count of 0 also proves that it exists.
    static size_t Count(const fs::path &folder) {
        size_t n = 0;
        for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
    fs::path root;
    std::string box;
};

// The time is fixed and the subject shared, so the EML names can be foretold. They hold the record
// padded to six digits, the UTC day and the subject, and only the record differs between two
// messages.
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
        // The seen mark is expected to be exactly the last four characters of the name.
        EXPECT_EQ(name.substr(name.size() - 4), MaildirSeenInfo());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.substr(0, 9), "Subject: ");
    }
}

TEST_F(MaildirStore, RollbackLeavesNoFolderItMade) {
    {
        // The destination is destroyed at the end of this block, so the folder must still be gone
        // after its destructor has run.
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
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the folder is examined.
    std::ofstream(fs::path(box) / "cur" / ("1.M1P1Q1.host" + MaildirSeenInfo()))
        << "Subject: x\n\nold\n";
    auto full = MakeDestination(DestinationKind::Maildir, box);
    // Problem gives "" when there is nothing to object to; the same folder is refused for a fresh
    // start and accepted for appending.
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
    // The messages are staged elsewhere until the commit, so the folder itself must not exist yet.
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(destination->Commit()) << destination->LastError();
    EXPECT_TRUE(fs::exists(fs::path(folder) / "000002 2023-11-14 Hello.eml"));
    EXPECT_EQ(Count(root), 1u); // no staging folder left beside it
}

// A move that fails halfway through the commit (here: a file of somebody else's has come in
// under the name the second message takes) takes back the messages already moved in, and leaves
// the other file alone.
TEST_F(MaildirStore, AMoveThatFailsHalfwayTakesBackWhatWasMoved) {
    auto destination = MakeDestination(DestinationKind::Maildir, box);
    ASSERT_TRUE(destination->Begin(false)) << destination->LastError();
    for (int64_t record = 2; record <= 4; ++record)
        ASSERT_TRUE(destination->Add(Message(record, "Subject: a\n\nbody\n")));
    std::string second;
    for (const auto &entry : fs::directory_iterator(fs::path(box) / "tmp")) {
        const std::string name = entry.path().filename().string();
        // The test counts on the second Add getting the counter 2. The dot after it keeps "Q2."
        // from matching a name with Q20, and the assert below stops the test if no such name is
        // found.
        if (name.find("Q2.") != std::string::npos)
            second = name;
    }
    ASSERT_FALSE(second.empty());
    // A message's name in cur is its name in tmp plus the seen mark, so this is the very path the
    // second move needs.
    const fs::path planted = fs::path(box) / "cur" / (second + MaildirSeenInfo());
    std::ofstream(planted) << "Subject: theirs\n\n";
    EXPECT_FALSE(destination->Commit());
    EXPECT_NE(destination->LastError().find("cannot move"), std::string::npos)
        << destination->LastError();
    EXPECT_EQ(Count(fs::path(box) / "cur"), 1u);
    EXPECT_TRUE(fs::exists(planted));
    // tmp and new were made by this destination and go with the failed commit; cur has to stay
    // because it holds the other file.
    EXPECT_FALSE(fs::exists(fs::path(box) / "tmp"));
    EXPECT_FALSE(fs::exists(fs::path(box) / "new"));
}

TEST_F(MaildirStore, AnEmlFileThatCannotMoveInTakesBackTheOthers) {
    const fs::path folder = root / "eml";
    fs::create_directories(folder);
    std::ofstream(folder / "kept.eml") << "Subject: old\r\n\r\n";
    auto destination = MakeDestination(DestinationKind::EmlFolder, folder.string());
    ASSERT_TRUE(destination->Begin(true)) << destination->LastError();
    ASSERT_TRUE(destination->Add(Message(2, "Subject: Hello\n\nbody\n")));
    ASSERT_TRUE(destination->Add(Message(3, "Subject: Hello\n\nbody\n")));
    // Planted after both Adds and before the commit, so the clash can only be met while the files
    // are being moved in.
    std::ofstream(folder / "000003 2023-11-14 Hello.eml") << "Subject: theirs\r\n\r\n";
    EXPECT_FALSE(destination->Commit());
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    // Record 2 has no clash of its own, yet its file must not remain; what is left is the file
    // from before and the planted one.
    EXPECT_EQ(names, (std::set<std::string>{"000003 2023-11-14 Hello.eml", "kept.eml"}));
    EXPECT_EQ(Count(root), 1u); // no staging folder left beside it
}

} // namespace
