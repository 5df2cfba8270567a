#pragma once
// What both windows (Qt's on Linux, Win32's on Windows) do and decide, with no toolkit in it: the
// names they remember, the run they start on a worker thread and may stop, and the status lines
// and progress that run gives them. A window is a thin view over it: it passes on what the user
// does and shows what it is told.
//
// Threads. Every member is called on the window's thread. The run goes on a worker thread of the
// session's own, which only queues what the run reports (under `lock`) and calls `wake`; `wake`
// must be safe to call from any thread and make the window call Deliver on its own thread soon
// (Qt: a queued call; Win32: PostMessage). Deliver hands the queued lines and the progress to the
// view, and once the run is over joins its thread. Nothing of the view is touched off its thread.

#include "run/ConversionRun.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmor {

// The key the window's settings live under (below HKEY_CURRENT_USER on Windows); the value names
// under it are the window's of old, which stored settings depend on.
inline constexpr const char *SETTINGS_KEY = "Software\\Brevant\\Quillmor";

// The window's settings as the registry keeps them: string values, by name, under keys given as
// full paths ("Software\Brevant\Quillmor").
class t_WindowSettings {
public:
    virtual ~t_WindowSettings() = default;
    // The value `name` under `key`, none when the key or the value is missing. False, with `error`
    // ("Invalid data type for 'NAME'"), when it is there but no string.
    [[nodiscard]] virtual bool Read(const std::string &key, const std::string &name,
                                    std::optional<std::string> &value, std::string &error) = 0;
    // Stores `value`, creating the key; false with `error` ("Failed to set data for 'NAME'").
    [[nodiscard]] virtual bool Write(const std::string &key, const std::string &name,
                                     const std::string &value, std::string &error) = 0;
};

// The caption of the window's one button.
enum class ButtonCaption {
    Analyze, // "Open & Analyze", Alt+A
    Stop,    // "Stop" during a run
    Done,    // "Done!" after a finished run, until the pointer comes over the button or Alt+A
             // starts the next run
};

// How far a run has come, as the bar shows it: a share of the export read where its size is
// known; where it is not (a pipe), the bar is busy and the messages written so far are counted.
struct t_RunPosition {
    std::optional<int> percent; // 0 to 100; none while the size is unknown
    int64_t messagesWritten = 0;
};

// What the session shows through its window; called on the window's thread only.
class t_WindowView {
public:
    virtual ~t_WindowView() = default;
    virtual void AddStatusLine(const std::string &line) = 0;
    virtual void SetProgress(const t_RunPosition &position) = 0;
    virtual void SetCaption(ButtonCaption caption) = 0;
    // During a run the names, the browse buttons and dropping a file are off.
    virtual void SetRunning(bool running) = 0;
    // An error box titled with the application's name; the window stays usable.
    virtual void ShowError(const std::string &message) = 0;
    // A box that asks for a password without showing it (the IMAP folder's, when a run starts):
    // what was typed, or none when the user cancelled. The session keeps it only for that run.
    [[nodiscard]] virtual std::optional<std::string> AskPassword(const std::string &question) = 0;
    // Closes the window, which was asked to close during a run that has now rolled back.
    virtual void CloseWindow() = 0;
};

struct t_WindowNames {
    std::string csv;    // "CSV In:"
    std::string output; // "Unixmail Out:"
    // What "Unixmail Out:" names, as the choice beside it says; kept as "Output Format".
    DestinationKind format = DestinationKind::MailboxFile;
};

// One entry of the choice beside "Unixmail Out:", in the order the windows list them.
struct t_OutputChoice {
    DestinationKind kind;
    const char *label;       // as the window lists it
    const char *settingName; // as the setting "Output Format" keeps it
    bool browsable;          // whether the browse button beside it is on
    bool folder;             // whether the browse button chooses a folder, not a file
    const char *cue;         // shown in an empty "Unixmail Out:"; empty for none
};
inline constexpr t_OutputChoice OUTPUT_CHOICES[] = {
    {DestinationKind::MailboxFile, "Mailbox file", "mbox", true, false, ""},
    {DestinationKind::Maildir, "Maildir", "maildir", true, true, ""},
    {DestinationKind::EmlFolder, ".eml files", "eml", true, true, ""},
    {DestinationKind::Imap, "IMAP folder", "imap", false, false, "imaps://user@host/Folder"},
};
[[nodiscard]] const t_OutputChoice &OutputChoiceOf(DestinationKind kind);

enum class BrowseTarget { CSV, Output };

// Where a file was dropped: on one of the names, or anywhere else on the window.
enum class DropTarget { Window, CSV, Output };

// What a browse button's file chooser shows.
struct t_BrowseDialog {
    std::string filterName;    // "CSV files (*.csv)"
    std::string filterPattern; // "*.CSV"
    std::string title;
    bool folder = false; // a folder is chosen, not a file
    // The folder of the current name where it exists, else the one the last choice was made in;
    // empty for neither (the window then starts in the user's home folder).
    std::string initialDir;
};

// One column of the export as the Columns dialog shows it.
struct t_ColumnChoice {
    std::string heading; // in UTF-8; "column N" for an export without a heading row
    std::string sample;  // its first value, shortened
    std::string role;    // the name of the role the next run gives it; empty: not used
    std::string reason;  // why, as quillmor-cli --show-columns says it
    bool weak = false;   // the evidence is thin
    // The role the window's column map names for it, which the dialog's choice starts at; none:
    // the run's own reading.
    std::optional<HeadingKind> mapped;
    // Whether a column map can name it: only headings are named.
    bool choosable = true;
};

// What the Columns dialog shows: the columns, and the roles to choose from for each.
struct t_ColumnsDialog {
    std::vector<t_ColumnChoice> columns;
    std::vector<std::pair<HeadingKind, std::string>> roles; // in the roles' table order, by name
};

// The folder part of a path: everything before the last separator, the root kept ("/a" gives
// "/", and with Windows' names "C:\a" gives "C:\"); empty for a bare file name.
[[nodiscard]] std::string FolderOf(const std::string &path, bool windowsNames);

// The message as the error box shows it: a full stop is added when the last character sorts after
// it (a letter or a digit).
[[nodiscard]] std::string ErrorBoxText(const std::string &message);

class t_WindowSession {
public:
    // `wake` may be called from the run's thread; see the contract above.
    t_WindowSession(t_WindowView &view, t_WindowSettings &settings, std::function<void()> wake);
    // Stops a run that is still going and waits for its roll-back.
    ~t_WindowSession();
    t_WindowSession(const t_WindowSession &) = delete;
    t_WindowSession &operator=(const t_WindowSession &) = delete;

    // The names the window had when it was last closed (empty where none are stored); a setting
    // that cannot be read goes to the error box.
    [[nodiscard]] t_WindowNames LoadNames();
    // Remembers the names; a store that cannot be written goes to the error box.
    void SaveNames(const t_WindowNames &names);

    // The button: starts a run with these names, or during one stops it.
    void PressButton(const t_WindowNames &names);
    // Esc: stops a run, if one is going.
    void Stop();
    // The window is asked to close. True: it may close now (the names are saved). False: a run
    // was going; it stops at the next message and rolls back, and then the window is closed
    // through the view, which asks again.
    [[nodiscard]] bool RequestClose(const t_WindowNames &names);
    // The pointer came over the button: "Done!" gives way to "Open & Analyze".
    void PointerOverButton();
    // Alt+A: starts a run, as the button does, unless one is going. "Done!" carries no letter of
    // its own, so while the button reads it (Caption) the window binds the key itself and calls
    // this; otherwise the caption's own accelerator presses the button.
    void AnalyzeKey(const t_WindowNames &names);
    [[nodiscard]] ButtonCaption Caption() const { return caption; }

    // The chooser for a browse button whose name now reads `current`; for the output, a file or
    // a folder chooser as `format` names one.
    [[nodiscard]] t_BrowseDialog BrowseDialog(BrowseTarget target, const std::string &current,
                                              DestinationKind format = DestinationKind::MailboxFile);
    // A file chosen in it: its folder is remembered for the next time.
    void BrowseChosen(BrowseTarget target, const std::string &file);
    // A file (a local path, never a URL) dropped on the window. On "Unixmail Out:" it becomes the
    // output; anywhere else it becomes "CSV In:", and an empty output gets its name with ".mbox"
    // in place of its extension (a Maildir or a folder of .eml files: without it; an IMAP
    // folder: none). None during a run.
    [[nodiscard]] std::optional<t_WindowNames>
    Dropped(const t_WindowNames &names, const std::string &file,
            DropTarget target = DropTarget::Window) const;

    // The Columns dialog for the export `names.csv`, read with the window's settings (code page,
    // separator, column map); none, with the reason in the error box, when it cannot be read.
    // Not during a run.
    [[nodiscard]] std::optional<t_ColumnsDialog> ColumnsDialog(const t_WindowNames &names);
    // What the user chose in `shown`, a role or none (the run's own reading) per column, kept as
    // the window's column map: the map the setting "Column Map" named, with the changed columns
    // named anew, is written to `mapFile` (its folder made where missing), and the setting then
    // names it. False, with the reason in the error box, when it cannot be written.
    [[nodiscard]] bool KeepColumnChoices(const t_ColumnsDialog &shown,
                                         const std::vector<std::optional<HeadingKind>> &chosen,
                                         const std::string &mapFile);

    // Hands what the run has reported since the last call to the view; see the contract above.
    void Deliver();
    [[nodiscard]] bool Running() const { return worker.joinable(); }
    // For tests and for leaving: waits until the run's thread has nothing more to report, then
    // delivers it.
    void WaitForRun();

private:
    [[nodiscard]] std::optional<t_RunRequest> MakeRequest(const t_WindowNames &names);
    // For an IMAP folder: its password, from QUILLMOR_IMAP_PASSWORD or asked through the view.
    // False, with the status line that says why, where there is none or the address is wrong.
    [[nodiscard]] bool FindPassword(t_RunRequest &request);
    void Start(const t_WindowNames &names);
    [[nodiscard]] std::optional<std::string> ReadSetting(const std::string &key,
                                                         const std::string &name);
    // On the run's thread: `change` the shared state under the lock, and wake the window.
    void Queue(const std::function<void()> &change);
    void Report(const std::string &line);
    void ReportProgress(const t_RunPosition &position);

    t_WindowView &view;
    t_WindowSettings &settings;
    std::function<void()> wake;
    ButtonCaption caption = ButtonCaption::Analyze;
    std::thread worker;
    bool closeAfterRun = false;

    // Shared with the run's thread, under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::optional<t_RunPosition> progress; // none: no change since the last delivery
    std::optional<t_RunSummary> ended;
    bool wakePending = false;
};

} // namespace quillmor
