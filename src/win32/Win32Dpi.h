#pragma once
// What the Win32 window and its dialogs share to look right at every DPI: the DPI of a window,
// the system's message font at a DPI, and a window's size around a client area at a DPI. The
// functions that Windows 10 1607 added are looked up at the first use, so that the program still
// starts where they are missing (the screen's DPI is used there).

#include <windows.h>

namespace quillmor {

// The DPI of the whole screen, which every window has before Windows 10.
[[nodiscard]] UINT SystemDpi();
// The DPI of the monitor `window` is on, as its process is aware of it.
[[nodiscard]] UINT DpiOf(HWND window);
// `pixels` at 96 DPI, at `dpi`.
[[nodiscard]] inline int Scaled(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}
// The system's message font (Segoe UI on Windows 10 and 11, in the size the user chose) at
// `dpi`: the font of dialogs. The caller owns it (DeleteObject); null when none could be made.
[[nodiscard]] HFONT MakeMessageFont(UINT dpi);
// The size of a window of `style` and `extended` style whose client area is `client` at `dpi`,
// its frame included.
[[nodiscard]] SIZE FrameSize(SIZE client, DWORD style, DWORD extended, UINT dpi);
// WM_DPICHANGED's `w` and `l` taken: `window` moved to the place Windows suggests; gives the new
// DPI, for the caller to lay the window out at.
UINT TakeNewDpi(HWND window, WPARAM w, LPARAM l);

} // namespace quillmor
