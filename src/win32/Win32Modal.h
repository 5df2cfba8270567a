#pragma once
// What the window's modal dialogs (Columns, the password box) share: where one is put over the
// window, and its loop, which runs the thread's messages through IsDialogMessage (Tab, Enter,
// Esc) while the window is disabled.

#include <windows.h>

#include <functional>
#include <optional>

namespace quillmor {

// Moves `dialog` (sized already) to the middle of `owner`, or of the work area where there is
// no owner, kept on the work area of that monitor.
void CentreOver(HWND dialog, HWND owner);

// Gives `focus` the focus, shows `dialog` with `owner` disabled, and runs the thread's messages
// until `done` holds or WM_QUIT comes (posted again, for the owner's loop to see). The owner is
// enabled again before the dialog hides, so that the activation goes back to it.
void RunModalLoop(HWND dialog, HWND owner, HWND focus, const std::function<bool()> &done);

// What every dialog's procedure does alike: OK and Enter end it with IDOK, Cancel, Esc and
// closing with IDCANCEL (in `result`); a new DPI takes the size the system suggests, is kept in
// `dpi`, and `applyDpi` lays the dialog out for it. True where `message` was one of these; the
// procedure then returns 0.
[[nodiscard]] bool HandleDialogMessage(HWND dialog, UINT message, WPARAM w, LPARAM l,
                                       std::optional<int> &result, UINT &dpi,
                                       const std::function<void()> &applyDpi);

// The window procedure of a dialog object of type T made in code: the object comes as
// CreateWindowEx's parameter and stays in the window's user data; its member `window` holds the
// handle, cleared as the window goes, and its `handle` takes the messages.
template <typename T, HWND T::*window, LRESULT (T::*handle)(UINT, WPARAM, LPARAM)>
LRESULT CALLBACK DialogProcedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto *made = static_cast<T *>(reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams);
        made->*window = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
    }
    auto *self = reinterpret_cast<T *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == WM_NCDESTROY) {
        self->*window = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        return DefWindowProcW(hwnd, message, w, l);
    }
    return self ? (self->*handle)(message, w, l) : DefWindowProcW(hwnd, message, w, l);
}

} // namespace quillmor
