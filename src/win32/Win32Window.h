#pragma once
// The Win32 window (quillmor.exe on Windows), a view over the session both windows share
// (session/WindowSession.h). It lays itself out for its monitor's DPI in the system's message
// font, and again when the DPI changes (WM_DPICHANGED). The program is Win32Main.cpp; the
// window's test makes windows of its own through this class.

#include "session/WindowSession.h"

#include <windows.h>

#include <commdlg.h>
#include <shobjidl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmor {

// %APPDATA%\Brevant\Quillmor\Quillmor.columns; empty where the folder is unknown.
[[nodiscard]] std::string DefaultColumnMapFile();

// A browse button's chooser as the window made it, before it is shown: for a mailbox file the
// file chooser of GetOpenFileName, for a Maildir or a folder of .eml files a folder chooser
// (IFileOpenDialog with FOS_PICKFOLDERS). The other is null.
struct t_Win32Chooser {
    const t_BrowseDialog &dialog; // what the session asked for
    OPENFILENAMEW *files;
    IFileOpenDialog *folders;
};

class t_Win32Window : public t_WindowView {
public:
    // `columnMapFile`: where the Columns dialog's choices are kept (the user's application
    // data, as the Qt window has it); tests give a file of their own.
    explicit t_Win32Window(std::string columnMapFile = DefaultColumnMapFile());
    ~t_Win32Window() override;
    t_Win32Window(const t_Win32Window &) = delete;
    t_Win32Window &operator=(const t_Win32Window &) = delete;

    // Makes the window and its controls, laid out for the DPI of the monitor it is on, and shows
    // it as `show` says (SW_HIDE: not at all). False when it could not be made.
    [[nodiscard]] bool Create(HINSTANCE instance, int show);
    // The message loop, until the window is closed; Tab, the accelerators and Esc go through
    // IsDialogMessage. Returns the exit code that WM_QUIT carries.
    int Run();
    // The window, until it is destroyed (then null).
    [[nodiscard]] HWND Handle() const { return window; }

    // Shows a chooser and gives the file or folder chosen, or none when it was cancelled. Tests
    // put a function of their own in place of the showing, which answers it as a person would.
    using ChooserRunner = std::function<std::optional<std::wstring>(const t_Win32Chooser &)>;
    static void SetChooserRunner(ChooserRunner runner);

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK ButtonProcedure(HWND button, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                            DWORD_PTR data);
    static LRESULT CALLBACK BarProcedure(HWND bar, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                         DWORD_PTR data);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    void MakeControls();
    // A font for the current DPI, given to every control (the old one deleted), and the controls
    // and the window placed for it.
    void ApplyDpi();
    void LayOut();
    HWND Control(int id) const { return GetDlgItem(window, id); }
    [[nodiscard]] t_WindowNames Names() const;
    // What the choice beside "Unixmail Out:" names.
    [[nodiscard]] DestinationKind ChosenFormat() const;
    void SetChosenFormat(DestinationKind format);
    // The output's browse button and the cue in its name, as the choice has them.
    void FollowChoice();
    void Browse(BrowseTarget target, int nameId);
    [[nodiscard]] std::optional<std::wstring> ChooseFile(const t_BrowseDialog &dialog);
    [[nodiscard]] std::optional<std::wstring> ChooseFolder(const t_BrowseDialog &dialog);
    // The bar as a marquee, for a run whose size is unknown, or back to a position.
    void SetBarBusy(bool busy);
    // The count of messages written over the bar; empty for none.
    void SetBarCount(const std::wstring &count);
    // The Columns button: the dialog, and what is chosen in it kept as the column map.
    void ChooseColumns();

    // What the session shows.
    void AddStatusLine(const std::string &line) override;
    void SetProgress(const t_RunPosition &position) override;
    void SetCaption(ButtonCaption caption) override;
    void SetRunning(bool running) override;
    void ShowError(const std::string &message) override;
    [[nodiscard]] std::optional<std::string> AskPassword(const std::string &question) override;
    void CloseWindow() override { PostMessageW(window, WM_CLOSE, 0, 0); }

    HWND window = nullptr;
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    HFONT font = nullptr;
    bool duringRun = false; // the inputs are disabled
    std::unique_ptr<t_WindowSettings> settings;
    std::unique_ptr<t_WindowSession> session;
    std::string columnMapFile;
};

} // namespace quillmor
