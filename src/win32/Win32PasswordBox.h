#pragma once
// The Win32 window's password box, made in code: the session's question, an edit that shows
// what is typed as dots, OK and Cancel; modal over the window, titled with the program's name,
// in the message font at the window's DPI, and laid out again when the DPI changes. What is
// typed is handed to the caller only, and the box's own copy is cleared once it is read.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace quillmor {

class t_Win32PasswordBox {
public:
    // `owner` is disabled while the box is shown.
    t_Win32PasswordBox(std::wstring question, HWND owner, UINT dpi);
    ~t_Win32PasswordBox();
    t_Win32PasswordBox(const t_Win32PasswordBox &) = delete;
    t_Win32PasswordBox &operator=(const t_Win32PasswordBox &) = delete;

    // Makes the box and shows it modally: what was typed, in UTF-8, or none when it was
    // cancelled (or could not be made). Tests put a function of their own in place of the
    // showing (SetRunner), which answers the box as a person would and may call RunModal; its
    // IDOK or IDCANCEL stands for the box's.
    using Runner = std::function<int(t_Win32PasswordBox &)>;
    static void SetRunner(Runner runner);
    [[nodiscard]] std::optional<std::string> Run();
    // Shows the box made by Run, the owner disabled, and runs its messages until OK, Cancel,
    // Enter, Esc or closing; IDOK or IDCANCEL.
    int RunModal();

    [[nodiscard]] HWND Handle() const { return box; }
    [[nodiscard]] HWND Question() const { return question; }
    [[nodiscard]] HWND Edit() const { return edit; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);
    [[nodiscard]] bool Create();
    // A font for the current DPI, given to every control (the old one deleted), and the
    // controls placed for it.
    void ApplyDpi();
    void LayOut();
    // The edit's text in UTF-8, its copies in the edit and in this box cleared.
    [[nodiscard]] std::string TakeTyped();

    std::wstring questionText;
    HWND owner;
    UINT dpi;
    HWND box = nullptr;
    HWND question = nullptr;
    HWND edit = nullptr;
    HWND ok = nullptr;
    HWND cancel = nullptr;
    HFONT font = nullptr;
    std::optional<int> result;
};

} // namespace quillmor
