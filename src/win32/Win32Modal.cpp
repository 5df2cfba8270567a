#include "win32/Win32Modal.h"

#include "win32/Win32Dpi.h"

#include <algorithm>

namespace quillmor {

void CentreOver(HWND dialog, HWND owner) {
    RECT over{}, place{};
    if (owner)
        GetWindowRect(owner, &over);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &over, 0);
    GetWindowRect(dialog, &place);
    const int width = place.right - place.left, height = place.bottom - place.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromRect(&over, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT &work = monitor.rcWork;
    const int x = std::clamp<int>((over.left + over.right - width) / 2, work.left,
                                  std::max<int>(work.left, work.right - width));
    const int y = std::clamp<int>((over.top + over.bottom - height) / 2, work.top,
                                  std::max<int>(work.top, work.bottom - height));
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void RunModalLoop(HWND dialog, HWND owner, HWND focus, const std::function<bool()> &done) {
    // The focus is given before the dialog shows, so that no key pressed as it appears goes
    // elsewhere; once more after, where the system would not give it to a hidden window.
    SetFocus(focus);
    ShowWindow(dialog, SW_SHOW);
    if (owner)
        EnableWindow(owner, FALSE);
    if (GetFocus() != focus)
        SetFocus(focus);
    MSG message{};
    bool quit = false;
    while (!done()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            quit = got == 0;
            break;
        }
        if (IsDialogMessageW(dialog, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (owner)
        EnableWindow(owner, TRUE);
    ShowWindow(dialog, SW_HIDE);
    // A quit asked for meanwhile is the owner's loop's to see.
    if (quit)
        PostQuitMessage(static_cast<int>(message.wParam));
}

bool HandleDialogMessage(HWND dialog, UINT message, WPARAM w, LPARAM l,
                         std::optional<int> &result, UINT &dpi,
                         const std::function<void()> &applyDpi) {
    switch (message) {
    case WM_COMMAND:
        // OK and Enter, Cancel and Esc (IsDialogMessage sends IDOK and IDCANCEL).
        if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
            result = LOWORD(w);
            return true;
        }
        return false;
    case WM_CLOSE:
        result = IDCANCEL;
        return true;
    case WM_DPICHANGED:
        dpi = TakeNewDpi(dialog, w, l);
        applyDpi();
        return true;
    default:
        return false;
    }
}

} // namespace quillmor
