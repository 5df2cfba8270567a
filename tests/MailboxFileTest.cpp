// The all-or-nothing mailbox file, on every system it is built for: what a rollback leaves, what
// a commit makes, the lock against a second writer, and names in any script.
#include "platform/MailboxFile.h"
#include "platform/System.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace quillmor;

using testsupport::TempDir;

namespace {

// UTF-8 names, so that the Windows build is tested with wide-character names too.
const std::string NAME = "Grüße Почта.mbox";

void Put(const std::string &path, const std::string &bytes) {
    std::ofstream out(PathFromUTF8(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Get(const std::string &path) {
    std::ifstream in(PathFromUTF8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string &path) {
    return std::filesystem::exists(PathFromUTF8(path));
}

size_t FilesIn(const TempDir &dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.path))
        ++count;
    return count;
}

// Sets how often an append touches its lock file, for the length of a test; null: as it comes.
class TouchEvery {
public:
    explicit TouchEvery(const char *milliseconds) {
        if (const char *old = std::getenv(VARIABLE))
            previous = old;
        Set(milliseconds);
    }
    ~TouchEvery() { Set(previous ? previous->c_str() : nullptr); }
    TouchEvery(const TouchEvery &) = delete;
    TouchEvery &operator=(const TouchEvery &) = delete;

private:
    static constexpr const char *VARIABLE = "QUILLMOR_LOCK_TOUCH_MS";
    static void Set(const char *value) {
#if defined(_WIN32)
        _putenv_s(VARIABLE, value ? value : ""); // an empty value removes it
#else
        if (value)
            setenv(VARIABLE, value, 1);
        else
            unsetenv(VARIABLE);
#endif
    }
    std::optional<std::string> previous;
};

using FileTime = std::filesystem::file_time_type;

FileTime TimeOf(const std::string &path) {
    return std::filesystem::last_write_time(PathFromUTF8(path));
}

void SetTime(const std::string &path, FileTime time) {
    std::filesystem::last_write_time(PathFromUTF8(path), time);
}

// Polls the file's time until it is later than `than`; false when it was not within 20 seconds.
bool TouchedAfter(const std::string &path, FileTime than) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TimeOf(path) <= than) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Written {
    t_MailboxFile::Mode mode;
    bool existed;
    bool commit;
    std::string expected; // the file afterwards; empty: no file
};

class MailboxFileCases : public testing::TestWithParam<std::pair<const char *, Written>> {};

TEST_P(MailboxFileCases, LeavesTheMailboxWholeOrAsItWas) {
    const Written &c = GetParam().second;
    TempDir dir;
    const std::string path = dir.File(NAME);
    if (c.existed)
        Put(path, "old\n");
    {
        t_MailboxFile file;
        ASSERT_TRUE(file.Open(path, c.mode)) << file.LastError();
        EXPECT_TRUE(file.CanRollBack());
        ASSERT_TRUE(file.Write("new\n", 4)) << file.LastError();
        if (c.commit) {
            ASSERT_TRUE(file.Commit()) << file.LastError();
        } // otherwise the destructor takes it back
    }
    EXPECT_EQ(Exists(path), !c.expected.empty());
    if (!c.expected.empty()) {
        EXPECT_EQ(Get(path), c.expected);
    }
    // No temporary file and no lock file stays behind.
    EXPECT_EQ(FilesIn(dir), c.expected.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    MailboxFile, MailboxFileCases,
    testing::Values(std::make_pair("replace_committed",
                                   Written{t_MailboxFile::Mode::Replace, true, true, "new\n"}),
                    std::make_pair("replace_rolled_back",
                                   Written{t_MailboxFile::Mode::Replace, true, false, "old\n"}),
                    std::make_pair("create_committed",
                                   Written{t_MailboxFile::Mode::Replace, false, true, "new\n"}),
                    std::make_pair("create_rolled_back",
                                   Written{t_MailboxFile::Mode::Replace, false, false, ""}),
                    std::make_pair("append_committed",
                                   Written{t_MailboxFile::Mode::Append, true, true, "old\nnew\n"}),
                    std::make_pair("append_rolled_back",
                                   Written{t_MailboxFile::Mode::Append, true, false, "old\n"}),
                    std::make_pair("append_to_nothing_rolled_back",
                                   Written{t_MailboxFile::Mode::Append, false, false, ""})),
    [](const auto &row) { return std::string(row.param.first); });

TEST(MailboxFile, AppendingReadsTheLastBytesOfTheMailbox) {
    TempDir dir;
    const std::string path = dir.File(NAME);
    Put(path, "message\n\n");
    t_MailboxFile file;
    ASSERT_TRUE(file.Open(path, t_MailboxFile::Mode::Append)) << file.LastError();
    std::string tail;
    ASSERT_TRUE(file.ReadLastBytes(tail)) << file.LastError();
    EXPECT_EQ(tail, "\n\n");
    ASSERT_TRUE(file.Write("x", 1));
    ASSERT_TRUE(file.Commit()) << file.LastError();
    EXPECT_EQ(Get(path), "message\n\nx");
}

TEST(MailboxFile, ASecondWriterWaitsForTheFirstThenGivesUp) {
    TempDir dir;
    const std::string path = dir.File(NAME);
    Put(path, "old\n");
    t_MailboxFile first;
    ASSERT_TRUE(first.Open(path, t_MailboxFile::Mode::Append)) << first.LastError();
    {
        t_MailboxFile second;
        EXPECT_FALSE(
            second.Open(path, t_MailboxFile::Mode::Append, std::chrono::milliseconds(200)));
        EXPECT_EQ(second.LastError().rfind("the mailbox is locked by another program", 0), 0u)
            << second.LastError();
    }
    ASSERT_TRUE(first.Write("one\n", 4));
    ASSERT_TRUE(first.Commit()) << first.LastError();
    t_MailboxFile third;
    ASSERT_TRUE(third.Open(path, t_MailboxFile::Mode::Append)) << third.LastError();
    ASSERT_TRUE(third.Write("two\n", 4));
    ASSERT_TRUE(third.Commit()) << third.LastError();
    EXPECT_EQ(Get(path), "old\none\ntwo\n");
}

TEST(MailboxFile, AMissingFolderIsReported) {
    TempDir dir;
    for (auto mode : {t_MailboxFile::Mode::Replace, t_MailboxFile::Mode::Append}) {
        t_MailboxFile file;
        EXPECT_FALSE(file.Open(dir.File("no/such/folder.mbox"), mode));
        EXPECT_EQ(file.LastError(), "No such file or directory");
    }
}

// A stop requested at the last moment (a signal during the final flush) still leaves the old
// mailbox, and one requested while another program holds the lock ends the wait at once.
TEST(MailboxFile, AStopBeforeTheCommitOrDuringTheLockWaitChangesNothing) {
    struct StopGuard {
        ~StopGuard() { RequestStop(0); }
    } forget;
    for (auto mode : {t_MailboxFile::Mode::Replace, t_MailboxFile::Mode::Append}) {
        TempDir dir;
        const std::string path = dir.File(NAME);
        Put(path, "old\n");
        {
            t_MailboxFile file;
            ASSERT_TRUE(file.Open(path, mode)) << file.LastError();
            ASSERT_TRUE(file.Write("new\n", 4)) << file.LastError();
            RequestStop(15);
            EXPECT_FALSE(file.Commit());
            EXPECT_EQ(file.LastError(), "interrupted");
            RequestStop(0);
        }
        EXPECT_EQ(Get(path), "old\n");
        EXPECT_EQ(FilesIn(dir), 1u);
    }
    TempDir dir;
    const std::string path = dir.File(NAME);
    t_MailboxFile holder;
    ASSERT_TRUE(holder.Open(path, t_MailboxFile::Mode::Append)) << holder.LastError();
    t_MailboxFile waiter;
    RequestStop(2);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(waiter.Open(path, t_MailboxFile::Mode::Append, std::chrono::hours(1)));
    EXPECT_EQ(waiter.LastError(), "interrupted");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// An export that pauses writes nothing for as long as it likes: the lock must stay fresh all the
// while, or a mail program takes it for a dead program's and delivers into the mailbox that the
// append may then cut back. The lock goes with the append, however it ends.
class LockTouchCases : public testing::TestWithParam<std::pair<const char *, bool>> {};

TEST_P(LockTouchCases, TheLockIsTouchedWhileNothingIsWritten) {
    const bool commit = GetParam().second;
    TouchEvery often("20");
    TempDir dir;
    const std::string path = dir.File(NAME);
    const std::string lock = path + ".lock";
    Put(path, "old\n");
    {
        t_MailboxFile file;
        ASSERT_TRUE(file.Open(path, t_MailboxFile::Mode::Append)) << file.LastError();
        ASSERT_TRUE(Exists(lock));
        const FileTime longAgo = FileTime::clock::now() - std::chrono::minutes(10);
        SetTime(lock, longAgo);
        EXPECT_TRUE(TouchedAfter(lock, longAgo + std::chrono::minutes(5)));
        if (commit) {
            EXPECT_TRUE(file.Commit()) << file.LastError();
        } else {
            EXPECT_TRUE(file.Rollback()) << file.LastError();
        }
        EXPECT_FALSE(Exists(lock));
    }
    EXPECT_EQ(Get(path), "old\n");
    EXPECT_EQ(FilesIn(dir), 1u);
}

INSTANTIATE_TEST_SUITE_P(MailboxFile, LockTouchCases,
                         testing::Values(std::make_pair("committed", true),
                                         std::make_pair("rolled_back", false)),
                         [](const auto &row) { return std::string(row.param.first); });

// A program that took our lock for stale may have put its own in its place: that one is its
// owner's to touch and to remove. Ours is kept under another name here, so that its time shows
// that the append touched it since.
TEST(MailboxFile, AnotherProgramsLockInPlaceOfOursIsNeitherTouchedNorRemoved) {
    TouchEvery often("20");
    TempDir dir;
    const std::string path = dir.File(NAME);
    const std::string lock = path + ".lock";
    const std::string aside = lock + ".aside";
    t_MailboxFile file;
    ASSERT_TRUE(file.Open(path, t_MailboxFile::Mode::Append)) << file.LastError();
    std::filesystem::rename(PathFromUTF8(lock), PathFromUTF8(aside));
    Put(lock, "other\n");
    const FileTime longAgo = FileTime::clock::now() - std::chrono::minutes(10);
    SetTime(lock, longAgo);
    SetTime(aside, longAgo);
    EXPECT_TRUE(TouchedAfter(aside, longAgo));
    EXPECT_EQ(TimeOf(lock), longAgo);
    ASSERT_TRUE(file.Write("new\n", 4));
    ASSERT_TRUE(file.Commit()) << file.LastError();
    EXPECT_EQ(Get(lock), "other\n");
    EXPECT_EQ(TimeOf(lock), longAgo);
    EXPECT_EQ(Get(path), "new\n");
}

// The lock is touched every few seconds, yet the end of an append never waits for the next
// touch: a toucher that slept between touches would keep the commit that long.
TEST(MailboxFile, TheEndOfAnAppendDoesNotWaitForTheNextTouch) {
    TouchEvery asItComes(nullptr);
    TempDir dir;
    const std::string path = dir.File(NAME);
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        t_MailboxFile file;
        ASSERT_TRUE(file.Open(path, t_MailboxFile::Mode::Append)) << file.LastError();
        const auto started = std::chrono::steady_clock::now();
        if (commit) {
            EXPECT_TRUE(file.Commit()) << file.LastError();
        } else {
            EXPECT_TRUE(file.Rollback()) << file.LastError();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_FALSE(Exists(path + ".lock"));
    }
}

} // namespace
