// The session both windows share, driven as a window drives it: a view that records what it is
// shown, settings in memory, and the deliveries made on the test's thread when the run wakes it.

#include "session/WindowSession.h"

#include "csv/Roles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace quillmor;

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The output's name is kept one level below the other settings, in a key that repeats the settings
// key: were SETTINGS_KEY "K", this would be "K\K". The other settings used here sit directly under
// SETTINGS_KEY.
const std::string OUTPUT_KEY = std::string(SETTINGS_KEY) + "\\" + SETTINGS_KEY;

// Entries are found by the pair of key and name, so one name under two keys is two settings.
// Reading fails for chosen names, writing fails as a whole, and both fill in the error text that
// the tests expect to see in the view.
class t_MemorySettings : public t_WindowSettings {
public:
    std::map<std::pair<std::string, std::string>, std::string> values;
    // Names put here fail to read whether or not values holds something for them, because Read
    // looks here first.
    std::set<std::pair<std::string, std::string>> notStrings;
    bool writable = true;

    // There are three outcomes: false with an error, true with no value when nothing is stored,
    // and true with the text. A setting that is absent is thus no error, and is told apart from
    // one stored as an empty string.
    bool Read(const std::string &key, const std::string &name, std::optional<std::string> &value,
              std::string &error) override {
        // Cleared first, so that a caller who passes the same optional twice does not take the
        // former answer for this one.
        value.reset();
        if (notStrings.count({key, name})) {
            error = "Invalid data type for '" + name + "'";
            return false;
        }
        if (const auto found = values.find({key, name}); found != values.end())
            value = found->second;
        return true;
    }
    bool Write(const std::string &key, const std::string &name, const std::string &value,
               std::string &error) override {
        // Checked before anything is stored, so a write that fails leaves the earlier value in
        // place.
        if (!writable) {
            error = "Failed to set data for '" + name + "'";
            return false;
        }
        values[{key, name}] = value;
        return true;
    }
};

// Calls are appended in the order they come, so a test can compare a whole sequence, such as the
// captions Stop, Done, Analyze. The vectors have no lock: that holds only while the session calls
// the view on the test's thread.
class t_RecordingView : public t_WindowView {
public:
    std::vector<std::string> lines, errors;
    std::vector<t_RunPosition> progress;
    std::vector<ButtonCaption> captions;
    std::vector<bool> running;
    // A count and not a flag, so that a window closed twice would show as 2.
    int closed = 0;

    void AddStatusLine(const std::string &line) override { lines.push_back(line); }
    void SetProgress(const t_RunPosition &position) override { progress.push_back(position); }
    void SetCaption(ButtonCaption caption) override { captions.push_back(caption); }
    void SetRunning(bool on) override { running.push_back(on); }
    void ShowError(const std::string &message) override { errors.push_back(message); }
    void CloseWindow() override { ++closed; }
    // The password box: each question asked, and the answer the test gives.
    std::vector<std::string> questions;
    // Left empty, it stands for a box that was dismissed without an answer.
    std::optional<std::string> password;
    std::optional<std::string> AskPassword(const std::string &question) override {
        questions.push_back(question);
        return password;
    }
};

// The order of the members matters. The session holds the view and the settings and its callback
// uses the lock, the counter and the condition, so they are declared before it. Members go in
// reverse order: the session is destroyed first, while everything that a run still going could
// touch exists.
struct Window {
    t_RecordingView view;
    t_MemorySettings settings;
    // Counts up and is not reset. It is atomic because a test may read it without the lock while
    // the run's thread adds to it.
    std::atomic<int> wakes{0};
    std::mutex wakeLock;
    std::condition_variable woken;
    // The callback may come on the run's thread, so it leaves the view alone: it counts the wake
    // and tells whoever waits, and the delivery is made later by the waiting thread.
    t_WindowSession session{view, settings, [this] {
                                {
                                    // The count changes under the lock. Otherwise a wake could
                                    // fall between a waiter's look at the count and its going to
                                    // sleep, and be lost. The notice goes out after the lock is
                                    // released, so the woken thread need not wait for it.
                                    std::lock_guard<std::mutex> hold(wakeLock);
                                    ++wakes;
                                }
                                woken.notify_all();
                            }};

    // Delivers each time the run wakes the window, as a window does, until the run is over.
    void DeliverUntilTheEnd() {
        // Starting from zero makes wakes from before this call count as undelivered, so the first
        // wait returns at once if the run has already spoken. At worst one delivery brings nothing
        // new.
        int delivered = 0;
        while (session.Running()) {
            {
                std::unique_lock<std::mutex> hold(wakeLock);
                // The comparison guards against waking for no reason, and against sleeping through
                // a wake that came before the wait began.
                woken.wait(hold, [&] { return wakes.load() > delivered; });
                // Several wakes become one delivery: if the count went from 0 to 3 before this
                // thread looked, delivered becomes 3 and Deliver is called once for them all.
                delivered = wakes.load();
            }
            // Called with the lock released. The run takes the same lock to wake the window, so
            // holding it here would stall the run, and would hang both threads should the delivery
            // wait for the run to end.
            session.Deliver();
        }
    }

    // The whole line must match; a line that merely contains the text does not count.
    bool HasLine(const std::string &line) const {
        return std::find(view.lines.begin(), view.lines.end(), line) != view.lines.end();
    }
};

// Declared here because a test further up than its definition needs it.
void WriteBigExport(const TempDir &dir);

// Two records and no date column, which is why runs over this export say that messages are dated
// with the time of writing.
const std::string EXPORT = "Subject,Body,From: (Address)\r\nHello,Text,ann@example.com\r\n"
                           "Again,More,bob@example.com\r\n";

TEST(WindowSession, NamesComeBackFromTheKeysTheWindowOfOldUsed) {
    Window window;
    // With nothing stored the names come back empty, and the check at the end shows that this is
    // reported as no error.
    EXPECT_EQ(window.session.LoadNames().csv, "");
    window.session.SaveNames({"in.csv", "out.mbox"});
    EXPECT_EQ((window.settings.values[{SETTINGS_KEY, "CSV File"}]), "in.csv");
    EXPECT_EQ((window.settings.values[{OUTPUT_KEY, "UnixMail Output File"}]), "out.mbox");
    const t_WindowNames names = window.session.LoadNames();
    EXPECT_EQ(names.csv, "in.csv");
    EXPECT_EQ(names.output, "out.mbox");
    // SaveNames was given no kind, so the default one was kept, and it reads back as a mailbox
    // file.
    EXPECT_EQ(names.format, DestinationKind::MailboxFile);
    EXPECT_TRUE(window.view.errors.empty());
}

// The choice beside "Unixmail Out:" is kept as "Output Format", in the names --format takes.
TEST(WindowSession, TheOutputsKindIsKeptAsTheOutputFormat) {
    const struct {
        DestinationKind kind;
        const char *stored;
    } cases[] = {{DestinationKind::MailboxFile, "mbox"},
                 {DestinationKind::Maildir, "maildir"},
                 {DestinationKind::EmlFolder, "eml"},
                 {DestinationKind::Imap, "imap"}};
    for (const auto &c : cases) {
        // A new window for each kind, so that a value stored by the former case cannot pass for
        // this one's.
        Window window;
        window.session.SaveNames({"in.csv", "out", c.kind});
        EXPECT_EQ((window.settings.values[{SETTINGS_KEY, "Output Format"}]), c.stored);
        EXPECT_EQ(window.session.LoadNames().format, c.kind) << c.stored;
    }
    // Written by hand: any case and blanks, and empty for a mailbox file.
    Window window;
    window.settings.values[{SETTINGS_KEY, "Output Format"}] = " Maildir ";
    EXPECT_EQ(window.session.LoadNames().format, DestinationKind::Maildir);
    window.settings.values[{SETTINGS_KEY, "Output Format"}] = "";
    EXPECT_EQ(window.session.LoadNames().format, DestinationKind::MailboxFile);
    EXPECT_TRUE(window.view.errors.empty());
    // A word that names no kind is reported but does not end the loading: the kind falls back to a
    // mailbox file and the output's name, stored next, still comes back.
    window.settings.values[{SETTINGS_KEY, "Output Format"}] = "mh";
    window.settings.values[{OUTPUT_KEY, "UnixMail Output File"}] = "out.mbox";
    const t_WindowNames names = window.session.LoadNames();
    EXPECT_EQ(names.format, DestinationKind::MailboxFile);
    EXPECT_EQ(names.output, "out.mbox");
    // The whole list is compared, so this is the only error: the blanks, the capital and the empty
    // value before it raised none.
    EXPECT_EQ(window.view.errors, std::vector<std::string>{
                                      "The setting \"Output Format\" is 'mh', not mbox, maildir, "
                                      "eml or imap: \"Unixmail Out:\" is a mailbox file"});
}

TEST(WindowSession, SettingsThatFailAreReportedAndNothingElseIsLost) {
    Window window;
    // Stored so that the empty output expected below can come only from the loading having
    // stopped, not from there being nothing to load.
    window.settings.values[{OUTPUT_KEY, "UnixMail Output File"}] = "out.mbox";
    window.settings.notStrings.insert({SETTINGS_KEY, "CSV File"});
    const t_WindowNames names = window.session.LoadNames();
    EXPECT_EQ(names.csv, "");
    EXPECT_EQ(names.output, ""); // the reading ends at the first failure
    EXPECT_EQ(window.view.errors, std::vector<std::string>{"Invalid data type for 'CSV File'"});
    window.settings.writable = false;
    // No run is going, so the answer is yes even though saving the names fails; a setting that
    // cannot be written must not keep the window open.
    EXPECT_TRUE(window.session.RequestClose({"a", "b"})); // the window closes all the same
    EXPECT_EQ(window.view.errors.back(), "Failed to set data for 'CSV File'");
}

// A run goes on its own thread; what it reports reaches the view only through Deliver, which a
// window calls on its own thread when woken.
TEST(WindowSession, ARunReportsThroughDeliveriesAndEndsWithDone) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), EXPORT);
    Window window;
    // PressButton returns while the run goes on in its thread. The caption and the running state
    // have changed by then, before any delivery, so the next checks need no waiting.
    window.session.PressButton({dir.File("in.csv"), dir.File("out.mbox")});
    EXPECT_TRUE(window.session.Running());
    EXPECT_EQ(window.view.captions, std::vector<ButtonCaption>{ButtonCaption::Stop});
    EXPECT_EQ(window.view.running, std::vector<bool>{true});
    // Returns when the run is over and its last reports are in the view, so the checks below can
    // look at the full story without a call to Deliver.
    window.session.WaitForRun();
    EXPECT_FALSE(window.session.Running());
    EXPECT_GT(window.wakes.load(), 0);
    // Compared as a whole, which pins the order as well as the wording: the mailbox is read back
    // before the files are closed, the totals follow, and "Done!" is last. Both of the export's
    // records lack a date, hence "2 without a date".
    EXPECT_EQ(window.view.lines,
              (std::vector<std::string>{
                  "CSV file open... Processing...",
                  "no date column: messages are dated with the time of "
                  "writing",
                  "Unix mail file open.",
                  "Read back: 2 messages, every subject, address, date and body as in the export",
                  "Closing unix mail file", "Closing CSV file",
                  "2 messages written, 0 records skipped, 0 warnings; 2 without a date, dated "
                  "with the time of writing",
                  "Done!"}));
    // Asserted, because back() on an empty vector is undefined.
    ASSERT_FALSE(window.view.progress.empty());
    EXPECT_EQ(window.view.progress.back().percent, 100);
    EXPECT_EQ(window.view.captions.back(), ButtonCaption::Done);
    EXPECT_EQ(window.view.running.back(), false);
    EXPECT_NE(ReadFile(dir.File("out.mbox")).find("Subject: Again"), std::string::npos);
    // The pointer over the button asks again, once.
    window.session.PointerOverButton();
    // The second call finds the button already asking and adds no caption: Stop, Done and Analyze
    // make the three expected below.
    window.session.PointerOverButton();
    EXPECT_EQ(window.view.captions.back(), ButtonCaption::Analyze);
    EXPECT_EQ(window.view.captions.size(), 3u);
}

// Alt+A starts the next run after "Done!", and none during a run.
TEST(WindowSession, TheAnalyzeKeyStartsTheNextRun) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), EXPORT);
    WriteBigExport(dir);
    Window window;
    window.session.PressButton({dir.File("in.csv"), dir.File("out.mbox")});
    window.session.WaitForRun();
    ASSERT_EQ(window.session.Caption(), ButtonCaption::Done);
    // The view's lines are not cleared between runs, and the second run repeats the first with the
    // same names, so the total must come to exactly twice this number.
    const size_t firstRun = window.view.lines.size();
    // The key is pressed while the button still reads "Done!": the pointer need not pass over it
    // first.
    window.session.AnalyzeKey({dir.File("in.csv"), dir.File("out.mbox")});
    EXPECT_EQ(window.session.Caption(), ButtonCaption::Stop);
    window.session.WaitForRun();
    EXPECT_EQ(window.view.lines.size(), 2 * firstRun);
    EXPECT_EQ(window.session.Caption(), ButtonCaption::Done);

    // The big export keeps this run going while the key is pressed again; with the small one it
    // could end between the two calls.
    window.session.AnalyzeKey({dir.File("big.csv"), dir.File("kept.mbox")});
    ASSERT_TRUE(window.session.Running());
    window.session.AnalyzeKey(
        {dir.File("in.csv"), dir.File("out.mbox")}); // neither stops nor starts
    EXPECT_TRUE(window.session.Running());
    EXPECT_EQ(window.session.Caption(), ButtonCaption::Stop);
    window.session.Stop();
    window.session.WaitForRun();
    // A run that was stopped leaves the button asking again, not at "Done!".
    EXPECT_EQ(window.session.Caption(), ButtonCaption::Analyze);
}

TEST(WindowSession, TheRunTakesTheWindowsSettings) {
    TempDir dir;
    // Reading this takes all three settings below: the separator to split the lines, the map
    // because the headings are the user's own, and the charset for the bytes of the subject. If
    // one were ignored, the expected subject would not appear.
    WriteFile(dir.File("in.csv"), "Thema;Inhalt\r\n\xcf\xf0\xe8\xe2\xe5\xf2;x\r\n");
    WriteFile(dir.File("map.txt"), "Thema = Subject\nInhalt = Body\n");
    Window window;
    // The blanks around the name must not count.
    window.settings.values[{SETTINGS_KEY, "Input Charset"}] = " cp1251 ";
    window.settings.values[{SETTINGS_KEY, "Column Map"}] = dir.File("map.txt");
    window.settings.values[{SETTINGS_KEY, "Separator"}] = ";";
    window.session.PressButton({dir.File("in.csv"), dir.File("out.mbox")});
    window.session.WaitForRun();
    EXPECT_TRUE(window.HasLine("Done!"));
    // The subject leaves as a UTF-8 encoded word, which shows that its bytes were converted from
    // the input charset and not copied.
    EXPECT_NE(ReadFile(dir.File("out.mbox")).find("Subject: =?utf-8?b?0J/RgNC40LLQtdGC?="),
              std::string::npos);

    // "Verify" off keeps the mailbox unread; "Report File" writes the report of every record.
    window.settings.values[{SETTINGS_KEY, "Verify"}] = "No";
    window.settings.values[{SETTINGS_KEY, "Report File"}] = dir.File("report.csv");
    // Cleared, because the first run left its own "Done!" and "Read back:" lines, which would
    // upset the two checks that follow.
    window.view.lines.clear();
    window.session.PressButton({dir.File("in.csv"), dir.File("out.mbox")});
    window.session.WaitForRun();
    EXPECT_TRUE(window.HasLine("Done!"));
    for (const std::string &line : window.view.lines)
        EXPECT_EQ(line.rfind("Read back:", 0), std::string::npos) << line;
    const std::string report = ReadFile(dir.File("report.csv"));
    EXPECT_NE(report.find("\r\n2,2,\"written\",\"\",\"<"), std::string::npos) << report;
    // A value that is neither yes nor no is refused before a run starts, so the checks can follow
    // the press at once.
    window.settings.values[{SETTINGS_KEY, "Verify"}] = "maybe";
    window.session.PressButton({dir.File("in.csv"), dir.File("out.mbox")});
    EXPECT_FALSE(window.session.Running());
    EXPECT_EQ(window.view.lines.back(), "Error: the setting \"Verify\" is 'maybe', not yes or no - "
                                        "nothing was converted");
    // Emptied so that the bad value does not stop the runs below as well.
    window.settings.values[{SETTINGS_KEY, "Verify"}] = "";

    // The choice makes "Unixmail Out:" a Maildir or a folder of .eml files.
    window.session.PressButton({dir.File("in.csv"), dir.File("maildir"), DestinationKind::Maildir});
    window.session.WaitForRun();
    EXPECT_TRUE(window.HasLine("Done!"));
    // The distance from a directory's first entry to the end iterator is the number of its
    // entries. The export has one record, so "cur" must hold one file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("maildir") + "/cur"),
                            std::filesystem::directory_iterator()),
              1);
    window.session.PressButton({dir.File("in.csv"), dir.File("eml"), DestinationKind::EmlFolder});
    window.session.WaitForRun();
    EXPECT_TRUE(window.HasLine("Done!"));
    // One record gives one .eml file, and the count also shows that nothing else was left in the
    // folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("eml")),
                            std::filesystem::directory_iterator()),
              1);
    // An IMAP folder is named by its address.
    window.session.PressButton({dir.File("in.csv"), dir.File("out.mbox"), DestinationKind::Imap});
    EXPECT_FALSE(window.session.Running());
    EXPECT_EQ(window.view.lines.back(),
              "Error: an IMAP folder is named by its address in \"Unixmail Out:\", "
              "imaps://USER@HOST/FOLDER or imap://USER@HOST/FOLDER - nothing was converted");
    // The address was refused first, so the user was not troubled for a password that could not be
    // used.
    EXPECT_TRUE(window.view.questions.empty());

    // A separator that is none starts no run.
    window.settings.values[{SETTINGS_KEY, "Separator"}] = "ab";
    window.session.PressButton({dir.File("in.csv"), dir.File("out.mbox")});
    EXPECT_FALSE(window.session.Running());
    EXPECT_EQ(window.view.lines.back(), "Error: the setting \"Separator\" is 'ab', not one "
                                        "character such as ; or tab - nothing was converted");
}

// An IMAP folder's password is asked when the run starts, from the box or the variable, and is
// shown nowhere; without one nothing runs.
TEST(WindowSession, AnImapFoldersPasswordIsAskedWhenTheRunStarts) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), EXPORT);
    Window window;
    // With the variable absent the password can come only from the box, whatever the machine that
    // runs the tests has set.
    testsupport::ScopedVariable noVariable("QUILLMOR_IMAP_PASSWORD", nullptr);
    // Port 1 refuses at once: the run fails at its connection, after the password was taken.
    const t_WindowNames names{dir.File("in.csv"), "imaps://ann@127.0.0.1:1/Archive",
                              DestinationKind::Imap};
    // The view has no password yet, so the question is asked, goes unanswered, and no run starts.
    window.session.PressButton(names);
    EXPECT_FALSE(window.session.Running());
    EXPECT_EQ(window.view.questions,
              std::vector<std::string>{"IMAP password for ann at 127.0.0.1:"});
    EXPECT_EQ(window.view.lines.back(), "No IMAP password was given - nothing was converted");

    window.view.password = "s3cret-Pa55";
    window.session.PressButton(names);
    EXPECT_TRUE(window.session.Running());
    window.session.WaitForRun();
    EXPECT_EQ(window.view.captions.back(), ButtonCaption::Analyze);
    // One question for each press: the answer, or the lack of one, is not carried over from the
    // press before.
    EXPECT_EQ(window.view.questions.size(), 2u);
    // The address names an IMAP folder whatever the choice says.
    {
        // The variable takes the place of the box, so the number of questions stays at two. It is
        // set for this block only, which lasts until the run has ended.
        testsupport::ScopedVariable variable("QUILLMOR_IMAP_PASSWORD", "v4riable-Pa55");
        window.session.PressButton({names.csv, names.output, DestinationKind::MailboxFile});
        window.session.WaitForRun();
    }
    EXPECT_EQ(window.view.questions.size(), 2u);
    EXPECT_EQ(window.view.captions.back(), ButtonCaption::Analyze);
    ASSERT_FALSE(window.view.lines.empty());
    // The last line names the host, so the run did try to connect and did not take the address for
    // the name of a mailbox file.
    EXPECT_NE(window.view.lines.back().find("127.0.0.1"), std::string::npos)
        << window.view.lines.back();
    window.session.SaveNames(names);
    // The password typed in the box and the one in the variable both end in "Pa55", so one search
    // covers the two, here in the settings and below in the lines shown.
    for (const auto &[key, value] : window.settings.values)
        EXPECT_EQ(value.find("Pa55"), std::string::npos) << key.second;
    for (const std::string &line : window.view.lines)
        EXPECT_EQ(line.find("Pa55"), std::string::npos) << line;

    // An address that is wrong is said before any question.
    window.session.PressButton({names.csv, "imaps://ann:pw@host/Archive", DestinationKind::Imap});
    EXPECT_FALSE(window.session.Running());
    EXPECT_EQ(window.view.questions.size(), 2u);
    // The check is for the start of the line only; the error goes among the status lines, as other
    // refusals to start do.
    EXPECT_EQ(window.view.lines.back().rfind("Error: ", 0), 0u) << window.view.lines.back();
}

// A run that failed is no run that is done: the button asks again, the bar stays where the run
// stopped, and the last line says what went wrong.
TEST(WindowSession, AFailedRunEndsAsAFailure) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), "Subject,Body\r\nHello,there\r\n");
    // A folder stands where the mailbox file should go, so the run starts as usual and fails at
    // its output.
    std::filesystem::create_directory(dir.File("folder"));
    Window window;
    window.session.PressButton({dir.File("in.csv"), dir.File("folder")});
    window.session.WaitForRun();
    EXPECT_EQ(window.view.captions.back(), ButtonCaption::Analyze);
    // The run may fail before it reports any position, so an empty list is accepted, and tested
    // first to keep back() valid. A position without a percentage passes too: an empty optional
    // compares as less than any number.
    EXPECT_TRUE(window.view.progress.empty() || window.view.progress.back().percent < 100);
    ASSERT_FALSE(window.view.lines.empty());
    // Searching backwards from position 0 can match only at the start of the line, so the reason
    // that follows the file's name is left open.
    EXPECT_EQ(
        window.view.lines.back().rfind("Error writing to unixmail file " + dir.File("folder"), 0),
        0u)
        << window.view.lines.back();
    EXPECT_FALSE(window.HasLine("Done!"));
}

// An export long enough that the run is still going when the test acts, over a mailbox that the
// stopped run must leave as it was.
void WriteBigExport(const TempDir &dir) {
    std::string text = "Subject,Body\r\n";
    // Each body takes 2004 bytes with its quotes and line end, so 50000 records make an export of
    // about 100 MB.
    const std::string body = "\"" + std::string(2000, 'x') + "\"\r\n";
    for (int i = 0; i < 50000; ++i)
        text += "s" + std::to_string(i) + "," + body;
    WriteFile(dir.File("big.csv"), text);
    // A mailbox with one message already in it: had the stopped run appended to it, replaced it or
    // removed it, the comparison in the tests would show it.
    WriteFile(dir.File("kept.mbox"), "From old  Mon Jan  1 00:00:00 2001\n\nold\n\n");
}

TEST(WindowSession, StoppingAndClosingRollTheRunBack) {
    TempDir dir;
    WriteBigExport(dir);
    // Both ways of ending a run early are held to the same result. The files are written once for
    // the two passes, since a run rolled back leaves the mailbox as the next pass needs it.
    for (const bool closing : {false, true}) {
        Window window;
        window.session.PressButton({dir.File("big.csv"), dir.File("kept.mbox")});
        ASSERT_TRUE(window.session.Running());
        if (closing) {
            // With a run going the answer is no, but the request is remembered: the run is told to
            // stop, and the session closes the window through the view once it has ended.
            EXPECT_FALSE(window.session.RequestClose({"big.csv", "kept.mbox"}));
            EXPECT_EQ(window.view.closed, 0); // not before the run has rolled back
        } else {
            // The names are empty because a press during a run only stops it and has no use for
            // them.
            window.session.PressButton({}); // the button reads "Stop"
        }
        window.session.WaitForRun();
        EXPECT_TRUE(window.HasLine("interrupted: nothing was written; " + dir.File("kept.mbox") +
                                   " is as it was"));
        EXPECT_EQ(ReadFile(dir.File("kept.mbox")), "From old  Mon Jan  1 00:00:00 2001\n\nold\n\n");
        EXPECT_EQ(window.view.captions.back(), ButtonCaption::Analyze);
        // A plain stop leaves the window open; only the pending request closes it, and only once.
        EXPECT_EQ(window.view.closed, closing ? 1 : 0);
        // The window closed from the view asks again, and may close now.
        if (closing) {
            EXPECT_TRUE(window.session.RequestClose({"big.csv", "kept.mbox"}));
        }
    }
}

TEST(WindowSession, AWindowThatGoesStopsItsRun) {
    TempDir dir;
    WriteBigExport(dir);
    {
        // This inner block destroys the window while its run is going. Destroying the session has
        // to stop the run and wait for its end, because the mailbox is read directly after the
        // block.
        Window window;
        window.session.PressButton({dir.File("big.csv"), dir.File("kept.mbox")});
    }
    EXPECT_EQ(ReadFile(dir.File("kept.mbox")), "From old  Mon Jan  1 00:00:00 2001\n\nold\n\n");
}

#if !defined(_WIN32) // Windows has no named pipes in the file system
// The window's Stop reaches a run wherever it waits: here for an export that comes through a pipe
// and sends nothing after its headings. A writer that gives up after ten seconds keeps a run that
// does not see the stop from hanging the test.
TEST(WindowSession, StopReachesARunThatWaitsForItsInput) {
    TempDir dir;
    const std::string fifo = dir.File("slow.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string old = "From old  Mon Jan  1 00:00:00 2001\n\nold\n\n";
    WriteFile(dir.File("kept.mbox"), old);
    // The test sets ended once the run is over, and the writer sets gaveUp if the deadline came
    // first. Both are atomic because two threads use them.
    std::atomic<bool> ended{false}, gaveUp{false};
    std::thread writer([&] {
        // Open for reading as well, so that the opening waits for no reader: the stop may come
        // before the run opens its input.
        const int fd = ::open(fifo.c_str(), O_RDWR);
        const std::string headings = "Subject,Body\r\n";
        if (fd < 0 || ::write(fd, headings.data(), headings.size()) < 0)
            return;
        // The steady clock is used because a change of the system's time cannot shorten or
        // lengthen the ten seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The pipe is held open all this time: closing it would give the run an end of input, and
        // it could finish without having noticed the stop.
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Worked out before the pipe is closed, since closing it is what may let a run that missed
        // the stop come to its end.
        gaveUp = !ended;
        ::close(fd);
    });
    Window window;
    window.session.PressButton({fifo, dir.File("kept.mbox")});
    ASSERT_TRUE(window.session.Running());
    window.session.PressButton({}); // the button reads "Stop"
    window.session.WaitForRun();
    // Set only after the run has ended, so the writer sees it before its deadline only if the stop
    // got through in time.
    ended = true;
    // Joined before gaveUp is read, so that its value is final; a thread destroyed without being
    // joined would also end the program.
    writer.join();
    EXPECT_FALSE(gaveUp) << "the run went on waiting for its input after the Stop";
    EXPECT_TRUE(window.HasLine("interrupted: nothing was written; " + dir.File("kept.mbox") +
                               " is as it was"));
    EXPECT_EQ(ReadFile(dir.File("kept.mbox")), old);
}

// An export through a pipe has no size: the bar is busy, and counts the messages written. The
// pipe stays open after the first records until the window has shown them.
TEST(WindowSession, ARunFromAPipeCountsItsMessages) {
    TempDir dir;
    const std::string fifo = dir.File("piped.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::mutex shownLock;
    std::condition_variable shownChanged;
    bool shown = false;
    std::thread writer([&] {
        // Opening a pipe for writing only waits until someone opens it for reading, here the run.
        // That is why it is done on a thread of its own: on the test's thread it would block
        // before the run was started.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        // The headings and 30 records come to 800 bytes, little enough to go into the pipe in one
        // write.
        std::string records = "Subject,Body,From: (Address)\r\n";
        for (int i = 0; i < 30; ++i)
            records += "s" + std::to_string(i) + ",text,ann@example.com\r\n";
        (void)!::write(fd, records.data(), records.size());
        // While this waits, the pipe has no end of input, so the run cannot finish and must report
        // its position as one that is still going.
        std::unique_lock<std::mutex> hold(shownLock);
        shownChanged.wait(hold, [&] { return shown; });
        ::close(fd);
    });
    Window window;
    window.session.PressButton({fifo, dir.File("out.mbox")});
    int delivered = 0;
    // DeliverUntilTheEnd cannot serve here, as the run does not end before the pipe is closed, and
    // that waits for the first position shown. So this loop delivers in the same way, but only
    // until there is one.
    while (window.view.progress.empty()) {
        std::unique_lock<std::mutex> hold(window.wakeLock);
        window.woken.wait(hold, [&] { return window.wakes.load() > delivered; });
        delivered = window.wakes.load();
        // Released before the delivery, because the run needs this lock to wake the window.
        hold.unlock();
        window.session.Deliver();
    }
    // Copied, since later deliveries add to the vector and may move what it holds.
    const t_RunPosition during = window.view.progress.front();
    {
        std::lock_guard<std::mutex> hold(shownLock);
        // Set under the writer's lock, so that the writer cannot check the flag, miss the change
        // and then sleep for good.
        shown = true;
    }
    shownChanged.notify_all();
    window.DeliverUntilTheEnd();
    writer.join();
    EXPECT_FALSE(during.percent);
    // How many messages are written by the first position depends on the timing of the threads, so
    // only the bounds are checked: at least one, and no more than the 30 sent.
    EXPECT_GE(during.messagesWritten, 1);
    EXPECT_LE(during.messagesWritten, 30);
    EXPECT_TRUE(window.HasLine("Done!"));
    // Once the run is done there is a percentage after all: the bar ends full although the size
    // was not known on the way.
    EXPECT_EQ(window.view.progress.back().percent, 100);
    EXPECT_EQ(window.view.progress.back().messagesWritten, 30);
}
#endif

// The output's browse button chooses a folder for a Maildir and a folder of .eml files.
TEST(WindowSession, BrowseChoosesAFolderForTheFolderKinds) {
    Window window;
    EXPECT_FALSE(window.session.BrowseDialog(BrowseTarget::Output, "").folder);
    // The kind concerns the output alone: the export is chosen as a file even when the output is a
    // Maildir.
    EXPECT_FALSE(window.session.BrowseDialog(BrowseTarget::CSV, "", DestinationKind::Maildir).folder);
    const t_BrowseDialog maildir =
        window.session.BrowseDialog(BrowseTarget::Output, "", DestinationKind::Maildir);
    EXPECT_TRUE(maildir.folder);
    EXPECT_EQ(maildir.title, "Select the Maildir folder for output");
    EXPECT_TRUE(window.session.BrowseDialog(BrowseTarget::Output, "", DestinationKind::EmlFolder)
                    .folder);
    // Only an IMAP folder has nothing to browse, and a cue for its address.
    for (const t_OutputChoice &choice : OUTPUT_CHOICES)
        EXPECT_EQ(choice.browsable, choice.kind != DestinationKind::Imap) << choice.label;
    // Turned into a string so that the characters are compared.
    EXPECT_EQ(std::string(OutputChoiceOf(DestinationKind::Imap).cue), "imaps://user@host/Folder");
}

TEST(WindowSession, BrowseRemembersEachChoosersFolder) {
    Window window;
    t_BrowseDialog dialog = window.session.BrowseDialog(BrowseTarget::CSV, "");
    EXPECT_EQ(dialog.title, "Select CSV file to process");
    EXPECT_EQ(dialog.filterName, "CSV files (*.csv)");
    EXPECT_EQ(dialog.initialDir, "");
    // Only the folder of the chosen file is remembered, and only for this chooser: the output's
    // still opens without one.
    window.session.BrowseChosen(BrowseTarget::CSV, "/home/ann/exports/mail.csv");
    EXPECT_EQ(window.session.BrowseDialog(BrowseTarget::CSV, "").initialDir, "/home/ann/exports");
    EXPECT_EQ(window.session.BrowseDialog(BrowseTarget::Output, "").initialDir, "");
    EXPECT_EQ(window.session.BrowseDialog(BrowseTarget::Output, "").title,
              "Select file for output");
}

// The chooser opens where the name in its box is, where that folder exists; else where the last
// choice was made.
TEST(WindowSession, BrowseStartsInTheFolderOfTheCurrentName) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("boxes"));
    // This folder is never created, and the chooser is still expected to open there. Whether a
    // folder exists is asked only of the one taken from the current name.
    const std::string remembered = dir.File("remembered");
    const struct {
        const char *name;
        std::string current;
        std::string folder;
    } cases[] = {
        {"folder_of_the_name", dir.File("boxes") + "/mail.mbox", dir.File("boxes")},
        {"name_in_a_missing_folder", dir.File("gone") + "/mail.mbox", remembered},
        {"no_name", "", remembered},
        {"bare_name", "mail.mbox", remembered},
    };
    for (const auto &c : cases) {
        Window window;
        // Remembered first in each case, so that falling back to the last choice and finding no
        // folder at all give different results.
        window.session.BrowseChosen(BrowseTarget::Output, remembered + "/old.mbox");
        EXPECT_EQ(window.session.BrowseDialog(BrowseTarget::Output, c.current).initialDir, c.folder)
            << c.name;
    }
}

TEST(WindowSession, ADropGoesToTheNameItWasDroppedOn) {
    // A drop on the window or the CSV box also names the output if that is empty, by changing the
    // extension. Only a dot in the last part of the path counts: "/a.b/noext" becomes
    // "/a.b/noext.mbox". A folder kind drops the extension, so "/a/b.csv" gives "/a/b"; with none
    // to drop, that would be the export's own name, and "-maildir" or "-eml" is added to keep them
    // apart.
    const struct {
        const char *name;
        t_WindowNames before;
        std::string file;
        DropTarget target;
        t_WindowNames after;
    } cases[] = {
        {"window_fills_both",
         {"", ""},
         "/home/ann/x.y/mail.csv",
         DropTarget::Window,
         {"/home/ann/x.y/mail.csv", "/home/ann/x.y/mail.mbox"}},
        {"window_keeps_an_output",
         {"", "kept.mbox"},
         "/a/b.csv",
         DropTarget::Window,
         {"/a/b.csv", "kept.mbox"}},
        {"no_extension",
         {"", ""},
         "/a.b/noext",
         DropTarget::Window,
         {"/a.b/noext", "/a.b/noext.mbox"}},
        {"csv_box", {"old.csv", ""}, "/a/b.csv", DropTarget::CSV, {"/a/b.csv", "/a/b.mbox"}},
        {"output_box",
         {"in.csv", "old.mbox"},
         "/a/new.mbox",
         DropTarget::Output,
         {"in.csv", "/a/new.mbox"}},
        {"output_box_when_empty", {"", ""}, "/a/new.mbox", DropTarget::Output, {"", "/a/new.mbox"}},
        {"maildir_takes_the_name",
         {"", "", DestinationKind::Maildir},
         "/a/b.csv",
         DropTarget::Window,
         {"/a/b.csv", "/a/b"}},
        {"eml_without_extension",
         {"", "", DestinationKind::EmlFolder},
         "/a/b",
         DropTarget::Window,
         {"/a/b", "/a/b-eml"}},
        {"maildir_without_extension",
         {"", "", DestinationKind::Maildir},
         "/a/b",
         DropTarget::CSV,
         {"/a/b", "/a/b-maildir"}},
        {"imap_gets_no_name",
         {"", "", DestinationKind::Imap},
         "/a/b.csv",
         DropTarget::Window,
         {"/a/b.csv", ""}},
    };
    // One window serves all the cases, because the names before the drop are passed in and the new
    // ones returned.
    Window window;
    for (const auto &c : cases) {
        const std::optional<t_WindowNames> dropped =
            window.session.Dropped(c.before, c.file, c.target);
        // Asserted, because the checks after it read through the optional.
        ASSERT_TRUE(dropped) << c.name;
        EXPECT_EQ(dropped->csv, c.after.csv) << c.name;
        EXPECT_EQ(dropped->output, c.after.output) << c.name;
    }
}

// The bar goes by the share of the export read, and ends full.
TEST(WindowSession, TheBarShowsTheShareRead) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), EXPORT);
    Window window;
    window.session.PressButton({dir.File("in.csv"), dir.File("out.mbox")});
    window.DeliverUntilTheEnd();
    ASSERT_FALSE(window.view.progress.empty());
    int last = 0;
    for (const t_RunPosition &position : window.view.progress) {
        // An export that is a plain file has a known size, so each position must carry a
        // percentage, unlike one that comes through a pipe.
        ASSERT_TRUE(position.percent);
        // The bar may stand still but not go back. As it starts from 0 and must end at 100, this
        // also keeps every value between the two.
        EXPECT_GE(*position.percent, last);
        last = *position.percent;
    }
    EXPECT_EQ(last, 100);
}

// Headings no table knows, over values that say little: the run needs the user's roles.
const std::string OWN_EXPORT = "Alpha,Beta,Gamma\r\nHello there,\"a body\r\nof two lines\",x\r\n"
                               "Again,more,y\r\n";

// The pointer leads into the dialog given, so it holds only while that dialog lives and its
// columns stay unchanged. A heading that is missing gives null, and one that occurs twice gives
// the first.
const t_ColumnChoice *ColumnNamed(const t_ColumnsDialog &dialog, const std::string &heading) {
    for (const t_ColumnChoice &column : dialog.columns)
        if (column.heading == heading)
            return &column;
    return nullptr;
}

// The dialog shows each column as --show-columns reads it, and the roles of the roles' table.
TEST(WindowSession, TheColumnsDialogListsTheColumns) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), EXPORT);
    Window window;
    // The output's name is left empty, since the dialog reads only the export.
    const std::optional<t_ColumnsDialog> dialog =
        window.session.ColumnsDialog({dir.File("in.csv"), ""});
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->columns.size(), 3u);
    // The samples are the values of the first record: "Hello" and not "Again".
    const struct {
        const char *heading;
        const char *sample;
        const char *role;
    } cases[] = {{"Subject", "Hello", "Subject"},
                 {"Body", "Text", "Body"},
                 {"From: (Address)", "ann@example.com", "From: (Address)"}};
    for (const auto &c : cases) {
        const t_ColumnChoice *column = ColumnNamed(*dialog, c.heading);
        ASSERT_TRUE(column) << c.heading;
        EXPECT_EQ(column->sample, c.sample) << c.heading;
        EXPECT_EQ(column->role, c.role) << c.heading;
        EXPECT_EQ(column->reason, "by the English table") << c.heading;
        // The role was found by the run's own reading. mapped is filled only where a column map
        // names the column, which is how a choice of the user's is told from a guess.
        EXPECT_FALSE(column->mapped) << c.heading;
        EXPECT_TRUE(column->choosable) << c.heading;
    }
    ASSERT_EQ(dialog->roles.size(), std::size(ROLES));
    EXPECT_EQ(dialog->roles.front(), std::make_pair(HEADING_SUBJECT, std::string("Subject")));
    EXPECT_TRUE(window.view.errors.empty());
}

TEST(WindowSession, TheColumnsDialogSaysWhyItCannotOpen) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), EXPORT);
    WriteFile(dir.File("bad.map"), "Alpha Subject\n");
    const struct {
        const char *name;
        std::string csv;
        std::string map;
        std::string error;
    } cases[] = {
        {"no_export", "", "", "Choose the export in \"CSV In:\" first"},
        {"missing_export", dir.File("missing.csv"), "",
         "Error opening CSV file! " + dir.File("missing.csv") + ": No such file or directory"},
        {"broken_map", dir.File("in.csv"), dir.File("bad.map"),
         "Error: " + dir.File("bad.map") +
             " line 1: no \"=\" between a heading and its role - nothing was converted"},
#if !defined(_WIN32)
        // Read once, and with no writer the reading would wait on the window's thread.
        {"pipe", dir.File("pipe.csv"), "",
         dir.File("pipe.csv") + " can be read only once (a pipe): the Columns dialog needs a file"},
#endif
    };
#if !defined(_WIN32) // Windows has no named pipes in the file system
    // Nothing opens this pipe for writing, so a plain opening for reading would not return; the
    // dialog has to see what it is beforehand.
    ASSERT_EQ(mkfifo(dir.File("pipe.csv").c_str(), 0600), 0);
#endif
    for (const auto &c : cases) {
        Window window;
        // An empty value is stored in the cases without a map, and counts as having none.
        window.settings.values[{SETTINGS_KEY, "Column Map"}] = c.map;
        EXPECT_FALSE(window.session.ColumnsDialog({c.csv, ""})) << c.name;
        // Each failure is said once, in an error box and not among the status lines.
        EXPECT_EQ(window.view.errors, std::vector<std::string>{c.error}) << c.name;
    }
}

// The roles chosen become the window's column map: the next run takes them, and the dialog
// shows them as chosen the next time.
TEST(WindowSession, ChosenRolesAreKeptAsTheColumnMap) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), OWN_EXPORT);
    Window window;
    const t_WindowNames names{dir.File("in.csv"), dir.File("out.mbox")};
    std::optional<t_ColumnsDialog> dialog = window.session.ColumnsDialog(names);
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->columns.size(), 3u);
    // The folder "settings" does not exist yet, so keeping the choices has to create it along with
    // the file.
    const std::string mapFile = dir.File("settings/columns.map");
    // The choices go by position, one for each column in the dialog's order. An empty one leaves
    // the column to the run's own reading and writes no line, which is why Gamma must not appear
    // in the map.
    ASSERT_TRUE(window.session.KeepColumnChoices(
        *dialog, {HEADING_SUBJECT, HEADING_BODY, std::nullopt}, mapFile));
    EXPECT_EQ((window.settings.values[{SETTINGS_KEY, "Column Map"}]), mapFile);
    const std::string map = ReadFile(mapFile);
    // The line breaks on both sides make sure that this is a whole line and not part of a longer
    // one.
    EXPECT_NE(map.find("\nAlpha = Subject\n"), std::string::npos) << map;
    EXPECT_NE(map.find("\nBeta = Body\n"), std::string::npos) << map;
    EXPECT_EQ(map.find("Gamma"), std::string::npos) << map;

    window.session.PressButton(names);
    window.session.WaitForRun();
    EXPECT_TRUE(window.HasLine("Done!"));
    const std::string mailbox = ReadFile(dir.File("out.mbox"));
    EXPECT_NE(mailbox.find("Subject: Hello there\n"), std::string::npos) << mailbox;
    // The blank line ends the message's headers, so the text is found where the body begins, with
    // the line break inside the quoted value kept.
    EXPECT_NE(mailbox.find("\n\na body\nof two lines\n"), std::string::npos) << mailbox;

    // Opened again, since the first dialog was filled before the map existed; this one has the
    // roles read back from it.
    dialog = window.session.ColumnsDialog(names);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ColumnNamed(*dialog, "Alpha")->mapped, HEADING_SUBJECT);
    EXPECT_EQ(ColumnNamed(*dialog, "Alpha")->role, "Subject");
    EXPECT_EQ(ColumnNamed(*dialog, "Beta")->mapped, HEADING_BODY);
    EXPECT_FALSE(ColumnNamed(*dialog, "Gamma")->mapped);

    // Back to the run's own reading: the line goes, the others stay.
    ASSERT_TRUE(window.session.KeepColumnChoices(
        *dialog, {HEADING_SUBJECT, std::nullopt, std::nullopt}, mapFile));
    const std::string after = ReadFile(mapFile);
    // Beta's choice is now empty, so its line is taken out of the map while Alpha's remains.
    EXPECT_NE(after.find("Subject"), std::string::npos) << after;
    EXPECT_EQ(after.find("Body"), std::string::npos) << after;
    EXPECT_TRUE(window.view.errors.empty());
}

// A map of the user's own goes on in the window's: its lines are kept beside the new choices.
TEST(WindowSession, ChoicesKeepTheLinesOfTheUsersOwnMap) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), "Alpha,Beta,Gamma,Delta\r\nHello,text,x,y\r\n");
    WriteFile(dir.File("own.map"), "# mine\nDelta = Categories\n");
    Window window;
    window.settings.values[{SETTINGS_KEY, "Column Map"}] = dir.File("own.map");
    const std::optional<t_ColumnsDialog> dialog =
        window.session.ColumnsDialog({dir.File("in.csv"), ""});
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ColumnNamed(*dialog, "Delta")->mapped, HEADING_CATEGORIES);
    // The choices start from what is already mapped. Left empty, Delta's would mean going back to
    // the run's own reading, and the user's line for it would be dropped.
    std::vector<std::optional<HeadingKind>> chosen(dialog->columns.size());
    for (size_t i = 0; i < chosen.size(); ++i)
        chosen[i] = dialog->columns[i].mapped;
    // The first column is Alpha, the only one whose role is changed here.
    chosen[0] = HEADING_SUBJECT;
    const std::string mapFile = dir.File("columns.map");
    ASSERT_TRUE(window.session.KeepColumnChoices(*dialog, chosen, mapFile));
    const std::string map = ReadFile(mapFile);
    // The line carried over from the user's map has its heading in small letters, whereas Alpha,
    // newly chosen, is written as the export spells it.
    EXPECT_NE(map.find("\ndelta = Categories\n"), std::string::npos) << map;
    EXPECT_NE(map.find("\nAlpha = Subject\n"), std::string::npos) << map;
    // The user's own file is only read; the joined map goes to the window's file.
    EXPECT_EQ(ReadFile(dir.File("own.map")), "# mine\nDelta = Categories\n");
}

TEST(WindowSession, AColumnMapThatCannotBeWrittenIsReported) {
    TempDir dir;
    WriteFile(dir.File("in.csv"), OWN_EXPORT);
    // A plain file bears the name that the map's folder would need, so neither the folder nor the
    // map in it can be created.
    WriteFile(dir.File("blocker"), "a file where the folder would be");
    Window window;
    const std::optional<t_ColumnsDialog> dialog =
        window.session.ColumnsDialog({dir.File("in.csv"), ""});
    ASSERT_TRUE(dialog);
    const std::string mapFile = dir.File("blocker") + "/columns.map";
    EXPECT_FALSE(window.session.KeepColumnChoices(
        *dialog, {HEADING_SUBJECT, std::nullopt, std::nullopt}, mapFile));
    EXPECT_EQ(window.view.errors,
              std::vector<std::string>{"Failed to write the column map " + mapFile});
    // The setting must not point to a file that was not written. count() is used because reading
    // through the brackets would itself create the entry.
    EXPECT_EQ(window.settings.values.count({SETTINGS_KEY, "Column Map"}), 0u);
}

TEST(FolderOf, KeepsTheRoot) {
    // The flag picks the rules for paths, so both sets are tested on every system. A root keeps
    // its separator: "/b.csv" gives "/" and "C:\b.csv" gives "C:\", whereas "C:b.csv" has none to
    // keep and gives "C:". Without the Windows rules a backslash is an ordinary character, so
    // "a\b.csv" is a bare name with no folder.
    const struct {
        std::string path;
        bool windows;
        std::string folder;
    } cases[] = {{"/a/b.csv", false, "/a"},   {"/b.csv", false, "/"},
                 {"b.csv", false, ""},        {"C:\\a\\b.csv", true, "C:\\a"},
                 {"C:\\b.csv", true, "C:\\"}, {"C:b.csv", true, "C:"},
                 {"a\\b.csv", false, ""},     {"\\\\host\\share\\b", true, "\\\\host\\share"}};
    for (const auto &c : cases)
        EXPECT_EQ(FolderOf(c.path, c.windows), c.folder) << c.path;
}

} // namespace
