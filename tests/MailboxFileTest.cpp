// The all-or-nothing mailbox file, on every system it is built for: what a rollback leaves, what
// a commit makes, the lock against a second writer, and names in any script.
#include "platform/FilePrimitives.h"
#include "platform/MailboxFile.h"
#include "platform/System.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace quillmor;

using testsupport::TempDir;

namespace {

// UTF-8 names, so that the Windows build is tested with wide-character names too.
const std::string NAME = "Grüße Почта.mbox";

// Binary mode keeps "\n" a single byte on Windows too, so the exact comparisons with Get() hold on
// each system.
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

// Counts whatever lies directly in the folder under any name, so a leftover is noticed without
// knowing what it would be called.
size_t FilesIn(const TempDir &dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.path))
        ++count;
    return count;
}

// Sets how often an append touches its lock file, for the length of a test; null: as it comes.
class TouchEvery : testsupport::ScopedVariable {
public:
    explicit TouchEvery(const char *milliseconds)
        : ScopedVariable("QUILLMOR_LOCK_TOUCH_MS", milliseconds) {}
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

// One row: whether the mailbox holds "old\n" beforehand, the mode it is opened in, and whether the
// written "new\n" is committed or left to the destructor.
struct Written {
    t_MailboxFile::Mode mode;
    bool existed;
    bool commit;
    std::string expected; // the file afterwards; empty: no file
};

class MailboxFileCases : public testing::TestWithParam<std::pair<const char *, Written>> {};

// The file object lives in an inner block so that its destructor has run before the folder is
// looked at. For append_rolled_back the mailbox starts as "old\n", "new\n" is written without a
// commit, and afterwards the folder must hold one file that reads "old\n" again.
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
    // An empty expectation means that no file exists, so a mailbox left behind with zero bytes
    // fails here.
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

// A read-only mailbox is not ours to replace, on every system, and nothing is made beside it.
TEST(MailboxFile, AReadOnlyMailboxIsNotReplaced) {
    TempDir dir;
    const std::string path = dir.File(NAME);
    Put(path, "old\n");
    const auto writable = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                          std::filesystem::perms::others_write;
    std::filesystem::permissions(PathFromUTF8(path), writable,
                                 std::filesystem::perm_options::remove);
    {
        t_MailboxFile file;
        EXPECT_FALSE(file.Open(path, t_MailboxFile::Mode::Replace));
        EXPECT_EQ(file.LastError(), "the mailbox is read-only: it is not replaced");
    }
    EXPECT_EQ(FilesIn(dir), 1u);
    std::filesystem::permissions(PathFromUTF8(path), writable, std::filesystem::perm_options::add);
    EXPECT_EQ(Get(path), "old\n");
}

TEST(MailboxFile, AppendingReadsTheLastBytesOfTheMailbox) {
    TempDir dir;
    const std::string path = dir.File(NAME);
    Put(path, "message\n\n");
    t_MailboxFile file;
    ASSERT_TRUE(file.Open(path, t_MailboxFile::Mode::Append)) << file.LastError();
    std::string tail;
    // Reading the tail must not disturb where the next write goes: "x" still has to land behind
    // both line ends.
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
        // The text is compared whole, so both modes must report the same words on each system.
        EXPECT_EQ(file.LastError(), "No such file or directory");
    }
}

// A stop requested at the last moment (a signal during the final flush) still leaves the old
// mailbox, and one requested while another program holds the lock ends the wait at once.
TEST(MailboxFile, AStopBeforeTheCommitOrDuringTheLockWaitChangesNothing) {
    // The stop request is shared by the whole process. The guard withdraws it even when an ASSERT
    // leaves the test early, so that later tests do not start out interrupted.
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
            // The request comes after the write has succeeded, so it is Commit() that has to
            // notice it and refuse.
            RequestStop(15);
            EXPECT_FALSE(file.Commit());
            EXPECT_EQ(file.LastError(), "interrupted");
            // Zero withdraws the request before the destructor rolls back and before the next mode
            // is tried.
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
    // Requested before the wait begins, so no second thread is needed to interrupt it.
    RequestStop(2);
    const auto started = std::chrono::steady_clock::now();
    // The limit of an hour against the bound of ten seconds below shows that the stop ended the
    // wait, not the timeout.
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

// The system's own steps, each written down as it is taken, naming what it was taken on (the
// new file, NAME.lock, the mailbox), and the first call of each step in `failing` made to fail
// instead, with the system left as the failure found it.
class StepsSeen final : public t_FilePrimitives {
public:
    explicit StepsSeen(std::set<std::string> failing_ = {}) : failing(std::move(failing_)) {}

    std::vector<std::string> Steps() {
        const std::lock_guard<std::mutex> held(lock);
        return steps;
    }

    bool Examine(const std::string &path, t_Target &target, std::string &error) override {
        return !Fails("Examine", error) && system.Examine(path, target, error);
    }
    int OpenInPlace(const t_Target &target, bool append, bool &mayStall,
                    std::string &error) override {
        return Fails("OpenInPlace", error) ? -1
                                           : system.OpenInPlace(target, append, mayStall, error);
    }
    int CreateExclusive(const std::string &prefix, std::string &made, bool &denied,
                        std::string &error) override {
        if (Fails("CreateExclusive", error))
            return -1;
        return newFile = system.CreateExclusive(prefix, made, denied, error);
    }
    int OpenToAppend(const std::string &path, bool &created, std::string &error) override {
        return Fails("OpenToAppend", error) ? -1 : system.OpenToAppend(path, created, error);
    }
    bool MayStall(int descriptor) override { return system.MayStall(descriptor); }
    int OpenToReadBack(const std::string &path, int writing, std::string &error) override {
        return Fails("OpenToReadBack", error) ? -1 : system.OpenToReadBack(path, writing, error);
    }
    int64_t WriteSome(int descriptor, const char *data, size_t size, bool mayStall,
                      std::string &error) override {
        return Fails("WriteSome", error) ? -1
                                         : system.WriteSome(descriptor, data, size, mayStall, error);
    }
    int64_t ReadAt(int descriptor, uint64_t offset, char *data, size_t size,
                   std::string &error) override {
        return Fails("ReadAt", error) ? -1 : system.ReadAt(descriptor, offset, data, size, error);
    }
    bool FlushToDisk(int descriptor, std::string &error) override {
        return !Fails("FlushToDisk" + Of(descriptor), error) &&
               system.FlushToDisk(descriptor, error);
    }
    bool Truncate(int descriptor, uint64_t size, std::string &error) override {
        return !Fails("Truncate", error) && system.Truncate(descriptor, size, error);
    }
    bool SizeOf(int descriptor, uint64_t &size, std::string &error) override {
        return !Fails("SizeOf", error) && system.SizeOf(descriptor, size, error);
    }
    bool Close(int descriptor, std::string &error) override {
        const std::string step = "Close" + Of(descriptor);
        if (descriptor == lockFile)
            lockFile = -1;
        if (descriptor == newFile)
            newFile = -1;
        // A close that fails has closed the descriptor all the same.
        const bool closed = system.Close(descriptor, error);
        return !Fails(step, error) && closed;
    }
    bool GiveOldOnes(int descriptor, const std::string &oldPath, unsigned permissions,
                     long long group, std::string &error) override {
        return !Fails("GiveOldOnes", error) &&
               system.GiveOldOnes(descriptor, oldPath, permissions, group, error);
    }
    bool RenameOver(const std::string &from, const std::string &to, std::string &error) override {
        return !Fails("RenameOver", error) && system.RenameOver(from, to, error);
    }
    void SyncFolder(const std::string &folder) override {
        std::string ignored;
        (void)Fails("SyncFolder", ignored);
        system.SyncFolder(folder);
    }
    bool Remove(const std::string &path, std::string &error) override {
        return !Fails("Remove" + Of(path), error) && system.Remove(path, error);
    }
    bool StillNamed(int descriptor, const std::string &path) override {
        std::string ignored;
        return !Fails("StillNamed" + Of(path), ignored) && system.StillNamed(descriptor, path);
    }
    RangeLock LockRange(int descriptor, std::string &error) override {
        return Fails("LockRange", error) ? RangeLock::Failed : system.LockRange(descriptor, error);
    }
    void UnlockRange(int descriptor) override {
        std::string ignored;
        (void)Fails("UnlockRange", ignored);
        system.UnlockRange(descriptor);
    }
    LockFile TakeLockFile(const std::string &lockName, int64_t staleSeconds, int &descriptor,
                          std::string &error) override {
        if (Fails("TakeLockFile", error))
            return LockFile::Failed;
        const LockFile taken = system.TakeLockFile(lockName, staleSeconds, descriptor, error);
        if (taken == LockFile::Taken)
            lockFile = descriptor;
        return taken;
    }
    // On the toucher's thread, as often as it likes: not a step of the order.
    void TouchLockFile(int descriptor) override { system.TouchLockFile(descriptor); }

private:
    std::string Of(int descriptor) const {
        return descriptor == lockFile ? " lock" : descriptor == newFile ? " new" : " mailbox";
    }
    static std::string Of(const std::string &path) {
        if (path.size() > 5 && path.compare(path.size() - 5, 5, ".lock") == 0)
            return " lock";
        return path.find(".quillmor-") != std::string::npos ? " new" : " mailbox";
    }
    bool Fails(const std::string &step, std::string &error) {
        const std::lock_guard<std::mutex> held(lock);
        steps.push_back(step);
        if (failing.erase(step) == 0)
            return false;
        error = "injected failure of " + step;
        return true;
    }

    t_FilePrimitives &system = SystemFilePrimitives();
    std::mutex lock;
    std::vector<std::string> steps;
    std::set<std::string> failing;
    int lockFile = -1, newFile = -1;
};

// Mailbox files opened while it lives take their steps through `steps`.
class UseSteps {
public:
    explicit UseSteps(t_FilePrimitives &steps) { UseFilePrimitives(&steps); }
    ~UseSteps() { UseFilePrimitives(nullptr); }
    UseSteps(const UseSteps &) = delete;
    UseSteps &operator=(const UseSteps &) = delete;
};

using Steps = std::vector<std::string>;

struct Ordered {
    t_MailboxFile::Mode mode;
    bool existed;
    bool commit;
    Steps steps; // from Open to the end of the commit or rollback
};

class StepOrderCases : public testing::TestWithParam<std::pair<const char *, Ordered>> {};

// The one order both systems follow: the new file is complete, on disk and closed before it is
// renamed; an append is cut back, or the mailbox it made removed, while both locks are held, and
// gives up the range before the file and NAME.lock last.
TEST_P(StepOrderCases, StepsComeInTheOneOrder) {
    const Ordered &c = GetParam().second;
    TouchEvery asItComes(nullptr);
    TempDir dir;
    const std::string path = dir.File(NAME);
    if (c.existed)
        Put(path, "old\n");
    StepsSeen seen;
    {
        const UseSteps use(seen);
        t_MailboxFile file;
        ASSERT_TRUE(file.Open(path, c.mode)) << file.LastError();
        ASSERT_TRUE(file.Write("new\n", 4)) << file.LastError();
        if (c.commit) {
            ASSERT_TRUE(file.Commit()) << file.LastError();
        } else {
            ASSERT_TRUE(file.Rollback()) << file.LastError();
        }
    }
    EXPECT_EQ(seen.Steps(), c.steps);
}

const Steps APPEND_OPENED = {"Examine",    "OpenToAppend", "TakeLockFile", "LockRange",
                             "StillNamed mailbox", "SizeOf", "WriteSome"};
const Steps APPEND_ENDED = {"UnlockRange", "Close mailbox", "StillNamed lock", "Remove lock",
                            "Close lock"};

Steps Joined(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    MailboxFile, StepOrderCases,
    testing::Values(
        std::make_pair("replace_committed",
                       Ordered{t_MailboxFile::Mode::Replace, true, true,
                               {"Examine", "CreateExclusive", "WriteSome", "GiveOldOnes",
                                "FlushToDisk new", "Close new", "RenameOver", "SyncFolder"}}),
        std::make_pair("replace_rolled_back",
                       Ordered{t_MailboxFile::Mode::Replace, true, false,
                               {"Examine", "CreateExclusive", "WriteSome", "Close new",
                                "Remove new"}}),
        std::make_pair("append_committed",
                       Ordered{t_MailboxFile::Mode::Append, true, true,
                               Joined({APPEND_OPENED, {"FlushToDisk mailbox"}, APPEND_ENDED})}),
        std::make_pair("append_rolled_back",
                       Ordered{t_MailboxFile::Mode::Append, true, false,
                               Joined({APPEND_OPENED, {"Truncate", "FlushToDisk mailbox"},
                                       APPEND_ENDED})}),
        std::make_pair("append_to_nothing_rolled_back",
                       Ordered{t_MailboxFile::Mode::Append, false, false,
                               Joined({APPEND_OPENED, {"StillNamed mailbox", "Remove mailbox"},
                                       APPEND_ENDED})})),
    [](const auto &row) { return std::string(row.param.first); });

struct Failing {
    t_MailboxFile::Mode mode;
    bool existed;
    std::set<std::string> steps; // the steps that fail (the first call of each)
    std::optional<std::string> left; // the mailbox afterwards; none: no file
};

class FailedStepCases : public testing::TestWithParam<std::pair<const char *, Failing>> {};

// Whichever step fails, the run learns it from the step's own words, and the mailbox is as it
// was: no new file, no lock file, nothing appended. A mailbox that an append made before the
// locks failed stays, empty: another program that holds them may be writing to it by now.
TEST_P(FailedStepCases, AFailedStepLeavesTheMailboxAsItWas) {
    const Failing &c = GetParam().second;
    TouchEvery asItComes(nullptr);
    TempDir dir;
    const std::string path = dir.File(NAME);
    if (c.existed)
        Put(path, "old\n");
    StepsSeen seen(c.steps);
    std::string error;
    {
        const UseSteps use(seen);
        t_MailboxFile file;
        const bool done = file.Open(path, c.mode) && file.Write("new\n", 4) && file.Commit();
        EXPECT_FALSE(done);
        error = file.LastError();
    }
    EXPECT_EQ(error.rfind("injected failure of ", 0), 0u) << error;
    EXPECT_EQ(Exists(path), c.left.has_value());
    if (c.left) {
        EXPECT_EQ(Get(path), *c.left);
    }
    EXPECT_EQ(FilesIn(dir), c.left ? 1u : 0u);
}

Failing Replacing(const char *step) {
    return {t_MailboxFile::Mode::Replace, true, {step}, "old\n"};
}

Failing Appending(const char *step) {
    return {t_MailboxFile::Mode::Append, true, {step}, "old\n"};
}

Failing AppendingToNothing(const char *step, std::optional<std::string> left) {
    return {t_MailboxFile::Mode::Append, false, {step}, std::move(left)};
}

INSTANTIATE_TEST_SUITE_P(
    MailboxFile, FailedStepCases,
    testing::Values(std::make_pair("replace_examine", Replacing("Examine")),
                    std::make_pair("replace_create", Replacing("CreateExclusive")),
                    std::make_pair("replace_write", Replacing("WriteSome")),
                    std::make_pair("replace_permissions", Replacing("GiveOldOnes")),
                    std::make_pair("replace_flush", Replacing("FlushToDisk new")),
                    std::make_pair("replace_close", Replacing("Close new")),
                    std::make_pair("replace_rename", Replacing("RenameOver")),
                    std::make_pair("append_open", Appending("OpenToAppend")),
                    std::make_pair("append_lock_file", Appending("TakeLockFile")),
                    std::make_pair("append_lock_range", Appending("LockRange")),
                    std::make_pair("append_size", Appending("SizeOf")),
                    std::make_pair("append_write", Appending("WriteSome")),
                    std::make_pair("append_flush", Appending("FlushToDisk mailbox")),
                    std::make_pair("append_flush_to_nothing",
                                   AppendingToNothing("FlushToDisk mailbox", std::nullopt)),
                    std::make_pair("append_write_to_nothing",
                                   AppendingToNothing("WriteSome", std::nullopt)),
                    std::make_pair("append_lock_range_to_nothing",
                                   AppendingToNothing("LockRange", ""))),
    [](const auto &row) { return std::string(row.param.first); });

// An append that cannot be cut back says what it left and where, and still gives up its locks.
TEST(MailboxFile, AnAppendThatCannotBeCutBackSaysWhatItLeft) {
    TouchEvery asItComes(nullptr);
    TempDir dir;
    const std::string path = dir.File(NAME);
    Put(path, "old\n");
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "a commit that failed to flush" : "a rollback");
        Put(path, "old\n");
        StepsSeen seen(commit ? std::set<std::string>{"FlushToDisk mailbox", "Truncate"}
                              : std::set<std::string>{"Truncate"});
        const UseSteps use(seen);
        t_MailboxFile file;
        ASSERT_TRUE(file.Open(path, t_MailboxFile::Mode::Append)) << file.LastError();
        ASSERT_TRUE(file.Write("new\n", 4)) << file.LastError();
        EXPECT_FALSE(commit ? file.Commit() : file.Rollback());
        const std::string report = path + " now ends with 4 bytes of an unfinished message from "
                                          "offset 4 (it could not be cut back: injected failure "
                                          "of Truncate)";
        EXPECT_EQ(file.Unfinished(), report);
        EXPECT_EQ(file.LastError(), report);
        EXPECT_EQ(Get(path), "old\nnew\n");
        EXPECT_EQ(FilesIn(dir), 1u); // the lock file is gone
    }
}

// A mail program may put a new mailbox in place of the one we opened while we wait for its
// locks: the append gives up the old one's locks and opens the name again.
TEST(MailboxFile, AMailboxPutInPlaceMeanwhileIsOpenedAgain) {
    TouchEvery asItComes(nullptr);
    TempDir dir;
    const std::string path = dir.File(NAME);
    Put(path, "old\n");
    StepsSeen seen({"StillNamed mailbox"});
    {
        const UseSteps use(seen);
        t_MailboxFile file;
        ASSERT_TRUE(file.Open(path, t_MailboxFile::Mode::Append)) << file.LastError();
        ASSERT_TRUE(file.Write("new\n", 4)) << file.LastError();
        ASSERT_TRUE(file.Commit()) << file.LastError();
    }
    const Steps again = {"OpenToAppend", "TakeLockFile", "LockRange", "StillNamed mailbox"};
    const Steps expected = Joined({{"Examine"}, again, APPEND_ENDED, again,
                                   {"SizeOf", "WriteSome", "FlushToDisk mailbox"}, APPEND_ENDED});
    EXPECT_EQ(seen.Steps(), expected);
    EXPECT_EQ(Get(path), "old\nnew\n");
    EXPECT_EQ(FilesIn(dir), 1u);
}

} // namespace
